// libFuzzer target for the flow script's linter: any text lints without a
// crash, hang or leak, every finding has a message, and linting is
// deterministic.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "internal/etllint/etllint.h"

using namespace drovan;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view src(reinterpret_cast<const char*>(data), size);
  etllint::LintResult r = etllint::LintScript("etl.go", src);
  int errors = 0, warnings = 0;
  for (const etllint::Issue& issue : r.Issues) {
    if (issue.Message.empty()) std::abort();
    (issue.Severity == etllint::SeverityWarn ? warnings : errors)++;
  }
  if (errors != r.ErrorCount || warnings != r.WarnCount) {
    std::fprintf(stderr, "counts %d/%d, findings %d/%d\n", r.ErrorCount, r.WarnCount, errors, warnings);
    std::abort();
  }
  etllint::LintResult again = etllint::LintScript("etl.go", src);
  if (again.Issues.size() != r.Issues.size()) std::abort();
  for (size_t i = 0; i < r.Issues.size(); ++i)
    if (again.Issues[i].String() != r.Issues[i].String()) std::abort();
  return 0;
}
