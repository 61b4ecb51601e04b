/*
 * Reads SQL text and node JSON for the runner, and turns a failed read or parse into a message and
 * the end of the process. Both loaders report through one process-wide seam, which can be swapped
 * to catch the output and the exit status. LoadNodeFromFile passes its text through
 * DecodeJSONObject before it copies the id, name and type out of the result.
 */
#include "internal/runner/framework/files.h"

#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "base/fsutil/fsutil.h"
#include "internal/runner/framework/members.h"

namespace drovan::runner::framework {

namespace {

ProcessExit& Seam() {
  static ProcessExit seam;
  return seam;
}

std::ostream& Err() { return Seam().err ? *Seam().err : std::cerr; }

// May return when the seam supplies `exit`, so callers must return a value of their own right
// after it.
void Exit(int status) {
  std::cout.flush();
  std::cerr.flush();
  Err().flush();
  if (Seam().exit) {
    Seam().exit(status);
    return;
  }
  std::exit(status);
}

std::string Cwd() {
  // The error_code overload reports failure without throwing, so the message that asks for the
  // directory is still printed, with an empty cwd.
  std::error_code ec;
  auto p = std::filesystem::current_path(ec);
  return ec ? std::string() : p.string();
}

}  // namespace

ProcessExit SetProcessExit(ProcessExit seam) {
  ProcessExit old = std::move(Seam());
  Seam() = std::move(seam);
  return old;
}

Result<json::Value> DecodeJSONObject(std::string_view text) {
  Result<json::Value> parsed = json::Parse(text);
  if (!parsed.ok()) return parsed.error();
  json::Value& v = *parsed;
  // A file holding just `null` passes here, so LoadNodeFromFile then yields a node with empty id,
  // name and type.
  if (v.is_object() || v.is_null()) {
    json::AsFloat64Numbers(v);
    return parsed;
  }
  const char* kind = v.is_array() ? "array" : v.is_string() ? "string"
                                          : v.is_boolean()  ? "bool"
                                                            : "number";
  return Error::New(std::string("json: cannot unmarshal ") + kind +
                    " into Go value of type map[string]interface {}");
}

std::string ReadSQLFile(const std::string& path) {
  Result<std::string> content = fsutil::ReadFile(path);
  if (!content.ok()) {
    Err() << "读取 SQL 文件 " << path << " 失败: " << content.error().Text() << "\n";
    Exit(1);
    return "";
  }
  return std::move(content).value();
}

NodePtr LoadNodeFromFile(const std::string& path, std::vector<NodePtr> sources) {
  auto node = std::make_shared<LoadedNode>();
  node->SourceNodes = std::move(sources);
  Result<std::string> content = fsutil::ReadFile(path);
  if (!content.ok()) {
    Err() << "读取节点 JSON 文件 " << path << " 失败（cwd=" << Cwd() << "）: " << content.error().Text() << "\n"
          << "请确认该文件存在于 etl 工作目录中，可能需要重新 import\n";
    Exit(1);
    return node;
  }
  Result<json::Value> raw = DecodeJSONObject(*content);
  if (!raw.ok()) {
    Err() << "解析节点 JSON 文件 " << path << " 失败: " << raw.error().Text() << "\n"
          << "文件内容可能已损坏，请检查 JSON 格式或重新 import\n";
    Exit(1);
    return node;
  }
  node->RawData = std::move(raw).value();
  node->NodeID = Text(node->RawData, "id");
  node->NodeName = Text(node->RawData, "name");
  node->NodeType = Text(node->RawData, "type");
  return node;
}

}  // namespace drovan::runner::framework
