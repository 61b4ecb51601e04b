/*
 * Answers questions about Go syntax tree nodes: which group a kind belongs to, where a node starts
 * and ends in the source, and what a comment says without its markers. Start and end are mostly
 * not stored but found by walking from a node to its first or last child until one holds a
 * position of its own. A missing position or child gives kNoPos, which passes unchanged through
 * the arithmetic. The arena at the end hands out memory from growing blocks and runs the
 * registered destructors when it goes away.
 */
#include "golang/ast.h"

#include "golang/strconv.h"

#include <algorithm>
#include <cstring>

namespace drovan::golang {

namespace {

// The group tests depend on the order of NodeKind: expressions, then statements, specs,
// declarations and the rest. These name the first kind of each later group, so a new kind must be
// placed inside its own group, and not before the first one.
constexpr NodeKind kFirstStmt = NodeKind::BadStmt;
constexpr NodeKind kFirstSpec = NodeKind::ImportSpec;
constexpr NodeKind kFirstDecl = NodeKind::BadDecl;
constexpr NodeKind kFirstOther = NodeKind::Comment;

// Keeps an unknown position unknown. Without the test a missing closing brace would yield a small
// number that looks like a real place in the source.
Pos Add(Pos p, size_t n) { return p == kNoPos ? kNoPos : static_cast<Pos>(p + static_cast<Pos>(n)); }

}  // namespace

const char* NodeKindName(NodeKind k) {
  switch (k) {
// The cases come from the same list of nodes that the macro walks, so a name is the kind's own
// spelling. A value outside the list falls through to the question mark.
#define DROVAN_GO_NODE_NAME(name) \
  case NodeKind::name:            \
    return #name;
    DROVAN_GO_ALL_NODES(DROVAN_GO_NODE_NAME)
#undef DROVAN_GO_NODE_NAME
  }
  return "?";
}

bool IsExprKind(NodeKind k) { return k < kFirstStmt; }
bool IsStmtKind(NodeKind k) { return k >= kFirstStmt && k < kFirstSpec; }
bool IsSpecKind(NodeKind k) { return k >= kFirstSpec && k < kFirstDecl; }
bool IsDeclKind(NodeKind k) { return k >= kFirstDecl && k < kFirstOther; }

// Decodes a whole rune and not just the first byte, so a capital letter outside ASCII is judged
// correctly. The width is required by the call but not used.
bool Ident::IsExported() const {
  int width = 0;
  return IsUpper(DecodeRune(name, 0, &width));
}

// Counts names and not entries: `a, b int, c string` has two entries and gives 3. An entry without
// names, such as a bare result type, counts as one.
int FieldList::NumFields() const {
  int n = 0;
  for (const Field* f : list) n += f->names.empty() ? 1 : static_cast<int>(f->names.size());
  return n;
}

// Strips the markers, splits everything into lines and then tidies the blank ones. The comments
// `// a`, `//`, `//`, `// b` give "a", one blank line and "b", each ended by a newline.
std::string CommentGroup::Text() const {
  std::vector<std::string> lines;
  for (const Comment* c : list) {
    std::string_view t = c->text;
    if (t.size() >= 2 && t[1] == '/') {
      t.remove_prefix(2);
      // Only one space goes, so text indented further keeps the rest of its indentation.
      if (!t.empty() && t[0] == ' ') t.remove_prefix(1);
    } else if (t.size() >= 4) {
      // Takes two characters off each end, the opening and closing markers of a block comment. The
      // size test above keeps the subtraction from going below zero.
      t = t.substr(2, t.size() - 4);
    }
    size_t start = 0;
    while (true) {
      size_t nl = t.find('\n', start);
      // The last piece has no newline after it and runs to the end of the text. An empty comment
      // still yields one empty line, which is how a bare `//` separates paragraphs.
      std::string line(t.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start));
      while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.pop_back();
      lines.push_back(std::move(line));
      if (nl == std::string_view::npos) break;
      start = nl + 1;
    }
  }
  // Drop leading and trailing blank lines, collapse inner runs to one.
  std::string out;
  // If every line is blank, i reaches the end here and the result is an empty string, without even
  // a newline.
  size_t i = 0;
  while (i < lines.size() && lines[i].empty()) ++i;
  size_t end = lines.size();
  while (end > i && lines[end - 1].empty()) --end;
  bool prev_blank = false;
  for (; i < end; ++i) {
    if (lines[i].empty()) {
      // Only the first blank line of a run gets past this point.
      if (prev_blank) continue;
      prev_blank = true;
    } else {
      prev_blank = false;
    }
    out += lines[i];
    out += '\n';
  }
  return out;
}

// Both walk down to the child that holds the position in a loop: a long
// chain (a + b + c ..., x.f().g()...) would otherwise take a native frame
// per link.
#define DROVAN_FOLLOW(child) \
  do {                       \
    next = (child);          \
    goto follow;             \
  } while (0)

// Finds the first position of a node by moving to its leftmost child. In `a + b + c` the outer sum
// leads to the inner sum and then to a, whose name position is the answer.
Pos Node::pos() const {
  const Node* cur = this;
  for (;;) {
    const Node* next = nullptr;
    switch (cur->kind) {
      case NodeKind::BadExpr: return static_cast<const BadExpr*>(cur)->from;
      case NodeKind::Ident: return static_cast<const Ident*>(cur)->name_pos;
      case NodeKind::Ellipsis: return static_cast<const Ellipsis*>(cur)->ellipsis;
      case NodeKind::BasicLit: return static_cast<const BasicLit*>(cur)->value_pos;
      case NodeKind::FuncLit: DROVAN_FOLLOW(static_cast<const FuncLit*>(cur)->type);
      case NodeKind::CompositeLit: {
        auto* n = static_cast<const CompositeLit*>(cur);
        // An element inside another literal may leave out its type, as the inner braces of
        // `[][]int{{1}}` do, and then starts at its brace.
        if (n->type) DROVAN_FOLLOW(n->type);
        return n->lbrace;
      }
      case NodeKind::ParenExpr: return static_cast<const ParenExpr*>(cur)->lparen;
      case NodeKind::SelectorExpr: DROVAN_FOLLOW(static_cast<const SelectorExpr*>(cur)->x);
      case NodeKind::IndexExpr: DROVAN_FOLLOW(static_cast<const IndexExpr*>(cur)->x);
      case NodeKind::IndexListExpr: DROVAN_FOLLOW(static_cast<const IndexListExpr*>(cur)->x);
      case NodeKind::SliceExpr: DROVAN_FOLLOW(static_cast<const SliceExpr*>(cur)->x);
      case NodeKind::TypeAssertExpr: DROVAN_FOLLOW(static_cast<const TypeAssertExpr*>(cur)->x);
      case NodeKind::CallExpr: DROVAN_FOLLOW(static_cast<const CallExpr*>(cur)->fun);
      case NodeKind::StarExpr: return static_cast<const StarExpr*>(cur)->star;
      case NodeKind::UnaryExpr: return static_cast<const UnaryExpr*>(cur)->op_pos;
      case NodeKind::BinaryExpr: DROVAN_FOLLOW(static_cast<const BinaryExpr*>(cur)->x);
      case NodeKind::KeyValueExpr: DROVAN_FOLLOW(static_cast<const KeyValueExpr*>(cur)->key);
      case NodeKind::ArrayType: return static_cast<const ArrayType*>(cur)->lbrack;
      case NodeKind::StructType: return static_cast<const StructType*>(cur)->struct_pos;
      case NodeKind::FuncType: {
        auto* n = static_cast<const FuncType*>(cur);
        // A method in an interface has no `func` keyword, so its type starts at the parameters.
        // Without parameters too, the unknown position is returned as it is.
        if (n->func_pos != kNoPos || !n->params) return n->func_pos;
        DROVAN_FOLLOW(n->params);
      }
      case NodeKind::InterfaceType: return static_cast<const InterfaceType*>(cur)->interface_pos;
      case NodeKind::MapType: return static_cast<const MapType*>(cur)->map_pos;
      case NodeKind::ChanType: return static_cast<const ChanType*>(cur)->begin;

      case NodeKind::BadStmt: return static_cast<const BadStmt*>(cur)->from;
      case NodeKind::DeclStmt: DROVAN_FOLLOW(static_cast<const DeclStmt*>(cur)->decl);
      case NodeKind::EmptyStmt: return static_cast<const EmptyStmt*>(cur)->semicolon;
      case NodeKind::LabeledStmt: DROVAN_FOLLOW(static_cast<const LabeledStmt*>(cur)->label);
      case NodeKind::ExprStmt: DROVAN_FOLLOW(static_cast<const ExprStmt*>(cur)->x);
      case NodeKind::SendStmt: DROVAN_FOLLOW(static_cast<const SendStmt*>(cur)->chan);
      case NodeKind::IncDecStmt: DROVAN_FOLLOW(static_cast<const IncDecStmt*>(cur)->x);
      case NodeKind::AssignStmt: {
        auto* n = static_cast<const AssignStmt*>(cur);
        // With nothing on the left, the operator is the earliest position left to report.
        if (n->lhs.empty()) return n->tok_pos;
        DROVAN_FOLLOW(n->lhs[0]);
      }
      case NodeKind::GoStmt: return static_cast<const GoStmt*>(cur)->go;
      case NodeKind::DeferStmt: return static_cast<const DeferStmt*>(cur)->defer;
      case NodeKind::ReturnStmt: return static_cast<const ReturnStmt*>(cur)->return_pos;
      case NodeKind::BranchStmt: return static_cast<const BranchStmt*>(cur)->tok_pos;
      case NodeKind::BlockStmt: return static_cast<const BlockStmt*>(cur)->lbrace;
      case NodeKind::IfStmt: return static_cast<const IfStmt*>(cur)->if_pos;
      case NodeKind::CaseClause: return static_cast<const CaseClause*>(cur)->case_pos;
      case NodeKind::SwitchStmt: return static_cast<const SwitchStmt*>(cur)->switch_pos;
      case NodeKind::TypeSwitchStmt: return static_cast<const TypeSwitchStmt*>(cur)->switch_pos;
      case NodeKind::CommClause: return static_cast<const CommClause*>(cur)->case_pos;
      case NodeKind::SelectStmt: return static_cast<const SelectStmt*>(cur)->select_pos;
      case NodeKind::ForStmt: return static_cast<const ForStmt*>(cur)->for_pos;
      case NodeKind::RangeStmt: return static_cast<const RangeStmt*>(cur)->for_pos;

      case NodeKind::ImportSpec: {
        auto* n = static_cast<const ImportSpec*>(cur);
        // An import with a local name starts at that name, otherwise at the path.
        if (n->name) DROVAN_FOLLOW(n->name);
        DROVAN_FOLLOW(n->path);
      }
      case NodeKind::ValueSpec: {
        auto* n = static_cast<const ValueSpec*>(cur);
        if (n->names.empty()) return kNoPos;
        DROVAN_FOLLOW(n->names[0]);
      }
      case NodeKind::TypeSpec: DROVAN_FOLLOW(static_cast<const TypeSpec*>(cur)->name);
      case NodeKind::BadDecl: return static_cast<const BadDecl*>(cur)->from;
      case NodeKind::GenDecl: return static_cast<const GenDecl*>(cur)->tok_pos;
      // The type holds the position of the `func` keyword, which comes before any receiver and the
      // name.
      case NodeKind::FuncDecl: DROVAN_FOLLOW(static_cast<const FuncDecl*>(cur)->type);

      case NodeKind::Comment: return static_cast<const Comment*>(cur)->slash;
      case NodeKind::CommentGroup: {
        auto* n = static_cast<const CommentGroup*>(cur);
        if (n->list.empty()) return kNoPos;
        DROVAN_FOLLOW(n->list[0]);
      }
      case NodeKind::Field: {
        auto* n = static_cast<const Field*>(cur);
        // An embedded field or an unnamed parameter has no names and starts at its type.
        if (!n->names.empty()) DROVAN_FOLLOW(n->names[0]);
        DROVAN_FOLLOW(n->type);
      }
      case NodeKind::FieldList: {
        auto* n = static_cast<const FieldList*>(cur);
        // A single result written without parentheses has no opening position, so the list starts
        // with its first field.
        if (n->opening != kNoPos) return n->opening;
        if (n->list.empty()) return kNoPos;
        DROVAN_FOLLOW(n->list[0]);
      }
      case NodeKind::File: return static_cast<const File*>(cur)->package;
    }
    // Reached only for a kind that has no case above, since each case returns or jumps to
    // `follow`.
    return kNoPos;
  follow:
    // A child absent from the tree ends the walk with an unknown position, so the cases can follow
    // a pointer without testing it first.
    if (!next) return kNoPos;
    cur = next;
  }
}

// Gives the position just past the last character, by moving to the rightmost child. Tokens of
// fixed spelling add their length to a stored position: a closing brace at 40 ends at 41.
Pos Node::end() const {
  const Node* cur = this;
  for (;;) {
    const Node* next = nullptr;
    switch (cur->kind) {
      case NodeKind::BadExpr: return static_cast<const BadExpr*>(cur)->to;
      case NodeKind::Ident: {
        auto* n = static_cast<const Ident*>(cur);
        return Add(n->name_pos, n->name.size());
      }
      case NodeKind::Ellipsis: {
        auto* n = static_cast<const Ellipsis*>(cur);
        // With an element type, as in `...int`, the end is that of the type; alone, it is the
        // three dots.
        if (n->elt) DROVAN_FOLLOW(n->elt);
        return Add(n->ellipsis, 3);
      }
      case NodeKind::BasicLit: {
        auto* n = static_cast<const BasicLit*>(cur);
        return Add(n->value_pos, n->value.size());
      }
      case NodeKind::FuncLit: DROVAN_FOLLOW(static_cast<const FuncLit*>(cur)->body);
      case NodeKind::CompositeLit: return Add(static_cast<const CompositeLit*>(cur)->rbrace, 1);
      case NodeKind::ParenExpr: return Add(static_cast<const ParenExpr*>(cur)->rparen, 1);
      case NodeKind::SelectorExpr: DROVAN_FOLLOW(static_cast<const SelectorExpr*>(cur)->sel);
      case NodeKind::IndexExpr: return Add(static_cast<const IndexExpr*>(cur)->rbrack, 1);
      case NodeKind::IndexListExpr: return Add(static_cast<const IndexListExpr*>(cur)->rbrack, 1);
      case NodeKind::SliceExpr: return Add(static_cast<const SliceExpr*>(cur)->rbrack, 1);
      case NodeKind::TypeAssertExpr: return Add(static_cast<const TypeAssertExpr*>(cur)->rparen, 1);
      case NodeKind::CallExpr: return Add(static_cast<const CallExpr*>(cur)->rparen, 1);
      case NodeKind::StarExpr: DROVAN_FOLLOW(static_cast<const StarExpr*>(cur)->x);
      case NodeKind::UnaryExpr: DROVAN_FOLLOW(static_cast<const UnaryExpr*>(cur)->x);
      case NodeKind::BinaryExpr: DROVAN_FOLLOW(static_cast<const BinaryExpr*>(cur)->y);
      case NodeKind::KeyValueExpr: DROVAN_FOLLOW(static_cast<const KeyValueExpr*>(cur)->value);
      case NodeKind::ArrayType: DROVAN_FOLLOW(static_cast<const ArrayType*>(cur)->elt);
      case NodeKind::StructType: DROVAN_FOLLOW(static_cast<const StructType*>(cur)->fields);
      case NodeKind::FuncType: {
        auto* n = static_cast<const FuncType*>(cur);
        // A function type without results ends where its parameters end.
        if (n->results) DROVAN_FOLLOW(n->results);
        DROVAN_FOLLOW(n->params);
      }
      case NodeKind::InterfaceType: DROVAN_FOLLOW(static_cast<const InterfaceType*>(cur)->methods);
      case NodeKind::MapType: DROVAN_FOLLOW(static_cast<const MapType*>(cur)->value);
      case NodeKind::ChanType: DROVAN_FOLLOW(static_cast<const ChanType*>(cur)->value);

      case NodeKind::BadStmt: return static_cast<const BadStmt*>(cur)->to;
      case NodeKind::DeclStmt: DROVAN_FOLLOW(static_cast<const DeclStmt*>(cur)->decl);
      case NodeKind::EmptyStmt: {
        auto* n = static_cast<const EmptyStmt*>(cur);
        // An implicit semicolon is not in the source, so the statement has no width and ends where
        // it starts.
        return n->implicit ? n->semicolon : Add(n->semicolon, 1);
      }
      case NodeKind::LabeledStmt: DROVAN_FOLLOW(static_cast<const LabeledStmt*>(cur)->stmt);
      case NodeKind::ExprStmt: DROVAN_FOLLOW(static_cast<const ExprStmt*>(cur)->x);
      case NodeKind::SendStmt: DROVAN_FOLLOW(static_cast<const SendStmt*>(cur)->value);
      case NodeKind::IncDecStmt: return Add(static_cast<const IncDecStmt*>(cur)->tok_pos, 2);
      case NodeKind::AssignStmt:
        if (static_cast<const AssignStmt*>(cur)->rhs.empty()) return kNoPos;
        DROVAN_FOLLOW(static_cast<const AssignStmt*>(cur)->rhs.back());
      case NodeKind::GoStmt: DROVAN_FOLLOW(static_cast<const GoStmt*>(cur)->call);
      case NodeKind::DeferStmt: DROVAN_FOLLOW(static_cast<const DeferStmt*>(cur)->call);
      case NodeKind::ReturnStmt: {
        auto* n = static_cast<const ReturnStmt*>(cur);
        // The length of the word `return`; with results, the last of them sets the end.
        if (n->results.empty()) return Add(n->return_pos, 6);
        DROVAN_FOLLOW(n->results.back());
      }
      case NodeKind::BranchStmt: {
        auto* n = static_cast<const BranchStmt*>(cur);
        if (n->label) DROVAN_FOLLOW(n->label);
        // Without a label the keyword is the whole statement, so `break` at 10 ends at 15.
        return Add(n->tok_pos, TokenString(n->tok).size());
      }
      case NodeKind::BlockStmt: {
        auto* n = static_cast<const BlockStmt*>(cur);
        // When the closing brace is missing, the last statement is the best end known, and for an
        // empty block the place after the opening brace.
        if (n->rbrace != kNoPos) return Add(n->rbrace, 1);
        if (!n->list.empty()) DROVAN_FOLLOW(n->list.back());
        return Add(n->lbrace, 1);
      }
      case NodeKind::IfStmt: {
        auto* n = static_cast<const IfStmt*>(cur);
        // A long chain of `else if` is followed here link by link in the loop, without using more
        // stack.
        if (n->else_) DROVAN_FOLLOW(n->else_);
        DROVAN_FOLLOW(n->body);
      }
      case NodeKind::CaseClause: {
        auto* n = static_cast<const CaseClause*>(cur);
        // A clause without statements ends after its colon.
        if (n->body.empty()) return Add(n->colon, 1);
        DROVAN_FOLLOW(n->body.back());
      }
      case NodeKind::SwitchStmt: DROVAN_FOLLOW(static_cast<const SwitchStmt*>(cur)->body);
      case NodeKind::TypeSwitchStmt: DROVAN_FOLLOW(static_cast<const TypeSwitchStmt*>(cur)->body);
      case NodeKind::CommClause: {
        auto* n = static_cast<const CommClause*>(cur);
        if (n->body.empty()) return Add(n->colon, 1);
        DROVAN_FOLLOW(n->body.back());
      }
      case NodeKind::SelectStmt: DROVAN_FOLLOW(static_cast<const SelectStmt*>(cur)->body);
      case NodeKind::ForStmt: DROVAN_FOLLOW(static_cast<const ForStmt*>(cur)->body);
      case NodeKind::RangeStmt: DROVAN_FOLLOW(static_cast<const RangeStmt*>(cur)->body);

      case NodeKind::ImportSpec: {
        auto* n = static_cast<const ImportSpec*>(cur);
        // A recorded end takes priority over the one worked out from the path.
        if (n->end_pos != kNoPos) return n->end_pos;
        DROVAN_FOLLOW(n->path);
      }
      case NodeKind::ValueSpec: {
        auto* n = static_cast<const ValueSpec*>(cur);
        // Tried from right to left as they are written: values, then the type, then the names. In
        // `var a, b int` there are no values, so the end of `int` is used.
        if (!n->values.empty()) DROVAN_FOLLOW(n->values.back());
        if (n->type) DROVAN_FOLLOW(n->type);
        if (n->names.empty()) return kNoPos;
        DROVAN_FOLLOW(n->names.back());
      }
      case NodeKind::TypeSpec: DROVAN_FOLLOW(static_cast<const TypeSpec*>(cur)->type);
      case NodeKind::BadDecl: return static_cast<const BadDecl*>(cur)->to;
      case NodeKind::GenDecl: {
        auto* n = static_cast<const GenDecl*>(cur);
        // Only the parenthesized form can hold several specs. Without a closing parenthesis the
        // first spec is the one that counts.
        if (n->rparen != kNoPos) return Add(n->rparen, 1);
        if (n->specs.empty()) return kNoPos;
        DROVAN_FOLLOW(n->specs[0]);
      }
      case NodeKind::FuncDecl: {
        auto* n = static_cast<const FuncDecl*>(cur);
        // A function declared without a body ends with its signature.
        if (n->body) DROVAN_FOLLOW(n->body);
        DROVAN_FOLLOW(n->type);
      }

      case NodeKind::Comment: {
        auto* n = static_cast<const Comment*>(cur);
        // The stored text includes the markers, so `// hi` at 10 ends at 15.
        return Add(n->slash, n->text.size());
      }
      case NodeKind::CommentGroup:
        if (static_cast<const CommentGroup*>(cur)->list.empty()) return kNoPos;
        DROVAN_FOLLOW(static_cast<const CommentGroup*>(cur)->list.back());
      case NodeKind::Field: {
        auto* n = static_cast<const Field*>(cur);
        // The parts are tried from last to first: the tag, then the type, then the names.
        if (n->tag) DROVAN_FOLLOW(n->tag);
        if (n->type) DROVAN_FOLLOW(n->type);
        if (n->names.empty()) return kNoPos;
        DROVAN_FOLLOW(n->names.back());
      }
      case NodeKind::FieldList: {
        auto* n = static_cast<const FieldList*>(cur);
        if (n->closing != kNoPos) return Add(n->closing, 1);
        if (n->list.empty()) return kNoPos;
        DROVAN_FOLLOW(n->list.back());
      }
      case NodeKind::File: {
        auto* n = static_cast<const File*>(cur);
        // A file with no declarations ends at the package name. Comments after the last
        // declaration do not extend the end.
        if (n->decls.empty()) DROVAN_FOLLOW(n->name);
        DROVAN_FOLLOW(n->decls.back());
      }
    }
    return kNoPos;
  follow:
    if (!next) return kNoPos;
    cur = next;
  }
}

#undef DROVAN_FOLLOW

// Tells whether an expression can only be a type, judging by its form alone. A plain name gives
// false, because its form does not show whether it is a type or a value; x must not be null.
bool IsTypeElem(const Expr* x) {
  switch (x->kind) {
    case NodeKind::ArrayType:
    case NodeKind::StructType:
    case NodeKind::FuncType:
    case NodeKind::InterfaceType:
    case NodeKind::MapType:
    case NodeKind::ChanType:
      return true;
    case NodeKind::BinaryExpr: {
      auto* b = x->As<BinaryExpr>();
      // One side is enough: `[]int | T` is true because of its left side, while `P * C` with two
      // plain names stays false. The operator itself is not looked at.
      return IsTypeElem(b->x) || IsTypeElem(b->y);
    }
    case NodeKind::UnaryExpr:
      // The tilde occurs only in type constraints, as in `~int`; other unary operators also appear
      // in ordinary values.
      return x->As<UnaryExpr>()->op == Token::TILDE;
    case NodeKind::ParenExpr:
      return IsTypeElem(x->As<ParenExpr>()->x);
    default:
      return false;
  }
}

// Runs the destructors from the newest registration to the oldest, so an object may still use ones
// registered before it. The blocks are a member and are freed after this body, so the objects are
// still in place while it runs.
Arena::~Arena() {
  for (Dtor* d = last_dtor_; d; d = d->prev) d->fn(d->obj);
}

void* Arena::AllocateSlow(size_t size, size_t align) {
  // Adding the alignment leaves room for the padding: 100 bytes aligned to 16 ask for 116, and at
  // most 15 of those are lost. A request larger than the usual block gets a block of its own size.
  size_t want = std::max(next_block_, size + align);
  blocks_.emplace_back(new char[want]);
  // Allocation moves to the new block, and whatever was left in the previous one stays unused.
  cur_ = blocks_.back().get();
  end_ = cur_ + want;
  // The usual size doubles up to 1 MiB, whatever the size of this request: 512 KiB is followed by
  // 1 MiB, and then it stays there.
  next_block_ = std::min<size_t>(next_block_ * 2, 1 << 20);
  return Allocate(size, align);
}

}  // namespace drovan::golang
