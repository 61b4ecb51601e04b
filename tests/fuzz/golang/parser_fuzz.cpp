// libFuzzer target for the Go front end: any input must parse without a
// crash, hang or leak, and a file that parses must print to text that
// parses again to a tree of the same shape and prints the same.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "golang/parser.h"
#include "golang/printer.h"
#include "golang/strconv.h"
#include "golang/tree_shape.h"
#include "golang/walk.h"

using namespace drovan::golang;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view src(reinterpret_cast<const char*>(data), size);
  FileSet fset;
  Arena arena;
  ParseResult r = ParseFile(fset, arena, "fuzz.go", src, kParseComments);
  // Positions of every node resolve, and literals unquote without trouble.
  Inspect(r.file, [&](Node* n) {
    if (!n) return true;
    (void)fset.PositionFor(n->pos()).String();
    if (auto* lit = n->As<BasicLit>(); lit && lit->tok == Token::STRING) (void)Unquote(lit->value);
    return true;
  });
  (void)r.errors.String();
  if (!r.ok()) return 0;
  std::string printed = PrintFile(r.file);
  ParseResult again = ParseFile(fset, arena, "printed.go", printed, kParseComments);
  if (!again.ok()) {
    std::fprintf(stderr, "printed text does not parse: %s\n%s\n", again.errors.String().c_str(), printed.c_str());
    std::abort();
  }
  if (TreeShape(again.file) != TreeShape(r.file)) {
    std::fprintf(stderr, "printed text parses to another tree:\n%s\n", printed.c_str());
    std::abort();
  }
  if (PrintFile(again.file) != printed) {
    std::fprintf(stderr, "printing is not stable:\n%s\n", printed.c_str());
    std::abort();
  }
  return 0;
}
