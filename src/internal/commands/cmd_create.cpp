// The create command: its record, flags and action, and the importer run
// that create and edit share.
#include <ostream>

#include "base/fmt/format.h"
#include "base/fsutil/fsutil.h"
#include "base/text/strings.h"
#include "internal/commands/client/client.h"
#include "internal/commands/prep/dirtree.h"
#include "internal/commands/registry.h"
#include "internal/commands/support/replies.h"
#include "internal/commands/support/target_context.h"
#include "internal/runner/importer/importer.h"
#include "internal/workspace/workspace.h"

namespace drovan::commands {
namespace {

// The help text repeats rules that the code below enforces or prints, such as the required
// --parent-dir and what --dry-run leaves out, so a change to those belongs here too.
const char kCreateLong[] =
    "在 BI 系统中创建新 ETL，并初始化本地工作目录。\n"
    "\n"
    "创建后需要手动或通过 AI 编写 etl.go，定义输入数据集和数据转换节点。\n"
    "输入数据集的 dsId 可通过 kestrum 的 ds search / ds get 获取。\n"
    "\n"
    "示例:\n"
    "  drovan create --name \"日报 ETL\" --dir /tmp/my-new-etl --parent-dir <etl_dir_id> --output-parent-dir <dataset_dir_id>\n"
    "  drovan create --name \"日报 ETL\" --dir /tmp/my-new-etl --parent-dir <etl_dir_id> --output-parent-dir <dataset_dir_id> --dry-run\n"
    "\n"
    "目录说明（创建前先与用户确认；CLI 不会自动创建目录）:\n"
    "  --parent-dir         必填，ETL 自身所在的目录，来自 ETL 目录树（kestrum etl tree）；需要新目录时先用 drovan mkdir 创建\n"
    "  --output-parent-dir  可选（纯中间产物 ETL 可不带）；有输出节点的 ETL 在 save 前必须为每个输出指定 DATA_SET 目录（etl.go 用 BasicOutputDatasetInDir），\n"
    "                       目录来自 kestrum ds tree，新目录用 drovan mkdir --type DATA_SET 创建\n"
    "  --dry-run            只校验目录并打印落位计划（路径和 ID），不预留 ETL ID，也不创建工作目录";

// The skeleton platform flow record that create stores as the base copy.
json::Value skeletonFlowRecord(const std::string& flowID, const std::string& name, const std::string& parentDir) {
  // The cron fields are built apart because the record stores them as JSON text inside a string,
  // not as a nested object.
  json::Value cronValue = json::Value::object();
  cronValue["hours"] = "00";
  cronValue["minute"] = "00";
  json::Value record = json::Value::object();
  record["version"] = 1;
  record["dataFlowId"] = flowID;
  record["name"] = name;
  record["parentDirId"] = parentDir;
  // A new flow has no nodes yet, and an empty array says so explicitly instead of leaving the key
  // out.
  record["actions"] = json::Value::array();
  // Scheduling is off, so the daily 00:00 trigger set below is stored without being enabled.
  record["config"] = {{"enableSchedule", false}};
  record["annotation"] = {{"list", json::Value::array()}, {"hidden", false}};
  record["triggerType"] = "CRON";
  record["cron"] = {{"cronType", "DAILY"}, {"value", json::Marshal(cronValue)}};
  return record;
}

// Checks the two directory flags against the directory trees (unless
// skipped) and prints where the flow and its outputs will live. Returns the
// trees that were read (none when skipped).
Result<directoryTrees> planCreatePlacements(std::ostream& out, const directoryTreeClient& client,
                                            const std::string& name, const std::string& parentDir, bool skip,
                                            const std::string& outputDir) {
  // Stays empty when the check is skipped; describe is still called on it below, and the caller
  // receives it as a success.
  directoryTrees trees;
  if (!skip) {
    Result<directoryTrees> loaded = loadDirectoryTrees(client);
    if (!loaded.ok()) return loaded.error();
    trees = std::move(*loaded);
    // Each entry joins an id, the tree it has to belong to and the flag it came from. The ETL
    // directory and the output directory are checked against different trees, so an id valid for
    // one flag need not be valid for the other.
    const std::vector<directoryRef> refs = {{parentDir, kTreeETL, "--parent-dir"},
                                            {outputDir, kTreeDataSet, "--output-parent-dir"}};
    if (Error e = validateDirectoryRefsWithTrees(trees, refs)) return e;
  }
  // The plan is printed only after validation has passed or was skipped, so a rejected directory
  // never appears as a planned location.
  out << "落位计划（请与用户确认目录后再执行）：\n";
  out << fmt::Sprintf("  · ETL 本体 '%s' → %s\n", name, trees.describe(kTreeETL, parentDir));
  // An id of nothing but spaces counts as not given here.
  if (!text::TrimSpace(outputDir).empty()) {
    // %q prints the id as a quoted literal, so the hint shows the argument in the form it takes in
    // etl.go.
    out << fmt::Sprintf("  · 输出数据集 → %s（etl.go 中输出节点用 BasicOutputDatasetInDir(..., %q, ...)）\n",
                        trees.describe(kTreeDataSet, outputDir), outputDir);
  } else {
    out << "  · 输出数据集 → 未指定目录；若本 ETL 有输出节点，save 前必须在 etl.go 用 BasicOutputDatasetInDir "
           "指定 DATA_SET 目录（无输出的中间 ETL 可忽略）\n";
  }
  return trees;
}

// The summary of the new workspace and the numbered next steps.
void printCreateSummary(std::ostream& out, const std::string& name, const std::string& ws,
                        const std::string& parentDir, const std::string& outputDir) {
  out << "  名称:       " << name << "\n";
  out << "  工作目录:   " << ws << "\n";
  out << "  脚本目录:   " << workspace::EtlDir(ws) << "\n";
  out << "  ETL 目录:   " << parentDir << "\n";
  if (!outputDir.empty()) {
    out << "  输出目录:   " << outputDir << " (etl.go 中使用 BasicOutputDatasetInDir)\n";
  } else {
    out << "  输出目录:   未指定；若本 ETL 有输出节点，save 前必须用 BasicOutputDatasetInDir 指定 DATA_SET 目录\n";
  }
  out << "\n下一步:\n";
  out << "  1. 使用 kestrum 搜索并选择输入数据集:\n";
  out << "     kestrum ds search <关键词>\n";
  out << "     kestrum ds get <ds_id>\n";
  out << "  2. 在 etl/ 子目录中编写 etl.go，定义输入数据集和数据转换节点\n";
  if (!outputDir.empty()) {
    // With a known output directory the sample call carries the real id; otherwise the other
    // branch prints a placeholder and says where to look the id up.
    out << "     输出节点使用: BasicOutputDatasetInDir(id, name, source, dsName, \"" << outputDir << "\", pos)\n";
  } else {
    out << "     输出节点使用: BasicOutputDatasetInDir(id, name, source, dsName, \"<DATA_SET 目录 id>\", pos)"
           "（kestrum ds tree 查询并与用户确认）\n";
  }
  // The path goes through shellWord in each of these commands because they are meant to be pasted
  // into a shell.
  out << "  3. 执行 drovan export --dir " << shellWord(ws) << " 验证\n";
  out << "  4. 执行 drovan preview <node_id> --dir " << shellWord(ws) << " 预览\n";
  out << "  5. 执行 drovan save --dir " << shellWord(ws) << " 保存到 BI\n";
}

// The action of `create`: reserve a flow id, make the workspace with an
// empty flow and print the skeleton script.
Error runCreate(cli::Command& cmd, const std::vector<std::string>& args) {
  (void)args;
  std::ostream& out = cmd.Out();
  std::ostream& err = cmd.Err();
  const cli::FlagSet& flags = cmd.Flags();
  const std::string name = flags.GetString("name");
  const std::string parentDir = flags.GetString("parent-dir");
  const std::string outputDir = flags.GetString("output-parent-dir");
  const std::string dir = flags.GetString("dir");
  // An Error tests true when it holds a failure, and an empty one means success. The flag is
  // checked first, so a missing directory id costs no lock and no request.
  if (Error e = requireDirectoryID("--parent-dir", kTreeETL, parentDir)) return e;
  // Before anything reaches the platform: a directory that already holds a
  // flow's script is never written over.
  Result<std::vector<workspace::DirLock>> held = lockExistingWorkspace(dir);
  if (!held.ok()) return held.error();
  // The empty flow id reflects that create has none yet; edit passes the id it was asked for. The
  // locks in `held` last until this function returns, so the answer still holds when the files are
  // written.
  if (Result<std::optional<workspace::State>> owner = checkWorkspaceOwner(dir, "", "create"); !owner.ok()) {
    return owner.error();
  }

  // A dry run comes through here as well: it needs the client to read the directory trees, and it
  // gets the target-environment notice too.
  Result<ClientHandle> client = getMutationAPIClient(err);
  if (!client.ok()) return client.error();
  Result<directoryTrees> trees =
      planCreatePlacements(out, **client, name, parentDir, flags.GetBool("skip-dir-check"), outputDir);
  if (!trees.ok()) return trees.error();
  // Ends the dry run after the directory checks and before the first request that changes the
  // platform.
  if (flags.GetBool("dry-run")) {
    out << "Dry run: 未调用 /api/etl/create，也未创建本地工作目录。目录确认无误后去掉 --dry-run 执行。\n";
    return {};
  }

  out << "正在创建新 ETL ...\n";
  // The request below blocks, so the progress line is pushed out before it.
  out.flush();
  Result<std::string> reply = (*client)->Do("POST", "/api/etl/create", R"({"version":1})");
  if (!reply.ok()) return Error::Wrap("创建 ETL 失败", reply.error());
  Result<json::Value> created = unwrapResponseMember(*reply);
  if (!created.ok()) return Error::Wrap("解析创建响应失败", created.error());
  // The text is taken untrimmed, so the checks below judge the id as the platform sent it. A reply
  // without the member gives an empty string and is refused with the reply quoted.
  const std::string flowID = json::FirstTextOf(*created, {"dataFlowId"}, json::Trim::kKeep);
  if (flowID.empty()) return Error::New(fmt::Sprintf("创建 ETL 失败：响应中缺少 dataFlowId: %v", *created));
  // The id names the default workspace and is printed in the next steps.
  if (Error e = checkPlatformID("新 ETL 的 dataFlowId", flowID,
                                "未创建工作目录，也未写入任何文件（预留的 ETL 在首次 save 之前不会出现在平台上）；"
                                "请确认 kestrum 指向的平台环境无误后重试，或联系平台管理员")) {
    return e;
  }

  // The workspace can only be made now, since its default location depends on the new id. *ws is
  // the path to use from here on, because `dir` may be empty.
  Result<std::string> ws = workspace::Create(flowID, name, dir);
  if (!ws.ok()) return ws.error();
  // Locks the workspace under its final path, before the base copy and the importer input are
  // written into it.
  Result<std::vector<workspace::DirLock>> locks = workspace::LockWorkspace(*ws);
  if (!locks.ok()) return locks.error();
  if (Error e = workspace::SaveBaseETL(*ws, skeletonFlowRecord(flowID, name, parentDir))) {
    return Error::Wrap("保存 base ETL 失败", e);
  }
  // A minimal importer input with the same keys edit derives from a real flow. It has to be on
  // disk before runImportETL, which receives only its path.
  json::Value input = {{"name", name}, {"platform", "bi"}, {"meta", json::Value::array()}};
  if (Error e = writeImporterInput(*ws, input)) return e;
  const std::string etlDir = workspace::EtlDir(*ws);
  // No schema provider is passed: with an empty meta array there are no nodes to look schemas up
  // for.
  Result<workspace::FileDigests> made = runImportETL(fsutil::Join({*ws, workspace::kInputFile}), etlDir, nullptr, out, err);
  if (!made.ok()) {
    // A failed import is only a warning. The flow id and the workspace already exist, so the
    // command goes on to print them and still ends in success.
    err << fmt::Sprintf("注意: 导入返回错误 (空 ETL 可能正常): %v\n", made.error());
  } else if (Error e = recordGeneratedFiles(*ws, *made)) {
    // Digests are recorded only for an import that was committed, so they describe files that are
    // really in place.
    return e;
  }

  printCreateLifecycleNotice(out, flowID);
  printCreateSummary(out, name, *ws, parentDir, outputDir);
  const std::string script = fsutil::Join({etlDir, "etl.go"});
  // When the import failed there may be no script to read; the listing is then left out without an
  // error.
  if (Result<std::string> content = fsutil::ReadFile(script); content.ok()) {
    // The size counts bytes, not characters: in UTF-8 a name such as 日报 adds 6.
    out << fmt::Sprintf("\n已生成骨架 %s（%d 字节），内容如下（直接在此基础上编写，无需再读取）：\n", script,
                        content->size());
    out << "---\n"
        << *content << "---\n";
  }
  return {};
}

}  // namespace

// Writes the input under its fixed name in `ws`. create passes the workspace itself, while edit
// passes its stage's temporary directory and renames the file into the workspace later.
Error writeImporterInput(const std::string& ws, const json::Value& input) {
  const std::string path = fsutil::Join({ws, workspace::kInputFile});
  if (Error e = fsutil::WriteFileAtomic(path, json::MarshalIndent(input, "", "  "), 0644)) {
    return Error::Wrap("写入 JSON 文件失败", e);
  }
  return {};
}

// Generates the script and its side files inside the stage only; the live script directory is
// untouched until the caller commits. create reaches this through runImportETL, and edit calls it
// directly because it has more files to swap.
Error importIntoStage(const importStage& stage, const std::string& inputPath,
                      runner::importer::NodeSchemaProvider* provider, std::ostream& out, std::ostream& err) {
  Result<std::string> script =
      runner::importer::JSONToGo(inputPath, stage.dir(), provider, out, err, runner::importer::OutputDir::kPrivate);
  if (!script.ok()) return script.error();
  const std::string path = fsutil::Join({stage.dir(), "etl.go"});
  // A plain write is enough here: readers do not see the stage yet, and a half-written file is
  // never committed because the error returns first.
  if (Error e = fsutil::WriteFileInPlace(path, *script, 0644)) return Error::Wrap("无法写入 Go 文件 " + path, e);
  // The importer leaves its side files unflushed; they are made durable in
  // one pass before they take the script directory's place.
  if (Error e = fsutil::SyncDir(stage.dir())) return Error::Wrap("无法写入 " + stage.dir(), e);
  // Comes last, once the files are synced; an error from it stops the caller before Commit.
  return importStep("staged");
}

// Runs a complete import into `scriptDir` and returns the digests of the new files. An error
// before Commit leaves the existing scripts as they were.
Result<workspace::FileDigests> runImportETL(const std::string& inputPath, const std::string& scriptDir,
                                            runner::importer::NodeSchemaProvider* provider, std::ostream& out,
                                            std::ostream& err) {
  // The directory has to exist before it can be locked and staged against, which on a first import
  // it may not.
  if (Error e = fsutil::MkdirAll(scriptDir, 0755)) return Error::Wrap("无法创建目录 " + scriptDir, e);
  // Held until return, so it covers the whole span from staging to the swap.
  Result<workspace::DirLock> lock = workspace::LockDir(scriptDir);
  if (!lock.ok()) return lock.error();
  Result<importStage> stage = importStage::Begin(scriptDir);
  if (!stage.ok()) return stage.error();
  if (Error e = importIntoStage(*stage, inputPath, provider, out, err)) return e;
  // Digests are taken while the files are still in the stage. If that fails, nothing has been
  // swapped yet, and Commit is reached only with the digests in hand.
  Result<workspace::FileDigests> made = workspace::DirDigests(stage->dir());
  if (!made.ok()) return made.error();
  if (Error e = stage->Commit()) return e;
  return made;
}

std::unique_ptr<cli::Command> newCreateCommand() {
  auto cmd = std::make_unique<cli::Command>("create", "创建新 ETL 并初始化工作目录", kCreateLong);
  cmd->action = runCreate;
  // A reference to the command's own flag set, so the definitions below land in `cmd`. The names
  // have to match the strings runCreate looks up.
  cli::FlagSet& flags = cmd->Flags();
  flags.String("name", "", "", "ETL 名称 (必填)");
  flags.String("parent-dir", "", "", "ETL 自身的父目录 ID (必填，来自 kestrum etl tree)");
  flags.String("output-parent-dir", "", "", "输出数据集的父目录 ID (可选，来自 kestrum ds tree；有输出节点时 save 前必须指定)");
  flags.Bool("skip-dir-check", "", false, "跳过 parent-dir/output-parent-dir 目录树类型校验");
  flags.Bool("dry-run", "", false, "只校验目录并打印落位计划，不调用创建接口");
  // Only the name is enforced by the flag parser; runCreate checks --parent-dir itself through
  // requireDirectoryID.
  cmd->MarkFlagRequired("name");
  return cmd;
}

}  // namespace drovan::commands
