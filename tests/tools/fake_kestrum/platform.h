// A stateful stand-in for the platform service behind the companion client.
//
// One JSON document holds everything the service knows:
//
//   {"seq": N,                                  last number handed out as an id
//    "trees": {"ETL": DIR, "DATA_SET": DIR, "MASTER_FLOW": DIR},
//    "flows": {ID: {"saved": bool, "record": {...}, "lastExecution": {...},
//                   "schedule": {...}}},
//    "datasets": {ID: {...dataset record...}},
//    "tasks": {ID: {"taskType", "status", "dataFlowId", "runningReads", ...}},
//    "options": {"run_reads": 0, "preview_reads": 0, "preview_rows": 3,
//                "run_outcome": "FINISHED", "run_error": ""}}
//
//   DIR = {"id": ..., "name": ..., "contents": [DIR, ...]}
//
// A reserved flow (POST /api/etl/create) cannot be read until its first
// direct-save. A run task shows RUNNING for "run_reads" status reads and then
// ends with "run_outcome"; with 0 it has ended by the time the trigger
// returns. Ending FINISHED materialises the flow's outputs as datasets
// (created, a real id, fresh timestamps, the fields the output receives).
// Preview tasks work the same way with "preview_reads" and answer with
// "preview_rows" sample rows built from the node's fields.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/json/json.h"

namespace drovan::testtools {

// The answer to one request.
struct PlatformReply {
  bool ok = true;
  std::string body;      // the reply on success
  int status = 200;      // HTTP status of a failure
  int64_t business = 0;  // platform business status of a failure (0: none)
  std::string message;   // platform message of a failure

  static PlatformReply Ok(std::string body);
  static PlatformReply Fail(int status, int64_t business, std::string message);
};

class PlatformService {
 public:
  // A platform with the three directory roots and nothing else.
  static json::Value NewState();

  // `now` gives the current Unix time in seconds.
  explicit PlatformService(json::Value state, std::function<int64_t()> now = nullptr);

  // Serves one request: method (any case), path (with query) and body text.
  PlatformReply Handle(const std::string& method, const std::string& path, const std::string& body);

  const json::Value& State() const { return state_; }

  // Seeding, as the platform's own tools would.
  std::string RootID(const std::string& tree) const;
  // A directory under `parent` (empty: the root); the new id, or "" when the
  // parent is not in the tree.
  std::string AddDirectory(const std::string& tree, const std::string& parent, const std::string& name);
  // A dataset with columns of (name, type); the new id.
  std::string AddDataset(const std::string& name, const std::vector<std::pair<std::string, std::string>>& columns,
                         const std::string& parent_dir = "");
  // A flow id reserved as POST /api/etl/create reserves it.
  std::string ReserveFlow();

 private:
  using Segments = std::vector<std::string>;
  PlatformReply Route(const std::string& method, const Segments& seg, const std::string& query,
                      const std::string& body);

  PlatformReply CreateFlow();
  PlatformReply ReadFlow(const std::string& id, bool edit_view);
  PlatformReply DirectSave(const json::Value& body);
  PlatformReply Execute(const json::Value& body);
  PlatformReply Move(const json::Value& body);
  PlatformReply Schedule(const json::Value& body);
  PlatformReply NodeSchema(const json::Value& body);
  PlatformReply PreviewAsync(const json::Value& body);
  PlatformReply ReadTask(const std::string& id);
  PlatformReply CancelTask(const std::string& id);
  PlatformReply ReadDataset(const std::string& id);
  PlatformReply DatasetCards(const std::string& id);
  PlatformReply DatasetPreview(const std::string& id, const json::Value& body);
  PlatformReply ReadTree(const std::string& tree);
  PlatformReply CreateDirectory(const json::Value& body);
  PlatformReply SearchDirectory(const std::string& query);
  PlatformReply DeleteDirectory(const std::string& id);

  std::string NextID(const std::string& prefix, size_t width);
  std::string Stamp(const std::string& previous);
  std::string Now() const;
  json::Value* SavedFlow(const std::string& id);
  void FinishTask(const std::string& id, json::Value& task);
  void Materialise(const std::string& flow_id, const std::string& task_id);
  void NormaliseOutputs(json::Value& record);
  std::string Rectify(const std::string& tree, const std::string& dir) const;
  json::Value FlowView(const std::string& id, bool edit_view) const;
  int64_t Option(const char* name, int64_t fallback) const;
  std::string OptionText(const char* name, const std::string& fallback) const;

  json::Value state_;
  std::function<int64_t()> now_;
};

}  // namespace drovan::testtools
