// Checking and lowering of expressions.
#include <algorithm>
#include <cmath>
#include <limits>

#include "base/text/utf8.h"
#include "gointerp/compiler.h"
#include "golang/exprstring.h"
#include "golang/stack.h"
#include "golang/strconv.h"

namespace drovan::gointerp {

using ast::Token;

// Records an error as text in errors, with its position in error_pos. The two vectors run in
// parallel, so whatever adds to one has to add to the other. SortedErrors orders by the second and
// prints from the first.
void Compiler::Err(int32_t pos, std::string msg) {
  // Counted before the filters below, so that a caller can tell that something was wrong even when
  // the message itself is dropped. The map case of Composite relies on this.
  ++err_calls;
  // As Go reports them: every error, except a repetition of the previous
  // message on its line and, once there is an error, the ones about an
  // invalid operand or type, which only follow from an earlier error.
  if (!errors.empty()) {
    // The phrase counts only past the start of the message: "cannot use x (invalid operand) ..."
    // is dropped as a consequence, while a message that begins with the phrase is an error in its
    // own right and stays.
    size_t a = msg.find("invalid operand"), b = msg.find("invalid type");
    if ((a != std::string::npos && a > 0) || (b != std::string::npos && b > 0)) return;
  }
  golang::Position p = in.fset.PositionFor(pos);
  // Compares with the last recorded message alone: A, B, A on one line gives three entries, A, A
  // gives one. Messages without a line are not compared here.
  if (p.line > 0 && p.line == last_error_line && msg == last_error_msg) return;
  last_error_line = p.line;
  last_error_msg = msg;
  std::string where = p.filename.empty() ? in.opts.filename : p.filename;
  if (p.line > 0) where += ":" + std::to_string(p.line) + ":" + std::to_string(p.column);
  errors.push_back(where + ": " + std::move(msg));
  // An error without a line gets the largest position, which puts it behind the others when
  // SortedErrors sorts.
  error_pos.push_back(p.line > 0 ? pos : std::numeric_limits<int32_t>::max());
}

// Leaves errors and error_pos as they were reported and sorts a list of indices instead, so
// checking can go on after a call and the two vectors stay in step.
std::vector<std::string> Compiler::SortedErrors() const {
  // In the order of their positions (those without one last, a nesting
  // limit first), each message once where it repeats.
  std::vector<size_t> order(errors.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  // The sort has to be stable so that errors at one position keep the order in which they were
  // found. With error_pos {40, 12, max, 12} the order becomes 1, 3, 0, 2.
  std::stable_sort(order.begin(), order.end(), [this](size_t a, size_t b) { return error_pos[a] < error_pos[b]; });
  std::vector<std::string> out;
  for (size_t i : order)
    if (out.empty() || out.back() != errors[i]) out.push_back(errors[i]);
  return out;
}

// Returns true when the caller must give up on the construct it is about to enter, after reporting
// it, and false when there is still room. Two limits apply, the count in expr_depth and the stack
// that is really left.
bool Compiler::ReportTooDeep(int32_t pos, const char* what) {
  // Host packages are checked outside any run.
  if (!pkg.host && in.rt.interrupted.load(std::memory_order_relaxed))
    TimeLimitReached(in.rt, pos, StopPoint::Checker);
  // The stack check stops a recursion whose frames are larger than usual
  // (a long chain of type declarations, sanitizer builds) before the count.
  if (expr_depth <= kMaxExprDepth && !golang::StackShort(kStackReserve)) return false;
  // Err may drop the message as a repetition. Without this comparison error_pos.back() would then
  // be the position of some other error, and that one would be moved to the front.
  size_t n = errors.size();
  Err(pos, std::string(what) + " nested too deeply");
  // This limit of the checker is said first: what it reports after that
  // may only follow from it.
  if (errors.size() > n) error_pos.back() = std::numeric_limits<int32_t>::min();
  return true;
}

// Gives the source text of a node for use in messages. A node listed in shown_as is quoted as the
// node it maps to, so that a message can show something other than the tree being checked.
std::string Compiler::Source(const ast::Node* n) {
  if (!shown_as.empty())
    if (auto it = shown_as.find(n); it != shown_as.end()) n = it->second;
  // Quoted as Go quotes it (see exprstring.h); a very long text is cut.
  constexpr size_t kShown = 60, kCut = 57;
  std::string t = golang::ExprString(n, kShown);
  // A text of 60 bytes is kept whole. From 61 on it is cut to at most 57 bytes, which with the
  // three dots is 60 again. The cut goes through CutUTF8 so that a character of several bytes is
  // not split.
  if (t.size() > kShown) t = std::string(text::CutUTF8(t, kCut)) + "...";
  return t;
}

// Equal constants share one node, found by object address, integer part and type. Callers
// therefore must not change the node they get, and have to wrap it when they need something
// different, as Boxing does. An empty Value serves as the placeholder after an error.
ExprNode* Compiler::ConstNode(int32_t pos, const Value& v) {
  // Nothing reads the position of a constant (it cannot panic).
  (void)pos;
  ConstKey key{v.obj.get(), v.i, v.type};
  size_t h = const_nodes.HashOf(key);
  if (ExprNode** n = const_nodes.Find(key, h)) return *n;
  auto* c = in.nodes.New<ConstExpr>();
  // The stored copy also keeps the object of the value alive. The key holds just its address,
  // which must not be reused by another object while the entry exists.
  in.constants.push_back(v);
  // The node points into the container, so constants has to be of a kind that does not move its
  // elements when it grows.
  c->v = &in.constants.back();
  const_nodes.Add(key, h, c);
  return c;
}

// Describes an operand as Go's messages do, the source text first and its nature in parentheses.
// The value of a constant is added only where the text does not show it already: 5 gives "5
// (untyped int constant)", a constant c of that value gives "c (untyped int constant 5)", and a
// typed one "c (constant 5 of type int)".
std::string Compiler::Describe(const Operand& x) {
  std::string text = x.expr ? Source(x.expr) : "";
  std::string what;
  if (x.mode == Operand::Constant) {
    if (IsUntyped(x.type)) what = TypeString(x.type) + " constant";
    else what = "constant " + (text != x.cval.Text() ? x.cval.Text() + " " : "") + "of type " + TypeString(x.type);
    if (IsUntyped(x.type) && text != x.cval.Text()) what += " " + x.cval.Text();
  } else if (x.IsNil()) {
    return "nil";
  } else if (x.mode == Operand::Bad || x.mode == Operand::NoValue || x.mode == Operand::TypeX ||
             x.mode == Operand::BuiltinX || !x.type) {
    // Operands without a type: Go names only their mode.
    what = x.mode == Operand::NoValue    ? "no value"
           : x.mode == Operand::TypeX    ? "type"
           : x.mode == Operand::BuiltinX ? "built-in"
                                         : "invalid operand";
    return text.empty() ? what : text + " (" + what + ")";
  } else if (IsUntyped(x.type)) {
    what = TypeString(x.type) + " " + OperandMode(x);  // untyped bool value
  } else {
    what = OperandMode(x) + " of type " + TypeString(x.type);
  }
  // The type parameter's name says little by itself, so its constraint is added, inside the
  // parentheses when there is a source text.
  if (x.type && x.type->kind == Kind::Named && x.type->constraint)
    what += " constrained by " + ConstraintText(x.type->constraint);
  return text.empty() ? what : text + " (" + what + ")";
}

std::string Compiler::NegativeIndex(const Operand& i) {
  // Works on a copy, so the caller's operand keeps its untyped type. An index is converted to int,
  // hence the literal -1 is shown as "-1 (constant of type int)".
  Operand shown = i;
  if (shown.mode == Operand::Constant && IsUntyped(shown.type)) shown.type = Basic(Kind::Int);
  return "invalid argument: index " + Describe(shown) + " must not be negative";
}

std::string Compiler::OperandMode(const Operand& x) {
  // Every addressable operand is a variable (p.f, *p, s[i], a[i] of an
  // addressable array). A map index and the other operands that may give a
  // second result (x.(T)) have their own names while they stand alone.
  if (x.addressable) return "variable";
  // Parentheses are stripped first, so that (m[k]) is still called a map index expression.
  if (x.comma_ok) {
    const ast::Expr* e = x.expr;
    while (e && e->Is<ast::ParenExpr>()) e = e->As<ast::ParenExpr>()->x;
    return e && e->Is<ast::IndexExpr>() ? "map index expression" : "comma, ok expression";
  }
  return "value";
}

// --- Constants ------------------------------------------------------------

void Compiler::Materialize(Operand& x, const Type* target, const UseSite& context) {
  // Turns a constant operand into an ordinary value with a node. Other operands are left alone, so
  // it may be called without a test of the mode.
  if (x.mode != Operand::Constant) return;
  // Settles the concrete type the constant takes: the target, or without one its own type. An
  // untyped type gives way to its default, and an interface to the default type of the constant,
  // because the interface itself has no representation for a number. An untyped 1 meant for
  // interface{} becomes an int.
  const Type* t = target ? target : x.type;
  if (IsUntyped(t)) t = DefaultType(t);
  if (IsInterface(t)) t = DefaultType(x.type);
  if (!Representable(x.cval, t)) {
    std::string in_ctx = context.text.empty() && !context.callee ? "" : " in " + UseText(context);
    // (For a type parameter, Go names no reason.)
    if (IsNumeric(t) && x.cval.k != Const::Bool && x.cval.k != Const::String && !IsTypeParam(t)) {
      // For an integer type, "truncated" is said of a constant with a fraction or one that is not
      // of an integer type: 1.5 for int is truncated, and so is 1e100, which is integral but an
      // untyped float. The untyped integer 300 for int8 overflows.
      if (IsInteger(t) && (!x.cval.IsIntegral() || !IsInteger(x.type)))
        Err(x.pos, "cannot use " + Describe(x) + " as " + TypeString(t) + " value" + in_ctx + " (truncated)");
      else
        Err(x.pos, "cannot use " + Describe(x) + " as " + TypeString(t) + " value" + in_ctx + " (overflows)");
    } else {
      Err(x.pos, "cannot use " + Describe(x) + " as " + TypeString(t) + " value" + in_ctx);
    }
  }
  // This is reached after an error as well: the operand becomes a value of the wanted type either
  // way, so that callers can go on checking without a special case.
  x.node = ConstNode(x.pos, ConstValue(x.cval, t));
  x.type = t;
  x.mode = Operand::Val;
  // Tells ValueNode that the value has no other owner and needs no copy.
  x.fresh = true;
}

// Makes a node whose value carries its dynamic type when a concrete value goes into an interface.
// A value that comes from an interface already has one, and nil stays without a type, which is
// what makes the interface nil. The node is wrapped, not altered, because it may be shared (see
// ConstNode).
ExprNode* Compiler::Boxing(ExprNode* n, const Type* from, const Type* to) {
  if (!IsInterface(to) || IsInterface(from)) return n;
  if (from->kind == Kind::UntypedNil) return n;
  if (from->aggregate) {
    // The interface must hold its own copy of a struct or array. Without it, a later change of the
    // variable would show through the interface. ValueNode leaves this copy to Boxing.
    return Ex(n->pos, [n, from](Frame& f) {
      Value v = Copy(from, n->Eval(f));
      v.type = from;
      return v;
    });
  }
  return Ex(n->pos, [n, from](Frame& f) {
    Value v = n->Eval(f);
    v.type = from;
    return v;
  });
}

// Explains in Go's words why v does not implement iface, given the method name and receiver flag
// that Implements found. It looks up both signatures again: if either is absent the method is
// missing, else the two are shown one above the other.
std::string Compiler::MissingMethod(const Type* v, const Type* iface, const std::string& name, bool wrong_recv) {
  if (wrong_recv) return "(" + name + " method has pointer receiver)";
  const Type* want = nullptr;
  for (const InterfaceMethod& m : Under(iface)->imethods)
    if (m.name == name) want = m.sig;
  const Type* have = nullptr;
  if (IsInterface(v)) {
    for (const InterfaceMethod& m : Under(v)->imethods)
      if (m.name == name) have = m.sig;
  } else if (Selection s = LookupFieldOrMethod(v, name);
             s.kind == Selection::MethodSel || s.kind == Selection::InterfaceMethodSel) {
    have = s.type;
  }
  if (!have || !want) return "(missing " + name + " method)";
  // The signatures without their "func".
  auto sig = [](const Type* f) { return TypeString(f).substr(4); };
  return "(wrong type for " + name + " method)\n\t\thave " + name + sig(have) + "\n\t\twant " + name + sig(want);
}

// Decides by type and, for constants, by kind whether x may be assigned to t. It reports nothing
// itself. The reason in why is filled only when a value fails to implement an interface, and why
// may be null.
bool Compiler::Assignable(Operand& x, const Type* t, std::string* why) {
  const Type* v = x.type;
  if (Identical(v, t)) return true;
  // The predeclared types are named types too: bool is not assignable to
  // a type defined as bool, nor a type parameter to int.
  auto named = [](const Type* x) { return x->kind == Kind::Named || (x->kind >= Kind::Bool && x->kind <= Kind::String); };
  // A type parameter takes only its own type (and constants that every
  // type of its set can represent).
  if (t->kind == Kind::Named && t->constraint && v->kind == Kind::UntypedNil)
    return EveryTerm(t, [](const Type* u) {
      // nil fits a type parameter only if each type in its set can be nil, since the body is
      // checked once for the whole set.
      Kind k = u->kind;
      return k == Kind::Pointer || k == Kind::Slice || k == Kind::Map || k == Kind::Func || k == Kind::Interface;
    });
  if (t->kind == Kind::Named && t->constraint && IsInterface(t)) return false;
  // A value of a type parameter may go to a type without a name, if each type in the set is
  // identical to it: T constrained by []int can be assigned to []int, but not to a type defined as
  // []int. The next test is the same rule in the other direction.
  if (v->kind == Kind::Named && v->constraint && !IsInterface(t))
    return !named(t) && EveryTerm(v, [t](const Type* u) { return Identical(u, t); });
  if (t->kind == Kind::Named && t->constraint && !IsUntyped(v))
    return !named(v) && EveryTerm(t, [v](const Type* u) { return Identical(u, v); });
  // Compares kinds, not ranges. The constant 300 passes here for an int8, and Materialize then
  // reports that it overflows.
  if (IsUntyped(v) && v->kind != Kind::UntypedNil) {
    if (IsInterface(t)) return Under(t)->imethods.empty() || false;
    const Type* u = Under(t);
    if (x.cval.k == Const::Bool) return IsBoolean(u);
    if (x.cval.k == Const::String) return IsString(u);
    if (x.cval.IsNumber()) return IsNumeric(u);
    // An untyped bool that is no constant, such as the result of a comparison, has no value in
    // cval and is recognised by its type.
    if (v->kind == Kind::UntypedBool) return IsBoolean(u);
    return false;
  }
  if (v->kind == Kind::UntypedNil) {
    switch (UKind(t)) {
      case Kind::Pointer:
      case Kind::Slice:
      case Kind::Map:
      case Kind::Func:
      case Kind::Interface: return true;
      default: return false;
    }
  }
  const Type* vu = Under(v);
  const Type* tu = Under(t);
  // With equal underlying types one side must be without a name: a type defined as []int and []int
  // itself go both ways, two types both defined as []int do not.
  if (Identical(vu, tu) && (!named(v) || !named(t)) && vu->kind != Kind::Named) return true;
  if (IsInterface(t)) {
    std::string missing;
    bool wrong = false;
    if (Implements(v, t, &missing, &wrong)) return true;
    if (why) *why = MissingMethod(v, t, missing, wrong);
    return false;
  }
  return false;
}

// Checks that x can be used as a t and returns the node that yields it in that form, copied and
// boxed as needed. The result is a usable node even after an error, when it is the empty constant,
// so callers need no null check. Context is used for the wording of messages.
ExprNode* Compiler::AssignTo(Operand& x, const Type* t, const UseSite& context) {
  // A value of the type itself (the usual case) passes every check below.
  if (x.mode == Operand::Val && x.type == t && !x.float_shift && !IsUntyped(t) && t != InvalidType())
    return ValueNode(x, t);
  // Silent, because a bad operand or an invalid type was reported where it arose.
  if (x.mode == Operand::Bad || t == InvalidType()) return ConstNode(x.pos, Value());
  if (x.mode == Operand::Multi) {
    // A variable declaration is a single-value context; an assignment
    // names the function.
    const ast::Expr* call = x.expr;
    while (call && call->Is<ast::ParenExpr>()) call = call->As<ast::ParenExpr>()->x;
    // Looks through parentheses, so that x = (f()) is still reported with the name of the
    // function.
    if (context.Is("assignment") && call && call->Is<ast::CallExpr>())
      Err(x.pos, "assignment mismatch: 1 variable but " + Source(call->As<ast::CallExpr>()->fun) + " returns " +
                     std::to_string(x.type->results.size()) + " values");
    else
      Err(x.pos, "multiple-value " + Source(x.expr) + " (value of type " + TypeString(x.type) +
                     ") in single-value context");
    return ConstNode(x.pos, Value());
  }
  if (x.mode == Operand::NoValue) {
    Err(x.pos, Source(x.expr) + " (no value) used as value");
    return ConstNode(x.pos, Value());
  }
  if (x.mode == Operand::TypeX) {
    Err(x.pos, Source(x.expr) + " (type) is not an expression");
    return ConstNode(x.pos, Value());
  }
  if (x.mode == Operand::BuiltinX) {
    Err(x.pos, Source(x.expr) + " (built-in) must be called");
    return ConstNode(x.pos, Value());
  }
  if (x.mode == Operand::PackageX) {
    Err(x.pos, "use of package " + x.pkg->name + " without selector");
    return ConstNode(x.pos, Value());
  }
  if (FloatShift(x)) return ConstNode(x.pos, Value());
  std::string why;
  if (!Assignable(x, t, &why)) {
    // As Go's compiler says it: an untyped constant that fits no value of
    // the type, else a value (an untyped constant for an interface with its
    // default type) that is not of the type.
    Operand shown = x;
    // Assignable turns an untyped constant away from an interface with methods without giving a
    // reason, so the reason is worked out here with the default type. For 1 and an interface that
    // wants String, the message ends in "int does not implement ... (missing String method)".
    if (x.mode == Operand::Constant && IsUntyped(x.type) && IsInterface(t)) {
      shown.type = DefaultType(x.type);
      std::string missing;
      bool wrong = false;
      if (!Implements(shown.type, t, &missing, &wrong)) why = MissingMethod(shown.type, t, missing, wrong);
    }
    std::string msg = IsUntyped(shown.type)
                          ? "cannot use " + Describe(shown) + " as " + TypeString(t) + " value in " + UseText(context)
                          : "cannot use " + Describe(shown) + " as type " + TypeString(t) + " in " + UseText(context);
    if (!why.empty()) msg += ":\n\t" + TypeString(shown.type) + " does not implement " + TypeString(t) + " " + why;
    Err(x.pos, msg);
    return ConstNode(x.pos, Value());
  }
  if (x.mode == Operand::Constant) {
    // Materialize has to run first: it checks the range and replaces the untyped type with a
    // concrete one, which Boxing then records as the dynamic type.
    Materialize(x, t, context);
    return Boxing(x.node, x.type, t);
  }
  return ValueNode(x, t);
}

// Applies value semantics to an operand already found assignable to t. It makes no checks of its
// own.
ExprNode* Compiler::ValueNode(Operand& x, const Type* t) {
  const Type* from = x.type;
  // The untyped nil keeps its type, by which Boxing knows to leave it alone.
  if (IsUntyped(from) && from->kind != Kind::UntypedNil) from = DefaultType(from);
  ExprNode* n = x.node;
  // A struct or array value refers to shared storage, so without a copy an assignment would make
  // two variables of one. A fresh value was just made and has no other owner. For an interface the
  // copy is left to Boxing, so that it is not made twice.
  if (from->aggregate && !x.fresh && !IsInterface(t)) {
    n = Ex(n->pos, [n, from](Frame& f) { return Copy(from, n->Eval(f)); });
  }
  return Boxing(n, from, t);
}

// --- Identifiers and literals -------------------------------------------

Operand Compiler::Ident(const ast::Ident* id) {
  // Resolves a name to an operand. What kind of operand depends on the entity: a constant, type,
  // built-in or package has no node, while functions and variables have one to read them. A
  // variable also gets what is needed to write it, either a place or, for a local, the variable
  // from which PlaceOf makes one.
  Operand x;
  x.pos = id->name_pos;
  x.expr = id;
  if (id->name == "_") {
    Err(x.pos, "cannot use _ as value");
    return x;
  }
  Entity* e = scope->Find(id->name);
  if (!e) {
    Err(x.pos, "undefined: " + std::string(id->name));
    return x;
  }
  x.ent = e;
  if (e->owner && e->owner != &pkg && !e->name.empty() && !(e->name[0] >= 'A' && e->name[0] <= 'Z')) {
    // dot-imported names are exported only; unexported ones never reach here
  }
  // A generic function or type cannot stand alone, so reaching this point with one is an error.
  // The wording depends on which of the two it is and, for a function, on how it is used.
  if (!generic_of.empty())
    if (auto g = generic_of.find(e); g != generic_of.end()) {
      if (g->second->ts)
        Err(x.pos, "cannot use generic type " + std::string(id->name) + golang::TypeParamsString(g->second->tparams) +
                       " without instantiation");
      else if (std::string later = GenericUseText(id, false); !later.empty())
        Err(x.pos, later);
      else
        Err(x.pos, "cannot use generic function " + std::string(id->name) + " without instantiation");
      return x;
    }
  // Entities are resolved at their first use, which lets a declaration refer to one that comes
  // later.
  if (e->state != 2) ResolveEntity(e);
  // (The order of initialisation is about package variables: the locals
  // of a function need no note.)
  if (deps && e->owner == &pkg && !e->local && (e->k == Entity::Var || e->k == Entity::FuncE)) deps->insert(e);
  // A variable whose declaration failed was reported there.
  if (e->k == Entity::Var && e->type == InvalidType()) return x;
  switch (e->k) {
    case Entity::Nil:
      x.mode = Operand::Val;
      x.type = Basic(Kind::UntypedNil);
      x.node = ConstNode(x.pos, Value());
      return x;
    case Entity::ConstE:
      x.mode = Operand::Constant;
      x.type = e->type;
      x.cval = e->cval;
      if (e->builtin == 1) {  // iota
        // iota_value is the index within the constant group and is negative outside of one, which
        // turns the operand bad below.
        x.cval = Const::MakeInt(iota_value);
        if (iota_value < 0) {
          Err(x.pos, "cannot use iota outside constant declaration");
          x.mode = Operand::Bad;
        }
      }
      return x;
    case Entity::TypeName:
      x.mode = Operand::TypeX;
      x.type = e->type;
      return x;
    case Entity::Builtin:
      x.mode = Operand::BuiltinX;
      x.builtin = e->builtin;
      return x;
    case Entity::Package:
      x.mode = Operand::PackageX;
      x.pkg = e->pkg;
      return x;
    case Entity::FuncE: {
      x.mode = Operand::Val;
      x.type = e->type;
      // Every use shares one node: reading the value cannot fail, so the
      // node needs no position (a flow names its constructors tens of
      // thousands of times).
      if (!e->fvalue_node) {
        Entity* fe = e;
        // Reads fvalue when it runs and does not capture it now, so the node can be made before
        // the function has its value.
        auto fn = [fe](Frame&) { return fe->fvalue; };
        e->fvalue_node = in.nodes.New<LExpr<decltype(fn)>>(std::move(fn));
      }
      x.node = e->fvalue_node;
      return x;
    }
    case Entity::Var: break;
  }
  x.mode = Operand::Val;
  x.type = e->type;
  x.addressable = true;
  if (!e->local) {
    // The place and the node hold a bare pointer to the cell, so the entity that owns it has to
    // outlive them.
    ArrObj* cell = e->cell.get();
    struct GlobalPlace : PlaceNode {
      ArrObj* cell;
      Value Load(Frame&) override { return cell->v[0]; }
      void Store(Frame&, Value v) override { cell->v[0] = std::move(v); }
      Value* Addr(Frame&) override { return &cell->v[0]; }
      Value Pointer(Frame&) override { return Value::Obj(Ref<Object>(cell), 0); }
      void Bind(Frame&, BoundPlace& b) override { b.addr = &cell->v[0]; }
    };
    auto* p = Place(x.pos, NewNode<GlobalPlace>());
    p->cell = cell;
    x.place = p;
    x.node = Ex(x.pos, [cell](Frame&) { return cell->v[0]; });
    return x;
  }
  LocalVar* lv = e->local;
  // A variable of an enclosing function: reached through the closure.
  if (e->fs != fs) {
    // Both the place and the node use the index into the closure's captures, not a slot: the slots
    // of the enclosing function's frame are not reachable from this one.
    int k = CaptureIndex(fs, lv, static_cast<const FuncState*>(e->fs));
    struct CapPlace : PlaceNode {
      int k;
      Value Load(Frame& f) override { return f.closure->captures[k]->v[0]; }
      void Store(Frame& f, Value v) override { f.closure->captures[k]->v[0] = std::move(v); }
      Value* Addr(Frame& f) override { return &f.closure->captures[k]->v[0]; }
      Value Pointer(Frame& f) override { return Value::Obj(Ref<Object>(f.closure->captures[k].get()), 0); }
      void Bind(Frame& f, BoundPlace& b) override {
        // Takes a reference to the cell besides its address, so that the address stays valid for
        // as long as the bound place is held.
        b.ref = Value::Obj(Ref<Object>(f.closure->captures[k].get()), 0);
        b.addr = &f.closure->captures[k]->v[0];
      }
    };
    auto* p = Place(x.pos, NewNode<CapPlace>());
    p->k = k;
    x.place = p;
    x.node = Ex(x.pos, [k](Frame& f) { return f.closure->captures[k]->v[0]; });
    return x;
  }
  // No place is made yet, as a use that only reads does not need one. PlaceOf makes it from
  // x.local when the variable is to be written or bound.
  x.local = lv;
  auto* load = Own(x.pos, NewNode<LocalLoad>());
  load->lv = lv;
  BindSlot(load->ref, lv);
  x.node = load;
  return x;
}

// Returns the place of an operand, making it at the first request for a local variable and keeping
// it in x. The result is null for an operand that has no place, such as a call's value.
PlaceNode* Compiler::PlaceOf(Operand& x) {
  if (x.place || !x.local) return x.place;
  struct LocalPlace : PlaceNode {
    LocalVar* lv;
    Value Load(Frame& f) override {
      // Whether the variable is boxed is looked up at run time, not when the place is made,
      // because a closure further down in the function may still cause CaptureIndex to box it. A
      // boxed variable has its value in element 0 of a cell, and the slot holds the cell.
      Value& s = f.slots[lv->slot];
      return lv->boxed ? Arr(s)->v[0] : s;
    }
    void Store(Frame& f, Value v) override {
      Value& s = f.slots[lv->slot];
      if (lv->boxed) Arr(s)->v[0] = std::move(v);
      else s = std::move(v);
    }
    Value* Addr(Frame& f) override {
      Value& s = f.slots[lv->slot];
      return lv->boxed ? &Arr(s)->v[0] : &s;
    }
    // The slot's object is the variable's cell only if the variable is boxed, so boxed has to be
    // set for a variable whose address is taken.
    Value Pointer(Frame& f) override { return Value::Obj(f.slots[lv->slot].obj, 0); }
    void Bind(Frame& f, BoundPlace& b) override { b.addr = Addr(f); }
  };
  auto* p = Place(x.pos, NewNode<LocalPlace>());
  p->lv = x.local;
  x.place = p;
  return p;
}

// Returns the index under which function f captures lv, adding the capture where it is new. Each
// function between f and the owner has to capture it too, since a closure is filled from the
// function directly around it. The owner must be on the chain of outer functions, or the recursion
// does not end properly.
int Compiler::CaptureIndex(FuncState* f, LocalVar* lv, const FuncState* owner) {
  auto it = f->cap_index.find(lv);
  if (it != f->cap_index.end()) return it->second;
  // A captured variable moves to a cell of its own, so that the closure and the enclosing function
  // see each other's writes and the variable can outlive the frame.
  lv->boxed = true;
  // A parent of -1 means that the variable is taken from the owner's own frame, otherwise it is an
  // index into the captures of the enclosing function. If f2 inside f1 uses a variable of f0, f1
  // records it with parent -1 at, say, index 0, and f2 records it with parent 0.
  int parent = f->outer == owner ? -1 : CaptureIndex(f->outer, lv, owner);
  int k = static_cast<int>(f->caps.size());
  f->caps.push_back({lv, parent});
  f->cap_index[lv] = k;
  return k;
}

// Makes a constant operand of a literal. Its type stays untyped, and is settled later by the use,
// through Materialize.
Operand Compiler::BasicLit(const ast::BasicLit* lit) {
  Operand x;
  x.pos = lit->value_pos;
  x.expr = lit;
  x.mode = Operand::Constant;
  switch (lit->tok) {
    case Token::STRING: {
      x.type = Basic(Kind::UntypedString);
      // Looked up by the text as written, quotes included, so that a literal that occurs again is
      // not unquoted again. "a" and `a` are separate entries.
      size_t h = string_lits.HashOf(lit->value);
      if (const Value* v = string_lits.Find(lit->value, h)) {
        x.cval = Const::FromStringValue(*v);
        return x;
      }
      auto s = golang::Unquote(lit->value);
      if (!s) {
        Err(x.pos, "invalid string literal");
        x.mode = Operand::Bad;
        return x;
      }
      x.cval = Const::MakeString(std::move(*s));
      // Only literals that could be unquoted get here, so a faulty one is reported at each place
      // it occurs.
      string_lits.Add(lit->value, h, x.cval.StrValue());
      return x;
    }
    case Token::INT:
    case Token::FLOAT:
    case Token::CHAR: {
      std::string why;
      auto c = ParseNumberLiteral(std::string(lit->value), lit->tok == Token::CHAR, &why);
      if (!c) {
        Err(x.pos, why.empty() ? "invalid number literal " + std::string(lit->value) : why);
        x.mode = Operand::Bad;
        return x;
      }
      x.cval = *c;
      // The type follows from the token for a character, and from the parsed value otherwise. 'a'
      // is thus an untyped rune although its value is a number like that of 97.
      x.type = Basic(lit->tok == Token::CHAR ? Kind::UntypedRune
                                             : (c->k == Const::Float ? Kind::UntypedFloat : Kind::UntypedInt));
      return x;
    }
    case Token::IMAG: {
      std::string why;
      auto c = ParseImagLiteral(std::string(lit->value), &why);
      if (!c) {
        Err(x.pos, why.empty() ? "invalid number literal " + std::string(lit->value) : why);
        x.mode = Operand::Bad;
        return x;
      }
      x.cval = *c;
      x.type = Basic(Kind::UntypedComplex);
      return x;
    }
    default:
      Err(x.pos, "invalid literal " + std::string(lit->value));
      x.mode = Operand::Bad;
      return x;
  }
}

// --- Expression dispatch ------------------------------------------------

Operand Compiler::ExprOrType(const ast::Expr* e, const Type* hint) {
  // What the cases that report an error here give (no value).
  auto bad = [e] {
    Operand x;
    x.pos = e->pos();
    x.expr = e;
    return x;
  };
  // Very deep expressions (long operator chains) would exhaust the stack.
  NestGuard depth(expr_depth);
  // Tested before the override tables and the dispatch, so the check holds for each level of
  // nesting. The guard above gives its level back on return.
  if (TooDeep(e, "expression")) return bad();
  if (!expr_override.empty())
    if (auto it = expr_override.find(e); it != expr_override.end()) return it->second;
  if (!arg_override.empty())
    if (auto it = arg_override.find(e); it != arg_override.end()) {
      // An entry in arg_override serves for one evaluation, unlike those in expr_override, which
      // stay. The operand is copied out first because erasing the entry invalidates the iterator.
      Operand o = it->second;
      arg_override.erase(it);
      return o;
    }
  switch (e->kind) {
    case ast::NodeKind::Ident: return Ident(e->As<ast::Ident>());
    case ast::NodeKind::BasicLit: return BasicLit(e->As<ast::BasicLit>());
    case ast::NodeKind::ParenExpr: {
      // The hint is passed on, so that parentheses do not change how the inner expression is
      // typed. Type, node and place remain those of the inner operand.
      Operand y = ExprOrType(e->As<ast::ParenExpr>()->x, hint);
      y.expr = e;
      y.pos = e->pos();  // its messages point at the parenthesis
      return y;
    }
    case ast::NodeKind::CompositeLit: return Composite(e->As<ast::CompositeLit>(), hint);
    case ast::NodeKind::FuncLit: return FuncLit(e->As<ast::FuncLit>());
    case ast::NodeKind::SelectorExpr: return Selector(e->As<ast::SelectorExpr>());
    case ast::NodeKind::IndexExpr: return Index(e->As<ast::IndexExpr>());
    case ast::NodeKind::IndexListExpr: {
      Operand g = GenericIndex(e);
      if (g.mode == Operand::Bad && !GenericOf(e->As<ast::IndexListExpr>()->x))
        Err(e->pos(), "invalid operation: more than one index");
      return g;
    }
    case ast::NodeKind::SliceExpr: return Slice(e->As<ast::SliceExpr>());
    case ast::NodeKind::TypeAssertExpr: return TypeAssert(e->As<ast::TypeAssertExpr>());
    case ast::NodeKind::CallExpr: return Call(e->As<ast::CallExpr>());
    case ast::NodeKind::StarExpr: return Star(e->As<ast::StarExpr>());
    case ast::NodeKind::UnaryExpr: return Unary(e->As<ast::UnaryExpr>(), hint);
    case ast::NodeKind::BinaryExpr: return Binary(e->As<ast::BinaryExpr>(), hint);
    case ast::NodeKind::KeyValueExpr: {
      // Composite literals take their key:value pairs apart themselves, so one that arrives here
      // stands where no pair is allowed.
      Operand x = bad();
      Err(x.pos, "unexpected key:value expression");
      return x;
    }
    case ast::NodeKind::ArrayType:
    case ast::NodeKind::StructType:
    case ast::NodeKind::FuncType:
    case ast::NodeKind::InterfaceType:
    case ast::NodeKind::MapType:
    case ast::NodeKind::ChanType: {
      Operand x = bad();
      // Type syntax is allowed at this level because a conversion or a built-in may need it. Expr
      // turns it into an error where a value is wanted.
      x.type = ResolveType(e);
      x.mode = x.type == InvalidType() ? Operand::Bad : Operand::TypeX;
      return x;
    }
    default: {
      Operand x = bad();
      Err(x.pos, "invalid expression");
      return x;
    }
  }
}

Operand Compiler::Expr(const ast::Expr* e, const Type* hint) {
  // Refuses types, built-ins and packages. Calls with several results or none pass through,
  // because what is allowed depends on the use: AssignTo and ValueOf refuse them.
  Operand x = ExprOrType(e, hint);
  if (x.mode == Operand::TypeX) {
    Err(x.pos, Source(e) + " (type) is not an expression");
    x.mode = Operand::Bad;
  } else if (x.mode == Operand::BuiltinX) {
    Err(x.pos, Source(e) + " (built-in) must be called");
    x.mode = Operand::Bad;
  } else if (x.mode == Operand::PackageX) {
    Err(x.pos, "use of package " + x.pkg->name + " without selector");
    x.mode = Operand::Bad;
  }
  return x;
}

// Value node of an operand used where any value is fine (its own type).
ExprNode* Compiler::ValueOf(Operand& x) {
  // Gives the operand's node in its own type, with no target and no copy. After an error x is
  // marked bad and an empty constant is returned, so there is a node to go on with.
  if (FloatShift(x)) return ConstNode(x.pos, Value());
  if (x.mode == Operand::Constant) Materialize(x);
  if (x.mode != Operand::Val) {
    if (x.mode == Operand::Multi)
      Err(x.pos, "multiple-value " + Source(x.expr) + " (value of type " + TypeString(x.type) +
                     ") in single-value context");
    else if (x.mode == Operand::NoValue)
      Err(x.pos, Source(x.expr) + " (no value) used as value");
    x.mode = Operand::Bad;
    return ConstNode(x.pos, Value());
  }
  // nil has no default type, so it is returned before the step that gives, say, an untyped bool
  // the type bool.
  if (x.type->kind == Kind::UntypedNil) return x.node;
  if (IsUntyped(x.type)) x.type = DefaultType(x.type);
  return x.node;
}

// --- Composite literals --------------------------------------------------

// Only the elements and keys of array, slice and map literals may leave
// out the type of a composite literal; a struct field's value may not.
bool Compiler::ElidedType(const ast::Expr* e) {
  auto* cl = e->As<ast::CompositeLit>();
  if (!cl || cl->type) return false;
  Err(cl->pos(), "missing type in composite literal");
  return true;
}

// Checks a composite literal and makes a node that builds a new value each time it runs. The
// literal's own type is used where it is written, else the hint, which for a nested literal is the
// element type of the outer one.
Operand Compiler::Composite(const ast::CompositeLit* lit, const Type* hint) {
  Operand x;
  x.pos = lit->pos();
  x.expr = lit;
  const Type* t = hint;
  if (lit->type) {
    if (auto* at = lit->type->As<ast::ArrayType>(); at && at->len && at->len->Is<ast::Ellipsis>()) {
      // [...]T{...}: the length is the number of elements.
      const Type* elem = ResolveType(at->elt);
      // An element without a key follows the one before it, and the length is one more than the
      // highest index. In [...]string{2: "a", "b"} the elements are at 2 and 3, so the length is
      // 4. Wrong keys are not reported here but when the elements are checked below.
      int64_t n = 0, idx = 0;
      for (auto* el : lit->elts) {
        if (auto* kv = el->As<ast::KeyValueExpr>()) {
          Operand k = Expr(kv->key);
          if (k.mode == Operand::Constant && k.cval.AsExactInt()) idx = static_cast<int64_t>(*k.cval.AsExactInt());
        }
        ++idx;
        n = std::max(n, idx);
      }
      t = in.types.Array(elem, n);
    } else {
      t = ResolveType(lit->type);
    }
  }
  if (!t) {
    Err(x.pos, "missing type in composite literal");
    return x;
  }
  if (t == InvalidType()) return x;
  // A type parameter needs a core type, or there would be no single structure to check the
  // elements against.
  if (IsTypeParam(t) && !CoreType(t)) {
    Err(x.pos, "invalid composite literal type " + TypeString(t));
    return x;
  }
  const Type* u = Under(t);
  const Type* base = t;
  bool take_addr = false;
  // In []*P{{1, 2}} the inner literal has *P as its hint. Its elements are checked against P, and
  // the address is taken at the end, while x.type remains *P.
  if (!lit->type && u->kind == Kind::Pointer) {  // &T elided in nested literals
    base = u->elem;
    u = Under(base);
    take_addr = true;
  }
  x.type = t;
  x.mode = Operand::Val;
  x.fresh = true;
  int32_t pos = x.pos;
  ExprNode* result = nullptr;
  switch (u->kind) {
    case Kind::Struct: {
      // The elements go straight to the node arena.
      std::span<IndexedNode> inits = Nodes().Array<IndexedNode>(lit->elts.size());
      // Elements with an error are skipped, so fewer entries than elements may be filled. The span
      // is cut to ninits before the node takes it.
      size_t ninits = 0;
      // The first element decides the form of the whole literal. Elements of the other form are
      // reported and left out.
      bool keyed = !lit->elts.empty() && lit->elts[0]->Is<ast::KeyValueExpr>();
      // The fields named so far (most structs have few).
      uint64_t seen_bits = 0;
      // The first 64 fields are tracked in one word. The vector has a size only for larger
      // structs, and is indexed by the full field number.
      std::vector<bool> seen_more(u->fields.size() > 64 ? u->fields.size() : 0);
      auto seen = [&](size_t i) {
        if (i < 64) {
          bool was = (seen_bits >> i) & 1;
          seen_bits |= uint64_t{1} << i;
          return was;
        }
        bool was = seen_more[i];
        seen_more[i] = true;
        return was;
      };
      for (size_t i = 0; i < lit->elts.size(); ++i) {
        const ast::Expr* el = lit->elts[i];
        if (auto* kv = el->As<ast::KeyValueExpr>()) {
          if (!keyed) {
            Err(el->pos(), "mixture of field:value and value elements in struct literal");
            continue;
          }
          auto* key = kv->key->As<ast::Ident>();
          if (!key) {
            Err(kv->key->pos(), "invalid field name " + Source(kv->key) + " in struct literal");
            continue;
          }
          // A blank field cannot be named; the other names are distinct.
          int fi = FieldIndex(u, key->name);
          // The fields of an opaque host type are treated as if they did not exist.
          if (fi < 0 || (base->host && base->opaque)) {
            Err(key->pos(), "unknown field " + std::string(key->name) + " in struct literal of type " + TypeString(base));
            // Evaluated just for the errors in the value itself, since there is no field to assign
            // it to.
            Expr(kv->value);
            continue;
          }
          if (seen(static_cast<size_t>(fi))) {
            Err(key->pos(), "duplicate field name " + std::string(key->name) + " in struct literal");
            continue;
          }
          const Type* ft = u->fields[fi].type;
          if (ElidedType(kv->value)) continue;
          Operand v = ElemExpr(kv->value, ft);
          inits[ninits++] = {fi, AssignTo(v, ft, "struct literal")};
        } else {
          if (keyed) {
            Err(el->pos(), "mixture of field:value and value elements in struct literal");
            continue;
          }
          if (i >= u->fields.size()) {
            Err(el->pos(), "too many values in struct literal of type " + TypeString(base));
            // The elements that follow would be too many as well, so one message is enough.
            break;
          }
          const Type* ft = u->fields[i].type;
          if (ElidedType(el)) continue;
          Operand v = ElemExpr(el, ft);
          inits[ninits++] = {static_cast<int64_t>(i), AssignTo(v, ft, "struct literal")};
        }
      }
      // An empty literal is the zero value and may leave out the fields. A positional one with at
      // least one value must give them all.
      if (!keyed && !lit->elts.empty() && lit->elts.size() < u->fields.size())
        Err(lit->rbrace, "too few values in struct literal of type " + TypeString(base));
      const Type* bt = base;
      std::span<const IndexedNode> list = inits.first(ninits);
      // Starts from the zero value, which supplies the fields not named. The elements are
      // evaluated in the order they were written, not in field order. AssignTo has already
      // arranged for copies, so the values are stored directly.
      result = Ex(pos, [list, bt](Frame& f) {
        Value v = Zero(bt);
        ArrObj* a = Arr(v);
        for (const IndexedNode& e : list) a->v[static_cast<size_t>(e.index)] = e.node->Eval(f);
        return v;
      });
      break;
    }
    case Kind::Slice:
    case Kind::Array: {
      const Type* et = u->elem;
      std::span<IndexedNode> inits = Nodes().Array<IndexedNode>(lit->elts.size());
      size_t ninits = 0;
      int64_t idx = 0, maxn = 0;
      // The indices given so far: while no element has a key they are
      // 0, 1, ... and cannot repeat, so the set is kept from the first key on.
      std::set<int64_t> seen;
      bool any_key = false;
      for (const ast::Expr* el : lit->elts) {
        const ast::Expr* ve = el;
        bool valid_index = true;  // else neither repeats nor bounds are checked
        if (auto* kv = el->As<ast::KeyValueExpr>()) {
          if (!any_key) {
            any_key = true;
            // Fills in the indices passed before the first key. They rise, so the hint at the end
            // makes each insertion cheap. In {"a", "b", 1: "c"} the set is {0, 1} when the key is
            // met, and 1 is reported as a duplicate.
            for (int64_t j = 0; j < idx; ++j) seen.insert(seen.end(), j);
          }
          Operand k = Expr(kv->key);
          if (k.mode == Operand::Constant && !UntypedFits(k, Basic(Kind::Int))) {
            valid_index = false;  // reported (2i truncated to int)
          } else if (k.mode != Operand::Constant || !k.cval.AsExactInt() || *k.cval.AsExactInt() < 0) {
            if (k.mode != Operand::Bad) Err(kv->key->pos(), "index " + Source(kv->key) + " must be integer constant");
            valid_index = false;
          } else {
            // Later elements without a key count on from here. After an invalid key idx keeps its
            // former value, and the element's value is still checked below.
            idx = static_cast<int64_t>(*k.cval.AsExactInt());
          }
          ve = kv->value;
        }
        if (valid_index && any_key && !seen.insert(idx).second)
          Err(el->pos(), "duplicate index " + std::to_string(idx) + " in array or slice literal");
        // Applies to elements without a key too: in [2]int{1: 5, 6} the second one falls on index
        // 2 and is out of bounds.
        if (valid_index && u->kind == Kind::Array && idx >= u->len) {
          Err(el->pos(), "index " + std::to_string(idx) + " out of bounds [0:" + std::to_string(u->len) + "]");
        }
        Operand v = ElemExpr(ve, et);
        inits[ninits++] = {idx, AssignTo(v, et, "array or slice literal")};
        ++idx;
        maxn = std::max(maxn, idx);
      }
      std::span<const IndexedNode> list = inits.first(ninits);
      if (u->kind == Kind::Array) {
        const Type* bt = base;
        result = Ex(pos, [list, bt](Frame& f) {
          Value v = Zero(bt);
          ArrObj* a = Arr(v);
          for (const IndexedNode& e : list) a->Set(static_cast<size_t>(e.index), e.node->Eval(f));
          return v;
        });
      } else {
        bool dense = true;
        // Dense means that the elements are written in the order 0, 1, 2 and so on, so each one of
        // the slice gets a value. A literal such as {1: a, 0: b} also counts as not dense, which
        // costs no more than some zero values that are overwritten.
        for (size_t i = 0; i < list.size(); ++i)
          if (list[i].index != static_cast<int64_t>(i)) dense = false;
        bool zero_agg = et->aggregate;
        result = Ex(pos, [list, maxn, dense, et, zero_agg](Frame& f) {
          auto* arr = ArrObj::New(static_cast<size_t>(maxn), et);
          Ref<ArrObj> ref(arr);
          // The elements that the literal skips need a proper zero value if they are structs or
          // arrays: {2: x} has a length of 3 and leaves 0 and 1 to this loop.
          if (!dense && zero_agg)
            for (auto& e : arr->v) e = Zero(et);
          for (const IndexedNode& e : list) arr->Set(static_cast<size_t>(e.index), e.node->Eval(f));
          // Length and capacity are both maxn, so an append has no spare room to write into.
          return Value::Obj(Ref<Object>(new SliceObj(ref, 0, maxn, maxn)));
        });
      }
      break;
    }
    case Kind::Map: {
      std::vector<KeyedNode> inits;
      // Constant keys seen, as values of their type in the map.
      std::unordered_multimap<size_t, std::pair<const Type*, Value>> seen;
      for (const ast::Expr* el : lit->elts) {
        auto* kv = el->As<ast::KeyValueExpr>();
        if (!kv) {
          Err(el->pos(), "missing key in map literal");
          continue;
        }
        Operand k = ElemExpr(kv->key, u->key);
        // The value and type of the key are saved before AssignTo, which turns the operand into a
        // plain value of the map's key type and so hides that it was a constant.
        bool konst = k.mode == Operand::Constant && k.cval.k != Const::None;
        Const kc = k.cval;
        const Type* kty = k.type;
        // Compares err_calls and not the size of errors, because a message that Err suppressed
        // must also stop the check of this element.
        size_t nerr = err_calls;
        ExprNode* kn = AssignTo(k, u->key, "map literal");
        // As Go: the value of an element whose key is wrong is not checked.
        if (k.mode == Operand::Bad || err_calls != nerr) continue;
        if (konst) {
          // Keys of an interface map are compared in their own types, so 1 and "1", or int 1 and
          // int64 1, are different keys. In other maps they are compared in the key type, where 1
          // and 1.0 are the same.
          const Type* ct = IsInterface(u->key) ? (IsUntyped(kty) ? DefaultType(kty) : kty) : u->key;
          Value val = ConstValue(kc, ct);
          size_t h = Hash(ct, val);
          bool dup = false;
          // An equal hash does not mean an equal key, so type and value are both compared for the
          // entries found.
          for (auto [it, end] = seen.equal_range(h); it != end; ++it)
            if (Identical(it->second.first, ct) && Equal(ct, it->second.second, val)) dup = true;
          if (dup) {
            // The key's value as the map's key type holds it.
            Const shown = kc;
            // Shows the key as the map holds it: 1.0 in a map with int keys appears as 1, and a
            // float32 key with the digits left after rounding.
            if (IsInteger(ct) && kc.IsIntegral()) shown = Const::MakeInt(kc.IntValue());
            else if ((IsFloat(ct) || IsComplex(ct)) && kc.IsNumber()) shown = RoundToType(kc, ct);
            Err(kv->key->pos(), "duplicate key " + shown.Text() + " in map literal");
          } else seen.emplace(h, std::make_pair(ct, val));
        }
        Operand v = ElemExpr(kv->value, u->elem);
        inits.push_back({kn, AssignTo(v, u->elem, "map literal")});
      }
      const Type* kt = u->key;
      std::span<const KeyedNode> list = NodeList(inits);
      result = Ex(pos, [list, kt](Frame& f) {
        auto* m = new MapObj(kt);
        Value mv = Value::Obj(Ref<Object>(m));
        // Key and value are evaluated pair by pair in source order, and the value is moved into
        // the entry that Insert returns.
        for (const KeyedNode& e : list) {
          Value key = e.key->Eval(f);
          Value val = e.value->Eval(f);
          m->Insert(key, Value()) = std::move(val);
        }
        return mv;
      });
      break;
    }
    default:
      Err(pos, "invalid composite literal type " + TypeString(t));
      x.mode = Operand::Bad;
      return x;
  }
  if (take_addr) {
    ExprNode* r = result;
    // The cell is allocated when the node runs, not when it is compiled, so each evaluation, as in
    // a loop, yields a pointer to a separate variable.
    result = Ex(pos, [r](Frame& f) {
      auto* cell = new ArrObj(1);
      cell->v[0] = r->Eval(f);
      return Value::Obj(Ref<Object>(cell), 0);
    });
  }
  x.node = result;
  return x;
}

// An element of a composite literal: a literal may omit its type.
Operand Compiler::ElemExpr(const ast::Expr* e, const Type* t) {
  // A literal without a type goes straight to Composite, because the element type is then its
  // actual type and not just a hint. Other expressions get t as the hint and are checked by the
  // AssignTo of the caller.
  if (auto* cl = e->As<ast::CompositeLit>(); cl && !cl->type) return Composite(cl, t);
  if (auto* ue = e->As<ast::UnaryExpr>(); ue && ue->op == Token::AND) {
    if (auto* cl = ue->x->As<ast::CompositeLit>(); cl && !cl->type && UKind(t) == Kind::Pointer) {
      Operand x = Composite(cl, Under(t)->elem);
      if (x.mode != Operand::Val) return x;
      ExprNode* r = x.node;
      x.node = Ex(x.pos, [r](Frame& f) {
        auto* cell = new ArrObj(1);
        cell->v[0] = r->Eval(f);
        return Value::Obj(Ref<Object>(cell), 0);
      });
      x.type = t;
      x.expr = e;
      return x;
    }
  }
  return Expr(e, t);
}

}  // namespace drovan::gointerp
