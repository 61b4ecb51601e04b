#include "internal/runner/framework/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>

#include "internal/runner/framework/members.h"

namespace drovan::runner::framework {

namespace {

ProcessExit& Seam() {
  static ProcessExit seam;
  return seam;
}

std::ostream& Err() { return Seam().err ? *Seam().err : std::cerr; }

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

// Go's text of an errno value: strerror with a lower-case first letter.
std::string ErrnoText(int err) {
  std::string s = std::strerror(err);
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z' && !(s.size() > 1 && s[1] >= 'A' && s[1] <= 'Z')) s[0] += 32;
  return s;
}

std::string Cwd() {
  std::error_code ec;
  auto p = std::filesystem::current_path(ec);
  return ec ? std::string() : p.string();
}

}  // namespace

Error PathError(const std::string& op, const std::string& path, int err) {
  return Error::New(op + " " + path + ": " + ErrnoText(err));
}

ProcessExit SetProcessExit(ProcessExit seam) {
  ProcessExit old = std::move(Seam());
  Seam() = std::move(seam);
  return old;
}

Result<std::string> ReadFileText(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return PathError("open", path, errno);
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return PathError("read", path, e);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

Result<json::Value> DecodeJSONObject(std::string_view text) {
  Result<json::Value> parsed = json::Parse(text);
  if (!parsed.ok()) return parsed.error();
  const json::Value& v = *parsed;
  if (v.is_object() || v.is_null()) return parsed;
  const char* kind = v.is_array() ? "array" : v.is_string() ? "string" : v.is_boolean() ? "bool" : "number";
  return Error::New(std::string("json: cannot unmarshal ") + kind +
                    " into Go value of type map[string]interface {}");
}

std::string ReadSQLFile(const std::string& path) {
  Result<std::string> content = ReadFileText(path);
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
  Result<std::string> content = ReadFileText(path);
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
