// libFuzzer target for a flow document from outside: any text is linted
// and imported without a crash, hang or leak. A script the importer wrote
// must then evaluate: the runner's checks may refuse the flow, but the
// script's syntax and types never fail, and the script lints. Most
// mutations work on the document's values (a value of another kind, a
// member dropped, an element repeated, a tricky text), so that mutated
// documents stay documents and reach the importer's reading rules.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <string_view>

#include "base/json/json.h"
#include "internal/etllint/etllint.h"
#include "internal/runner/exporter/exporter.h"
#include "internal/runner/importer/importer.h"

using namespace drovan;

namespace {

// Ends the process with abort, which libFuzzer reports as a crash and for which it keeps the
// input. The document is copied into a string because a string_view has no terminator for %s to
// stop at; each of the two texts is cut at 4000 bytes.
[[noreturn]] void Fail(const char* what, const std::string& detail, std::string_view input) {
  std::fprintf(stderr, "%s:\n%.4000s\n--- document:\n%.4000s\n", what, detail.c_str(), std::string(input).c_str());
  std::abort();
}

// The directory is made on the first call and reused for later inputs. The process id in its name
// keeps fuzzers running side by side out of each other's files.
const std::filesystem::path& WorkDir() {
  static const std::filesystem::path dir = [] {
    auto d = std::filesystem::temp_directory_path() / ("flow-fuzz-" + std::to_string(::getpid()));
    std::filesystem::create_directories(d);
    return d;
  }();
  return dir;
}

// Every value of the tree, parents first.
void Collect(json::OrderedValue& v, std::vector<json::OrderedValue*>& all) {
  // The pointers point into the tree itself, so they hold only until a container is changed. For
  // [1,{"a":2}] the list is the array, 1, the object, 2.
  all.push_back(&v);
  if (v.is_object() || v.is_array())
    for (auto& child : v) Collect(child, all);
}

json::OrderedValue Tricky(std::mt19937& rng, const std::vector<json::OrderedValue*>& all) {
  static const char* const kTexts[] = {"", "x", "id_1", "id_1751601378001", "tasks_1",
                                       "INNER", "LEFT_OUTER", "RIGHT_OUTER", "STRING", "INT",
                                       "SUM", "AND", "IN", "a\"b`c\\d\n", "t1.`x`",
                                       "名称", "\xff\xfe", "%v %s %d", "DEFAULT", "SELECT 1",
                                       "../x", "node_1.json", "ds_1", "null", "0"};
  switch (rng() % 12) {
    case 0: return nullptr;
    case 1: return rng() % 2 == 0;
    // The cast comes before the subtraction, so a draw of 0 gives -1 instead of wrapping round as
    // unsigned; the range is -1 to 3.
    case 2: return static_cast<int64_t>(rng() % 5) - 1;
    case 3: return 1e308;
    case 4: return 9223372036854775807LL;
    case 5: return 18446744073709551615ULL;
    case 6: return 0.5;
    case 7: return json::OrderedValue::array();
    case 8: return json::OrderedValue::object();
    case 9: return std::string(rng() % 2 ? 70000 : 300, 'a');
    case 10: return *all[rng() % all.size()];
    default: return kTexts[rng() % (sizeof(kTexts) / sizeof(kTexts[0]))];
  }
}

}  // namespace

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t max_size);

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t max_size, unsigned int seed) {
  std::mt19937 rng(seed);
  auto doc = json::ParseOrdered(std::string_view(reinterpret_cast<const char*>(data), size));
  // Text that does not parse, and about one document in five that does, gets libFuzzer's own byte
  // mutation, so malformed text keeps coming too.
  if (!doc.ok() || rng() % 5 == 0) return LLVMFuzzerMutate(data, size, max_size);
  std::vector<json::OrderedValue*> all;
  Collect(*doc, all);
  json::OrderedValue& v = *all[rng() % all.size()];
  // A draw that does not fit the chosen value falls through to the next: 0 on an array edits an
  // element, and a scalar or an empty container ends up replaced whatever the draw.
  switch (rng() % 4) {
    case 0:
      if (v.is_object() && !v.empty()) {
        auto it = v.begin();
        std::advance(it, static_cast<long>(rng() % v.size()));
        v.erase(it.key());
        break;
      }
      [[fallthrough]];
    case 1:
      if (v.is_array() && !v.empty()) {
        size_t i = rng() % v.size();
        // With [1,2,3] and i = 0 this gives [1,2,3,1], and the other branch gives [2,3].
        if (rng() % 2) v.push_back(v[i]);
        else v.erase(i);
        break;
      }
      [[fallthrough]];
    default: {
      // Tricky may copy v itself or a parent of it, so the copy is finished before v is
      // overwritten. The pointers below v are stale after that and are not used again.
      json::OrderedValue replacement = Tricky(rng, all);
      v = std::move(replacement);
    }
  }
  std::string text = json::Marshal(*doc);
  // Nothing has been written to data yet, so the byte mutation starts from the unchanged input.
  if (text.size() > max_size) return LLVMFuzzerMutate(data, size, max_size);
  std::copy(text.begin(), text.end(), data);
  return text.size();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto doc = json::Parse(text); doc.ok()) {
    (void)etllint::LintExported(*doc);
    (void)etllint::LintJoinKeyTypes(*doc);
  }

  const std::filesystem::path& work = WorkDir();
  const std::filesystem::path input = work / "flow.json", out = work / "out";
  // Starts from an empty directory, so that no file of an earlier input reaches this run.
  std::filesystem::remove_all(out);
  std::filesystem::create_directories(out);
  {
    // The inner block closes the stream, so the bytes are on file before the importer opens the
    // path.
    std::ofstream f(input, std::ios::binary | std::ios::trunc);
    f.write(text.data(), static_cast<std::streamsize>(text.size()));
  }
  std::ostringstream progress, warnings;
  auto script = runner::importer::JSONToGo(input.string(), out.string(), nullptr, progress, warnings,
                                           runner::importer::OutputDir::kPrivate);
  if (!script.ok()) return 0;
  {
    std::ofstream f(out / "etl.go", std::ios::binary | std::ios::trunc);
    f.write(script->data(), static_cast<std::streamsize>(script->size()));
  }
  // Only a finding that says the script cannot be parsed counts as a failure; other findings are
  // allowed.
  etllint::LintResult lint = etllint::LintScript("etl.go", *script);
  for (const etllint::Issue& issue : lint.Issues)
    if (issue.Message.find("无法解析 ") != std::string::npos) Fail("the imported script does not lint", issue.String(), text);
  std::ostringstream printed;
  auto run = runner::exporter::ExecuteETL(out.string(), printed);
  if (!run.ok() && run.error().Text().find("脚本语法或类型错误") != std::string::npos)
    Fail("the imported script does not evaluate", run.error().Text() + "\n--- script:\n" + *script, text);
  return 0;
}
