// Files whose validity Go's own gofmt -e decided (tests/fixtures/golang/
// gofmt_verdicts.txt: file, tab, "ok" or gofmt's first error line).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "golang/parser.h"
#include "golang/printer.h"
#include "golang/strconv.h"
#include "golang/tree_shape.h"
#include "golang/walk.h"

namespace drovan::golang {
namespace {

// Ends in a slash, so names from the verdict list can be appended directly.
const std::string kDir = std::string(DROVAN_FIXTURES) + "/golang/";

// Binary mode hands the bytes over unchanged, so carriage returns reach the parser on every
// platform. A file that cannot be opened gives an empty string, not an error.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

struct Verdict {
  std::string file, want;
};

// Splits at the first tab, so a message may itself hold tabs; a line without a tab is skipped.
std::vector<Verdict> Verdicts() {
  std::vector<Verdict> out;
  std::istringstream in(ReadFile(kDir + "gofmt_verdicts.txt"));
  std::string line;
  while (std::getline(in, line)) {
    size_t tab = line.find('\t');
    if (tab != std::string::npos) out.push_back({line.substr(0, tab), line.substr(tab + 1)});
  }
  return out;
}

TEST(Corpus, ValidityAndFirstErrorAgreeWithGofmt) {
  auto verdicts = Verdicts();
  // An absent or shortened verdict list would leave the loop little to check and still pass; this
  // stops that.
  ASSERT_GE(verdicts.size(), 20u);
  for (const auto& v : verdicts) {
    FileSet fset;
    Arena arena;
    // The source is a temporary that ends with this statement, so the code below reads the errors
    // and leaves the tree alone.
    auto r = ParseFile(fset, arena, v.file, ReadFile(kDir + "corpus/" + v.file), kParseComments | kAllErrors);
    EXPECT_EQ(r.ok() ? "ok" : r.errors[0].String(), v.want) << v.file;
  }
}

TEST(Corpus, PrintedFilesParseToTheSameTreeAndPrintStably) {
  for (const auto& v : Verdicts()) {
    if (v.want != "ok") continue;
    FileSet fset;
    Arena arena;
    // The tree points into its source text, which must stay.
    const std::string src = ReadFile(kDir + "corpus/" + v.file);
    auto r = ParseFile(fset, arena, v.file, src);
    ASSERT_TRUE(r.ok()) << v.file;
    std::string printed = PrintFile(r.file);
    // This second tree points into printed, which has to outlive both comparisons below.
    auto again = ParseFile(fset, arena, "printed.go", printed);
    ASSERT_TRUE(again.ok()) << v.file << ": " << again.errors.String() << "\n"
                            << printed;
    EXPECT_EQ(TreeShape(again.file), TreeShape(r.file)) << v.file;
    // Printing the printed form again must change nothing.
    EXPECT_EQ(PrintFile(again.file), printed) << v.file;
  }
}

TEST(Corpus, RawStringsLoseCarriageReturns) {
  FileSet fset;
  Arena arena;
  const std::string src = ReadFile(kDir + "corpus/raw_strings_cr.go");
  auto r = ParseFile(fset, arena, "raw_strings_cr.go", src);
  ASSERT_TRUE(r.ok());
  std::vector<std::string> values;
  Inspect(r.file, [&](Node* n) {
    // The callback tolerates a null node; returning true lets the walk go on into the children.
    if (auto* l = n ? n->As<BasicLit>() : nullptr) values.push_back(*Unquote(l->value));
    return true;
  });
  ASSERT_EQ(values.size(), 2u);
  EXPECT_EQ(values[0], "line one\nline two\n");
  EXPECT_EQ(values[1], "tab\tquote\" back\\ 中\U0001F600 AA");
}

}  // namespace
}  // namespace drovan::golang
