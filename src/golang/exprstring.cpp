/*
 * Renders a syntax node as one line of text by a recursive walk that appends to a single string.
 * The public functions build a fresh printer per call, run one entry method and move its text out.
 * Expr_ is the gate for nested expressions: it checks the byte limit, the depth and the remaining
 * stack, then hands over to Raw, which writes one kind of node and comes back to Expr_ for the
 * children. The field, parameter and signature helpers share the same string and limit, so once
 * the text is too long the walk unwinds and adds little more than closing punctuation.
 */
#include "golang/exprstring.h"

#include "golang/stack.h"

namespace drovan::golang {

namespace {

// Past this nesting (or with little stack left) a subexpression prints as
// "…": a message never needs the whole of such a text.
constexpr int kMaxDepth = 200;
// Needed beside kMaxDepth because that limit counts just this printer's own levels, while a caller
// may already be deep in the stack when it asks for a text.
constexpr size_t kStackReserve = 64 * 1024;

// Strips nested layers too, so ((T)) gives T. A null x ends the loop and comes back as null, which
// Expr_ accepts.
const Expr* Unparen(const Expr* x) {
  while (x && x->Is<ParenExpr>()) x = x->As<ParenExpr>()->x;
  return x;
}

// Whether "[P *T]" would read as an array length (so Go writes "[P *T,]").
bool CombinesWithName(const Expr* x) {
  // In [P *T] the star can be read as a product of P and T, unless IsTypeElem shows that the
  // operand can only be a type.
  if (auto* s = x->As<StarExpr>()) return !IsTypeElem(s->x);
  // In a chain such as *T | Q the leftmost operand stands next to the name, so the test follows
  // b->x down. One right operand that IsTypeElem accepts settles the reading for the whole chain.
  if (auto* b = x->As<BinaryExpr>()) return CombinesWithName(b->x) && !IsTypeElem(b->y);
  return false;
}

// Good for one text: out starts empty and only grows. max_ is a soft limit, tested between pieces
// and not within them, so one long name or literal can carry the text well past it.
class ShortPrinter {
 public:
  explicit ShortPrinter(size_t max) : max_(max) {}
  std::string out;

  // A list printed from here gets round brackets, as parameters do. Type parameters are the same
  // node type, so their caller has to choose TypeParams itself.
  void Node_(const Node* n) {
    if (auto* e = n->As<Expr>()) return Expr_(e);
    if (auto* fl = n->As<FieldList>()) return Params(fl);
    if (auto* f = n->As<Field>()) return Field_(f, ", ");
  }

 private:
  size_t max_;
  int depth_ = 0;

  // Strictly greater, so a text of exactly max_ bytes goes on: with a limit of 3, "a.b" is not yet
  // full. With SIZE_MAX this is never true.
  bool Full() const { return out.size() > max_; }

  void Expr_(const Expr* x) {
    // Null prints nothing, which lets Raw pass optional parts unchecked: s[:] has a null low and
    // high, []T a null length.
    if (!x || Full()) return;
    // The first call runs at depth 0, so 200 nested levels print and the next one becomes the
    // ellipsis. The callers still add their closing brackets around it.
    if (depth_ >= kMaxDepth || StackShort(kStackReserve)) {
      out += "…";
      return;
    }
    ++depth_;
    Raw(x);
    --depth_;
  }

  // Expr_ tests the limit again after the separator is added, so a cut text may end in ", ".
  void List(std::span<Expr* const> list) {
    for (size_t i = 0; i < list.size() && !Full(); ++i) {
      if (i) out += ", ";
      Expr_(list[i]);
    }
  }

  void Raw(const Expr* x) {
    switch (x->kind) {
      case NodeKind::BadExpr: out += "<bad expr>"; return;
      case NodeKind::Ident: out += x->As<Ident>()->name; return;
      case NodeKind::BasicLit: out += x->As<BasicLit>()->value; return;
      case NodeKind::Ellipsis:
        out += "...";
        Expr_(x->As<Ellipsis>()->elt);
        return;
      case NodeKind::FuncLit: {
        auto* f = x->As<FuncLit>();
        Expr_(f->type);
        if (f->body) out += f->body->list.empty() ? " {}" : " {…}";
        return;
      }
      case NodeKind::CompositeLit: {
        auto* c = x->As<CompositeLit>();
        Expr_(c->type);
        out += c->elts.empty() ? "{}" : "{…}";
        return;
      }
      case NodeKind::ParenExpr:
        out += '(';
        Expr_(x->As<ParenExpr>()->x);
        out += ')';
        return;
      case NodeKind::SelectorExpr: {
        auto* s = x->As<SelectorExpr>();
        Expr_(s->x);
        out += '.';
        Expr_(s->sel);
        return;
      }
      case NodeKind::IndexExpr: {
        auto* ix = x->As<IndexExpr>();
        Expr_(ix->x);
        out += '[';
        Expr_(ix->index);
        out += ']';
        return;
      }
      case NodeKind::IndexListExpr: {
        auto* ix = x->As<IndexListExpr>();
        Expr_(ix->x);
        out += '[';
        List(ix->indices);
        out += ']';
        return;
      }
      case NodeKind::SliceExpr: {
        auto* s = x->As<SliceExpr>();
        Expr_(s->x);
        out += '[';
        Expr_(s->low);
        out += ':';
        Expr_(s->high);
        if (s->max) {
          out += ':';
          Expr_(s->max);
        }
        out += ']';
        return;
      }
      case NodeKind::TypeAssertExpr: {
        auto* a = x->As<TypeAssertExpr>();
        Expr_(a->x);
        out += ".(";
        // A null type is how the parser marks the x.(type) of a type switch.
        if (a->type) Expr_(a->type);
        else out += "type";
        out += ')';
        return;
      }
      case NodeKind::CallExpr: {
        auto* c = x->As<CallExpr>();
        Expr_(c->fun);
        out += '(';
        List(c->args);
        if (c->has_ellipsis) out += "...";
        out += ')';
        return;
      }
      case NodeKind::StarExpr:
        out += '*';
        Expr_(x->As<StarExpr>()->x);
        return;
      case NodeKind::UnaryExpr: {
        auto* u = x->As<UnaryExpr>();
        out += TokenString(u->op);
        Expr_(u->x);
        return;
      }
      case NodeKind::BinaryExpr: {
        auto* b = x->As<BinaryExpr>();
        Expr_(b->x);
        out += ' ';
        out += TokenString(b->op);
        out += ' ';
        Expr_(b->y);
        return;
      }
      case NodeKind::KeyValueExpr: {
        auto* kv = x->As<KeyValueExpr>();
        Expr_(kv->key);
        out += ": ";
        Expr_(kv->value);
        return;
      }
      case NodeKind::ArrayType: {
        auto* a = x->As<ArrayType>();
        out += '[';
        Expr_(a->len);
        out += ']';
        Expr_(a->elt);
        return;
      }
      case NodeKind::StructType: {
        auto* s = x->As<StructType>();
        out += "struct{";
        if (s->fields) Fields(s->fields, "; ");
        out += '}';
        return;
      }
      case NodeKind::FuncType:
        out += "func";
        Signature(x->As<FuncType>());
        return;
      case NodeKind::InterfaceType: {
        auto* it = x->As<InterfaceType>();
        out += "interface{";
        if (it->methods) {
          for (size_t i = 0; i < it->methods->list.size() && !Full(); ++i) {
            if (i) out += "; ";
            const Field* m = it->methods->list[i];
            auto* sig = m->type ? m->type->As<FuncType>() : nullptr;
            // A name with a function type is a method, printed without "func": Close() error.
            // Anything else is an embedded type or a union and prints as an expression.
            if (!m->names.empty() && sig) {
              out += m->names[0]->name;
              Signature(sig);
            } else {
              Expr_(m->type);
            }
          }
        }
        out += '}';
        return;
      }
      case NodeKind::MapType: {
        auto* m = x->As<MapType>();
        out += "map[";
        Expr_(m->key);
        out += ']';
        Expr_(m->value);
        return;
      }
      case NodeKind::ChanType: {
        auto* c = x->As<ChanType>();
        out += c->dir == kChanRecv ? "<-chan " : c->dir == kChanSend ? "chan<- "
                                                                     : "chan ";
        auto* inner = c->value ? c->value->As<ChanType>() : nullptr;
        // The parentheses keep the meaning: without them chan (<-chan T) would read as chan<-
        // (chan T).
        if (c->dir == kChanBoth && inner && inner->dir == kChanRecv) {
          out += '(';
          Expr_(c->value);
          out += ')';
        } else {
          Expr_(c->value);
        }
        return;
      }
      default: return;
    }
  }

  // One field: "a, b T", "T" (embedded or unnamed), with its tag.
  void Field_(const Field* f, const char* sep, bool unparen = false) {
    for (size_t i = 0; i < f->names.size(); ++i) {
      if (i) out += sep;
      out += f->names[i]->name;
    }
    if (!f->names.empty()) out += ' ';
    Expr_(unparen ? Unparen(f->type) : f->type);
    if (f->tag) {
      out += ' ';
      out += f->tag->value;
    }
  }

  void Fields(const FieldList* fl, const char* sep) {
    for (size_t i = 0; i < fl->list.size() && !Full(); ++i) {
      if (i) out += sep;
      Field_(fl->list[i], ", ");
    }
  }

  // "(a, b int, c string)": parameter types without their parentheses.
  void Params(const FieldList* fl) {
    out += '(';
    if (fl)
      for (size_t i = 0; i < fl->list.size() && !Full(); ++i) {
        if (i) out += ", ";
        Field_(fl->list[i], ", ", true);
      }
    out += ')';
  }

 public:
  void TypeParams(const FieldList* fl) {
    out += '[';
    for (size_t i = 0; i < fl->list.size() && !Full(); ++i) {
      if (i) out += ", ";
      Field_(fl->list[i], ", ", true);
    }
    // One name with one type is the sole ambiguous form. A second parameter brings its own comma,
    // which already rules out an array length, so [P *T, Q any] needs nothing more.
    if (fl->list.size() == 1 && fl->list[0]->names.size() == 1 && fl->list[0]->type &&
        CombinesWithName(fl->list[0]->type))
      out += ',';
    out += ']';
  }

 private:
  // Parameters, then the results: one unnamed result bare, else a list.
  void Signature(const FuncType* sig) {
    Params(sig->params);
    const FieldList* r = sig->results;
    // Returning before the blank keeps "func()" free of a trailing space.
    if (!r || r->list.empty()) return;
    out += ' ';
    // A single named result keeps its brackets, as in func() (err error), since the name could not
    // stand bare.
    if (r->list.size() == 1 && r->list[0]->names.empty()) Expr_(r->list[0]->type);
    else Params(r);
  }
};

}  // namespace

std::string ExprString(const Node* node, size_t max_bytes) {
  if (!node) return "";
  ShortPrinter p(max_bytes);
  p.Node_(node);
  return std::move(p.out);
}

std::string TypeParamsString(const FieldList* list, size_t max_bytes) {
  if (!list) return "";
  ShortPrinter p(max_bytes);
  p.TypeParams(list);
  return std::move(p.out);
}

}  // namespace drovan::golang
