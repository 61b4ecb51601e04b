// The script's file functions and the small file helpers they share with
// the runner's checks.
#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "base/errors/errors.h"
#include "base/json/json.h"
#include "internal/runner/framework/node.h"

namespace drovan::runner::framework {

// Where the file functions write their failure lines and how they end the
// process. The default writes to std::cerr and, after flushing std::cout
// and std::cerr, calls std::exit. Should `exit` return (tests), the file
// function returns an empty result.
struct ProcessExit {
  std::ostream* err = nullptr;           // nullptr: std::cerr
  std::function<void(int status)> exit;  // empty: flush and std::exit
};
// Installs `seam` and returns the one it replaces.
ProcessExit SetProcessExit(ProcessExit seam);

// The whole file as text. A failure prints "读取 SQL 文件 %s 失败: %v" to
// standard error and ends the process with status 1.
std::string ReadSQLFile(const std::string& path);

// A LoadedNode read from a node file, with the given sources. A file that
// cannot be read or holds no JSON object prints two lines to standard
// error and ends the process with status 1.
NodePtr LoadNodeFromFile(const std::string& path, std::vector<NodePtr> sources = {});

// Parses `text` as one JSON object, numbers as float64 as Go's decoder into
// a map holds them; JSON null gives null. Other values fail as that decoder
// does ("json: cannot unmarshal array into Go value of type
// map[string]interface {}").
Result<json::Value> DecodeJSONObject(std::string_view text);

}  // namespace drovan::runner::framework
