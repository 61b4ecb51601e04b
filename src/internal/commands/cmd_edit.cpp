// The edit command: its record, flags and action.
#include <map>
#include <ostream>

#include "base/fsutil/fsutil.h"
#include "base/text/format.h"
#include "base/text/url.h"
#include "internal/commands/client/client.h"
#include "internal/commands/dirops.h"
#include "internal/commands/prep/inputschema.h"
#include "internal/commands/registry.h"
#include "internal/commands/support/links.h"
#include "internal/commands/support/replies.h"
#include "internal/runner/importer/fallback/fallback.h"
#include "internal/workspace/workspace.h"

namespace drovan::commands {
namespace {

const char kEditLong[] =
    "从 BI 系统获取 ETL 定义，转换为 Go 脚本格式。\n"
    "执行后会在工作目录中生成 etl.go、meta.json 等文件，供 AI 阅读和修改。\n"
    "\n"
    "示例:\n"
    "  drovan edit abc123def456\n"
    "  drovan edit abc123def456 --dir /tmp/my-etl";

// The input entries reduced to the keys the importer reads; entries that
// are no objects, or keep nothing, are left out.
json::Value slimInputsForRunner(const json::Value& inputs) {
  static const char* const kKept[] = {"dsId", "name", "fields", "displayType", "cascadeUpdateEnabled", "preview"};
  json::Value slim = json::Value::array();
  for (const json::Value& entry : actionArray(inputs)) {
    json::Value kept = json::Value::object();
    for (const char* key : kKept) {
      if (auto it = entry.find(key); it != entry.end()) kept[key] = *it;
    }
    if (!kept.empty()) slim.push_back(std::move(kept));
  }
  return slim;
}

// The importer input made from a platform flow record.
json::Value convertToRunnerFormat(const json::Value& record) {
  json::Value input = json::Value::object();
  if (auto name = record.find("name"); name != record.end() && name->is_string()) input["name"] = *name;
  input["platform"] = "bi";
  auto actions = record.find("actions");
  input["meta"] = actions != record.end() && actions->is_array() ? *actions : json::Value::array();
  if (auto inputs = record.find("inputs"); inputs != record.end()) {
    json::Value slim = slimInputsForRunner(*inputs);
    if (!slim.empty()) input["inputs"] = std::move(slim);
  }
  return input;
}

// Gives the inputs without a field list their datasets' fields, sorted by
// name. A failed read changes nothing and is returned.
Error enrichRunnerInputFields(const datasetSchemaClient& client, json::Value& input) {
  auto inputs = input.find("inputs");
  if (inputs == input.end() || !inputs->is_array() || inputs->empty()) return {};
  auto schemas = fetchInputDatasetSchemas(client, input);
  if (!schemas.ok()) return schemas.error();
  for (json::Value& entry : *inputs) {
    if (!entry.is_object()) continue;
    auto fields = entry.find("fields");
    if (fields != entry.end() && fields->is_array() && !fields->empty()) continue;
    auto schema = schemas->find(firstInputSchemaString(&entry, {"dsId"}));
    if (schema != schemas->end()) entry["fields"] = schemaFieldList(schema->second);
  }
  return {};
}

// The content of the workspace's files and of its script directory's files
// (as "etl/<name>"), by path; the state file is left out, edit always
// writes it anew.
std::map<std::string, std::string> snapshotWorkspace(const std::string& ws) {
  std::map<std::string, std::string> out;
  auto add = [&](const std::string& dir, const std::string& prefix) {
    Result<std::vector<std::string>> names = workspace::ListFiles(dir);
    if (!names.ok()) return;
    for (const std::string& name : *names) {
      if (name.empty() || name[0] == '.' || name == workspace::kStateFile) continue;
      if (Result<std::string> content = fsutil::ReadFile(fsutil::Join({dir, name})); content.ok())
        out[prefix + name] = *content;
    }
  };
  add(ws, "");
  add(workspace::EtlDir(ws), "etl/");
  return out;
}

// The action of `edit`: fetch the flow, make the workspace and import the
// flow as a script.
Error runEdit(cli::Command& cmd, const std::vector<std::string>& args) {
  const std::string& flowID = args.at(0);
  std::ostream& out = cmd.Out();
  std::ostream& err = cmd.Err();
  const std::string dir = cmd.Flags().GetString("dir");
  // Another flow's workspace is refused before anything is fetched or
  // written; the same flow's workspace is refreshed from the platform.
  Result<std::optional<workspace::State>> owner = checkWorkspaceOwner(dir, flowID, "edit");
  if (!owner.ok()) return owner.error();
  const std::map<std::string, std::string> before = owner->has_value() ? snapshotWorkspace(dir) : std::map<std::string, std::string>();

  Result<ClientHandle> client = getAPIClient();
  if (!client.ok()) return client.error();

  out << "正在获取 ETL " << flowID << " ...\n";
  out.flush();
  Result<std::string> reply = (*client)->Do("GET", "/api/etl/" + text::PathEscape(flowID), "");
  if (!reply.ok()) return Error::Wrap("获取 ETL 失败", reply.error());
  // Nothing is written for a reply that holds no flow.
  Result<json::Value> parsed = flowRecordOfReply(*reply);
  if (!parsed.ok()) return Error::Wrap("解析 ETL 响应失败", parsed.error());
  const json::Value record = std::move(*parsed);
  std::string name = firstMapString(record, {"name"});
  if (name.empty()) name = flowID;

  Result<std::string> ws = workspace::Create(flowID, name, dir);
  if (!ws.ok()) return ws.error();
  if (owner->has_value() && !(*owner)->ExportedFiles.empty()) {
    // The earlier export stays on disk; keeping what it read lets preview
    // and save tell that the refreshed script no longer matches it.
    Result<workspace::State> fresh = workspace::LoadState(*ws);
    if (fresh.ok()) {
      fresh->ExportedFiles = (*owner)->ExportedFiles;
      if (Error e = workspace::SaveState(*ws, *fresh)) return Error::Wrap("更新工作区状态失败", e);
    }
  }
  json::Value input = convertToRunnerFormat(record);
  if (Error e = enrichRunnerInputFields(**client, input)) {
    err << text::Sprintf("警告: 获取输入数据集字段失败，etl.go 的输入字段将为空（不影响编辑，可稍后手工补充）: %v\n", e);
  }
  if (Error e = writeImporterInput(*ws, input)) return e;
  if (Error e = workspace::SaveBaseETL(*ws, record)) return Error::Wrap("保存 base ETL 失败", e);

  out << "正在导入 ETL ...\n";
  out.flush();
  const std::string etlDir = workspace::EtlDir(*ws);
  runner::importer::BISchemaProvider provider = runner::importer::NewBISchemaProvider(client->get());
  if (Error e = runImportETL(fsutil::Join({*ws, workspace::kInputFile}), etlDir, &provider, out, err)) {
    return Error::Wrap("导入失败", e);
  }

  Result<std::vector<std::string>> files = workspace::ListFiles(etlDir);
  out << "\n工作目录: " << *ws << "\n";
  out << "ETL 脚本目录: " << etlDir << "\n";
  out << "ETL: " << name << " (" << flowID << ")\n";
  printETLLocation(out, commandLinkBase(*client), flowID, &record);
  out << "ETL 脚本文件:\n";
  if (files.ok()) {
    for (const std::string& f : *files) out << "  - " << f << "\n";
  }
  if (owner->has_value()) {
    std::vector<std::string> replaced;
    for (const auto& [path, content] : snapshotWorkspace(*ws)) {
      auto it = before.find(path);
      if (it != before.end() && it->second != content) replaced.push_back(path);
    }
    out << "已用服务端版本刷新本工作目录，替换了以下本地文件:\n";
    if (replaced.empty()) out << "  （无，内容与服务端一致）\n";
    for (const std::string& path : replaced) out << "  - " << path << "\n";
  }
  out << "\n下一步: 修改 etl/ 下的 etl.go，然后执行 drovan export --dir " << shellWord(*ws) << " 验证\n";
  return {};
}

}  // namespace

std::unique_ptr<cli::Command> newEditCommand() {
  auto cmd = std::make_unique<cli::Command>("edit <etl_id>", "获取 ETL 并导入为 Go 脚本", kEditLong);
  cmd->args = cli::ExactArgs(1);
  cmd->action = runEdit;
  return cmd;
}

}  // namespace drovan::commands
