// What the shape sweeps share: rewriting every value of a JSON document,
// the checks of what a run printed, the workspace before and after, and a
// world that is built once per build and shared by every test process.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "base/json/json.h"
#include "testutil/tempdir.h"
#include "testutil/text.h"
#include "tools/fake_kestrum/harness.h"

namespace drovan::lifecycle::sweep {

// Applies `leaf` to every value below the top of a document (objects and
// lists are walked, the rest handed to `leaf`, which may replace them).
inline json::Value MapLeaves(const json::Value& v, const std::function<json::Value(const json::Value&)>& leaf,
                             bool top = true) {
  if (v.is_object()) {
    json::Value out = json::Value::object();
    for (auto it = v.begin(); it != v.end(); ++it) out[it.key()] = MapLeaves(it.value(), leaf, false);
    return top ? out : leaf(out);
  }
  if (v.is_array()) {
    json::Value out = json::Value::array();
    for (const json::Value& e : v) out.push_back(MapLeaves(e, leaf, false));
    return top ? out : leaf(out);
  }
  return top ? v : leaf(v);
}

// The text of `doc` (written by `write`) with its first text value replaced
// by the JSON text `raw`; nothing when the document has no text value.
inline std::optional<std::string> WithFirstTextAs(const json::Value& doc, const std::string& raw,
                                                  const std::function<std::string(const json::Value&)>& write) {
  const json::Value marker = "\x01marker\x01";
  bool done = false;
  json::Value changed = MapLeaves(doc, [&](const json::Value& v) {
    if (done || !v.is_string()) return v;
    done = true;
    return marker;
  });
  if (!done) return std::nullopt;
  return testutil::Replace(write(changed), json::Marshal(marker), raw);
}

// A list nested `depth` deep; 9900 is about as deep as the JSON reader
// takes (10000 levels), a value every command must carry through.
inline std::string NestedList(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }
inline constexpr int kDeepestNesting = 9900;

// The program's command line under a 1 MiB stack limit and, but for
// sanitizer builds (whose shadow memory needs far more), a 1.5 GB limit on
// its address space: a value as deep as the reader takes must not end the
// run, whatever the environment leaves the program.
inline std::vector<std::string> ProgramUnderLimits() {
#if defined(__SANITIZE_ADDRESS__)
  const char* limits = "ulimit -s 1024";
#else
  const char* limits = "ulimit -s 1024 && ulimit -v 1500000";
#endif
  return {"/bin/sh", "-c", std::string(limits) + " && exec \"$0\" \"$@\"", DROVAN_BINARY};
}

// Bytes that would act on a terminal, as a hostile text carries them: a
// title change, a carriage return, a screen clear, a C1 CSI and DEL.
inline constexpr char kControls[] =
    "\x1b]0;pwned\x07\r\x1b[2J\xc2\x9b"
    "31m坏\x7f";

// The first byte that would act on a terminal: C0 other than line feed and
// tab, DEL, or a C1 character; npos when there is none.
inline size_t FirstControl(const std::string& s) {
  for (size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7f) return i;
    if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(s[i + 1]) <= 0x9F)
      return i;
  }
  return std::string::npos;
}

// Texts that only a library's exception or a crash would print.
inline constexpr const char* kLibraryTexts[] = {"type must be", "basic_string", "stoll", "stoi",
                                                "stod", "stoul", "json.exception", "terminate called",
                                                "what():", "std::", "out_of_range", "invalid_argument",
                                                "filesystem error", "cannot use operator", "Segmentation", "Aborted"};

// The flow the sweeps work on: orders read from dataset `orders`, a gross
// amount worked out, and the output `output` (node and dataset) written
// into the dataset directory `outDir`.
inline std::string DailyReportScript(const std::string& orders, const std::string& outDir,
                                     const std::string& output = "区域日报") {
  std::string s = R"(package main

import . "drovan/internal/framework"

func DefineETL() []Node {
	orders := BasicInputDataset("id_orders", "订单", "{ORDERS}", []Field{BasicField("city", FieldTypeSTRING), BasicField("amount", FieldTypeDOUBLE)}, Position{X: 0, Y: 0})
	gross := BasicCalculator("id_calc", "含税金额", orders, []Formula{{Name: "gross", Type: FieldTypeDOUBLE, Expr: "[amount]*1.06"}}, Position{X: 200, Y: 0})
	out := BasicOutputDatasetInDir("id_out", "{OUTPUT}", gross, "{OUTPUT}", "{OUTDIR}", Position{X: 400, Y: 0})
	return []Node{out}
}
)";
  return testutil::Replace(testutil::Replace(testutil::Replace(s, "{ORDERS}", orders), "{OUTDIR}", outDir), "{OUTPUT}",
                           output);
}

// A very long text with a three-byte character across every boundary that
// a message might cut at.
inline std::string LongText(size_t bytes = size_t{1} << 18) {
  std::string s;
  while (s.size() < bytes) s += "响应内容过长，";
  return s;
}

// Every regular file below `dir` (relative path → bytes).
inline std::map<std::string, std::string> Files(const std::string& dir) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> out;
  std::error_code ec;
  if (!fs::exists(dir, ec)) return out;
  for (auto it = fs::recursive_directory_iterator(dir, ec); it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (it->is_regular_file()) out[fs::relative(it->path(), dir).string()] = testutil::ReadAll(it->path().string());
  }
  return out;
}

// Makes `dir` hold exactly `files`.
inline void RestoreFiles(const std::string& dir, const std::map<std::string, std::string>& files) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::remove_all(dir, ec);
  for (const auto& [name, bytes] : files) {
    fs::create_directories(fs::path(dir + "/" + name).parent_path());
    testutil::WriteAll(dir + "/" + name, bytes);
  }
}

inline std::string Excerpt(const std::string& s) { return s.size() <= 1500 ? s : s.substr(0, 1500) + "..."; }

// The path, size and modification time of a file: what tells one build of
// it from another.
inline std::string Identity(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return path;
  return path + ":" + std::to_string(st.st_size) + ":" + std::to_string(st.st_mtim.tv_sec) + "." +
         std::to_string(st.st_mtim.tv_nsec);
}

// The object that `build` makes, made once for this build of the program,
// the fake and the test (kept in the temporary directory under `tag`, made
// under a lock) and read back by every later test process.
inline json::Value BuiltOnce(const std::string& tag, const std::function<json::Value()>& build) {
  namespace fs = std::filesystem;
  const std::string key = Identity(DROVAN_BINARY) + "|" + Identity(testtools::FakeKestrum::Binary()) + "|" +
                          Identity("/proc/self/exe");
  const std::string cache = (fs::temp_directory_path() / ("drovan_" + tag + "." + std::to_string(::getuid()) + "." +
                                                          std::to_string(std::hash<std::string>()(key))))
                                .string() +
                            ".json";
  int lock = ::open((cache + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (lock >= 0) ::flock(lock, LOCK_EX);
  json::Value saved;
  if (auto v = json::Parse(testutil::ReadAll(cache)); v.ok() && v->is_object()) saved = *v;
  if (saved.is_null()) {
    saved = build();
    testutil::WriteAll(cache + ".tmp", json::Marshal(saved));
    fs::rename(cache + ".tmp", cache);
  }
  if (lock >= 0) ::close(lock);
  return saved;
}

}  // namespace drovan::lifecycle::sweep
