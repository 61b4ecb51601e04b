/*
 * Names tokens, recognizes keywords and turns compact Pos values into file, line and column.
 * FileSet gives each file its own range of Pos values and finds the owner of one by binary search;
 * SourceFile then searches its line starts and, when asked, applies the latest line override
 * before that offset. These searches need sorted tables, so lines and overrides must be added in
 * rising offset order: late or repeated ones are dropped.
 */
#include "golang/token.h"

#include <algorithm>
#include <array>
#include <initializer_list>

namespace drovan::golang {

namespace {

// Indexed by the Token value, so the macro list must keep the order of the enum.
constexpr std::array<std::string_view, static_cast<size_t>(Token::keyword_end) + 1> kTokenText = {
#define DROVAN_GO_TOKEN_TEXT(name, text) text,
    DROVAN_GO_TOKENS(DROVAN_GO_TOKEN_TEXT)
#undef DROVAN_GO_TOKEN_TEXT
};

// Index of the last element <= x, or -1.
int SearchInts(const std::vector<int>& a, int x) {
  // With line starts 0, 10 and 25, x = 12 gives index 1.
  auto it = std::upper_bound(a.begin(), a.end(), x);
  return static_cast<int>(it - a.begin()) - 1;
}

}  // namespace

std::string_view TokenString(Token t) {
  auto i = static_cast<size_t>(t);
  if (i < kTokenText.size() && !kTokenText[i].empty()) return kTokenText[i];
  return "token";
}

bool IsLiteral(Token t) { return Token::literal_beg < t && t < Token::literal_end; }

Token Lookup(std::string_view name) {
  // Keywords are two to eleven lower-case letters long; the first letter
  // leaves at most a few to compare.
  if (name.size() < 2 || name.size() > 11 || name[0] < 'a' || name[0] > 'z') return Token::IDENT;
  // The first letter only narrows the candidates; the whole name must match, so "format" is
  // compared with three keywords and comes out as IDENT.
  auto is = [name](Token t) { return name == kTokenText[static_cast<size_t>(t)]; };
  auto any = [&](std::initializer_list<Token> ts) {
    for (Token t : ts)
      if (is(t)) return t;
    return Token::IDENT;
  };
  switch (name[0]) {
    case 'b': return any({Token::BREAK});
    case 'c': return any({Token::CASE, Token::CHAN, Token::CONST, Token::CONTINUE});
    case 'd': return any({Token::DEFAULT, Token::DEFER});
    case 'e': return any({Token::ELSE});
    case 'f': return any({Token::FALLTHROUGH, Token::FOR, Token::FUNC});
    case 'g': return any({Token::GO, Token::GOTO});
    case 'i': return any({Token::IF, Token::IMPORT, Token::INTERFACE});
    case 'm': return any({Token::MAP});
    case 'p': return any({Token::PACKAGE});
    case 'r': return any({Token::RANGE, Token::RETURN});
    case 's': return any({Token::SELECT, Token::STRUCT, Token::SWITCH});
    case 't': return any({Token::TYPE});
    case 'v': return any({Token::VAR});
    default: return Token::IDENT;
  }
}

bool IsKeywordName(std::string_view name) { return Lookup(name) != Token::IDENT; }

// Gives "a.go:3:5", "a.go:3" when the column is 0, "3:5" without a file name, and "-" when there
// is nothing to show.
std::string Position::String() const {
  std::string s = filename;
  if (IsValid()) {
    if (!s.empty()) s += ':';
    s += std::to_string(line);
    if (column != 0) s += ':' + std::to_string(column);
  }
  return s.empty() ? std::string("-") : s;
}

void SourceFile::AddLine(int offset) {
  // An offset equal to size_ is ignored, so a newline at the very end of a file starts no further
  // line.
  if ((lines_.empty() || lines_.back() < offset) && offset < size_) lines_.push_back(offset);
}

void SourceFile::AddLineColumnInfo(int offset, std::string filename, int line, int column) {
  if ((infos_.empty() || infos_.back().offset < offset) && offset < size_)
    infos_.push_back({offset, std::move(filename), line, column});
}

Position SourceFile::PositionFor(Pos p, bool adjusted) const {
  Position pos;
  int offset = Offset(p);
  // The offset just past the last byte is accepted, so the end of the file has a position.
  if (offset < 0 || offset > size_) return pos;
  pos.filename = name_;
  pos.offset = offset;
  if (int i = SearchInts(lines_, offset); i >= 0) {
    pos.line = i + 1;
    pos.column = offset - lines_[i] + 1;
  }
  if (adjusted && !infos_.empty()) {
    auto it = std::upper_bound(infos_.begin(), infos_.end(), offset,
                               [](int off, const LineInfo& li) { return off < li.offset; });
    if (it != infos_.begin()) {
      // The last entry at or before the offset governs it, until the next entry takes over.
      const LineInfo& alt = *(it - 1);
      pos.filename = alt.filename;
      if (int i = SearchInts(lines_, alt.offset); i >= 0) {
        int d = pos.line - (i + 1);
        pos.line = alt.line + d;
        // An entry without a column leaves the columns after it unknown. Otherwise its column
        // shifts only the rest of its own line; later lines keep their physical column.
        if (alt.column == 0) {
          pos.column = 0;
        } else if (d == 0) {
          pos.column = alt.column + (offset - alt.offset);
        }
      }
    }
  }
  return pos;
}

SourceFile* FileSet::AddFile(std::string name, int size) {
  // Files are held by pointer, so the returned address stays valid as files_ grows.
  files_.push_back(std::make_unique<SourceFile>(std::move(name), base_, size));
  // A file of size 10 at base 1 owns 1 to 11, and the next one starts at 12.
  base_ += size + 1;  // +1: a file's end position is a valid position too
  return files_.back().get();
}

const SourceFile* FileSet::File(Pos p) const {
  if (p == kNoPos) return nullptr;
  auto it = std::upper_bound(files_.begin(), files_.end(), p,
                             [](Pos x, const std::unique_ptr<SourceFile>& f) { return x < f->Base(); });
  if (it == files_.begin()) return nullptr;
  const SourceFile* f = (it - 1)->get();
  // Rejects a p past the end position of the file found, such as one beyond the last file.
  if (p > f->Base() + f->Size()) return nullptr;
  return f;
}

Position FileSet::PositionFor(Pos p, bool adjusted) const {
  const SourceFile* f = File(p);
  if (!f) return Position{};
  return f->PositionFor(p, adjusted);
}

}  // namespace drovan::golang
