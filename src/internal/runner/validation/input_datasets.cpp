/*
 * Brings the input datasets of a flow and the "inputs" list of "meta.json" into line.
 * ValidateInputDatasetConsistency gathers the INPUT_DATASET nodes, loads the file, prepares an
 * entry for each dataset id the file lacks, and saves only once every input node has proved to
 * have a usable id. If nothing had to be added, the parsed object goes to the caller, which can
 * then do without a second read.
 */
#include <sys/stat.h>

#include <ostream>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/fsutil/fsutil.h"
#include "base/text/fserror.h"
#include "internal/runner/framework/files.h"
#include "internal/runner/framework/members.h"
#include "internal/runner/validation/validation.h"

namespace drovan::runner::validation {

namespace fw = framework;

namespace {

// A relative path, so the process's working directory decides which file is read and written; the
// `scriptDir` parameters have no part in it.
constexpr const char* kMetaFile = "meta.json";

}  // namespace

// A missing file and a file holding just null both count as an empty object. Other failures are
// errors.
Result<json::Value> LoadMetaJSON(const std::string& /*scriptDir*/) {
  struct stat st;
  if (text::IsNotExist(fsutil::Stat(kMetaFile, &st))) return json::Value::object();
  Result<std::string> text = fsutil::ReadFile(kMetaFile);
  if (!text.ok()) return Error::Wrap("读取 meta.json 文件失败", text.error());
  Result<json::Value> meta = fw::DecodeJSONObject(*text);
  if (!meta.ok()) return Error::Wrap("解析 meta.json 文件失败", meta.error());
  if (meta->is_null()) return json::Value::object();
  return meta;
}

Error SaveUpdatedMetaJSON(const std::string& /*scriptDir*/, const json::Value& meta) {
  std::string text = json::MarshalIndent(meta, "", "  ");
  if (Error e = fsutil::WriteFileAtomic(kMetaFile, text, 0644)) {
    return Error::Wrap("保存更新后的meta.json失败", Error::Wrap("写入meta.json文件失败", e));
  }
  return {};
}

// For callers that have no use for the parsed file.
Error ValidateInputDatasetConsistency(const NodeTable& nodes, const std::string& scriptDir, std::ostream& err) {
  std::optional<json::Value> meta;
  return ValidateInputDatasetConsistency(nodes, scriptDir, err, meta);
}

// `read` is set only on success with nothing added; in all other cases it keeps what the caller
// passed in.
Error ValidateInputDatasetConsistency(const NodeTable& nodes, const std::string& scriptDir, std::ostream& err,
                                      std::optional<json::Value>& read) {
  struct Input {
    const Node* node;
    // Held for the whole check, because the ids in `known` may point into the record.
    fw::RecordRef record;
  };
  std::vector<Input> inputs;
  for (const auto& [id, node] : nodes) {
    if (node && node->Type() == "INPUT_DATASET") inputs.push_back({node.get(), fw::RecordOf(*node)});
  }
  // Without input nodes the file is not even opened, so a broken one does no harm.
  if (inputs.empty()) return {};

  Result<json::Value> loaded = LoadMetaJSON(scriptDir);
  if (!loaded.ok()) return Error::Wrap("加载meta.json失败", loaded.error());
  json::Value meta = std::move(loaded).value();
  const json::Value& current = fw::Member(meta, "inputs");

  // Dataset ids point into "meta.json" and into the records.
  std::unordered_set<std::string_view> known;
  if (current.is_array()) {
    for (const json::Value& e : current) {
      const json::Value& ds = fw::Member(e, "dsId");
      if (ds.is_string()) known.insert(ds.get_ref<const std::string&>());
    }
  }

  std::vector<json::Value> added;
  for (const Input& in : inputs) {
    const json::Value& ds = fw::Member(*in.record, "inputDsId");
    // Skipped for now; the second pass over the inputs reports it.
    if (!fw::NonEmptyText(ds)) continue;
    const std::string& dsId = ds.get_ref<const std::string&>();
    // The insert also covers ids added in this loop: two nodes with the same new id give one
    // entry, named after the first.
    if (!known.insert(dsId).second) continue;
    added.push_back(json::Value{{"dsId", dsId}, {"name", in.node->Name()}, {"fields", json::Value::array()}});
    err << "ℹ meta.json inputs 新增来自 etl.go 的输入数据集 " << dsId
        << "（fields 为空，将在预览/保存时由服务端校验）\n";
  }

  std::vector<std::string> problems;
  for (const Input& in : inputs) {
    std::string id = in.node->ID(), name = in.node->Name();
    const char* problem = nullptr;
    if (!in.record->is_object() || !in.record->contains("inputDsId")) {
      problem = "缺少inputDsId字段";
    } else if (!fw::NonEmptyText((*in.record)["inputDsId"])) {
      // The key is known to exist in this branch, so the subscript reads a real member.
      problem = "inputDsId字段为空或格式不正确";
    }
    if (problem) problems.push_back("节点 [" + id + "] " + name + ": " + problem);
  }
  // Returning before the save leaves the file as it was when any node is faulty.
  if (!problems.empty()) {
    std::string text = "❌ INPUT_DATASET节点验证失败，发现" + std::to_string(problems.size()) + "个问题:\n";
    for (size_t i = 0; i < problems.size(); i++) text += "  " + std::to_string(i + 1) + ". " + problems[i] + "\n";
    text += "\n请检查并确保:\n";
    text += "  • etl.go中所有INPUT_DATASET节点的inputDsId都在meta.json的inputs中有对应定义\n";
    text += "  • etl.go中每个INPUT_DATASET节点都有完整的fields字段定义";
    return Error::New(text);
  }

  if (!added.empty()) {
    // This is the first change to `meta`. It may move what `current` and `known` refer to, so
    // neither may be used from here on.
    json::Value& entries = meta["inputs"];
    // A missing "inputs", or one that is not a list, is replaced by an empty list.
    if (!entries.is_array()) entries = json::Value::array();
    for (json::Value& e : added) entries.push_back(std::move(e));
    // The file is what later steps read: an added entry's texts come back
    // from it as its JSON text gives them (a name that is not UTF-8 with
    // U+FFFD), so the object is not handed on.
    if (Error e = SaveUpdatedMetaJSON(scriptDir, meta)) return e;
    return {};
  }
  read = std::move(meta);
  return {};
}

}  // namespace drovan::runner::validation
