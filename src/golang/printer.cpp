/*
 * Turns a Go syntax tree back into source text laid out in gofmt's style. A Printer walks the tree
 * recursively, and each step appends to one shared string, so text already written is never
 * revised. Line breaks come from the shape of the tree: Newline is called before an item and
 * applies the current indent, while the item itself ends without one. Positions are tested just
 * for being set, which tells apart some forms such as a body written as "{}". Expression methods
 * pass a precedence, which decides on parentheses, and a depth, which decides on blanks around
 * operators. A comment is written only when it is itself the node being printed.
 */
#include "golang/printer.h"

#include "golang/stack.h"
#include "golang/walk.h"

namespace drovan::golang {

namespace {

bool IsBinary(const Expr* x) { return x && x->Is<BinaryExpr>(); }

// Go's layout of binary expressions: blanks around an operator depend on
// the precedences that meet in the expression (a*b + c).
void WalkBinary(const BinaryExpr* e, bool& has4, bool& has5, int& max_problem) {
  // Only the two tightest binary levels matter here: 4 holds + - | ^ and 5 holds * / % << >> & &^.
  // Comparisons, && and || lie below every cutoff that Cutoff returns, so they get blanks in any
  // case.
  switch (Precedence(e->op)) {
    case 4: has4 = true; break;
    case 5: has5 = true; break;
    default: break;
  }
  if (auto* l = e->x->As<BinaryExpr>()) {
    // The left side is followed at equal precedence too, because a - b - c needs no parentheses
    // there. The right side below needs a strictly higher one: an equal one is printed in
    // parentheses, and Binary then computes a new cutoff for its inside.
    if (Precedence(l->op) >= Precedence(e->op)) {
      bool h4 = false, h5 = false;
      int mp = 0;
      WalkBinary(l, h4, h5, mp);
      has4 |= h4;
      has5 |= h5;
      max_problem = std::max(max_problem, mp);
    }
  }
  if (auto* r = e->y->As<BinaryExpr>()) {
    if (Precedence(r->op) > Precedence(e->op)) {
      bool h4 = false, h5 = false;
      int mp = 0;
      WalkBinary(r, h4, h5, mp);
      has4 |= h4;
      has5 |= h5;
      max_problem = std::max(max_problem, mp);
    }
  } else if (e->y->Is<StarExpr>()) {
    if (e->op == Token::QUO) max_problem = 5;  // avoid "/*"
  } else if (auto* u = e->y->As<UnaryExpr>()) {
    // Without a blank the two operators would scan as one token: a & ^b would become a &^ b.
    // Problem 5 gives cutoff 6, which puts blanks around level 5 operators as well. For a + +b
    // problem 4 is enough, since cutoff 5 already separates level 4.
    std::string pair = std::string(TokenString(e->op)) + std::string(TokenString(u->op));
    if (pair == "/*" || pair == "&&" || pair == "&^") {
      max_problem = 5;
    } else if (pair == "++" || pair == "--") {
      max_problem = std::max(max_problem, 4);
    }
  }
}

// Returns the precedence below which operators get blanks. An operator clash found by WalkBinary
// wins over everything else. Otherwise, at depth 1, a mix of levels 4 and 5 gives 5, so only the
// looser operators are spaced, and a single level gives 6, so all are. Deeper down the result is
// 4, which leaves + and * tight.
int Cutoff(const BinaryExpr* e, int depth) {
  bool has4 = false, has5 = false;
  int max_problem = 0;
  WalkBinary(e, has4, has5, max_problem);
  if (max_problem > 0) return max_problem + 1;
  if (has4 && has5) return depth == 1 ? 5 : 4;
  return depth == 1 ? 6 : 4;
}

// How much deeper the left operand counts. It is 0 for a binary expression of the same precedence,
// so in a + b + c both operators are laid out at one depth and get the same blanks; every other
// operand goes one deeper.
int DiffPrec(const Expr* x, int prec) {
  auto* b = x->As<BinaryExpr>();
  if (!b || prec != Precedence(b->op)) return 1;
  return 0;
}

// Parentheses give back one level of depth, so their contents may be spaced more loosely than what
// surrounds them. The result never falls below 1, the depth of a top-level expression.
int ReduceDepth(int depth) { return depth > 1 ? depth - 1 : 1; }

// Whether "name T" could also be read as an expression (P *T, P *T | U).
bool CombinesWithName(const Expr* x) {
  if (!x) return false;
  // In [P *T] the star can be read as a multiplication of P by T. An operand that can only be a
  // type rules that reading out, and for a union both sides have to allow it.
  if (auto* s = x->As<StarExpr>()) return !IsTypeElem(s->x);
  if (auto* b = x->As<BinaryExpr>()) return CombinesWithName(b->x) && !IsTypeElem(b->y);
  return x->Is<ParenExpr>();
}

class Printer {
 public:
  std::string out;

  // The keyword struct is needed in the parameter type, because inside this class the plain name
  // File means this method.
  void File(const struct File* f) {
    out += "package ";
    Name(f->name);
    out += '\n';
    Token prev = Token::ILLEGAL;
    bool first = true;
    for (const Decl* d : f->decls) {
      Token tok = Token::ILLEGAL;
      if (auto* g = d->As<GenDecl>()) tok = g->tok;
      if (d->Is<FuncDecl>()) tok = Token::FUNC;
      // A blank line between sections; runs of one kind of single-line
      // declaration stay together.
      if (first || tok != prev || tok == Token::FUNC || IsGroupedDecl(d)) out += '\n';
      first = false;
      prev = tok;
      Decl_(d);
      out += '\n';
    }
  }

  void Node_(const Node* n) {
    if (!n) return;
    // The broad categories are tried first, and each hands over to its own switch. The kinds
    // handled below belong to none of them.
    if (auto* e = n->As<Expr>()) return Expr_(e);
    if (auto* s = n->As<Stmt>()) return Stmt_(s);
    if (auto* d = n->As<Decl>()) return Decl_(d);
    if (auto* s = n->As<Spec>()) return Spec_(s, Token::ILLEGAL);
    switch (n->kind) {
      case NodeKind::File: return File(static_cast<const struct File*>(n));
      // A lone field does not tell which type it came from, so it is printed as a struct field: a
      // method M comes out as "M func()" rather than "M()".
      case NodeKind::Field: return FieldLine(static_cast<const Field*>(n), false);
      case NodeKind::FieldList: return Params(static_cast<const FieldList*>(n), "(", ")");
      case NodeKind::Comment: out += static_cast<const Comment*>(n)->text; return;
      case NodeKind::CommentGroup:
        for (const Comment* c : static_cast<const CommentGroup*>(n)->list) {
          if (c != static_cast<const CommentGroup*>(n)->list.front()) Newline();
          out += c->text;
        }
        return;
      default: return;
    }
  }

 private:
  int indent_ = 0;

  // Either mark is enough, so a tree built by hand can ask for parentheses through the flag
  // without having any positions.
  static bool IsGroupedDecl(const Decl* d) {
    auto* g = d->As<GenDecl>();
    return g && (g->parenthesized || g->lparen != kNoPos);
  }

  // The tabs are written at once, so indent_ must already have its new value when this is called.
  // That is why blocks lower it before the line break that precedes their closing brace.
  void Newline() {
    out += '\n';
    out.append(static_cast<size_t>(indent_), '\t');
  }

  void Name(const Ident* id) {
    // A missing name prints as the blank identifier, which keeps the output well formed where Go
    // requires some name.
    if (id) out += id->name;
    else out += '_';
  }

  // Appends an operator or punctuation, with a blank where it would
  // otherwise combine with what precedes it ("- -x", "0 ...", "/ *p").
  void Tok(std::string_view t) {
    if (!out.empty() && !t.empty()) {
      char prev = out.back(), next = t[0];
      // Comparing int_end_ with the current length means it never has to be reset: out only grows,
      // so after anything else is appended the two differ. For the literal 1 followed by
      // ".String", they are equal and a blank goes in between.
      bool combine = (out.size() == int_end_ && next == '.') || (prev == '+' && next == '+') || (prev == '-' && next == '-') ||
                     (prev == '/' && next == '*') || (prev == '<' && (next == '-' || next == '<')) ||
                     (prev == '&' && (next == '&' || next == '^'));
      if (combine) out += ' ';
    }
    out += t;
  }
  // Where the last integer literal written ends; a "." right there would
  // make it a float ("1 .String", "1 .(int)").
  size_t int_end_ = std::string::npos;

  // ---- expressions ----

  void Expr_(const Expr* x) { Expr1(x, kLowestPrec, 1); }
  void Expr0(const Expr* x, int depth) { Expr1(x, kLowestPrec, depth); }

  void ExprList(std::span<Expr* const> list, int depth) {
    for (size_t i = 0; i < list.size(); ++i) {
      if (i) out += ", ";
      Expr0(list[i], depth);
    }
  }

  // For a*b + c at depth 1, the sum mixes both levels and gets cutoff 5, so + (4) is spaced. The
  // product is printed at depth 2, where its cutoff is 4, so * (5) stays tight. On its own at
  // depth 1, a * b has cutoff 6 and is spaced.
  void Binary(const BinaryExpr* x, int prec1, int cutoff, int depth) {
    int prec = Precedence(x->op);
    if (prec < prec1) {
      out += '(';
      // Restarting at the lowest precedence makes the second pass skip this branch, so the
      // recursion ends after one pair of parentheses.
      Expr0(x, ReduceDepth(depth));
      out += ')';
      return;
    }
    bool blank = prec < cutoff;
    Expr1(x->x, prec, depth + DiffPrec(x->x, prec));
    if (blank) out += ' ';
    Tok(TokenString(x->op));
    if (blank) out += ' ';
    // Asking for one level more on the right keeps the grouping of trees without ParenExpr nodes:
    // a - (b - c) has precedence 4 on its right where 5 is required, so parentheses are added. The
    // left side accepts 4, as Go's operators group to the left.
    Expr1(x->y, prec + 1, depth + 1);
  }

  // Prints expr so that it can stand where an operator of precedence prec1 binds it; binary, unary
  // and star expressions that bind more loosely are put in parentheses. A null expression prints
  // nothing, which callers rely on for optional parts such as a loop condition.
  void Expr1(const Expr* expr, int prec1, int depth) {
    if (!expr) return;
    switch (expr->kind) {
      case NodeKind::BadExpr: out += "BadExpr"; return;
      case NodeKind::Ident: Name(expr->As<Ident>()); return;
      case NodeKind::BasicLit: {
        auto* x = expr->As<BasicLit>();
        out += x->value;
        // Recorded after the append, so that a following "." is recognised by Tok.
        if (x->tok == Token::INT) int_end_ = out.size();
        return;
      }
      case NodeKind::BinaryExpr: {
        auto* x = expr->As<BinaryExpr>();
        Binary(x, prec1, Cutoff(x, depth < 1 ? 1 : depth), depth < 1 ? 1 : depth);
        return;
      }
      case NodeKind::KeyValueExpr: {
        auto* x = expr->As<KeyValueExpr>();
        Expr_(x->key);
        out += ": ";
        Expr_(x->value);
        return;
      }
      case NodeKind::StarExpr: {
        auto* x = expr->As<StarExpr>();
        // A selector, index or call asks for the highest precedence of its base, so a dereferenced
        // base prints as (*p).x. Without the parentheses, *p.x would dereference the field
        // instead.
        if (kUnaryPrec < prec1) {
          out += "(*";
          Expr_(x->x);
          out += ')';
        } else {
          Tok("*");
          Expr_(x->x);
        }
        return;
      }
      case NodeKind::UnaryExpr: {
        auto* x = expr->As<UnaryExpr>();
        if (kUnaryPrec < prec1) {
          out += '(';
          Expr_(x);
          out += ')';
        } else {
          Tok(TokenString(x->op));
          // range is a word, so without the blank it would run into its operand.
          if (x->op == Token::RANGE) out += ' ';
          Expr1(x->x, kUnaryPrec, depth);
        }
        return;
      }
      case NodeKind::FuncLit: {
        auto* x = expr->As<FuncLit>();
        out += "func";
        Signature(x->type);
        out += ' ';
        Block(x->body, true);
        return;
      }
      case NodeKind::ParenExpr: {
        auto* x = expr->As<ParenExpr>();
        // Of directly nested pairs only the innermost prints: ((x)) becomes (x).
        if (x->x && x->x->Is<ParenExpr>()) {
          Expr0(x->x, depth);  // redundant parentheses go
        } else {
          out += '(';
          Expr0(x->x, ReduceDepth(depth));
          out += ')';
        }
        return;
      }
      case NodeKind::SelectorExpr: {
        auto* x = expr->As<SelectorExpr>();
        Expr1(x->x, kHighestPrec, depth);
        Tok(".");
        Name(x->sel);
        return;
      }
      case NodeKind::TypeAssertExpr: {
        auto* x = expr->As<TypeAssertExpr>();
        Expr1(x->x, kHighestPrec, depth);
        Tok(".(");
        if (x->type) {
          Expr_(x->type);
        } else {
          out += "type";
        }
        out += ')';
        return;
      }
      case NodeKind::IndexExpr: {
        auto* x = expr->As<IndexExpr>();
        Expr1(x->x, kHighestPrec, 1);
        out += '[';
        // The index counts as one level deeper, so a[i+1] stays tight even where i + 1 on its own
        // would be spaced.
        Expr0(x->index, depth + 1);
        out += ']';
        return;
      }
      case NodeKind::IndexListExpr: {
        auto* x = expr->As<IndexListExpr>();
        Expr1(x->x, kHighestPrec, 1);
        out += '[';
        ExprList(x->indices, depth + 1);
        out += ']';
        return;
      }
      case NodeKind::SliceExpr: {
        auto* x = expr->As<SliceExpr>();
        Expr1(x->x, kHighestPrec, 1);
        out += '[';
        std::vector<const Expr*> indices{x->low, x->high};
        // A three-index slice keeps its second colon even when max is missing, so it does not turn
        // into a two-index one.
        if (x->max || x->slice3) indices.push_back(x->max);
        bool blanks = false;
        if (depth <= 1) {
          int count = 0;
          bool binaries = false;
          for (const Expr* i : indices) {
            if (i) {
              ++count;
              binaries |= IsBinary(i);
            }
          }
          // Blanks around the colon show where each operand ends: a[i+1 : j] has two indices and
          // one is binary. a[i+1:] has a single index and a[i:j] has no binary one, so both stay
          // tight.
          blanks = count > 1 && binaries;
        }
        for (size_t i = 0; i < indices.size(); ++i) {
          if (i > 0) {
            if (indices[i - 1] && blanks) out += ' ';
            out += ':';
            if (indices[i] && blanks) out += ' ';
          }
          if (indices[i]) Expr0(indices[i], depth + 1);
        }
        out += ']';
        return;
      }
      case NodeKind::CallExpr: {
        auto* x = expr->As<CallExpr>();
        // With several arguments the operators inside them are tightened so that the commas stand
        // out: f(a + b) but f(a+b, c).
        if (x->args.size() > 1) ++depth;
        // In a conversion to a function type, the parentheses keep "(x)" from being read as the
        // result list of func().
        if (x->fun && x->fun->Is<FuncType>()) {
          out += '(';
          Expr_(x->fun);
          out += ')';
        } else {
          Expr1(x->fun, kHighestPrec, depth);
        }
        out += '(';
        ExprList(x->args, depth);
        if (x->has_ellipsis || x->ellipsis != kNoPos) Tok("...");
        out += ')';
        return;
      }
      case NodeKind::CompositeLit: {
        auto* x = expr->As<CompositeLit>();
        // The type may be absent, as in the inner literals of [][]int{{1}, {2}}. Elements restart
        // at depth 1, so their spacing does not depend on where the literal stands.
        if (x->type) Expr1(x->type, kHighestPrec, depth);
        out += '{';
        ExprList(x->elts, 1);
        out += '}';
        return;
      }
      case NodeKind::Ellipsis: {
        auto* x = expr->As<Ellipsis>();
        out += "...";
        if (x->elt) Expr_(x->elt);
        return;
      }
      case NodeKind::ArrayType: {
        auto* x = expr->As<ArrayType>();
        out += '[';
        // No length means a slice type, "[]T". The form "[...]T" comes from an Ellipsis node
        // without an element as the length.
        if (x->len) Expr_(x->len);
        out += ']';
        Expr_(x->elt);
        return;
      }
      case NodeKind::StructType: {
        auto* x = expr->As<StructType>();
        out += "struct";
        FieldBlock(x->fields, false);
        return;
      }
      case NodeKind::FuncType: {
        out += "func";
        Signature(expr->As<FuncType>());
        return;
      }
      case NodeKind::InterfaceType: {
        auto* x = expr->As<InterfaceType>();
        out += "interface";
        FieldBlock(x->methods, true);
        return;
      }
      case NodeKind::MapType: {
        auto* x = expr->As<MapType>();
        out += "map[";
        Expr_(x->key);
        out += ']';
        Expr_(x->value);
        return;
      }
      case NodeKind::ChanType: {
        auto* x = expr->As<ChanType>();
        switch (x->dir) {
          case kChanSend: out += "chan<- "; break;
          case kChanRecv: out += "<-chan "; break;
          default: out += "chan "; break;
        }
        auto* inner = x->value ? x->value->As<ChanType>() : nullptr;
        // The arrow binds to the leftmost chan possible, so "chan <-chan T" would be read as
        // chan<- (chan T). Parentheses keep the receive-only channel as the element type.
        if (x->dir == kChanBoth && inner && inner->dir == kChanRecv) {
          out += '(';
          Expr_(x->value);
          out += ')';
        } else {
          Expr_(x->value);
        }
        return;
      }
      default:
        return;
    }
  }

  // "(a, b int, c string)" or "[T any]".
  void Params(const FieldList* fl, const char* open, const char* close) {
    out += open;
    if (fl) {
      for (size_t i = 0; i < fl->list.size(); ++i) {
        if (i) out += ", ";
        const Field* f = fl->list[i];
        for (size_t k = 0; k < f->names.size(); ++k) {
          if (k) out += ", ";
          Name(f->names[k]);
        }
        // An unnamed parameter, or an embedded field in FieldLine, has no names and so prints as
        // its type alone, without a leading blank.
        if (!f->names.empty()) out += ' ';
        Expr_(f->type);
      }
    }
    out += close;
  }

  void Signature(const FuncType* t) {
    if (!t) return;
    if (t->type_params && !t->type_params->list.empty()) Params(t->type_params, "[", "]");
    Params(t->params, "(", ")");
    const FieldList* r = t->results;
    if (!r || r->list.empty()) return;
    out += ' ';
    // Only a single unnamed result can go without parentheses. (n int) and (int, error) both need
    // them.
    if (r->list.size() == 1 && r->list[0]->names.empty()) {
      Expr_(r->list[0]->type);
    } else {
      Params(r, "(", ")");
    }
  }

  // A struct field or interface element on its own line.
  void FieldLine(const Field* f, bool in_interface) {
    // An interface method drops the word func: "Close() error". A struct field of function type
    // keeps it, since there it is part of the type.
    if (in_interface && f->names.size() == 1 && f->type && f->type->Is<FuncType>()) {
      Name(f->names[0]);
      Signature(f->type->As<FuncType>());
      return;
    }
    for (size_t k = 0; k < f->names.size(); ++k) {
      if (k) out += ", ";
      Name(f->names[k]);
    }
    if (!f->names.empty()) out += ' ';
    Expr_(f->type);
    if (f->tag) {
      out += ' ';
      out += f->tag->value;
    }
  }

  // " {" fields "}" for struct and interface types. An empty list read
  // from source stays "{}"; one built by hand prints as Go's printer does
  // without positions: the braces on two lines.
  void FieldBlock(const FieldList* fl, bool in_interface) {
    bool empty = !fl || fl->list.empty();
    if (empty && fl && fl->opening != kNoPos && fl->closing != kNoPos) {
      out += "{}";
      return;
    }
    out += " {";
    ++indent_;
    if (fl) {
      for (const Field* f : fl->list) {
        Newline();
        FieldLine(f, in_interface);
      }
    }
    --indent_;
    Newline();
    out += '}';
  }

  // ---- statements ----

  // An empty function body read from source stays "{}", as gofmt keeps
  // it; every other empty block has its braces on two lines.
  void Block(const BlockStmt* b, bool func_body = false) {
    if (!b) return;
    out += '{';
    bool printed = StmtList(b->list);
    // The test uses what was printed, not the length of the list, so a body holding nothing but
    // empty statements also counts as empty.
    if (!printed && func_body && b->lbrace != kNoPos && b->rbrace != kNoPos) {
      out += '}';
      return;
    }
    Newline();
    out += '}';
  }

  // Each statement on its own line, one level deeper. True if any printed.
  bool StmtList(std::span<Stmt* const> list, bool next_is_rbrace = true) {
    ++indent_;
    bool any = false;
    for (size_t i = 0; i < list.size(); ++i) {
      const Stmt* s = list[i];
      if (!s || s->Is<EmptyStmt>()) continue;
      any = true;
      if (auto* l = s->As<LabeledStmt>()) {
        // A label stands one level to the left of the statements around it, while the statement it
        // marks returns to the normal indent on the next line.
        --indent_;
        Newline();
        ++indent_;
        Name(l->label);
        out += ':';
        if (l->stmt && !l->stmt->Is<EmptyStmt>()) {
          Newline();
          Stmt_(l->stmt);
        } else if (i + 1 < list.size() || !next_is_rbrace) {
          // A label on an empty statement keeps its semicolon, or it would
          // label the next statement.
          Newline();
          out += ';';
        }
        continue;
      }
      Newline();
      Stmt_(s);
    }
    --indent_;
    return any;
  }

  void Clauses(const BlockStmt* body) {
    out += '{';
    if (body) {
      for (size_t i = 0; i < body->list.size(); ++i) {
        const Stmt* s = body->list[i];
        bool last = i + 1 == body->list.size();
        // The indent is not raised here, so case lines align with the switch or select itself;
        // StmtList indents the bodies by one level.
        Newline();
        if (auto* c = s->As<CaseClause>()) {
          if (c->list.empty()) {
            out += "default:";
          } else {
            out += "case ";
            ExprList(c->list, 1);
            out += ':';
          }
          StmtList(c->body, last);
        } else if (auto* c = s->As<CommClause>()) {
          if (!c->comm) {
            out += "default:";
          } else {
            out += "case ";
            Stmt_(c->comm);
            out += ':';
          }
          StmtList(c->body, last);
        }
      }
    }
    Newline();
    out += '}';
  }

  void Stmt_(const Stmt* s) {
    if (!s) return;
    switch (s->kind) {
      case NodeKind::BadStmt: out += "BadStmt"; return;
      case NodeKind::DeclStmt: Decl_(s->As<DeclStmt>()->decl); return;
      case NodeKind::EmptyStmt: return;
      case NodeKind::LabeledStmt: {
        auto* l = s->As<LabeledStmt>();
        Name(l->label);
        out += ':';
        if (l->stmt && !l->stmt->Is<EmptyStmt>()) {
          Newline();
          Stmt_(l->stmt);
        }
        return;
      }
      case NodeKind::ExprStmt: Expr0(s->As<ExprStmt>()->x, 1); return;
      case NodeKind::SendStmt: {
        auto* x = s->As<SendStmt>();
        Expr0(x->chan, 1);
        out += " <- ";
        Expr0(x->value, 1);
        return;
      }
      case NodeKind::IncDecStmt: {
        auto* x = s->As<IncDecStmt>();
        Expr0(x->x, 2);
        out += TokenString(x->tok);
        return;
      }
      case NodeKind::AssignStmt: {
        auto* x = s->As<AssignStmt>();
        // Only when both sides list several values are the operators tightened: i, j = i+1, j-1,
        // but i = i + 1.
        int depth = x->lhs.size() > 1 && x->rhs.size() > 1 ? 2 : 1;
        ExprList(x->lhs, depth);
        out += ' ';
        out += TokenString(x->tok);
        out += ' ';
        ExprList(x->rhs, depth);
        return;
      }
      case NodeKind::GoStmt:
        out += "go ";
        Expr_(s->As<GoStmt>()->call);
        return;
      case NodeKind::DeferStmt:
        out += "defer ";
        Expr_(s->As<DeferStmt>()->call);
        return;
      case NodeKind::ReturnStmt: {
        auto* x = s->As<ReturnStmt>();
        out += "return";
        if (!x->results.empty()) {
          out += ' ';
          ExprList(x->results, 1);
        }
        return;
      }
      case NodeKind::BranchStmt: {
        auto* x = s->As<BranchStmt>();
        out += TokenString(x->tok);
        if (x->label) {
          out += ' ';
          Name(x->label);
        }
        return;
      }
      case NodeKind::BlockStmt: Block(s->As<BlockStmt>()); return;
      case NodeKind::IfStmt: {
        auto* x = s->As<IfStmt>();
        out += "if ";
        if (x->init) {
          Stmt_(x->init);
          out += "; ";
        }
        Expr_(x->cond);
        out += ' ';
        Block(x->body);
        if (x->else_) {
          out += " else ";
          // The else branch goes through the general statement path, so another IfStmt continues
          // the line as "else if" and a block opens its brace there.
          Stmt_(x->else_);
        }
        return;
      }
      case NodeKind::SwitchStmt: {
        auto* x = s->As<SwitchStmt>();
        out += "switch ";
        if (x->init) {
          Stmt_(x->init);
          out += "; ";
        }
        if (x->tag) {
          Expr_(x->tag);
          out += ' ';
        }
        Clauses(x->body);
        return;
      }
      case NodeKind::TypeSwitchStmt: {
        auto* x = s->As<TypeSwitchStmt>();
        out += "switch ";
        if (x->init) {
          Stmt_(x->init);
          out += "; ";
        }
        Stmt_(x->assign);
        out += ' ';
        Clauses(x->body);
        return;
      }
      case NodeKind::SelectStmt:
        out += "select ";
        Clauses(s->As<SelectStmt>()->body);
        return;
      case NodeKind::CaseClause:
      case NodeKind::CommClause: {
        // Outside a switch body: print the clause on its own.
        Stmt* clause[] = {const_cast<Stmt*>(s)};
        BlockStmt tmp;
        tmp.list = clause;
        Clauses(&tmp);
        return;
      }
      case NodeKind::ForStmt: {
        auto* x = s->As<ForStmt>();
        out += "for ";
        // An init or post statement forces both semicolons, even without a condition: "for i := 0;
        // ; i++ {". With neither, the loop shrinks to "for cond {" or plain "for {".
        if (x->init || x->post) {
          Stmt_(x->init);
          out += "; ";
          Expr_(x->cond);
          out += "; ";
          Stmt_(x->post);
          if (x->post) out += ' ';
        } else if (x->cond) {
          Expr_(x->cond);
          out += ' ';
        }
        Block(x->body);
        return;
      }
      case NodeKind::RangeStmt: {
        auto* x = s->As<RangeStmt>();
        out += "for ";
        if (x->key) {
          Expr_(x->key);
          if (x->value) {
            out += ", ";
            Expr_(x->value);
          }
          out += ' ';
          // A tree built by hand may leave the token unset; the loop then declares its variables
          // with ":=". Without a key there is no operator at all, and the loop prints as "for
          // range x".
          out += TokenString(x->tok == Token::ILLEGAL ? Token::DEFINE : x->tok);
          out += ' ';
        }
        out += "range ";
        Expr_(x->x);
        out += ' ';
        Block(x->body);
        return;
      }
      default:
        return;
    }
  }

  // ---- declarations ----

  void Spec_(const Spec* s, Token tok) {
    switch (s->kind) {
      case NodeKind::ImportSpec: {
        auto* x = s->As<ImportSpec>();
        if (x->name) {
          Name(x->name);
          out += ' ';
        }
        Expr_(x->path);
        return;
      }
      case NodeKind::ValueSpec: {
        auto* x = s->As<ValueSpec>();
        for (size_t i = 0; i < x->names.size(); ++i) {
          if (i) out += ", ";
          Name(x->names[i]);
        }
        if (x->type) {
          out += ' ';
          Expr_(x->type);
        }
        if (!x->values.empty()) {
          out += " = ";
          ExprList(x->values, 1);
        }
        return;
      }
      case NodeKind::TypeSpec: {
        auto* x = s->As<TypeSpec>();
        Name(x->name);
        if (x->type_params && !x->type_params->list.empty()) {
          // [P *T] alone would read as an array length: keep a comma.
          const FieldList* tp = x->type_params;
          // The list was checked to be non-empty, so its first field exists. With two or more
          // parameters the comma between them already rules out an array length, and none is added
          // at the end.
          bool comma = tp->NumFields() == 1 && CombinesWithName(tp->list[0]->type);
          Params(tp, "[", comma ? ",]" : "]");
        }
        // An alias needs the "=": without it the declaration would define a new type.
        out += (x->is_alias || x->assign != kNoPos) ? " = " : " ";
        Expr_(x->type);
        return;
      }
      default:
        return;
    }
  }

  void Decl_(const Decl* d) {
    if (!d) return;
    switch (d->kind) {
      case NodeKind::BadDecl: out += "BadDecl"; return;
      case NodeKind::GenDecl: {
        auto* g = d->As<GenDecl>();
        out += TokenString(g->tok);
        out += ' ';
        // Anything but exactly one spec needs parentheses, whatever the marks say; this also makes
        // specs[0] valid below. With no specs at all, the output is "import ()" on one line.
        bool grouped = g->parenthesized || g->lparen != kNoPos || g->specs.size() != 1;
        if (!grouped) {
          Spec_(g->specs[0], g->tok);
          return;
        }
        out += '(';
        ++indent_;
        for (const Spec* s : g->specs) {
          Newline();
          Spec_(s, g->tok);
        }
        --indent_;
        if (!g->specs.empty()) Newline();
        out += ')';
        return;
      }
      case NodeKind::FuncDecl: {
        auto* f = d->As<FuncDecl>();
        out += "func ";
        if (f->recv) {
          Params(f->recv, "(", ")");
          out += ' ';
        }
        Name(f->name);
        Signature(f->type);
        // A function without a body prints as its signature alone, Go's form for one implemented
        // outside Go. An empty body still prints its braces.
        if (f->body) {
          out += ' ';
          Block(f->body, true);
        }
        return;
      }
      default:
        return;
    }
  }
};

}  // namespace

// Stack the printer may need per level of the tree, with room to spare.
constexpr size_t kStackPerLevel = 2048;

std::string PrintFile(const File* file) {
  Printer p;
  // The printer recurses with the depth of the tree, so the stack requested grows with that depth
  // and deeply nested input does not depend on the caller's stack. A null file gives an empty
  // string.
  if (file) RunWithStack(TreeDepth(file) * kStackPerLevel, [&] { p.File(file); });
  // The move is needed because out is a member of p: returning it by name would copy the whole
  // text.
  return std::move(p.out);
}

std::string PrintNode(const Node* node) {
  Printer p;
  if (node) RunWithStack(TreeDepth(node) * kStackPerLevel, [&] { p.Node_(node); });
  return std::move(p.out);
}

}  // namespace drovan::golang
