// Checking and lowering of type assertions.
#include "gointerp/compiler.h"

namespace drovan::gointerp {

using ast::Token;

Operand Compiler::TypeAssert(const ast::TypeAssertExpr* ta) {
  Operand x = Expr(ta->x);
  if (x.mode == Operand::Bad) return x;
  int32_t pos = ta->lparen;
  if (!ta->type) {
    Err(x.pos, "invalid syntax tree: use of .(type) outside type switch");
    return Operand{};
  }
  if (x.mode == Operand::Val && x.type->kind == Kind::Named && x.type->constraint) {
    Err(x.pos, "invalid operation: cannot use type assertion on type parameter value " + Describe(x));
    return Operand{};
  }
  if (!IsInterface(x.type) || x.mode != Operand::Val) {
    Err(x.pos, "invalid operation: " + Source(ta->x) + " (" + (x.mode == Operand::Constant ? "constant" : "variable") +
                   " of type " + TypeString(x.type) + ") is not an interface");
    return Operand{};
  }
  const Type* t = ResolveType(ta->type);
  if (t == InvalidType()) return Operand{};
  if (!IsInterface(t)) {
    std::string missing;
    bool wrong = false;
    if (!Implements(t, x.type, &missing, &wrong) && !in_instance && !t->constraint) {
      Err(ta->pos(), "impossible type assertion: " + Source(ta) + "\n\t" + TypeString(t) + " does not implement " +
                         TypeString(x.type) + " " + MissingMethod(t, x.type, missing, wrong));
      return Operand{};
    }
  }
  ExprNode* n = ValueOf(x);
  bool to_iface = IsInterface(t);
  const Type* src = x.type;
  auto check = [t, to_iface](const Value& v) {
    if (!v.type) return false;
    if (to_iface) return Implements(v.type, t);
    return Identical(v.type, t);
  };
  Operand r;
  r.pos = x.pos;
  r.expr = ta;
  r.mode = Operand::Val;
  r.type = t;
  r.fresh = true;
  r.node = Ex(pos, [n, check, t, src, to_iface, pos](Frame& f) {
    Value v = n->Eval(f);
    if (!check(v)) {
      std::string msg = "interface conversion: ";
      if (!v.type) {
        // Go names the asserted-from interface type when asserting a
        // concrete type (interface {} is nil, not int), not when asserting
        // an interface type.
        msg += (to_iface ? std::string("interface") : TypeString(src)) + " is nil, not " + TypeString(t);
      } else if (to_iface) {
        std::string missing;
        Implements(v.type, t, &missing);
        msg += TypeString(v.type) + " is not " + TypeString(t) + ": missing method " + missing;
      } else {
        msg += TypeString(src) + " is " + TypeString(v.type) + ", not " + TypeString(t);
      }
      GoPanic p;
      p.value = MakeString(msg);
      p.type = RuntimeErrorType();
      p.runtime_error = true;
      p.pos = pos;
      ThrowPanic(std::move(p));
    }
    if (!to_iface) v.type = nullptr;
    return v;
  });
  r.comma_ok = Mx(pos, 2, [n, check, t, to_iface](Frame& f, Value* out) {
    Value v = n->Eval(f);
    bool ok = check(v);
    if (ok) {
      if (!to_iface) v.type = nullptr;
      out[0] = std::move(v);
    } else {
      out[0] = Zero(t);
    }
    out[1] = Value::Bool(ok);
  });
  return r;
}

}  // namespace drovan::gointerp
