// The flow document as the importer reads it, and the schema records that
// the fallback SQL hand-off shares.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/errors.h"
#include "base/json/json.h"

namespace drovan::runner::importer {

// One node (action record) of a flow document.
struct JSONNode {
  std::string ID;                    // "id"
  std::string Name;                  // "name"
  std::string Type;                  // "type"
  std::vector<std::string> Sources;  // "sources", in order
  // True when "sources" was missing or null (an unset list, written null);
  // false when the document held a list, possibly empty.
  bool SourcesNull = true;
  // Every other key of the node object, values as read.
  json::Value Details = json::Value::object();
};

// The flow document.
struct ETLFlow {
  std::string Name;            // "name" (also kept in OtherFields)
  std::vector<JSONNode> Meta;  // "meta", in document order
  std::string Platform;        // "platform"
  // Every top-level key but "meta" and "platform"; null when the document
  // itself was null.
  json::Value OtherFields;
};

// Decodes a node object (null gives an empty node). Wrong kinds of the
// typed keys fail, as Go's decoder does.
Result<JSONNode> DecodeJSONNode(json::Value v);
// Parses and decodes a whole document.
Result<ETLFlow> DecodeETLFlow(std::string_view text);

// One output column of a node as the platform's schema service reports it.
struct SchemaField {
  std::string Name;        // "name"
  std::string FdType;      // "fdType"
  int64_t SeqNo = 0;       // "seqNo"
  std::string BaseFdType;  // "baseFdType", left out when empty
};

// Node id to the output columns of that node (only ids whose request gave
// at least one column).
using SchemaTable = std::map<std::string, std::vector<SchemaField>>;

// Where upstream schemas come from (the platform, in the commands).
class NodeSchemaProvider {
 public:
  virtual ~NodeSchemaProvider() = default;
  // The output columns of `nodeId` within the flow whose action records
  // are `actions`.
  virtual Result<std::vector<SchemaField>> GetNodeSchema(const std::vector<json::Value>& actions,
                                                         const std::string& nodeId) = 0;
};

}  // namespace drovan::runner::importer
