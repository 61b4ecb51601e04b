// libFuzzer target for the JSON reader and writer: any input must read
// without a crash, hang or leak, both value kinds must agree on what reads,
// and what reads must write to text that reads back to the same document
// (compact and indented).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/json/json.h"

using namespace drovan;

namespace {

[[noreturn]] void Fail(const char* what, const std::string& text) {
  std::fprintf(stderr, "%s:\n%.2000s\n", what, text.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto v = json::Parse(text);
  auto o = json::ParseOrdered(text);
  if (v.ok() != o.ok()) Fail("Parse and ParseOrdered disagree", std::string(text));
  if (!v.ok()) {
    if (v.error().Text() != o.error().Text()) Fail("different errors", v.error().Text() + "\n" + o.error().Text());
    return 0;
  }
  std::string compact = json::Marshal(*v);
  auto again = json::Parse(compact);
  if (!again.ok()) Fail("written text does not read back", compact);
  if (json::Marshal(*again) != compact) Fail("writing is not stable", compact);
  std::string indented = json::MarshalIndent(*v, "", "\t");
  auto back = json::Parse(indented);
  if (!back.ok()) Fail("indented text does not read back", indented);
  if (json::Marshal(*back) != compact) Fail("indented text reads back differently", indented);
  std::string ordered = json::Marshal(*o);
  auto ordered_again = json::ParseOrdered(ordered);
  if (!ordered_again.ok() || json::Marshal(*ordered_again) != ordered) Fail("ordered writing is not stable", ordered);
  return 0;
}
