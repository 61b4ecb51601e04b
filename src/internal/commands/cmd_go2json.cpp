// The go2json command: its record, flags and action.
#include "base/fsutil/fsutil.h"
#include "base/json/json.h"
#include "internal/commands/registry.h"
#include "internal/commands/support/terminal.h"
#include "internal/runner/exporter/exporter.h"

namespace drovan::commands {
namespace {

const char kGo2JSONLong[] =
    "使用内嵌脚本解释器运行指定目录中的 etl.go，将生成的 ETL JSON 输出到 stdout，或写入 --output 指定的文件。\n"
    "不依赖 workspace state，纯函数式调用。\n"
    "\n"
    "此命令供其他工具（如 wendle）通过子进程调用来复用 runner。\n"
    "在 WASI 工作站宿主中链式调用时，stdout 受宿主共享缓冲区大小限制，\n"
    "调用方应使用 --output 并自行读取结果文件（与 json2go 的文件交换方式相同）。\n"
    "\n"
    "示例:\n"
    "  drovan go2json --script-dir /tmp/my-etl/etl\n"
    "  drovan go2json --script-dir /tmp/my-etl/etl --output /tmp/etl.json";

// The document streamed into the output file, which is put in place only
// when the run succeeded.
class DocumentFile : public json::Sink {
 public:
  explicit DocumentFile(fsutil::AtomicFile file) : file_(std::move(file)) {}
  // The first failure is kept by the file and reported on Commit.
  void Write(std::string_view bytes) override { (void)file_.Write(bytes); }
  Error Commit() { return file_.Commit(); }

 private:
  fsutil::AtomicFile file_;
};

// The action of `go2json`.
// The runner prints its notices to standard error, so standard output
// carries only the document.
Error runScript(cli::Command& cmd, const std::vector<std::string>& args) {
  (void)args;
  const cli::FlagSet& flags = cmd.Flags();
  const std::string scriptDir = flags.GetString("script-dir");
  const std::string output = flags.GetString("output");
  // The process ends after this run.
  runner::exporter::LeaveRunsForExit();
  // "-" is standard output.
  const bool toStdout = output.empty() || output == "-";
  if (!toStdout) {
    // A file is written as the document is made, into a temporary file
    // beside it; nothing is flushed to disk, since the document is made
    // again by running the command again.
    auto target = fsutil::ResolveOutputFile(output);
    if (!target.ok()) return Error::Wrap("写出结果文件失败", target.error());
    if (target->whole) {
      auto file = fsutil::AtomicFile::Create(target->path, 0644, fsutil::Durability::kUnsynced);
      if (!file.ok()) return Error::Wrap("写出结果文件失败", file.error());
      DocumentFile doc(std::move(file).value());
      if (Error e = runner::exporter::ExecuteETL(scriptDir, cmd.Err(), doc)) return Error::Wrap("脚本执行失败", e);
      if (Error e = doc.Commit()) return Error::Wrap("写出结果文件失败", e);
      return {};
    }
  }
  // Standard output, a FIFO or a device gets the document only when the
  // whole of it is made.
  Result<std::string> doc = runner::exporter::ExecuteETL(scriptDir, cmd.Err());
  if (!doc.ok()) return Error::Wrap("脚本执行失败", doc.error());
  if (!toStdout) {
    if (Error e = fsutil::WriteOutputFile(output, *doc, 0644, fsutil::Durability::kUnsynced))
      return Error::Wrap("写出结果文件失败", e);
    return {};
  }
  // The document goes out as it was made: JSON escapes its own text.
  std::ostream& out = rawStream(cmd.Out());
  out << *doc;
  out.flush();
  return {};
}

}  // namespace

std::unique_ptr<cli::Command> newGo2JSONCommand() {
  auto cmd = std::make_unique<cli::Command>("go2json", "将 Go DSL 脚本编译为 ETL JSON（内部命令，供 wendle 等工具子进程调用）", kGo2JSONLong);
  cmd->hidden = true;
  cmd->action = runScript;
  cli::FlagSet& flags = cmd->Flags();
  flags.String("script-dir", "", "", "包含 etl.go 的脚本目录 (必填)");
  flags.String("output", "", "", "结果 JSON 写入该文件（默认输出到 stdout）");
  cmd->MarkFlagRequired("script-dir");
  return cmd;
}

}  // namespace drovan::commands
