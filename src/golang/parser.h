// The Go parser: source text to syntax tree, with Go's error messages.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/errors/errors.h"
#include "golang/ast.h"
#include "golang/token.h"

namespace drovan::golang {

// One syntax error: "file:line:col: message".
struct SyntaxError {
  Position pos;
  std::string msg;
  std::string String() const;
};

// Errors of one parse, as Go's scanner.ErrorList.
class ErrorList {
 public:
  void Add(Position pos, std::string msg);
  // By file name, line, column, then message.
  void Sort();

  bool empty() const { return list_.empty(); }
  size_t size() const { return list_.size(); }
  const std::vector<SyntaxError>& list() const { return list_; }
  const SyntaxError& operator[](size_t i) const { return list_[i]; }

  // "no errors", the one error, or the first one followed by
  // " (and N more errors)".
  std::string String() const;

 private:
  std::vector<SyntaxError> list_;
};

enum ParseMode : unsigned {
  kParseComments = 1,      // keep comments in File::comments
  kAllErrors = 2,          // report every error, not just the first ten
  kPackageClauseOnly = 4,  // stop after the package clause
  kImportsOnly = 8,        // stop after the import declarations
};

struct ParseResult {
  // Never nullptr: on errors the tree holds what could be parsed, with Bad*
  // nodes in place of the rest.
  File* file = nullptr;
  // Sorted by position.
  ErrorList errors;
  bool ok() const { return errors.empty(); }
};

// Parses one Go source file. Positions refer to a new file `filename`
// added to `fset`; nodes are allocated in `arena`. Names, literal values and
// comment texts of the tree are views into `src`, so src must stay as long
// as the tree is used (texts the scanner had to change, raw strings and
// comments with carriage returns, are copies in the arena). Never throws or
// crashes on bad input; nesting deeper than Go's limit is an error.
ParseResult ParseFile(FileSet& fset, Arena& arena, std::string filename, std::string_view src,
                      unsigned mode = kParseComments);

// The same, as a value or an error whose text is the error list's String().
Result<File*> ParseFileOrError(FileSet& fset, Arena& arena, std::string filename, std::string_view src,
                               unsigned mode = kParseComments);

// Parses a single expression (as Go's parser.ParseExprFrom); the tree points
// into `src` as ParseFile's does.
Result<Expr*> ParseExpr(FileSet& fset, Arena& arena, std::string filename, std::string_view src);

}  // namespace drovan::golang
