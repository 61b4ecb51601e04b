#include "golang/ast.h"

#include "golang/strconv.h"

#include <algorithm>
#include <cstring>

namespace drovan::golang {

namespace {

constexpr NodeKind kFirstStmt = NodeKind::BadStmt;
constexpr NodeKind kFirstSpec = NodeKind::ImportSpec;
constexpr NodeKind kFirstDecl = NodeKind::BadDecl;
constexpr NodeKind kFirstOther = NodeKind::Comment;

Pos PosOf(const Node* n) { return n ? n->pos() : kNoPos; }
Pos EndOf(const Node* n) { return n ? n->end() : kNoPos; }
Pos Add(Pos p, size_t n) { return p == kNoPos ? kNoPos : static_cast<Pos>(p + static_cast<Pos>(n)); }

template <class T>
Pos LastEnd(const std::vector<T*>& v) {
  return v.empty() ? kNoPos : v.back()->end();
}

}  // namespace

const char* NodeKindName(NodeKind k) {
  switch (k) {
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

bool Ident::IsExported() const {
  int width = 0;
  return IsUpper(DecodeRune(name, 0, &width));
}

int FieldList::NumFields() const {
  int n = 0;
  for (const Field* f : list) n += f->names.empty() ? 1 : static_cast<int>(f->names.size());
  return n;
}

std::string CommentGroup::Text() const {
  std::vector<std::string> lines;
  for (const Comment* c : list) {
    std::string_view t = c->text;
    if (t.size() >= 2 && t[1] == '/') {
      t.remove_prefix(2);
      if (!t.empty() && t[0] == ' ') t.remove_prefix(1);
    } else if (t.size() >= 4) {
      t = t.substr(2, t.size() - 4);
    }
    size_t start = 0;
    while (true) {
      size_t nl = t.find('\n', start);
      std::string line(t.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start));
      while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.pop_back();
      lines.push_back(std::move(line));
      if (nl == std::string_view::npos) break;
      start = nl + 1;
    }
  }
  // Drop leading and trailing blank lines, collapse inner runs to one.
  std::string out;
  size_t i = 0;
  while (i < lines.size() && lines[i].empty()) ++i;
  size_t end = lines.size();
  while (end > i && lines[end - 1].empty()) --end;
  bool prev_blank = false;
  for (; i < end; ++i) {
    if (lines[i].empty()) {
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

Pos Node::pos() const {
  switch (kind) {
    case NodeKind::BadExpr: return static_cast<const BadExpr*>(this)->from;
    case NodeKind::Ident: return static_cast<const Ident*>(this)->name_pos;
    case NodeKind::Ellipsis: return static_cast<const Ellipsis*>(this)->ellipsis;
    case NodeKind::BasicLit: return static_cast<const BasicLit*>(this)->value_pos;
    case NodeKind::FuncLit: return PosOf(static_cast<const FuncLit*>(this)->type);
    case NodeKind::CompositeLit: {
      auto* n = static_cast<const CompositeLit*>(this);
      return n->type ? n->type->pos() : n->lbrace;
    }
    case NodeKind::ParenExpr: return static_cast<const ParenExpr*>(this)->lparen;
    case NodeKind::SelectorExpr: return PosOf(static_cast<const SelectorExpr*>(this)->x);
    case NodeKind::IndexExpr: return PosOf(static_cast<const IndexExpr*>(this)->x);
    case NodeKind::IndexListExpr: return PosOf(static_cast<const IndexListExpr*>(this)->x);
    case NodeKind::SliceExpr: return PosOf(static_cast<const SliceExpr*>(this)->x);
    case NodeKind::TypeAssertExpr: return PosOf(static_cast<const TypeAssertExpr*>(this)->x);
    case NodeKind::CallExpr: return PosOf(static_cast<const CallExpr*>(this)->fun);
    case NodeKind::StarExpr: return static_cast<const StarExpr*>(this)->star;
    case NodeKind::UnaryExpr: return static_cast<const UnaryExpr*>(this)->op_pos;
    case NodeKind::BinaryExpr: return PosOf(static_cast<const BinaryExpr*>(this)->x);
    case NodeKind::KeyValueExpr: return PosOf(static_cast<const KeyValueExpr*>(this)->key);
    case NodeKind::ArrayType: return static_cast<const ArrayType*>(this)->lbrack;
    case NodeKind::StructType: return static_cast<const StructType*>(this)->struct_pos;
    case NodeKind::FuncType: {
      auto* n = static_cast<const FuncType*>(this);
      if (n->func_pos != kNoPos || !n->params) return n->func_pos;
      return n->params->pos();
    }
    case NodeKind::InterfaceType: return static_cast<const InterfaceType*>(this)->interface_pos;
    case NodeKind::MapType: return static_cast<const MapType*>(this)->map_pos;
    case NodeKind::ChanType: return static_cast<const ChanType*>(this)->begin;

    case NodeKind::BadStmt: return static_cast<const BadStmt*>(this)->from;
    case NodeKind::DeclStmt: return PosOf(static_cast<const DeclStmt*>(this)->decl);
    case NodeKind::EmptyStmt: return static_cast<const EmptyStmt*>(this)->semicolon;
    case NodeKind::LabeledStmt: return PosOf(static_cast<const LabeledStmt*>(this)->label);
    case NodeKind::ExprStmt: return PosOf(static_cast<const ExprStmt*>(this)->x);
    case NodeKind::SendStmt: return PosOf(static_cast<const SendStmt*>(this)->chan);
    case NodeKind::IncDecStmt: return PosOf(static_cast<const IncDecStmt*>(this)->x);
    case NodeKind::AssignStmt: {
      auto* n = static_cast<const AssignStmt*>(this);
      return n->lhs.empty() ? n->tok_pos : n->lhs[0]->pos();
    }
    case NodeKind::GoStmt: return static_cast<const GoStmt*>(this)->go;
    case NodeKind::DeferStmt: return static_cast<const DeferStmt*>(this)->defer;
    case NodeKind::ReturnStmt: return static_cast<const ReturnStmt*>(this)->return_pos;
    case NodeKind::BranchStmt: return static_cast<const BranchStmt*>(this)->tok_pos;
    case NodeKind::BlockStmt: return static_cast<const BlockStmt*>(this)->lbrace;
    case NodeKind::IfStmt: return static_cast<const IfStmt*>(this)->if_pos;
    case NodeKind::CaseClause: return static_cast<const CaseClause*>(this)->case_pos;
    case NodeKind::SwitchStmt: return static_cast<const SwitchStmt*>(this)->switch_pos;
    case NodeKind::TypeSwitchStmt: return static_cast<const TypeSwitchStmt*>(this)->switch_pos;
    case NodeKind::CommClause: return static_cast<const CommClause*>(this)->case_pos;
    case NodeKind::SelectStmt: return static_cast<const SelectStmt*>(this)->select_pos;
    case NodeKind::ForStmt: return static_cast<const ForStmt*>(this)->for_pos;
    case NodeKind::RangeStmt: return static_cast<const RangeStmt*>(this)->for_pos;

    case NodeKind::ImportSpec: {
      auto* n = static_cast<const ImportSpec*>(this);
      return n->name ? n->name->pos() : PosOf(n->path);
    }
    case NodeKind::ValueSpec: {
      auto* n = static_cast<const ValueSpec*>(this);
      return n->names.empty() ? kNoPos : n->names[0]->pos();
    }
    case NodeKind::TypeSpec: return PosOf(static_cast<const TypeSpec*>(this)->name);
    case NodeKind::BadDecl: return static_cast<const BadDecl*>(this)->from;
    case NodeKind::GenDecl: return static_cast<const GenDecl*>(this)->tok_pos;
    case NodeKind::FuncDecl: return PosOf(static_cast<const FuncDecl*>(this)->type);

    case NodeKind::Comment: return static_cast<const Comment*>(this)->slash;
    case NodeKind::CommentGroup: {
      auto* n = static_cast<const CommentGroup*>(this);
      return n->list.empty() ? kNoPos : n->list[0]->pos();
    }
    case NodeKind::Field: {
      auto* n = static_cast<const Field*>(this);
      if (!n->names.empty()) return n->names[0]->pos();
      return PosOf(n->type);
    }
    case NodeKind::FieldList: {
      auto* n = static_cast<const FieldList*>(this);
      if (n->opening != kNoPos) return n->opening;
      return n->list.empty() ? kNoPos : n->list[0]->pos();
    }
    case NodeKind::File: return static_cast<const File*>(this)->package;
  }
  return kNoPos;
}

Pos Node::end() const {
  switch (kind) {
    case NodeKind::BadExpr: return static_cast<const BadExpr*>(this)->to;
    case NodeKind::Ident: {
      auto* n = static_cast<const Ident*>(this);
      return Add(n->name_pos, n->name.size());
    }
    case NodeKind::Ellipsis: {
      auto* n = static_cast<const Ellipsis*>(this);
      return n->elt ? n->elt->end() : Add(n->ellipsis, 3);
    }
    case NodeKind::BasicLit: {
      auto* n = static_cast<const BasicLit*>(this);
      return Add(n->value_pos, n->value.size());
    }
    case NodeKind::FuncLit: return EndOf(static_cast<const FuncLit*>(this)->body);
    case NodeKind::CompositeLit: return Add(static_cast<const CompositeLit*>(this)->rbrace, 1);
    case NodeKind::ParenExpr: return Add(static_cast<const ParenExpr*>(this)->rparen, 1);
    case NodeKind::SelectorExpr: return EndOf(static_cast<const SelectorExpr*>(this)->sel);
    case NodeKind::IndexExpr: return Add(static_cast<const IndexExpr*>(this)->rbrack, 1);
    case NodeKind::IndexListExpr: return Add(static_cast<const IndexListExpr*>(this)->rbrack, 1);
    case NodeKind::SliceExpr: return Add(static_cast<const SliceExpr*>(this)->rbrack, 1);
    case NodeKind::TypeAssertExpr: return Add(static_cast<const TypeAssertExpr*>(this)->rparen, 1);
    case NodeKind::CallExpr: return Add(static_cast<const CallExpr*>(this)->rparen, 1);
    case NodeKind::StarExpr: return EndOf(static_cast<const StarExpr*>(this)->x);
    case NodeKind::UnaryExpr: return EndOf(static_cast<const UnaryExpr*>(this)->x);
    case NodeKind::BinaryExpr: return EndOf(static_cast<const BinaryExpr*>(this)->y);
    case NodeKind::KeyValueExpr: return EndOf(static_cast<const KeyValueExpr*>(this)->value);
    case NodeKind::ArrayType: return EndOf(static_cast<const ArrayType*>(this)->elt);
    case NodeKind::StructType: return EndOf(static_cast<const StructType*>(this)->fields);
    case NodeKind::FuncType: {
      auto* n = static_cast<const FuncType*>(this);
      return n->results ? n->results->end() : EndOf(n->params);
    }
    case NodeKind::InterfaceType: return EndOf(static_cast<const InterfaceType*>(this)->methods);
    case NodeKind::MapType: return EndOf(static_cast<const MapType*>(this)->value);
    case NodeKind::ChanType: return EndOf(static_cast<const ChanType*>(this)->value);

    case NodeKind::BadStmt: return static_cast<const BadStmt*>(this)->to;
    case NodeKind::DeclStmt: return EndOf(static_cast<const DeclStmt*>(this)->decl);
    case NodeKind::EmptyStmt: {
      auto* n = static_cast<const EmptyStmt*>(this);
      return n->implicit ? n->semicolon : Add(n->semicolon, 1);
    }
    case NodeKind::LabeledStmt: return EndOf(static_cast<const LabeledStmt*>(this)->stmt);
    case NodeKind::ExprStmt: return EndOf(static_cast<const ExprStmt*>(this)->x);
    case NodeKind::SendStmt: return EndOf(static_cast<const SendStmt*>(this)->value);
    case NodeKind::IncDecStmt: return Add(static_cast<const IncDecStmt*>(this)->tok_pos, 2);
    case NodeKind::AssignStmt: return LastEnd(static_cast<const AssignStmt*>(this)->rhs);
    case NodeKind::GoStmt: return EndOf(static_cast<const GoStmt*>(this)->call);
    case NodeKind::DeferStmt: return EndOf(static_cast<const DeferStmt*>(this)->call);
    case NodeKind::ReturnStmt: {
      auto* n = static_cast<const ReturnStmt*>(this);
      return n->results.empty() ? Add(n->return_pos, 6) : n->results.back()->end();
    }
    case NodeKind::BranchStmt: {
      auto* n = static_cast<const BranchStmt*>(this);
      return n->label ? n->label->end() : Add(n->tok_pos, TokenString(n->tok).size());
    }
    case NodeKind::BlockStmt: {
      auto* n = static_cast<const BlockStmt*>(this);
      if (n->rbrace != kNoPos) return Add(n->rbrace, 1);
      if (!n->list.empty()) return n->list.back()->end();
      return Add(n->lbrace, 1);
    }
    case NodeKind::IfStmt: {
      auto* n = static_cast<const IfStmt*>(this);
      return n->else_ ? n->else_->end() : EndOf(n->body);
    }
    case NodeKind::CaseClause: {
      auto* n = static_cast<const CaseClause*>(this);
      return n->body.empty() ? Add(n->colon, 1) : n->body.back()->end();
    }
    case NodeKind::SwitchStmt: return EndOf(static_cast<const SwitchStmt*>(this)->body);
    case NodeKind::TypeSwitchStmt: return EndOf(static_cast<const TypeSwitchStmt*>(this)->body);
    case NodeKind::CommClause: {
      auto* n = static_cast<const CommClause*>(this);
      return n->body.empty() ? Add(n->colon, 1) : n->body.back()->end();
    }
    case NodeKind::SelectStmt: return EndOf(static_cast<const SelectStmt*>(this)->body);
    case NodeKind::ForStmt: return EndOf(static_cast<const ForStmt*>(this)->body);
    case NodeKind::RangeStmt: return EndOf(static_cast<const RangeStmt*>(this)->body);

    case NodeKind::ImportSpec: {
      auto* n = static_cast<const ImportSpec*>(this);
      return n->end_pos != kNoPos ? n->end_pos : EndOf(n->path);
    }
    case NodeKind::ValueSpec: {
      auto* n = static_cast<const ValueSpec*>(this);
      if (!n->values.empty()) return n->values.back()->end();
      if (n->type) return n->type->end();
      return LastEnd(n->names);
    }
    case NodeKind::TypeSpec: return EndOf(static_cast<const TypeSpec*>(this)->type);
    case NodeKind::BadDecl: return static_cast<const BadDecl*>(this)->to;
    case NodeKind::GenDecl: {
      auto* n = static_cast<const GenDecl*>(this);
      if (n->rparen != kNoPos) return Add(n->rparen, 1);
      return n->specs.empty() ? kNoPos : n->specs[0]->end();
    }
    case NodeKind::FuncDecl: {
      auto* n = static_cast<const FuncDecl*>(this);
      return n->body ? n->body->end() : EndOf(n->type);
    }

    case NodeKind::Comment: {
      auto* n = static_cast<const Comment*>(this);
      return Add(n->slash, n->text.size());
    }
    case NodeKind::CommentGroup: return LastEnd(static_cast<const CommentGroup*>(this)->list);
    case NodeKind::Field: {
      auto* n = static_cast<const Field*>(this);
      if (n->tag) return n->tag->end();
      if (n->type) return n->type->end();
      return LastEnd(n->names);
    }
    case NodeKind::FieldList: {
      auto* n = static_cast<const FieldList*>(this);
      if (n->closing != kNoPos) return Add(n->closing, 1);
      return LastEnd(n->list);
    }
    case NodeKind::File: {
      auto* n = static_cast<const File*>(this);
      return n->decls.empty() ? EndOf(n->name) : n->decls.back()->end();
    }
  }
  return kNoPos;
}

bool IsTypeElem(const Expr* x) {
  switch (x->kind) {
    case NodeKind::ArrayType: case NodeKind::StructType: case NodeKind::FuncType:
    case NodeKind::InterfaceType: case NodeKind::MapType: case NodeKind::ChanType:
      return true;
    case NodeKind::BinaryExpr: {
      auto* b = x->As<BinaryExpr>();
      return IsTypeElem(b->x) || IsTypeElem(b->y);
    }
    case NodeKind::UnaryExpr:
      return x->As<UnaryExpr>()->op == Token::TILDE;
    case NodeKind::ParenExpr:
      return IsTypeElem(x->As<ParenExpr>()->x);
    default:
      return false;
  }
}

Arena::~Arena() {
  for (auto it = dtors_.rbegin(); it != dtors_.rend(); ++it) it->fn(it->obj);
}

void* Arena::Allocate(size_t size, size_t align) {
  size_t pad = (align - reinterpret_cast<uintptr_t>(cur_) % align) % align;
  if (size + pad > left_) {
    size_t want = std::max(next_block_, size + align);
    blocks_.emplace_back(new char[want]);
    cur_ = blocks_.back().get();
    left_ = want;
    next_block_ = std::min<size_t>(next_block_ * 2, 1 << 20);
    pad = (align - reinterpret_cast<uintptr_t>(cur_) % align) % align;
  }
  char* p = cur_ + pad;
  cur_ = p + size;
  left_ -= size + pad;
  used_ += size;
  return p;
}

}  // namespace drovan::golang
