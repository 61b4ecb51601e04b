// Type parameters: generic functions and types, checked once against their
// type parameters and instantiated once per distinct list of type
// arguments. An instance is ordinary checked and lowered code in which each
// type parameter names its concrete type argument, so nothing is decided
// by type at run time.
#include <algorithm>
#include <functional>
#include <set>

#include "gointerp/compiler.h"

namespace drovan::gointerp {

using ast::Token;

namespace {

const ast::Expr* Unparen(const ast::Expr* e) {
  while (auto* p = e->As<ast::ParenExpr>()) e = p->x;
  return e;
}

// Whether t is a type parameter or is built from one.
bool MentionsTypeParam(const Type* t, int depth = 0) {
  // Null types and anything nested deeper than 32 levels count as mentioning no type parameter.
  if (!t || depth > 32) return false;
  switch (t->kind) {
    case Kind::Named:
      // A Named type with a constraint is itself a type parameter. Other named types are judged by
      // their type arguments alone, so List[P] counts, and a struct that refers to itself through
      // its name does not send the walk round in circles.
      if (t->constraint) return true;
      for (const Type* a : t->targs)
        if (MentionsTypeParam(a, depth + 1)) return true;
      return false;
    case Kind::Pointer:
    case Kind::Slice:
    case Kind::Array: return MentionsTypeParam(t->elem, depth + 1);
    case Kind::Map: return MentionsTypeParam(t->key, depth + 1) || MentionsTypeParam(t->elem, depth + 1);
    case Kind::Func:
    case Kind::Tuple:
      for (const Type* p : t->params)
        if (MentionsTypeParam(p, depth + 1)) return true;
      for (const Type* p : t->results)
        if (MentionsTypeParam(p, depth + 1)) return true;
      return false;
    case Kind::Struct:
      for (const Field& f : t->fields)
        if (MentionsTypeParam(f.type, depth + 1)) return true;
      return false;
    case Kind::Interface:
      for (const InterfaceMethod& m : t->imethods)
        if (MentionsTypeParam(m.sig, depth + 1)) return true;
      for (const TypeTerm& tt : t->terms)
        if (MentionsTypeParam(tt.type, depth + 1)) return true;
      return false;
    default: return false;
  }
}

// Comparable without an interface anywhere (an interface's == may panic,
// so it does not satisfy `comparable`).
bool StrictlyComparable(const Type* t, int depth = 0) {
  // Nothing on the way down to this depth was incomparable, so the walk gives up with true.
  if (depth > 64) return true;
  // A type parameter is judged by its constraint and not by the type it is checked as. comparable
  // in the constraint is enough; with neither that nor a union nothing is known, so the answer is
  // no; a union passes only if each term does, so int | []int fails on its slice.
  if (t->kind == Kind::Named && t->constraint) {
    const Type* c = Under(t->constraint);
    if (c->comparable) return true;
    if (!c->has_terms) return false;
    for (const TypeTerm& tt : c->terms)
      if (!StrictlyComparable(tt.type, depth + 1)) return false;
    return true;
  }
  const Type* u = Under(t);
  switch (u->kind) {
    case Kind::Slice:
    case Kind::Map:
    case Kind::Func:
    case Kind::Interface: return false;
    case Kind::Array: return StrictlyComparable(u->elem, depth + 1);
    case Kind::Struct:
      for (const Field& f : u->fields)
        if (!StrictlyComparable(f.type, depth + 1)) return false;
      return true;
    default: return true;
  }
}

// Tests a type against one term. For ~int both sides are reduced to underlying types, so a defined
// type over int matches; for plain int only int itself does.
bool TermIncludes(const TypeTerm& term, const Type* t) {
  if (term.tilde) return Identical(Under(term.type), Under(t));
  return Identical(term.type, t);
}

// Whether term x's set lies within term y's.
bool TermSubset(const TypeTerm& x, const TypeTerm& y) {
  // A ~ on the right takes x with or without its own ~, since only the underlying types count.
  // Without it x must be exact too: int lies within ~int, but ~int does not lie within int.
  if (y.tilde) return Identical(Under(x.type), Under(y.type));
  return !x.tilde && Identical(x.type, y.type);
}

std::string TermsText(const std::vector<TypeTerm>& terms, const char* sep = " | ") {
  std::string s;
  for (size_t i = 0; i < terms.size(); ++i) {
    if (i) s += sep;
    if (terms[i].tilde) s += "~";
    s += TypeString(terms[i].type);
  }
  return s;
}

}  // namespace

namespace {

// Whether term j of constraint cu is in its type set: a constraint that is
// comparable as well as a union has only the union's comparable types.
bool TermInSet(const Type* cu, size_t j) { return InTypeSet(cu, cu->terms[j]); }

// The first term of cu's union in its type set (the first term when none is).
size_t FirstTermInSet(const Type* cu) {
  // An empty union also gives 0, which then indexes nothing, so callers must know that there are
  // terms; SetUpTypeParams tests for that before it calls.
  for (size_t j = 0; j < cu->terms.size(); ++j)
    if (TermInSet(cu, j)) return j;
  return 0;
}

}  // namespace

// Without has_terms the set is unrestricted and so not empty. With it the set is empty when no
// term is left in it, either because an intersection such as int with string kept nothing or
// because comparable rules the terms out.
bool EmptyTypeSet(const Type* tp) {
  const Type* c = Under(tp->constraint);
  if (!c->has_terms) return false;
  for (size_t j = 0; j < c->terms.size(); ++j)
    if (TermInSet(c, j)) return false;
  return true;
}

// Whether values of the type parameter compare with ==. Where the
// constraint is comparable as well as a union, its set has only the union's
// comparable types; an empty set has none.
bool TypeParamComparable(const Type* tp) {
  const Type* c = Under(tp->constraint);
  if (!c->has_terms) return c->comparable;
  bool any = false;
  for (size_t j = 0; j < c->terms.size(); ++j) {
    if (!TermInSet(c, j)) continue;
    if (!StrictlyComparable(c->terms[j].type)) return false;
    any = true;
  }
  return any;
}

// Gives the single underlying type that an operation on t can rely on, or nullptr when a type
// parameter has no terms or its terms differ: ~[]int | []int gives []int, int | string gives
// nullptr. With `strings` set, a mix of string and []byte terms counts as string. A type that is
// no type parameter just gives its underlying type.
const Type* CoreType(const Type* t, bool strings) {
  if (!IsTypeParam(t)) return Under(t);
  const Type* c = Under(t->constraint);
  if (!c->has_terms || c->terms.empty()) return nullptr;
  // any_string records that a string term was seen; byte_strings holds only while each term is a
  // string or a byte slice. With `strings` set, string | []byte therefore gives string and string
  // | int gives nullptr, while a union without a string goes on to the ordinary rule below.
  bool byte_strings = true, any_string = false;
  for (const TypeTerm& term : c->terms) {
    const Type* u = Under(term.type);
    if (u->kind == Kind::String) any_string = true;
    else if (!(u->kind == Kind::Slice && Identical(u->elem, Basic(Kind::Uint8)))) byte_strings = false;
  }
  if (strings && any_string) return byte_strings ? Basic(Kind::String) : nullptr;
  const Type* core = nullptr;
  for (const TypeTerm& term : c->terms) {
    const Type* u = Under(term.type);
    if (core && !Identical(core, u)) return nullptr;
    core = u;
  }
  return core;
}

std::string ConstraintText(const Type* c) {
  if (c == AnyType()) return "any";
  // A union written as the constraint, spelled as Go spells the type.
  if (c->kind == Kind::Interface && c->has_terms && c->imethods.empty() && !c->comparable)
    return TermsText(c->terms, "|");
  return TypeString(c);
}

// --- Type sets --------------------------------------------------------------------

void Compiler::CheckNotConstraint(const Type* t, int32_t pos) {
  // constraint_ctx is raised by the NestGuard in TermsOf and ConstraintOf, so an interface with
  // terms or comparable passes there and is reported only where an ordinary type is expected.
  if (constraint_ctx || !t) return;
  const Type* u = t;
  if (t->kind == Kind::Named) {
    // A type parameter is no use of its constraint as a type, and a named type whose underlying
    // type is still null cannot be judged yet; both pass.
    if (t->constraint || !t->under || t->under->kind != Kind::Interface) return;
    u = t->under;
  } else if (t->kind != Kind::Interface) {
    return;
  }
  if (u->comparable)
    Err(pos, "cannot use type " + TypeString(t) + " outside a type constraint: interface is (or embeds) comparable");
  else if (u->has_terms)
    Err(pos, "cannot use type " + TypeString(t) + " outside a type constraint: interface contains type constraints");
}

// Flattens the union e into `out`, recursing through both sides of each |. `bad` is set here but
// never cleared, so the caller starts it at false and reads it after the whole walk. `plain`
// carries the terms written out in this union through the recursion for the overlap test; the
// outermost call gives none and uses its own list.
void Compiler::TermsOf(const ast::Expr* e, std::vector<TypeTerm>& out, bool& bad, std::vector<TypeTerm>* plain) {
  NestGuard ctx(constraint_ctx);
  std::vector<TypeTerm> own;
  if (!plain) plain = &own;
  e = Unparen(e);
  if (auto* b = e->As<ast::BinaryExpr>(); b && b->op == Token::OR) {
    // The right side is walked even when the left one was bad, so that the mistakes on both sides
    // are reported.
    TermsOf(b->x, out, bad, plain);
    TermsOf(b->y, out, bad, plain);
    return;
  }
  // a|a, a|~a, ~a|~a and ~a|A (where A's underlying type is a) overlap.
  auto add = [&](TypeTerm term) {
    // A type is reduced to its underlying type when the other term has the ~. Take a defined type
    // A over int: A after ~int compares int with int and overlaps, while A after plain int
    // compares A with int and does not.
    for (const TypeTerm& other : *plain) {
      // With an instance's type arguments in place, terms that differ in the source, such as []P
      // and []int, can become the same type. That is no mistake in the declaration, so overlaps
      // are not looked for while instance_args is raised.
      if (instance_args) break;
      const Type* x = term.tilde ? Under(other.type) : other.type;
      const Type* y = other.tilde ? Under(term.type) : term.type;
      if (Identical(x, y)) {
        auto text = [](const TypeTerm& t) { return (t.tilde ? "~" : "") + TypeString(t.type); };
        Err(e->pos(), "overlapping terms " + text(term) + " and " + text(other));
        break;
      }
    }
    // An overlapping term is still recorded and does not set `bad`, so the constraint stays usable
    // for the checks that follow.
    plain->push_back(term);
    out.push_back(term);
  };
  if (auto* u = e->As<ast::UnaryExpr>(); u && u->op == Token::TILDE) {
    const Type* t = ResolveType(u->x);
    if (t == InvalidType()) {
      bad = true;
      return;
    }
    if (!Identical(t, Under(t))) {
      Err(e->pos(), "invalid use of ~ (underlying type of " + TypeString(t) + " is " + TypeString(Under(t)) + ")");
      bad = true;
      return;
    }
    // A defined interface type differs from its underlying type and was refused above; an
    // interface that is its own underlying type is caught here.
    if (IsInterface(t)) {
      Err(e->pos(), "invalid use of ~ (" + TypeString(t) + " is an interface)");
      bad = true;
      return;
    }
    add({true, t});
    return;
  }
  const Type* t = ResolveType(e);
  if (t == InvalidType()) {
    bad = true;
    return;
  }
  if (t->kind == Kind::Named && defining.count(t)) {
    Err(e->pos(), "invalid recursive type " + TypeString(t));
    bad = true;
    return;
  }
  if (t->kind == Kind::Named && t->constraint) {
    Err(e->pos(), "term cannot be a type parameter");
    bad = true;
    return;
  }
  if (IsInterface(t)) {
    const Type* u = Under(t);
    if (!u->imethods.empty() || u->comparable) {
      if (!u->imethods.empty())
        Err(e->pos(), "cannot use " + TypeString(t) + " in union (" + TypeString(t) + " contains methods)");
      else if (t->kind == Kind::Named && t->name == "comparable" && t->pkg.empty())
        Err(e->pos(), "cannot use comparable in union");
      else
        Err(e->pos(), "cannot use " + TypeString(t) + " in union (" + TypeString(t) + " embeds comparable)");
      bad = true;
      return;
    }
    // The terms of an embedded constraint go to `out` but not to `plain`, so overlaps are reported
    // only between terms written out in this union, not between one of them and a term that came
    // from a named constraint.
    if (u->has_terms) {
      out.insert(out.end(), u->terms.begin(), u->terms.end());
      return;
    }
    // Every type: the union is no restriction. Marked by a null term.
    out.push_back({true, nullptr});
    return;
  }
  add({false, t});
}

// Intersects the type set `terms` (has: restricted at all) with `more`.
void IntersectTerms(bool& has, std::vector<TypeTerm>& terms, const std::vector<TypeTerm>& more) {
  // This test comes first so that a union with an unrestricted member changes nothing, and so that
  // the null marker from TermsOf never gets into `terms`, whose types are later used without a
  // null test.
  for (const TypeTerm& t : more)
    if (!t.type) return;  // all types
  // The first restriction is taken over as it is. From then on `has` stays true even if an
  // intersection leaves no term, which is what tells an empty type set from an unrestricted one.
  if (!has) {
    has = true;
    terms = more;
    return;
  }
  std::vector<TypeTerm> out;
  for (const TypeTerm& a : terms)
    for (const TypeTerm& b : more) {
      // The narrower of each pair is kept: {~int, string} met with {int} leaves {int}, and pairs
      // with nothing in common add nothing. Duplicates are not removed.
      if (TermSubset(a, b)) out.push_back(a);
      else if (TermSubset(b, a)) out.push_back(b);
    }
  terms = std::move(out);
}

// Resolves a constraint to an interface type, or to InvalidType once an error was reported. An
// interface is returned as it stands; a union, a ~ term or a single ordinary type becomes a new
// interface that holds nothing but terms.
const Type* Compiler::ConstraintOf(const ast::Expr* e) {
  NestGuard ctx(constraint_ctx);
  const ast::Expr* x = Unparen(e);
  // Only these forms can denote an interface. Others, such as []int or ~int | string, go straight
  // to TermsOf.
  bool plain = x->Is<ast::Ident>() || x->Is<ast::SelectorExpr>() || x->Is<ast::InterfaceType>() ||
               x->Is<ast::IndexExpr>() || x->Is<ast::IndexListExpr>();
  if (plain) {
    const Type* t = ResolveType(x);
    if (t == InvalidType()) return t;
    if (t->kind == Kind::Named && t->constraint) {
      Err(e->pos(), "cannot use a type parameter as constraint");
      return InvalidType();
    }
    // An ordinary type such as int falls through and is resolved again by TermsOf, as a union of
    // one term.
    if (IsInterface(t)) return t;
  }
  std::vector<TypeTerm> terms;
  bool bad = false;
  TermsOf(x, terms, bad);
  if (bad) return InvalidType();
  Type* c = in.types.New(Kind::Interface);
  // c starts unrestricted, so this copies the terms; if one of the union's members admits every
  // type, has_terms stays false and the constraint restricts nothing.
  IntersectTerms(c->has_terms, c->terms, terms);
  TypeArena::Complete(c);
  return c;
}

// Checks the methods, then the union, then comparable, and stops at the first failure with its
// message in *why, which is written without a null test and so must point to a string. cname is
// the constraint as the message should spell it and plays no part in the decision.
bool Compiler::Satisfies(const Type* t, const Type* c, const std::string& cname, std::string* why) {
  const Type* cu = Under(c);
  if (cu->kind != Kind::Interface) return true;
  std::string missing;
  bool wrong = false;
  if (!cu->imethods.empty() && !Implements(t, c, &missing, &wrong)) {
    *why = TypeString(t) + " does not implement " + cname +
           (wrong ? " (" + missing + " method has pointer receiver)" : " (missing " + missing + " method)");
    return false;
  }
  bool tparam = t->kind == Kind::Named && t->constraint;
  if (cu->has_terms) {
    // A type parameter meets a union only if it is restricted itself and each of its terms lies
    // within some term of the union. One constrained by int meets ~int | string; one constrained
    // by any, or by ~int against plain int, does not.
    if (tparam) {
      const Type* tc = Under(t->constraint);
      bool ok = tc->has_terms;
      if (ok)
        for (const TypeTerm& x : tc->terms) {
          bool in_some = false;
          for (const TypeTerm& y : cu->terms)
            if (TermSubset(x, y)) in_some = true;
          if (!in_some) ok = false;
        }
      if (!ok) {
        *why = TypeString(t) + " does not implement " + cname;
        return false;
      }
    } else {
      bool ok = false;
      for (const TypeTerm& y : cu->terms)
        if (TermIncludes(y, t)) ok = true;
      if (!ok) {
        if (IsInterface(t))
          *why = TypeString(t) + " does not implement " + cname;
        else if (cu->terms.empty())
          *why = "cannot satisfy " + cname + " (empty type set)";
        else {
          // A term without ~ whose ~ form would take t is the likely slip.
          const Type* alt = nullptr;
          // For a defined type over int and the constraint int | string, the term int is its own
          // underlying type and equals that of t, so alt becomes int and the message suggests
          // ~int. The first such term wins.
          for (const TypeTerm& y : cu->terms)
            if (!alt && !y.tilde && Identical(y.type, Under(y.type)) && Identical(Under(t), y.type)) alt = y.type;
          if (alt)
            *why = TypeString(t) + " does not implement " + cname + " (possibly missing ~ for " + TypeString(alt) +
                   " in constraint " + cname + ")";
          else
            *why = TypeString(t) + " does not implement " + cname + " (" + TypeString(t) + " missing in " +
                   TermsText(cu->terms) + ")";
        }
        return false;
      }
    }
  }
  // Comes on top of the union, so a type found among the terms can still fail here. A struct with
  // an interface field gets the go1.20 message, because == compiles for it but may panic; a slice
  // gets the plain one.
  if (cu->comparable && !StrictlyComparable(t)) {
    std::string name = t == AnyType() ? std::string("any") : TypeString(t);
    // A type that is comparable only through its interfaces (whose == may
    // panic) satisfies comparable from Go 1.20 on, past this language level.
    if (!MentionsTypeParam(t) && Comparable(t))
      *why = name + " to satisfy comparable requires go1.20 or later";
    else
      *why = name + " does not implement comparable";
    return false;
  }
  return true;
}

// --- Conversions with type parameters --------------------------------------------
//
// Where a type parameter takes part, a conversion must hold for every type
// of its set, and a type parameter's underlying type is its constraint (so
// the rules for basic types do not apply to it directly). The reasons a
// conversion fails are collected as Go's checker collects them, the last
// found first.

namespace {

// Gives a type parameter's constraint, where Under gives the term it is being checked as. A type
// parameter thus has kind Interface here and fails the tests for integers, strings and slices
// below until EachTerm has put a term in its place.
const Type* GoUnder(const Type* t) { return IsTypeParam(t) ? Under(t->constraint) : Under(t); }

// Relies on the order of Kind: the basic kinds must lie together between Bool and UntypedNil. A
// type parameter is of kind Named, so it has a name as well.
bool HasName(const Type* t) { return t->kind == Kind::Named || (t->kind >= Kind::Bool && t->kind <= Kind::UntypedNil); }

// Calls f with each term of the type set of type parameter p, or once with
// nullptr when the set has no specific types; whether f held for all.
template <class F>
bool EachTerm(const Type* p, F f) {
  // Stops at the first term for which f fails, so the reasons collected come from one failing
  // term. If the union has terms but none is in the set, f is not called and the result is true.
  const Type* c = Under(p->constraint);
  if (!c->has_terms || c->terms.empty()) return f(nullptr);
  for (size_t j = 0; j < c->terms.size(); ++j) {
    if (!TermInSet(c, j)) continue;  // an incomparable term of a comparable set
    if (!f(&c->terms[j])) return false;
  }
  return true;
}

// Puts msg in front and moves the earlier text to an indented line below it, so the outermost
// conversion is read first and the innermost reason last. A null `cause` means that the caller
// wants no reasons.
void AddCause(std::string* cause, std::string msg) {
  if (!cause) return;
  if (!cause->empty()) msg += "\n\t" + *cause;
  *cause = std::move(msg);
}

// The element goes through GoUnder too, so a slice of a defined type over byte counts. A type
// parameter does not, even if its terms are byte slices, because its GoUnder is an interface.
bool BytesOrRunes(const Type* t) {
  const Type* u = GoUnder(t);
  if (u->kind != Kind::Slice) return false;
  Kind k = GoUnder(u->elem)->kind;
  return k == Kind::Uint8 || k == Kind::Int32;
}

}  // namespace

// Whether x, taken to have type v, can be assigned to t. v is passed apart from x because the
// recursion below, and the one in GoConvertible, put a term's type in its place. `reason` may be
// null and is filled only for some of the failures.
bool Compiler::GoAssignable(const Operand& x, const Type* v, const Type* t, std::string* reason) {
  if (Identical(v, t)) return true;
  bool vp = IsTypeParam(v), tp = IsTypeParam(t);
  // Assignable reads the type from the operand, so it gets a copy that carries v while the
  // caller's operand stays as it is.
  Operand y = x;
  y.type = v;
  if (IsUntyped(v)) {
    // An untyped value must fit each term; a set without specific types fails, because the term
    // passed is null.
    if (tp) return EachTerm(t, [&](const TypeTerm* term) { return term && Assignable(y, term->type); });
    return Assignable(y, t);
  }
  const Type* vu = GoUnder(v);
  const Type* tu = GoUnder(t);
  if (!vp && !tp && Assignable(y, t)) return true;
  // A pointer to a type parameter counts as a pointer to an interface
  // here (its underlying type is its constraint), as in Go's checker.
  bool iface_ptr = tu->kind == Kind::Pointer && GoUnder(tu->elem)->kind == Kind::Interface;
  if (iface_ptr) {
    if (reason)
      *reason = TypeString(v) + " does not implement " + TypeString(t) + " (type " + TypeString(t) +
                " is pointer to interface, not interface)";
    return false;
  }
  if (tu->kind == Kind::Interface && !tp) {
    std::string missing;
    bool wrong = false;
    if (Implements(v, t, &missing, &wrong)) return true;
    if (reason)
      *reason = TypeString(v) + " does not implement " + TypeString(t) +
                (wrong ? " (" + missing + " method has pointer receiver)" : " (missing " + missing + " method)");
    return false;
  }
  // Between two ordinary types Assignable has already said no above, so all that is left is to
  // find a reason.
  if (!vp && !tp) {
    if (vu->kind == Kind::Interface && Implements(t, v) && reason) *reason = "need type assertion";
    return false;
  }
  if (vu->kind == Kind::Interface && !vp) {
    if (Implements(t, v) && reason) *reason = "need type assertion";
    return false;
  }
  // This flag is returned instead of EachTerm's result, so that a set in which no term is tried
  // gives false and not true.
  bool ok = false;
  // Only a type without a name can be assigned through a type parameter's terms. []int goes to a
  // parameter constrained by []int | Ints, where Ints is defined as []int, but with []int |
  // []string it fails at the second term.
  if (!HasName(v) && tp) {
    EachTerm(t, [&](const TypeTerm* term) {
      if (!term) return false;
      ok = GoAssignable(x, v, term->type, reason);
      if (!ok) AddCause(reason, "cannot assign " + TypeString(v) + " to " + TypeString(term->type) + " (in " +
                                    TypeString(t) + ")");
      return ok;
    });
    return ok;
  }
  // The mirror case, from a type parameter to a type without a name. Two different type parameters
  // both have names and enter neither branch, so they are not assignable.
  if (vp && !HasName(t)) {
    EachTerm(v, [&](const TypeTerm* term) {
      if (!term) return false;
      ok = GoAssignable(x, term->type, t, reason);
      if (!ok) AddCause(reason, "cannot assign " + TypeString(term->type) + " (in " + TypeString(v) + ") to " +
                                    TypeString(t));
      return ok;
    });
  }
  return ok;
}

// Tries assignment first, then the conversion rules on underlying types, and last the terms of the
// type parameters, where each step calls this function again with a term in the parameter's place.
// A failed assignment may leave text in `cause` even though a later rule succeeds, so `cause`
// means something only when the result is false.
bool Compiler::GoConvertible(const Operand& x, const Type* v, const Type* t, std::string* cause) {
  if (GoAssignable(x, v, t, cause)) return true;
  bool vp = IsTypeParam(v), tp = IsTypeParam(t);
  const Type* vu = GoUnder(v);
  const Type* tu = GoUnder(t);
  if (!vp && !tp && IdenticalIgnoreTags(vu, tu)) return true;
  // Elements that are type parameters are kept out, because GoUnder would compare their
  // constraints and so take pointers to two different parameters with like constraints for
  // convertible.
  if (v->kind == Kind::Pointer && t->kind == Kind::Pointer && !IsTypeParam(v->elem) && !IsTypeParam(t->elem) &&
      IdenticalIgnoreTags(GoUnder(v->elem), GoUnder(t->elem)))
    return true;
  auto int_or_float = [](const Type* u) { return IsInteger(u) || IsFloat(u); };
  if (int_or_float(vu) && int_or_float(tu)) return true;
  if (IsComplex(vu) && IsComplex(tu)) return true;
  if ((IsInteger(vu) || BytesOrRunes(v)) && IsString(tu)) return true;
  if (IsString(vu) && BytesOrRunes(t)) return true;
  if (vu->kind == Kind::Slice && tu->kind == Kind::Pointer && GoUnder(tu->elem)->kind == Kind::Array &&
      Identical(vu->elem, GoUnder(tu->elem)->elem))
    return true;
  // A slice converts to an array from Go 1.20 on, past this language level.
  if (vu->kind == Kind::Slice && tu->kind == Kind::Array && Identical(vu->elem, tu->elem)) {
    AddCause(cause, "conversion of slices to arrays requires go1.20 or later");
    return false;
  }
  // Each term of v must convert to each term of t. From uint8 | int to float32 | string that makes
  // four pairs, and all hold, as an integer converts to both. A set without specific types on
  // either side fails.
  if (vp && tp) {
    return EachTerm(v, [&](const TypeTerm* vt) {
      return vt && EachTerm(t, [&](const TypeTerm* tt) {
               if (!tt) return false;
               if (GoConvertible(x, vt->type, tt->type, cause)) return true;
               AddCause(cause, "cannot convert " + TypeString(vt->type) + " (in " + TypeString(v) + ") to " +
                                   TypeString(tt->type) + " (in " + TypeString(t) + ")");
               return false;
             });
    });
  }
  if (vp) {
    return EachTerm(v, [&](const TypeTerm* vt) {
      if (!vt) return false;
      if (GoConvertible(x, vt->type, t, cause)) return true;
      AddCause(cause, "cannot convert " + TypeString(vt->type) + " (in " + TypeString(v) + ") to " + TypeString(t));
      return false;
    });
  }
  if (tp) {
    return EachTerm(t, [&](const TypeTerm* tt) {
      if (!tt) return false;
      if (GoConvertible(x, v, tt->type, cause)) return true;
      AddCause(cause, "cannot convert " + TypeString(v) + " to " + TypeString(tt->type) + " (in " + TypeString(t) + ")");
      return false;
    });
  }
  return false;
}

// Gives true for whatever it does not judge: only an untyped constant other than nil that meets a
// type parameter is tested, and a failure is reported here. The constant must suit each term, so
// 300 passes for int | int64 but not for int | uint8.
bool Compiler::UntypedFitsTypeParam(const Operand& x, const Type* t) {
  if (!IsTypeParam(t) || x.mode != Operand::Constant || !IsUntyped(x.type) || x.IsNil()) return true;
  bool ok = EachTerm(t, [&](const TypeTerm* term) {
    if (!term) return false;
    const Type* u = Under(term->type);
    if (x.cval.k == Const::Bool) return IsBoolean(u);
    if (x.cval.k == Const::String) return IsString(u);
    return x.cval.IsNumber() && IsNumeric(u) && Representable(x.cval, u);
  });
  if (!ok) Err(x.pos, "cannot convert " + Describe(x) + " to " + TypeString(t));
  return ok;
}

bool Compiler::CheckTypeParamConversion(Operand& x, const Type* t) {
  // With no type parameter on either side there is nothing to check here, and true then says only
  // that this check has no objection.
  if (!MentionsTypeParam(x.type) && !MentionsTypeParam(t)) return true;
  std::string cause;
  bool ok;
  std::string shown;
  if (x.mode == Operand::Constant && IsTypeParam(t)) {
    // A constant converts to each type of the set; the result is no
    // constant.
    ok = EachTerm(t, [&](const TypeTerm* term) {
      if (!term) {
        cause = TypeString(t) + " does not contain specific types";
        return false;
      }
      const Type* u = Under(term->type);
      if (IsString(x.type) && BytesOrRunes(u)) return true;
      // The last alternative lets an integer constant become a string. 65 converts to int | string
      // because it is representable as an int and is an integer for the string term; 300 fails for
      // uint8 | string at the first term.
      bool fits = IsConstType(u) && ((x.cval.k == Const::String && IsString(u)) ||
                                     (x.cval.k == Const::Bool && IsBoolean(u)) ||
                                     (x.cval.IsNumber() && IsNumeric(u) && Representable(x.cval, u)) ||
                                     (IsInteger(x.type) && IsString(u)));
      if (!fits)
        cause = "cannot convert " + Describe(x) + " to " + TypeString(u) + " (in " + TypeString(t) + ")";
      return fits;
    });
    std::string text = x.expr ? Source(x.expr) : "";
    std::string what = IsUntyped(x.type) ? TypeString(x.type) + " value" : "value of type " + TypeString(x.type);
    shown = text.empty() ? what : text + " (" + what + ")";
    // An integer converted to a string type gives the rune's text: the
    // conversion happens on the value, so the constant stays an integer.
    if (ok && IsConstType(Under(t)))
      Materialize(x, IsString(Under(t)) && x.cval.k != Const::String ? nullptr : Under(t));
  } else {
    ok = GoConvertible(x, x.type, t, &cause);
    shown = Describe(x);
  }
  if (ok) return true;
  Err(x.pos, "cannot convert " + shown + " to type " + TypeString(t) + (cause.empty() ? "" : ":\n\t" + cause));
  return false;
}

// --- Declarations -----------------------------------------------------------------

GenericDecl* Compiler::GenericOf(const ast::Expr* e) {
  // A quick way out for programs without generics. Further down the lookup goes by the entity
  // found in the current scope and not by name, so a local variable that shadows a generic
  // function is not taken for it.
  if (generic_of.empty()) return nullptr;
  e = Unparen(e);
  auto* id = e->As<ast::Ident>();
  if (!id) return nullptr;
  Entity* en = scope->Find(id->name);
  if (!en) return nullptr;
  auto it = generic_of.find(en);
  return it == generic_of.end() ? nullptr : it->second;
}

void Compiler::DeclareGeneric(Entity* e, const ast::FieldList* tparams, const ast::FuncDecl* fd,
                              const ast::TypeSpec* ts) {
  // Only records the declaration; PrepareGeneric resolves it on first use. Each GenericDecl has
  // its own allocation, so the pointers held in generic_of stay valid while this vector grows.
  // Later code tells functions from types by which of fd and ts is set.
  generic_decls.push_back(std::make_unique<GenericDecl>());
  GenericDecl* g = generic_decls.back().get();
  g->ent = e;
  g->fd = fd;
  g->ts = ts;
  g->tparams = tparams;
  // One constraint may serve several names. For [K, V any] names becomes {K, V} and cexprs holds
  // the same expression twice, so that one index fits names, cexprs, params and constraints alike.
  for (const ast::Field* f : tparams->list)
    for (const ast::Ident* id : f->names) {
      g->names.push_back(id);
      g->cexprs.push_back(f->type);
    }
  generic_of[e] = g;
}

Scope* Compiler::BindTypeParams(const std::vector<const ast::Ident*>& names, const std::vector<const Type*>& args) {
  scopes.push_back(std::make_unique<Scope>());
  Scope* s = scopes.back().get();
  // The parent is the file scope and not the scope of the use, so the locals of a function that
  // instantiates a generic are not visible inside its declaration.
  s->parent = file_scope;
  for (size_t i = 0; i < names.size() && i < args.size(); ++i) {
    // A blank name cannot be referred to and gets no entry, yet it still takes up its position in
    // `args`.
    if (names[i]->name == "_") continue;
    Entity* e = in.NewEntity(Entity::TypeName, names[i]->name);
    e->type = args[i];
    e->type_arg = true;
    e->pos = names[i]->pos();
    e->owner = &pkg;
    e->state = 2;
    if (s->names.count(names[i]->name)) Err(names[i]->pos(), std::string(names[i]->name) + " redeclared in this block");
    s->names[e->name] = e;
  }
  return s;
}

// Gives each of the fresh type parameters `params` of g its constraint
// (resolved with the names bound to `params`, so that a constraint that
// mentions a type parameter mentions these) and the type it is checked as:
// the underlying type of term pick[i] of its type set, with the
// constraint's methods. False when a constraint does not check.
bool Compiler::SetUpTypeParams(GenericDecl& g, const std::vector<Type*>& params, const std::vector<size_t>& pick,
                               std::vector<const Type*>& constraints) {
  std::vector<const Type*> args(params.begin(), params.end());
  Scope* s = BindTypeParams(g.names, args);
  // Only the declaration's own parameters set g.scope. The fresh ones that CheckGenerics makes for
  // its variants use `s` during this call and leave the generic as it was.
  if (params == g.params) g.scope = s;
  Scope* saved = scope;
  scope = s;
  bool ok = true;
  constraints.clear();
  // Marks the end of the queue, so that the checks added during this setup can be told from those
  // that waited before it.
  const size_t verify_from = pending_verify.size();
  {
    // While this guard is up, Instantiate queues its constraint checks, because some parameters
    // still carry the placeholder constraint from NewTypeParams and would be judged wrongly.
    NestGuard setup(tparams_setup);
    for (size_t i = 0; i < params.size(); ++i) {
      const Type* c = ConstraintOf(g.cexprs[i]);
      if (c == InvalidType()) {
        ok = false;
        // Keeps one entry for each parameter, since the loop below indexes `constraints` by
        // parameter; `ok` already records the failure.
        c = AnyType();
      }
      constraints.push_back(c);
    }
  }
  for (size_t i = 0; i < params.size(); ++i) {
    Type* p = params[i];
    const Type* c = constraints[i];
    const Type* cu = Under(c);
    p->constraint = c;
    p->methods.clear();
    if (cu->has_terms && !cu->terms.empty()) {
      // A missing or out-of-range pick means the first term, and a term outside the type set gives
      // way to the first one inside it. With ~int | ~string and pick 1 the parameter is checked as
      // a string.
      size_t j = i < pick.size() && pick[i] < cu->terms.size() ? pick[i] : 0;
      if (!TermInSet(cu, j)) j = FirstTermInSet(cu);
      p->under = Under(cu->terms[j].type);
      // The constraint's methods, never called: the check's code does not run.
      for (const InterfaceMethod& m : cu->imethods) {
        Method pm;
        pm.name = m.name;
        pm.sig = m.sig;
        p->methods.push_back(pm);
      }
    } else {
      p->under = cu;
    }
    TypeArena::Complete(p);
  }
  RunLater();
  // The instances the constraints made, now that every parameter has its
  // constraint (before the methods are attached, CheckGenerics does it).
  if (methods_attached && !tparams_setup && pending_verify.size() > verify_from) {
    // The new entries are taken off the queue before they are checked, so CheckGenerics does not
    // report them again and older entries stay. A setup that runs inside another one leaves its
    // entries queued; they lie behind the outer setup's mark and are checked there.
    std::vector<PendingVerify> now(pending_verify.begin() + static_cast<std::ptrdiff_t>(verify_from), pending_verify.end());
    pending_verify.resize(verify_from);
    for (const PendingVerify& v : now) {
      std::string why;
      if (!Satisfies(v.arg, v.constraint, v.cname, &why)) {
        Err(v.pos, why);
        ok = false;
      }
    }
  }
  scope = saved;
  return ok;
}

// The constraint must be non-null from the start, since that is what marks a Named type as a type
// parameter. any is a placeholder that SetUpTypeParams replaces. Each call makes new types, so the
// parameters of a variant are distinct from g.params.
std::vector<Type*> Compiler::NewTypeParams(GenericDecl& g) {
  std::vector<Type*> params;
  for (const ast::Ident* id : g.names) {
    Type* p = in.types.Named("", std::string(id->name));
    p->constraint = AnyType();
    p->under = AnyType();
    params.push_back(p);
  }
  return params;
}

void Compiler::PrepareGeneric(GenericDecl& g) {
  if (g.prepared) return;
  // Set before the work begins, so that a constraint or signature that leads back to this generic
  // returns at once instead of recursing without end.
  g.prepared = true;
  g.params = NewTypeParams(g);
  if (!SetUpTypeParams(g, g.params, {}, g.constraints)) g.bad = true;
  Scope* saved = scope;
  scope = g.scope;
  if (g.fd) {
    bool saved_ok = tparams_ok;
    tparams_ok = true;
    // The signature is written in terms of g.params, which is what lets GenericCallee unify its
    // parameter types with the types of the arguments.
    g.sig = FuncTypeOf(g.fd->type);
    tparams_ok = saved_ok;
    if (g.sig == InvalidType()) g.bad = true;
  }
  scope = saved;
}

// Returns the instance of g for these arguments, making it on first use. Function and method
// bodies are only queued, for CompileInstanceBodies. The result is null only for an instantiation
// cycle; an instance that fails its constraints is returned too, without its bodies. This can run
// in the middle of checking another function, so scope, fs, deps and the receiver type are saved
// and put back at the end.
GenericInst* Compiler::Instantiate(GenericDecl& g, const std::vector<const Type*>& args, int32_t pos,
                                   const std::vector<int32_t>& arg_pos) {
  PrepareGeneric(g);
  for (auto& inst : g.insts) {
    bool same = inst->args.size() == args.size();
    for (size_t i = 0; same && i < args.size(); ++i) same = Identical(inst->args[i], args[i]);
    if (!same) continue;
    // Each use of an instance that does not satisfy its constraints is
    // reported.
    for (auto& [k, why] : inst->unsatisfied) Err(k < arg_pos.size() ? arg_pos[k] : pos, why);
    return inst.get();
  }
  // A generic whose instances make new ones from their own type arguments
  // (g[P] calling g[*P] and g[[]P]) never ends; the level limit alone would
  // let the count double at every level, so the instances that bodies make
  // of one generic are bounded too.
  constexpr size_t kMaxInstancesPerGeneric = 256;
  // So are the instances that one instance's declarations make, which
  // could branch at every level (R[P] with methods taking R[R[P]] and
  // R[*P]).
  constexpr size_t kMaxNestedInstances = 1024;
  // The nested count belongs to one outermost call. inst_depth bounds declarations that
  // instantiate one another, inst_level bounds bodies that make instances whose bodies make more,
  // and the two counts bound the branching that either limit alone would let through.
  if (inst_depth == 0) nested_instances = 0;
  if (inst_depth > 32 || inst_level > 48 || (inst_level > 0 && g.insts.size() >= kMaxInstancesPerGeneric) ||
      nested_instances >= kMaxNestedInstances) {
    Err(pos, "instantiation cycle");
    return nullptr;
  }
  NestGuard guard(inst_depth);
  // Compared by address: g instantiated with its own parameters is the check of the declaration
  // itself and must not raise instance_args, or TermsOf would not look for overlapping terms.
  bool own_params = args.size() == g.params.size();
  for (size_t i = 0; own_params && i < args.size(); ++i) own_params = args[i] == g.params[i];
  if (!own_params) ++instance_args;
  // Takes the raise of instance_args back when the function is left; `on` subtracts one or
  // nothing.
  struct Leave {
    int& n;
    bool on;
    ~Leave() { n -= on; }
  } leave{instance_args, !own_params};
  // The type arguments must satisfy their constraints, with the type
  // arguments in them.
  Scope* s = BindTypeParams(g.names, args);
  Scope* saved_scope = scope;
  FuncState* saved_fs = fs;
  std::set<Entity*>* saved_deps = deps;
  const Type* saved_recv = recv_type_for_compile;
  scope = s;
  // Entities met while the declaration is resolved should not be recorded as uses by the function
  // that asked for the instance. InstanceValue adds the instance itself to the caller's deps
  // instead.
  deps = nullptr;
  bool ok = true;
  std::vector<std::pair<size_t, std::string>> unsatisfied;
  // An argument that mentions a type parameter makes this an instance for checking. Several faults
  // in method declarations are reported only for such instances, so that they are not repeated for
  // each concrete one.
  bool check_only = false;
  for (const Type* a : args)
    if (MentionsTypeParam(a)) check_only = true;
  for (size_t i = 0; i < args.size(); ++i) {
    // The constraint is resolved anew, because g.constraints mentions g's own parameters. For [S
    // ~[]E, E any] with E bound to int, S is tested against ~[]int.
    const Type* c = ConstraintOf(g.cexprs[i]);
    if (c == InvalidType()) {
      ok = false;
      continue;
    }
    std::string why;
    // Before CheckGenerics runs, the methods that a constraint may ask for are not attached, and
    // during a setup some constraints are not in place. The test is queued and `ok` stays true, so
    // the instance is built meanwhile.
    if (!methods_attached || tparams_setup) {
      pending_verify.push_back({args[i], c, Source(g.cexprs[i]), i < arg_pos.size() ? arg_pos[i] : pos});
    } else if (!Satisfies(args[i], c, Source(g.cexprs[i]), &why)) {
      Err(i < arg_pos.size() ? arg_pos[i] : pos, why);
      // Kept with the instance because a later use finds it in g.insts and skips this loop, but
      // still has to report the failure at its own position.
      unsatisfied.push_back({i, why});
      ok = false;
    }
  }
  // Entered before its signature or underlying type is resolved, so that a declaration which
  // mentions the same instance again, as a Node[T] with a field of type *Node[T] does, finds this
  // one and does not start another.
  g.insts.push_back(std::make_unique<GenericInst>());
  if (inst_depth > 1) ++nested_instances;
  GenericInst* inst = g.insts.back().get();
  inst->args = args;
  inst->scope = s;
  inst->unsatisfied = std::move(unsatisfied);
  if (g.fd) {
    bool saved_ok = tparams_ok;
    tparams_ok = true;
    const Type* sig = FuncTypeOf(g.fd->type);
    tparams_ok = saved_ok;
    Entity* e = in.NewEntity(Entity::FuncE, g.ent->name);
    e->pos = g.ent->pos;
    e->owner = &pkg;
    e->decl = g.fd;
    e->state = 2;
    e->type = sig;
    // The code object exists before its body does. The function value can be used at once, and
    // CompileInstanceBodies later compiles into the same object.
    in.codes.push_back(std::make_unique<FuncCode>());
    e->code = in.codes.back().get();
    auto* fo = new FuncObj;
    fo->code = e->code;
    e->fvalue = Value::Obj(Ref<Object>(fo));
    inst->fn = e;
    if (sig != InvalidType() && g.fd->body && ok && !g.bad) {
      std::string name = g.ent->name + "[";
      for (size_t i = 0; i < args.size(); ++i) name += (i ? "," : "") + TypeString(args[i]);
      // Queued one level above the body that asked for the instance. inst_level is 0 outside
      // instance bodies, so instances asked for there get level 1.
      inst_bodies.push_back({g.fd, s, e->code, sig, nullptr, name + "]", e, !check_only, inst_level + 1});
    }
  } else {
    Type* n = in.types.Named(pkg.name, g.ent->name);
    n->origin = &g;
    n->targs = args;
    // Must be set before the declared type is resolved, since a reference to the same instance
    // inside it is answered with inst->named.
    inst->named = n;
    // An instance whose type arguments do not satisfy the constraints is
    // reported there and left without a type.
    const Type* u = ok ? ResolveDeclaredType(g.ts->type) : InvalidType();
    if (u->kind == Kind::Named && u->constraint) {
      Err(g.ts->type->pos(), "cannot use a type parameter as RHS in type declaration");
      u = InvalidType();
    }
    n->under = Under(u);
    TypeArena::Complete(n);
    auto mit = generic_methods.find(g.ent->name);
    if (ok && mit != generic_methods.end()) {
      for (const ast::FuncDecl* md : mit->second) {
        const ast::Expr* te = Unparen(md->recv->list[0]->type);
        bool ptr = false;
        if (auto* st = te->As<ast::StarExpr>()) {
          ptr = true;
          te = Unparen(st->x);
        }
        std::vector<const ast::Expr*> rnames;
        if (auto* ix = te->As<ast::IndexExpr>()) rnames.push_back(ix->index);
        else if (auto* il = te->As<ast::IndexListExpr>()) rnames.assign(il->indices.begin(), il->indices.end());
        // A method names the type parameters anew in its receiver: for a type declared List[T] a
        // method may say *List[E]. The names found here are bound to the same arguments, in order,
        // in a scope of the method's own.
        std::vector<const ast::Ident*> ids;
        bool bad = false;
        for (const ast::Expr* r : rnames) {
          auto* id = Unparen(r)->As<ast::Ident>();
          if (!id) {
            if (check_only) Err(r->pos(), "receiver type parameter " + Source(r) + " must be an identifier");
            bad = true;
            break;
          }
          ids.push_back(id);
        }
        if (bad) continue;
        if (ids.size() != args.size()) {
          if (check_only)
            Err(te->pos(),
                "got " + std::to_string(ids.size()) + " arguments but " + std::to_string(args.size()) +
                    " type parameters");
          continue;
        }
        Scope* ms = BindTypeParams(ids, args);
        scope = ms;
        const Type* sig = FuncTypeOf(md->type);
        scope = s;
        if (sig == InvalidType()) continue;
        const std::string mname(md->name->name);
        if (!MethodNameFree(n, g.ent->name, mname, md->name->pos(), check_only)) continue;
        if (!md->body) {
          if (check_only) Err(md->name->pos(), "missing function body");
          continue;
        }
        Method m = NewMethod(mname, sig, ptr, true);
        FuncCode* code = m.code;
        Entity* me = AddMethod(n, std::move(m), md->name->pos());
        inst_bodies.push_back({md, ms, code, sig, ptr ? in.types.Pointer(n) : n,
                               TypeString(n) + "." + mname, me, !check_only, inst_level + 1});
      }
    }
    TypeArena::Complete(n);
  }
  scope = saved_scope;
  fs = saved_fs;
  deps = saved_deps;
  recv_type_for_compile = saved_recv;
  return inst;
}

namespace {

// The generic types that a generic type's declaration holds by value, with
// the name that refers to each: through struct fields and array elements,
// not behind a pointer, slice, map, channel, function or interface.
void GenericValueRefs(const ast::Expr* e, const Scope& names, const std::map<const Entity*, GenericDecl*>& generic_of,
                      std::vector<std::pair<const ast::Ident*, GenericDecl*>>& out) {
  e = Unparen(e);
  if (auto* st = e->As<ast::StructType>()) {
    if (st->fields)
      for (const ast::Field* f : st->fields->list) GenericValueRefs(f->type, names, generic_of, out);
    return;
  }
  if (auto* at = e->As<ast::ArrayType>()) {
    // Without a length this is a slice, whose elements are not part of the value.
    if (at->len) GenericValueRefs(at->elt, names, generic_of, out);
    return;
  }
  const ast::Expr* base = e;
  // List[T] leads to the name List. The type arguments are not looked at, as naming a type there
  // does not by itself store a value of it.
  if (auto* ix = e->As<ast::IndexExpr>()) base = ix->x;
  else if (auto* il = e->As<ast::IndexListExpr>()) base = il->x;
  auto* id = Unparen(base)->As<ast::Ident>();
  if (!id) return;
  auto it = names.names.find(id->name);
  if (it == names.names.end()) return;
  if (auto g = generic_of.find(it->second); g != generic_of.end() && g->second->ts) out.push_back({id, g->second});
}

}  // namespace

// A generic type that holds an instance of itself by value, directly or
// through other generic types, has no size whatever its type arguments.
void Compiler::CheckGenericTypeCycles() {
  // From each generic type a depth-first walk looks for a way back to that same type. `done` holds
  // the types already used as a start or found on a cycle, which need no second look.
  std::set<const GenericDecl*> done;
  for (auto& gp : generic_decls) {
    GenericDecl* start = gp.get();
    if (!start->ts || done.count(start)) continue;
    std::vector<std::pair<const ast::Ident*, GenericDecl*>> path;
    std::set<const GenericDecl*> on_path{start};
    // On success `path` is left holding the references from start back to start, for the message;
    // otherwise each reference is popped again. A cycle that does not pass through start is not
    // followed round, because on_path stops it, and is found when one of its members is the start.
    std::function<bool(const GenericDecl*)> walk = [&](const GenericDecl* g) {
      std::vector<std::pair<const ast::Ident*, GenericDecl*>> refs;
      GenericValueRefs(g->ts->type, pkg.scope, generic_of, refs);
      for (const auto& r : refs) {
        path.push_back(r);
        if (r.second == start) return true;
        if (!on_path.count(r.second) && !done.count(r.second)) {
          on_path.insert(r.second);
          if (walk(r.second)) return true;
          on_path.erase(r.second);
        }
        path.pop_back();
      }
      return false;
    };
    // Marking start before the walk does not hide a type that holds itself, because the walk
    // compares with start before it asks `done`.
    done.insert(start);
    if (!walk(start)) continue;
    const std::string first(path[0].first->name);
    std::string msg = "invalid recursive type " + first;
    // For A holding B and B holding A, the walk from A records the references B and A. The message
    // then names B as the recursive type and lists B refers to, A refers to, B.
    for (const auto& [id, g] : path) msg += "\n\t" + in.PosString(id->pos()) + ": " + std::string(id->name) + " refers to";
    msg += "\n\t" + in.PosString(path[0].first->pos()) + ": " + first;
    Err(path[0].first->pos(), msg);
    for (const auto& [id, g] : path) {
      // Each type on the cycle is marked, so the cycle is reported once and InstantiateTypeExpr
      // makes no instance of any of them.
      done.insert(g);
      g->bad = true;
    }
  }
}

void Compiler::CheckGenerics() {
  // Raised first, so that instances made from here on are tested against their constraints at
  // once. The cycles come next, because the loop below skips a type marked bad there and so does
  // not instantiate one that holds itself.
  methods_attached = true;
  CheckGenericTypeCycles();
  for (const PendingVerify& v : pending_verify) {
    std::string why;
    if (!Satisfies(v.arg, v.constraint, v.cname, &why)) Err(v.pos, why);
  }
  pending_verify.clear();
  for (auto& [fd, id] : generic_method_decls) {
    auto it = pkg.scope.names.find(id->name);
    if (it == pkg.scope.names.end()) {
      Err(id->pos(), "undefined: " + std::string(id->name));
      continue;
    }
    auto g = generic_of.find(it->second);
    if (g == generic_of.end() || !g->second->ts) Err(id->pos(), std::string(id->name) + " is not a generic type");
  }
  for (size_t i = 0; i < generic_decls.size(); ++i) {
    GenericDecl& g = *generic_decls[i];
    PrepareGeneric(g);
    if (g.bad) continue;
    // Instantiated with its own parameters, the declaration is checked as written, each parameter
    // standing for the first term in its type set.
    std::vector<const Type*> args(g.params.begin(), g.params.end());
    Instantiate(g, args, g.ent->pos, {});
    // Checked again with each other type of a type parameter's set in its
    // place (one parameter at a time), so that what the code does with a
    // type parameter holds for every type it may stand for.
    size_t variants = 0;
    for (size_t k = 0; k < g.params.size(); ++k) {
      const Type* cu = Under(g.constraints[k]);
      if (!cu->has_terms) continue;
      // Starts with the type that the first check used, so that terms with an equal underlying
      // type, such as int and ~int, are not checked twice.
      std::vector<const Type*> done{g.params[k]->under};
      // The limit of 16 is shared by all parameters of the generic. As one parameter varies at a
      // time, two parameters with three distinct types each need 1 + 2 + 2 = 5 checks and not 9.
      for (size_t j = 1; j < cu->terms.size() && variants < 16; ++j) {
        if (!TermInSet(cu, j)) continue;
        const Type* u = Under(cu->terms[j].type);
        bool seen = false;
        for (const Type* d : done)
          if (Identical(d, u)) seen = true;
        if (seen) continue;
        done.push_back(u);
        ++variants;
        // Fresh type parameters throughout: the constraints that mention
        // parameter k (its own included) then mention the variant.
        std::vector<Type*> params = NewTypeParams(g);
        std::vector<size_t> pick(params.size(), 0);
        pick[k] = j;
        std::vector<const Type*> constraints;
        if (!SetUpTypeParams(g, params, pick, constraints)) continue;
        Instantiate(g, std::vector<const Type*>(params.begin(), params.end()), g.ent->pos, {});
      }
    }
  }
}

// Compiles the queued bodies, each in the scope that binds its type parameters. generic_body stays
// raised meanwhile, which also turns CheckFrameSize off for these bodies.
void Compiler::CompileInstanceBodies() {
  // Compiling a body can instantiate more generics and append to this queue. The index and the
  // fresh size test pick those up, and the limits in Instantiate keep the queue finite.
  for (size_t i = 0; i < inst_bodies.size(); ++i) {
    // Copied, because an append may reallocate the vector and leave a reference dangling during
    // CompileFunc.
    InstBody b = inst_bodies[i];
    scope = b.scope;
    fs = nullptr;
    // What the body uses is recorded under the instance's own entity, matching the entry that
    // InstanceValue makes for the instance in its user's deps.
    deps = &func_deps[b.dep];
    recv_type_for_compile = b.recv;
    int saved = in_instance;
    in_instance = b.instance ? 1 : 0;
    generic_body = true;
    inst_level = b.level;
    CompileFunc(b.name, b.fd->type, b.fd->recv, b.fd->body, b.sig, b.fd->pos(), b.code);
    inst_level = 0;
    generic_body = false;
    in_instance = saved;
    deps = nullptr;
  }
  inst_bodies.clear();
}

// --- Uses -----------------------------------------------------------------------

void Compiler::NoteGenericUse(const ast::Expr* e, const Type* target, GenericUse use) {
  // Remembers where a possibly generic function stands as a value, so that a report about missing
  // type arguments can name the place. Only the latest site is kept, and an assignment counts only
  // if its target is of function type.
  if (generic_of.empty() || !e) return;
  if (use == GenericUse::Assignment && (!target || UKind(target) != Kind::Func)) return;
  e = Unparen(e);
  if (e->Is<ast::Ident>() || e->Is<ast::IndexExpr>() || e->Is<ast::IndexListExpr>()) generic_site = {e, use};
}

std::string Compiler::GenericUseText(const ast::Expr* e, bool partial) const {
  // Sites are told apart by node address, with the parentheses stripped when the site was noted,
  // so the caller must strip them too. An empty text tells it to use its own message.
  if (generic_site.e != e) return "";
  // Go's own wording for the first three; Go 1.21 has none for a partial
  // instantiation as an argument, which it infers as well.
  std::string what = partial ? "partially instantiated function" : "implicitly instantiated function";
  what += generic_site.use == GenericUse::Assignment ? " in assignment" : " as argument";
  return what + " requires go1.21 or later";
}

// Splits F[A, B] into the base F and its type arguments, and returns whether there was an index at
// all. For a plain F the base is still set and `targs` is left untouched.
bool Compiler::TypeArgList(const ast::Expr* e, const ast::Expr** base, std::vector<const ast::Expr*>* targs) {
  e = Unparen(e);
  if (auto* ix = e->As<ast::IndexExpr>()) {
    *base = ix->x;
    targs->push_back(ix->index);
    return true;
  }
  if (auto* il = e->As<ast::IndexListExpr>()) {
    *base = il->x;
    targs->assign(il->indices.begin(), il->indices.end());
    return true;
  }
  *base = e;
  return false;
}

const Type* Compiler::InstantiateTypeExpr(const ast::Expr* e) {
  const ast::Expr* base;
  std::vector<const ast::Expr*> targs;
  TypeArgList(e, &base, &targs);
  GenericDecl* g = GenericOf(base);
  if (!g || !g->ts) {
    // If the base does not resolve at all, no second message about it is added here.
    const Type* t = ResolveType(base);
    if (t != InvalidType()) Err(base->pos(), Source(base) + " is not a generic type");
    return InvalidType();
  }
  PrepareGeneric(*g);
  std::vector<const Type*> args;
  std::vector<int32_t> poss;
  for (const ast::Expr* a : targs) {
    const Type* t = ResolveType(a);
    if (t == InvalidType()) return t;
    args.push_back(t);
    poss.push_back(a->pos());
  }
  if (args.size() != g->names.size()) {
    Err(base->pos(), "got " + std::to_string(args.size()) + " arguments but " + std::to_string(g->names.size()) +
                         " type parameters");
    return InvalidType();
  }
  if (g->bad) return InvalidType();
  GenericInst* inst = Instantiate(*g, args, base->pos(), poss);
  return inst ? inst->named : InvalidType();
}

// Without a usable instance the operand comes back without mode, type or node. Otherwise the
// instance is entered in the current function's deps, and the node fetches the function value when
// it runs, not now.
Operand Compiler::InstanceValue(GenericInst* inst, int32_t pos, const ast::Expr* e) {
  Operand x;
  x.pos = pos;
  x.expr = e;
  if (!inst || !inst->fn || inst->fn->type == InvalidType()) return x;
  Entity* fe = inst->fn;
  last_instance = fe;
  if (deps) deps->insert(fe);
  x.mode = Operand::Val;
  x.type = fe->type;
  x.node = Ex(pos, [fe](Frame&) { return fe->fvalue; });
  return x;
}

// Declared ahead for InfersFromMethods. The default for `depth` has to stand here alone, as C++
// does not let the definition repeat it.
static bool Bound(const Type* t, GenericDecl& g, const std::vector<const Type*>& args, int depth = 0);

// Tries whether matching the methods of a with those of the interface p would bind every parameter
// that p mentions. `args` is passed by value so that the trial leaves the caller's inference
// alone; the result only adds a hint to an error message.
bool Compiler::InfersFromMethods(const Type* p, const Type* a, GenericDecl& g, std::vector<const Type*> args) {
  const Type* pu = Under(p);
  if (pu->kind != Kind::Interface || pu->imethods.empty()) return false;
  for (const InterfaceMethod& m : pu->imethods) {
    Selection s = LookupFieldOrMethod(a, m.name);
    if (s.kind != Selection::MethodSel && s.kind != Selection::InterfaceMethodSel) return false;
    if (!Unify(m.sig, s.type, g, args, 0)) return false;
  }
  return Bound(p, g, args);
}

// Matches a parameter type p with an argument type a and enters what it finds for g's type
// parameters in `args`. On failure, bindings made before the mismatch stay in `args`, so callers
// must either stop there or work on a copy.
bool Compiler::Unify(const Type* p, const Type* a, GenericDecl& g, std::vector<const Type*>& args, int depth) {
  if (!p || !a || depth > 64) return false;
  if (p->kind == Kind::Named && p->constraint) {
    for (size_t i = 0; i < g.params.size(); ++i)
      if (g.params[i] == p) {
        if (!args[i]) {
          args[i] = a;
          return true;
        }
        if (Identical(args[i], a)) return true;
        // Inexact: a defined type and a type literal with its underlying
        // type; the defined type is the one inferred.
        if (args[i]->kind != Kind::Named && a->kind == Kind::Named && Identical(args[i], Under(a))) {
          args[i] = a;
          return true;
        }
        // The reverse order: a defined type was inferred first and now meets a literal of its
        // underlying type. Ints followed by []int matches and keeps Ints, while two different
        // defined types do not match.
        return a->kind != Kind::Named && args[i]->kind == Kind::Named && Identical(Under(args[i]), a);
      }
  }
  // There is nothing to infer in p, so a loose match will do. An interface is taken without a test
  // here.
  if (!MentionsTypeParam(p)) return Identical(p, a) || (p->kind != Kind::Named && Identical(p, Under(a))) ||
                                    (a->kind != Kind::Named && Identical(Under(p), a)) || IsInterface(p);
  // List[T] matches only another instance of the same generic, argument by argument. Against a
  // type without a name the underlying type of p is used, so with Vec[T] defined as []T, []int
  // gives int for T.
  if (p->kind == Kind::Named) {
    if (a->kind != Kind::Named) return Unify(Under(p), a, g, args, depth + 1);
    if (a->origin != p->origin || a->targs.size() != p->targs.size()) return false;
    for (size_t i = 0; i < p->targs.size(); ++i)
      if (!Unify(p->targs[i], a->targs[i], g, args, depth + 1)) return false;
    return true;
  }
  // A defined type can match a type literal: with Ints defined as []int, the parameter []T gives
  // int for T.
  const Type* au = a->kind == Kind::Named ? Under(a) : a;
  if (au->kind != p->kind) return false;
  switch (p->kind) {
    case Kind::Pointer:
    case Kind::Slice: return Unify(p->elem, au->elem, g, args, depth + 1);
    case Kind::Array: return p->len == au->len && Unify(p->elem, au->elem, g, args, depth + 1);
    case Kind::Map:
      return Unify(p->key, au->key, g, args, depth + 1) && Unify(p->elem, au->elem, g, args, depth + 1);
    case Kind::Func:
      if (p->params.size() != au->params.size() || p->results.size() != au->results.size() ||
          p->variadic != au->variadic)
        return false;
      for (size_t i = 0; i < p->params.size(); ++i)
        if (!Unify(p->params[i], au->params[i], g, args, depth + 1)) return false;
      for (size_t i = 0; i < p->results.size(); ++i)
        if (!Unify(p->results[i], au->results[i], g, args, depth + 1)) return false;
      return true;
    case Kind::Struct:
      if (p->fields.size() != au->fields.size()) return false;
      for (size_t i = 0; i < p->fields.size(); ++i)
        if (p->fields[i].name != au->fields[i].name || !Unify(p->fields[i].type, au->fields[i].type, g, args, depth + 1))
          return false;
      return true;
    default: return true;
  }
}

// Rebuilds t with g's type parameters replaced by `args`, and returns a type without any as it is.
// The result is null when a needed argument is still unknown or a part cannot be built, so callers
// must test it or ask Bound first.
const Type* Compiler::Subst(const Type* t, GenericDecl& g, const std::vector<const Type*>& args, int depth) {
  if (!t || depth > 64 || !MentionsTypeParam(t)) return t;
  switch (t->kind) {
    case Kind::Named: {
      for (size_t i = 0; i < g.params.size(); ++i)
        if (g.params[i] == t) return args[i];
      if (t->constraint || !t->origin) return t;
      std::vector<const Type*> targs;
      for (const Type* a : t->targs) {
        const Type* s = Subst(a, g, args, depth + 1);
        if (!s) return nullptr;
        targs.push_back(s);
      }
      // List[T] with T bound to int has to become the real instance List[int], so this goes
      // through Instantiate and may make it, queue its methods and report errors.
      auto* og = const_cast<GenericDecl*>(static_cast<const GenericDecl*>(t->origin));
      GenericInst* inst = Instantiate(*og, targs, og->ent->pos, {});
      return inst ? inst->named : nullptr;
    }
    case Kind::Pointer: {
      const Type* e = Subst(t->elem, g, args, depth + 1);
      return e ? in.types.Pointer(e) : nullptr;
    }
    case Kind::Slice: {
      const Type* e = Subst(t->elem, g, args, depth + 1);
      return e ? in.types.Slice(e) : nullptr;
    }
    case Kind::Array: {
      const Type* e = Subst(t->elem, g, args, depth + 1);
      return e ? in.types.Array(e, t->len) : nullptr;
    }
    case Kind::Map: {
      const Type* k = Subst(t->key, g, args, depth + 1);
      const Type* e = Subst(t->elem, g, args, depth + 1);
      return k && e ? in.types.Map(k, e) : nullptr;
    }
    case Kind::Func: {
      std::vector<const Type*> ps, rs;
      for (const Type* p : t->params) {
        ps.push_back(Subst(p, g, args, depth + 1));
        if (!ps.back()) return nullptr;
      }
      for (const Type* r : t->results) {
        rs.push_back(Subst(r, g, args, depth + 1));
        if (!rs.back()) return nullptr;
      }
      return in.types.Func(std::move(ps), std::move(rs), t->variadic, t->param_names);
    }
    case Kind::Struct: {
      std::vector<Field> fs2 = t->fields;
      for (Field& f : fs2) {
        f.type = Subst(f.type, g, args, depth + 1);
        if (!f.type) return nullptr;
      }
      return in.types.Struct(std::move(fs2));
    }
    default: return nullptr;
  }
}

// Whether every type parameter of g that t mentions is bound.
static bool Bound(const Type* t, GenericDecl& g, const std::vector<const Type*>& args, int depth) {
  if (!t || depth > 64) return true;
  // Only g's own parameters can be unbound. A type parameter of the calling function, which can
  // turn up inside an argument's type, counts as bound.
  if (t->kind == Kind::Named) {
    for (size_t i = 0; i < g.params.size(); ++i)
      if (g.params[i] == t) return args[i] != nullptr;
    for (const Type* a : t->targs)
      if (!Bound(a, g, args, depth + 1)) return false;
    return true;
  }
  switch (t->kind) {
    case Kind::Pointer:
    case Kind::Slice:
    case Kind::Array: return Bound(t->elem, g, args, depth + 1);
    case Kind::Map: return Bound(t->key, g, args, depth + 1) && Bound(t->elem, g, args, depth + 1);
    case Kind::Func:
      for (const Type* p : t->params)
        if (!Bound(p, g, args, depth + 1)) return false;
      for (const Type* p : t->results)
        if (!Bound(p, g, args, depth + 1)) return false;
      return true;
    case Kind::Struct:
      for (const Field& f : t->fields)
        if (!Bound(f.type, g, args, depth + 1)) return false;
      return true;
    default: return true;
  }
}

// Uses constraints with a single term to find more type arguments, in passes, since one result may
// open the way to the next. For [S ~[]E, E any] with S known to be []int, matching []E gives int
// for E. True means only that nothing contradicted; callers still have to look for unknown
// arguments.
bool Compiler::InferFromConstraints(GenericDecl& g, std::vector<const Type*>& args, int32_t pos) {
  for (size_t round = 0; round <= g.params.size(); ++round) {
    bool progress = false;
    for (size_t i = 0; i < g.params.size(); ++i) {
      const Type* cu = Under(g.constraints[i]);
      if (!cu->has_terms || cu->terms.size() != 1) continue;
      const TypeTerm& core = cu->terms[0];
      if (args[i]) {
        std::vector<const Type*> before = args;
        // A type parameter of the caller stands for its core type here.
        const Type* a = args[i];
        if (IsTypeParam(a)) a = CoreType(a);
        else if (core.tilde) a = Under(a);
        if (a && !Unify(core.type, a, g, args, 0)) {
          Err(pos, TypeString(g.params[i]) + " does not match " + (core.tilde ? "~" : "") + TypeString(core.type));
          return false;
        }
        for (size_t k = 0; k < args.size(); ++k)
          if (args[k] != before[k]) progress = true;
      } else if (!core.tilde && Bound(core.type, g, args)) {
        // Only a single exact type fixes an unknown argument (a ~ term
        // stands for many types).
        const Type* t = Subst(core.type, g, args, 0);
        // With PT constrained by *T and T known to be int, this gives *int for PT. A null result
        // leaves the argument unknown.
        if (t) {
          args[i] = t;
          progress = true;
        }
      }
    }
    if (!progress) break;
  }
  return true;
}

// False means only that the callee is no generic function, so the call can be handled the ordinary
// way. True means that it was dealt with here, and fn gets a mode only if an instance was made.
// Explicit type arguments come first, then typed arguments, constraints, untyped constants, and
// the constraints once more.
bool Compiler::GenericCallee(const ast::CallExpr* call, Operand& fn) {
  const ast::Expr* base;
  std::vector<const ast::Expr*> targs;
  TypeArgList(call->fun, &base, &targs);
  GenericDecl* g = GenericOf(base);
  if (!g || !g->fd) return false;
  fn = Operand{};
  fn.pos = call->fun->pos();
  PrepareGeneric(*g);
  size_t n = g->names.size();
  std::vector<const Type*> args(n, nullptr);
  std::vector<int32_t> poss(n, call->lparen);
  if (targs.size() > n) {
    Err(targs[n]->pos(), "got " + std::to_string(targs.size()) + " type arguments but want " + std::to_string(n));
    return true;
  }
  for (size_t i = 0; i < targs.size(); ++i) {
    args[i] = ResolveType(targs[i]);
    poss[i] = targs[i]->pos();
    if (args[i] == InvalidType()) return true;
  }
  if (g->bad) return true;
  if (targs.size() < n) {
    std::vector<Operand> ops;
    // The arguments have to be checked before the callee's type is known. Their operands are kept
    // in arg_override under their expressions and stay there after success, while the returns that
    // report an error take them out again.
    for (const ast::Expr* a : call->args) {
      NoteGenericUse(a, nullptr, GenericUse::Argument);
      ops.push_back(Expr(a));
      arg_override[a] = ops.back();
    }
    auto drop = [&] {
      for (const ast::Expr* a : call->args) arg_override.erase(a);
    };
    for (const Operand& o : ops)
      if (o.mode == Operand::Bad) {
        drop();
        return true;
      }
    const auto& params = g->sig->params;
    size_t np = params.size();
    // For f(a T, b ...T), np is 2 and fixed is 1: the first argument is paired with T and later
    // ones with the element of []T, or with []T itself if the call ends in an ellipsis. Surplus
    // arguments of a function that is not variadic get no pair.
    size_t fixed = g->sig->variadic ? np - 1 : np;
    std::vector<std::pair<const Type*, const Operand*>> pairs;
    std::vector<Operand> expanded;
    // In f(g()) with several results from g, each result is treated as an argument of its own.
    if (ops.size() == 1 && ops[0].mode == Operand::Multi) {
      for (const Type* t : ops[0].type->results) {
        Operand o;
        o.mode = Operand::Val;
        o.type = t;
        o.pos = ops[0].pos;
        o.expr = ops[0].expr;
        expanded.push_back(o);
      }
    } else {
      expanded = ops;
    }
    // `pairs` points into `expanded`, which must not change after this loop.
    for (size_t i = 0; i < expanded.size(); ++i) {
      const Type* pt = i < fixed ? params[i]
                                 : (g->sig->variadic ? (call->has_ellipsis ? params[np - 1] : params[np - 1]->elem)
                                                     : nullptr);
      if (pt) pairs.push_back({pt, &expanded[i]});
    }
    // Typed arguments decide first and untyped ones are passed over. For f(1, x) with both
    // parameters of type T and x a float64, T becomes float64 and the constant has no say.
    for (auto& [pt, o] : pairs) {
      // (A parameter without type parameters is checked when the call is.)
      if (IsUntyped(o->type) || !MentionsTypeParam(pt)) continue;
      if (o->mode != Operand::Val && o->mode != Operand::Constant) continue;
      if (!Unify(pt, o->type, *g, args, 0)) {
        // What was inferred so far is shown in the parameter's type.
        std::string msg = "type " + TypeString(o->type) + " of " + Source(o->expr) + " does not match ";
        bool none = std::all_of(args.begin(), args.end(), [](const Type* a) { return !a; });
        const Type* inferred = Bound(pt, *g, args) ? Subst(pt, *g, args, 0) : nullptr;
        if (none) {
          std::string names;
          for (size_t k = 0; k < n; ++k)
            names += (k == 0 ? "" : n == 2   ? " and "
                                : k + 1 == n ? ", and "
                                             : ", ") +
                     std::string(g->names[k]->name);
          msg += TypeString(pt) + " (cannot infer " + names + ")";
          if (InfersFromMethods(pt, o->type, *g, args))
            msg += ": inference from the methods of " + TypeString(o->type) + " requires go1.21 or later";
        } else if (inferred && MentionsTypeParam(pt)) {
          msg += "inferred type " + TypeString(inferred) + " for " + TypeString(pt);
        } else {
          msg += TypeString(pt);
        }
        Err(o->pos, msg);
        drop();
        return true;
      }
    }
    auto unknown = [&] { return std::any_of(args.begin(), args.end(), [](const Type* a) { return !a; }); };
    if (unknown() && !InferFromConstraints(*g, args, call->lparen)) {
      drop();
      return true;
    }
    // Untyped constants count only for type parameters still unknown.
    const std::vector<const Type*> typed = args;
    for (auto& [pt, o] : pairs) {
      // nil has no default type and so cannot settle an argument.
      if (!IsUntyped(o->type) || o->IsNil()) continue;
      if (!(pt->kind == Kind::Named && pt->constraint)) continue;
      for (size_t k = 0; k < n; ++k)
        if (g->params[k] == pt) {
          const Type* d = DefaultType(o->type);
          if (!args[k]) {
            args[k] = d;
          } else if (!Identical(args[k], d)) {
            // In f(1, 2.5) with both of type T, the 1 gives int and the float64 of 2.5 then
            // disagrees, which is reported here. If a typed argument or a constraint had fixed T,
            // typed[k] would be set and the constant left to the check of the call.
            if (!typed[k]) {
              // Go 1.21 takes the larger of the numeric kinds, as an
              // operation on untyped constants does.
              Err(o->pos, "default type " + TypeString(d) + " of " + Source(o->expr) + " does not match inferred type " +
                              TypeString(args[k]) + " for " + TypeString(pt) +
                              (IsNumeric(d) && IsNumeric(args[k])
                                   ? " (inference from untyped constants of different kinds requires go1.21 or later)"
                                   : ""));
              drop();
              return true;
            }
          }
        }
    }
    // The defaults just taken may settle others through the constraints, for instance a PT
    // constrained by *T once T has become int.
    if (unknown() && !InferFromConstraints(*g, args, call->lparen)) {
      drop();
      return true;
    }
    for (size_t k = 0; k < n; ++k)
      if (!args[k]) {
        Err(call->lparen, "cannot infer " + std::string(g->names[k]->name) + " (" + in.PosString(g->names[k]->pos()) + ")");
        drop();
        return true;
      }
  }
  GenericInst* inst = Instantiate(*g, args, call->fun->pos(), poss);
  if (!inst) {
    for (const ast::Expr* a : call->args) arg_override.erase(a);
    return true;
  }
  fn = InstanceValue(inst, call->fun->pos(), call->fun);
  return true;
}

// Handles an indexed generic outside a call. A generic type gives a type operand. A function has
// no call arguments to infer from, so whatever is not written out must follow from the
// constraints: F[[]int] with [S ~[]E, E any] is complete, as E follows from S.
Operand Compiler::GenericIndex(const ast::Expr* e) {
  const ast::Expr* base;
  std::vector<const ast::Expr*> targs;
  TypeArgList(e, &base, &targs);
  Operand x;
  x.pos = e->pos();
  x.expr = e;
  GenericDecl* g = GenericOf(base);
  if (!g) return x;
  if (g->ts) {
    x.type = InstantiateTypeExpr(e);
    x.mode = x.type == InvalidType() ? Operand::Bad : Operand::TypeX;
    return x;
  }
  PrepareGeneric(*g);
  size_t n = g->names.size();
  if (targs.size() > n) {
    Err(targs[n]->pos(), "got " + std::to_string(targs.size()) + " type arguments but want " + std::to_string(n));
    return x;
  }
  std::vector<const Type*> args(n, nullptr);
  std::vector<int32_t> poss(n, e->pos());
  for (size_t i = 0; i < targs.size(); ++i) {
    args[i] = ResolveType(targs[i]);
    poss[i] = targs[i]->pos();
    if (args[i] == InvalidType()) return x;
  }
  if (g->bad) return x;
  int32_t at = e->pos();
  if (auto* ix = e->As<ast::IndexExpr>()) at = ix->lbrack;
  else if (auto* il = e->As<ast::IndexListExpr>()) at = il->lbrack;
  if (!InferFromConstraints(*g, args, at)) return x;
  for (size_t k = 0; k < n; ++k)
    if (!args[k]) {
      if (std::string later = GenericUseText(Unparen(e), true); !later.empty())
        Err(at, later);
      else
        Err(at, "cannot infer " + std::string(g->names[k]->name) + " (" + in.PosString(g->names[k]->pos()) + ")");
      return x;
    }
  return InstanceValue(Instantiate(*g, args, base->pos(), poss), e->pos(), e);
}

}  // namespace drovan::gointerp
