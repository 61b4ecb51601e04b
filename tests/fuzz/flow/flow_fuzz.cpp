// libFuzzer target for a flow document from outside: any text is linted
// and imported without a crash, hang or leak. A script the importer wrote
// must then evaluate: the runner's checks may refuse the flow, but the
// script's syntax and types never fail, and the script lints.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "base/json/json.h"
#include "internal/etllint/etllint.h"
#include "internal/runner/exporter/exporter.h"
#include "internal/runner/importer/importer.h"

using namespace drovan;

namespace {

[[noreturn]] void Fail(const char* what, const std::string& detail, std::string_view input) {
  std::fprintf(stderr, "%s:\n%.4000s\n--- document:\n%.4000s\n", what, detail.c_str(), std::string(input).c_str());
  std::abort();
}

const std::filesystem::path& WorkDir() {
  static const std::filesystem::path dir = [] {
    auto d = std::filesystem::temp_directory_path() / ("flow-fuzz-" + std::to_string(::getpid()));
    std::filesystem::create_directories(d);
    return d;
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto doc = json::Parse(text); doc.ok()) {
    (void)etllint::LintExported(*doc);
    (void)etllint::LintJoinKeyTypes(*doc);
  }

  const std::filesystem::path& work = WorkDir();
  const std::filesystem::path input = work / "flow.json", out = work / "out";
  std::filesystem::remove_all(out);
  std::filesystem::create_directories(out);
  {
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
  etllint::LintResult lint = etllint::LintScript("etl.go", *script);
  for (const etllint::Issue& issue : lint.Issues)
    if (issue.Message.find("无法解析 ") != std::string::npos) Fail("the imported script does not lint", issue.String(), text);
  std::ostringstream printed;
  auto run = runner::exporter::ExecuteETL(out.string(), printed);
  if (!run.ok() && run.error().Text().find("脚本语法或类型错误") != std::string::npos)
    Fail("the imported script does not evaluate", run.error().Text() + "\n--- script:\n" + *script, text);
  return 0;
}
