// The edit command: its record, flags and action.
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>
#include <map>
#include <ostream>

#include "base/fmt/format.h"
#include "base/fsutil/fsutil.h"
#include "base/text/fserror.h"
#include "base/url/url.h"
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
    auto schema = schemas->find(json::FirstTextOf(entry, {"dsId"}, json::Trim::kSpace));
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
  // One writer at a time in a workspace.
  Result<std::vector<workspace::DirLock>> held = lockExistingWorkspace(dir);
  if (!held.ok()) return held.error();
  // Another flow's workspace is refused before anything is fetched or
  // written; the same flow's workspace is refreshed from the platform.
  Result<std::optional<workspace::State>> owner = checkWorkspaceOwner(dir, flowID, "edit");
  if (!owner.ok()) return owner.error();
  if (owner->has_value()) {
    // A refresh replaces the script directory's files: local work in them
    // would be lost.
    std::vector<std::string> changed = localScriptChanges(dir, **owner);
    if (!changed.empty()) {
      std::string list;
      for (const std::string& f : changed) list += "\n  - " + f;
      return Error::New("edit 已停止，未改动任何文件：工作目录 " + dir +
                        " 中以下文件与上次 edit 或 export 时不同，重新导入会覆盖这些本地改动:" + list +
                        "\n请先保存（drovan save --dir " + dir + "）或把它们移到别处，或用 --dir 指定一个新目录");
    }
  }
  const std::map<std::string, std::string> before = owner->has_value() ? snapshotWorkspace(dir) : std::map<std::string, std::string>();

  Result<ClientHandle> client = getAPIClient();
  if (!client.ok()) return client.error();

  out << "正在获取 ETL " << flowID << " ...\n";
  out.flush();
  Result<std::string> reply = (*client)->Do("GET", "/api/etl/" + url::PathEscape(flowID), "");
  if (!reply.ok()) return Error::Wrap("获取 ETL 失败", reply.error());
  // Nothing is written for a reply that holds no flow.
  Result<json::Value> parsed = flowRecordOfReply(*reply);
  if (!parsed.ok()) return Error::Wrap("解析 ETL 响应失败", parsed.error());
  const json::Value record = std::move(*parsed);
  std::string name = json::FirstTextOf(record, {"name"}, json::Trim::kKeep);
  if (name.empty()) name = flowID;

  // A new workspace is made now; the same flow's workspace stays as it is
  // until the new import is complete.
  std::string ws = dir;
  if (!owner->has_value()) {
    Result<std::string> made = workspace::Create(flowID, name, dir);
    if (!made.ok()) return made.error();
    ws = *made;
  }
  const std::string etlDir = workspace::EtlDir(ws);
  if (Error e = fsutil::MkdirAll(etlDir, 0755)) return Error::Wrap("创建 etl 子目录失败", e);
  Result<std::vector<workspace::DirLock>> locks = workspace::LockWorkspace(ws);
  if (!locks.ok()) return locks.error();

  json::Value input = convertToRunnerFormat(record);
  if (Error e = enrichRunnerInputFields(**client, input)) {
    err << fmt::Sprintf("警告: 获取输入数据集字段失败，etl.go 的输入字段将为空（不影响编辑，可稍后手工补充）: %v\n", e);
  }
  // Everything the refresh writes is made beside the workspace's files
  // first: the importer input and the base copy in the temporary directory,
  // the script files in its new script directory.
  Result<importStage> stage = importStage::Begin(etlDir);
  if (!stage.ok()) return stage.error();
  if (Error e = writeImporterInput(stage->temp(), input)) return e;
  if (Error e = fsutil::WriteFileAtomic(fsutil::Join({stage->temp(), workspace::kBaseETLFile}),
                                        json::MarshalIndent(record, "", "  "), 0644)) {
    return Error::Wrap("保存 base ETL 失败", e);
  }

  out << "正在导入 ETL ...\n";
  out.flush();
  runner::importer::BISchemaProvider provider = runner::importer::NewBISchemaProvider(client->get());
  const std::string stagedInput = fsutil::Join({stage->temp(), workspace::kInputFile});
  if (Error e = importIntoStage(*stage, stagedInput, &provider, out, err)) return Error::Wrap("导入失败", e);
  Result<workspace::FileDigests> made = workspace::DirDigests(stage->dir());
  if (!made.ok()) return Error::Wrap("导入失败", made.error());

  // The state names the new files before they go in place, so that after a
  // kill the next edit knows both sets for the workspace's own; a failure
  // before they are in place puts the state file back as it was.
  const std::optional<workspace::State> earlier = *owner;
  const std::string statePath = fsutil::Join({ws, workspace::kStateFile});
  Result<std::string> earlierState = fsutil::ReadFile(statePath);
  bool inPlace = false;
  auto beforeSwap = [&]() -> Error {
    // The base copy and the importer input follow the script directory by
    // renames; a directory in the place of either would stop them after
    // the script directory changed, so it stops the refresh before.
    for (std::string_view file : {workspace::kBaseETLFile, workspace::kInputFile}) {
      const std::string to = fsutil::Join({ws, file});
      struct stat entry;
      if (::lstat(to.c_str(), &entry) != 0 || !S_ISDIR(entry.st_mode)) continue;
      Error cause = text::PathError("rename", to, EISDIR);
      return file == workspace::kBaseETLFile ? Error::Wrap("保存 base ETL 失败", cause)
                                             : Error::Wrap("写入 JSON 文件失败", cause);
    }
    Result<workspace::State> st = workspace::LoadState(ws);
    if (!st.ok()) return Error::Wrap("更新工作区状态失败", st.error());
    st->PendingFiles = *made;
    if (Error e = workspace::SaveState(ws, *st)) return Error::Wrap("更新工作区状态失败", e);
    return {};
  };
  // Once the new script directory is in place, the importer input and the
  // base copy follow it, then the state records what was made.
  auto afterSwap = [&]() -> Error {
    inPlace = true;
    for (std::string_view file : {workspace::kBaseETLFile, workspace::kInputFile}) {
      const std::string from = fsutil::Join({stage->temp(), file}), to = fsutil::Join({ws, file});
      if (::rename(from.c_str(), to.c_str()) != 0) {
        Error cause = text::PathError("rename", to, errno);
        return file == workspace::kBaseETLFile ? Error::Wrap("保存 base ETL 失败", cause)
                                               : Error::Wrap("写入 JSON 文件失败", cause);
      }
      if (Error e = importStep(file)) return e;
    }
    Result<workspace::State> current = workspace::LoadState(ws);
    if (!current.ok()) return Error::Wrap("更新工作区状态失败", current.error());
    // A refresh starts the workspace's state anew, as a new workspace.
    workspace::State fresh = earlier.has_value() ? workspace::FreshState(flowID, name, ws) : *current;
    fresh.GeneratedFiles = *made;
    fresh.PendingFiles.clear();
    // The earlier export stays on disk; keeping what it read lets preview
    // and save tell that the refreshed script no longer matches it.
    if (earlier.has_value()) fresh.ExportedFiles = earlier->ExportedFiles;
    if (Error e = workspace::SaveState(ws, fresh)) return Error::Wrap("更新工作区状态失败", e);
    return {};
  };
  Error placed = stage->Commit(afterSwap, beforeSwap);
  if (placed && !inPlace && earlierState.ok()) {
    if (Result<std::string> now = fsutil::ReadFile(statePath); !now.ok() || *now != *earlierState)
      (void)fsutil::WriteFileAtomic(statePath, *earlierState, 0644);
  }
  if (placed) return placed;

  Result<std::vector<std::string>> files = workspace::ListFiles(etlDir);
  out << "\n工作目录: " << ws << "\n";
  out << "ETL 脚本目录: " << etlDir << "\n";
  out << "ETL: " << name << " (" << flowID << ")\n";
  printETLLocation(out, commandLinkBase(*client), flowID, &record);
  out << "ETL 脚本文件:\n";
  if (files.ok()) {
    for (const std::string& f : *files) out << "  - " << f << "\n";
  }
  if (owner->has_value()) {
    std::vector<std::string> replaced;
    for (const auto& [path, content] : snapshotWorkspace(ws)) {
      auto it = before.find(path);
      if (it != before.end() && it->second != content) replaced.push_back(path);
    }
    out << "已用服务端版本刷新本工作目录，替换了以下本地文件:\n";
    if (replaced.empty()) out << "  （无，内容与服务端一致）\n";
    for (const std::string& path : replaced) out << "  - " << path << "\n";
  }
  out << "\n下一步: 修改 etl/ 下的 etl.go，然后执行 drovan export --dir " << shellWord(ws) << " 验证\n";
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
