// Checking and lowering of expression switches and type switches.
#include <unordered_map>
#include <unordered_set>

#include "gointerp/compiler.h"

namespace drovan::gointerp {

using ast::Token;

// Lowers the switch into one closure. Everything decided by type, such as duplicate constants or
// mismatched cases, is settled here, and each case becomes a node whose bool result says whether
// it matches. The closure tries those nodes in source order and runs the body of the first clause
// that matches, or the default's body if none does. Returns nullptr when the tag itself is bad.
StmtNode* Compiler::Switch(const ast::SwitchStmt* s, const void* label) {
  PushScope();
  StmtNode* init = s->init ? Stmt(s->init) : nullptr;
  Operand tag;
  int tag_slot = -1;
  ExprNode* tag_node = nullptr;
  ExprNode* tag_read = nullptr;
  if (s->tag) {
    tag = Expr(s->tag);
    if (tag.mode == Operand::Bad) {
      PopScope();
      return nullptr;
    }
    if (tag.mode == Operand::Constant) Materialize(tag);
    tag_node = ValueOf(tag);
    // The closure stores the tag in this slot once, and every case node reads it from there. A tag
    // with side effects, such as a call, thus runs once however many cases are tried.
    tag_read = Temp(&tag_slot);
  }
  struct Clause {
    std::vector<ExprNode*> conds;
    StmtNode* body = nullptr;
    bool is_default = false;
  };
  std::vector<Clause> clauses;
  int defaults = 0;
  // Constant cases seen, as values of the type they are compared in.
  struct Seen {
    const Type* t;
    Value v;
  };
  std::vector<Seen> seen;
  // The constants seen so far, by the hash of their value: a case is
  // compared with those of equal hash only.
  std::unordered_multimap<size_t, size_t> seen_by_hash;
  // Nothing between here and the decrement may return: the loop uses only continue, so the count
  // and the scope pushed at the top stay balanced.
  ++fs->breakable;
  for (size_t ci = 0; ci < s->body->list.size(); ++ci) {
    auto* cc = s->body->list[ci]->As<ast::CaseClause>();
    if (!cc) continue;
    Clause cl;
    if (cc->list.empty()) {
      cl.is_default = true;
      if (++defaults > 1) Err(cc->pos(), "multiple defaults in switch");
    }
    for (auto* e : cc->list) {
      Operand v = Expr(e);
      // A bad case drops only itself. The rest of the list and the body are still checked, so
      // their errors are reported too.
      if (v.mode == Operand::Bad) continue;
      if (s->tag) {
        Operand t;
        t.pos = tag.pos;
        t.expr = s->tag;
        t.mode = Operand::Val;
        t.type = tag.type;
        t.node = tag_read;
        // Only numbers and strings take part in the duplicate check, so a constant bool case may
        // be repeated without an error.
        bool konst = v.mode == Operand::Constant &&
                     (v.cval.IsNumber() || v.cval.k == Const::String);
        Const cv = v.cval;
        const Type* vt = v.type;
        Operand c = Compare(e->pos(), Token::EQL, v, t, true);
        if (c.mode == Operand::Bad) continue;
        cl.conds.push_back(c.node);
        if (konst) {
          // The type decides what counts as a repeat. With a tag of type int8, "case 1" and "case
          // int8(1)" both become int8 and clash. With an interface tag, the untyped 1 takes its
          // default type int while int8(1) stays int8, so the two are different cases.
          const Type* ct = IsInterface(tag.type) || IsUntyped(tag.type) ? (IsUntyped(vt) ? DefaultType(vt) : vt)
                                                                        : (IsUntyped(vt) ? tag.type : vt);
          Value val = ConstValue(cv, ct);
          bool dup = false;
          size_t h = Hash(ct, val);
          for (auto [at, end] = seen_by_hash.equal_range(h); at != end; ++at) {
            const Seen& sn = seen[at->second];
            if (Identical(sn.t, ct) && Equal(ct, sn.v, val)) dup = true;
          }
          if (dup) {
            // The value is printed only where the source does not already show it: a constant
            // named five gives "duplicate case five (constant 5 of type int)", a plain 5 gives
            // "duplicate case 5 (constant of type int)".
            std::string src = Source(e), text = cv.Text();
            Err(e->pos(), "duplicate case " + src + " (constant " + (src != text ? text + " " : "") + "of type " +
                              TypeString(ct) + ") in expression switch");
          } else {
            // The index is taken before the push, so seen.size() is the place the new entry is
            // about to get.
            seen_by_hash.emplace(h, seen.size());
            seen.push_back({ct, val});
          }
        }
      } else if (IsUntyped(v.type)) {
        // A switch without a tag compares each case with true, of type
        // bool: an untyped case is converted to bool first.
        if (!IsBoolean(v.type)) {
          Err(v.pos, "cannot convert " + Describe(v) + " to bool");
          continue;
        }
        cl.conds.push_back(AssignTo(v, Basic(Kind::Bool), "switch case"));
      } else if (Identical(v.type, Basic(Kind::Bool))) {
        cl.conds.push_back(AssignTo(v, Basic(Kind::Bool), "switch case"));
      } else if (Operand t; IsInterface(v.type) && !IsTypeParam(v.type) &&
                            (t.mode = Operand::Constant, t.type = Basic(Kind::Bool), Assignable(t, v.type))) {
        // An interface holding true matches.
        t.cval = Const::MakeBool(true);
        // The condition above fills in t's mode and type before Assignable reads them. An
        // interface with methods is not assignable from bool, which has none, and so ends in the
        // error below.
        t.pos = v.pos;
        Operand c = Compare(e->pos(), Token::EQL, v, t);
        if (c.mode == Operand::Bad) continue;
        cl.conds.push_back(c.node);
      } else {
        // A type defined over bool is not bool.
        Err(v.pos, "invalid case " + Source(e) + " in switch on true (mismatched types " + TypeString(v.type) +
                       " and bool)");
        continue;
      }
    }
    // The body may hold another switch that sets these same two fields, so they are put back once
    // the block is compiled.
    auto saved_body = clause_body;
    int saved_kind = clause_kind;
    clause_body = &cc->body;
    // 1 marks the last clause of the switch, 0 one that has another after it.
    clause_kind = ci + 1 < s->body->list.size() ? 0 : 1;
    PushScope();
    cl.body = Block(cc->body, false);
    PopScope();
    clause_body = saved_body;
    clause_kind = saved_kind;
    clauses.push_back(std::move(cl));
  }
  --fs->breakable;
  PopScope();
  const void* self = label;
  return St(s->pos(), [init, tag_node, tag_slot, clauses, self](Frame& f) {
    if (init) init->Exec(f);
    // Evaluated after init, because the tag may use variables that init declares.
    if (tag_node) f.slots[tag_slot] = tag_node->Eval(f);
    int chosen = -1, def = -1;
    for (size_t i = 0; i < clauses.size() && chosen < 0; ++i) {
      // The default is only noted here, wherever it stands. With the default first and "case 1"
      // second, a tag of 1 sets def to 0 and then chosen to 1. def is used only when no case
      // matched, and by then the loop has passed every clause.
      if (clauses[i].is_default) def = static_cast<int>(i);
      for (ExprNode* c : clauses[i].conds)
        if (c->Eval(f).b()) {
          chosen = static_cast<int>(i);
          break;
        }
    }
    if (chosen < 0) chosen = def;
    if (chosen < 0) return Ctl::Next;
    // Fallthrough steps to the next body without evaluating that clause's conditions. Any other
    // result leaves the loop.
    for (size_t i = static_cast<size_t>(chosen); i < clauses.size(); ++i) {
      Ctl c = clauses[i].body->Exec(f);
      if (c == Ctl::Fallthrough) continue;
      // A break without a label, or with this switch's own label, ends here and the label is
      // cleared. A break to another label, like every other result, is handed up with f.label
      // untouched for an enclosing statement.
      if (c == Ctl::Break && (!f.label || f.label == self)) {
        f.label = nullptr;
        return Ctl::Next;
      }
      return c;
    }
    return Ctl::Next;
  });
}

// Checks that the operand is an interface value, then lowers the switch into a closure that
// evaluates it once and compares its dynamic type with the listed types in source order. The
// variable of "switch v := x.(type)" is declared anew in each clause, because its type depends on
// that clause's list.
StmtNode* Compiler::TypeSwitch(const ast::TypeSwitchStmt* s, const void* label) {
  PushScope();
  StmtNode* init = s->init ? Stmt(s->init) : nullptr;
  const ast::Ident* bind = nullptr;
  const ast::Expr* xe = nullptr;
  if (auto* as = s->assign->As<ast::AssignStmt>()) {
    bind = as->lhs[0]->As<ast::Ident>();
    xe = as->rhs[0];
    // "switch _ := x.(type)" declares nothing.
    if (bind && bind->name == "_") Err(bind->pos(), "no new variable on left side of :=");
  } else if (auto* es = s->assign->As<ast::ExprStmt>()) {
    xe = es->x;
  }
  auto* ta = xe ? xe->As<ast::TypeAssertExpr>() : nullptr;
  if (!ta) {
    Err(s->pos(), "invalid type switch");
    PopScope();
    return nullptr;
  }
  Operand x = Expr(ta->x);
  if (x.mode == Operand::Bad) {
    PopScope();
    return nullptr;
  }
  // Asked before the interface test, so that a type parameter gets its own message.
  if (IsTypeParam(x.type)) {
    Err(x.pos, "cannot use type switch on type parameter value " + Describe(x));
    PopScope();
    return nullptr;
  }
  if (!IsInterface(x.type) || x.mode != Operand::Val) {
    Err(x.pos, Source(ta->x) + " (" + (x.mode == Operand::Constant ? "constant" : "variable") + " of type " + TypeString(x.type) + ") is not an interface");
    PopScope();
    return nullptr;
  }
  ExprNode* xn = ValueOf(x);
  int xslot;
  Temp(&xslot);
  struct Clause {
    std::vector<const Type*> types;  // nullptr entry: case nil
    StmtNode* body = nullptr;
    bool is_default = false;
    LocalVar* var = nullptr;
    bool unwrap = false;  // the variable has the single concrete case type
  };
  std::vector<Clause> clauses;
  std::vector<const Type*> seen_types;
  std::unordered_set<const Type*> seen_named;
  // Position of the first nil case; 0 means none so far.
  int32_t nil_case = 0;
  ++fs->breakable;
  for (auto* st : s->body->list) {
    auto* cc = st->As<ast::CaseClause>();
    if (!cc) continue;
    Clause cl;
    cl.is_default = cc->list.empty();
    for (auto* e : cc->list) {
      const ast::Expr* bare = e;
      while (auto* p = bare->As<ast::ParenExpr>()) bare = p->x;  // case (nil)
      // nil is looked up in scope, so a type that the program itself declares as nil is resolved
      // like any other name.
      if (auto* id = bare->As<ast::Ident>(); id && id->name == "nil" && scope->Find("nil") && scope->Find("nil")->k == Entity::Nil) {
        if (nil_case) Err(e->pos(), "duplicate case nil in type switch");
        else nil_case = e->pos();
        cl.types.push_back(nullptr);
        continue;
      }
      const Type* t = ResolveType(e);
      if (t == InvalidType()) continue;
      // A named type is identical to itself alone: those are looked up
      // by identity, the others compared one by one.
      bool dup = seen_named.count(t) > 0;
      if (!dup && t->kind != Kind::Named)
        for (const Type* prev : seen_types)
          if (Identical(prev, t)) dup = true;
      // In an instance, type arguments may repeat another case's type.
      if (dup && !in_instance) Err(e->pos(), "duplicate case " + TypeString(t) + " in type switch");
      else if (t->kind == Kind::Named) seen_named.insert(t);
      else seen_types.push_back(t);
      // A concrete type that lacks the operand's methods can never be its dynamic type. Interface
      // cases are not checked, since some dynamic type may implement both. Inside an instance the
      // test is dropped, as the type arguments may make a case impossible.
      if (!IsInterface(t)) {
        std::string missing;
        bool wrong = false;
        if (!Implements(t, x.type, &missing, &wrong) && !in_instance && !t->constraint)
          Err(e->pos(), "impossible type switch case: " + Source(e) + "\n\t" + Source(ta->x) + " (variable of type " +
                            TypeString(x.type) + ") cannot have dynamic type " + TypeString(t) + " " +
                            MissingMethod(t, x.type, missing, wrong));
      }
      cl.types.push_back(t);
    }
    PushScope();
    if (bind && bind->name != "_") {
      const Type* vt = x.type;
      // "case int" gives the variable type int. "case int, string", "case nil" and the default
      // leave it with the operand's interface type.
      if (cl.types.size() == 1 && cl.types[0]) {
        vt = cl.types[0];
        cl.unwrap = !IsInterface(vt);
      }
      cl.var = NewLocal(bind->name, vt, bind->pos());
    }
    auto saved_body = clause_body;
    int saved_kind = clause_kind;
    clause_body = &cc->body;
    // 2 marks a type switch clause, as against the 0 and 1 of Switch. The closure below has no
    // step into the next clause.
    clause_kind = 2;
    cl.body = Block(cc->body, false);
    clause_body = saved_body;
    clause_kind = saved_kind;
    PopScope();
    clauses.push_back(std::move(cl));
  }
  --fs->breakable;
  PopScope();
  const void* self = label;
  return St(s->pos(), [init, xn, xslot, clauses, self](Frame& f) {
    if (init) init->Exec(f);
    Value v = xn->Eval(f);
    int chosen = -1, def = -1;
    for (size_t i = 0; i < clauses.size() && chosen < 0; ++i) {
      if (clauses[i].is_default) def = static_cast<int>(i);
      for (const Type* t : clauses[i].types) {
        // A nil interface has no dynamic type, so it matches "case nil" alone and not even "case
        // any". Interface cases ask for the methods, concrete ones for the identical type.
        bool match = !t ? v.type == nullptr
                        : (v.type && (IsInterface(t) ? Implements(v.type, t) : Identical(v.type, t)));
        if (match) {
          chosen = static_cast<int>(i);
          break;
        }
      }
    }
    if (chosen < 0) chosen = def;
    if (chosen < 0) return Ctl::Next;
    const Clause& cl = clauses[static_cast<size_t>(chosen)];
    if (cl.var) {
      Value bound = v;
      // A variable of concrete type holds the bare value without the dynamic type; one of
      // interface type must keep it.
      if (cl.unwrap) bound.type = nullptr;
      InitSlot(f, cl.var, std::move(bound));
    }
    (void)xslot;
    Ctl c = cl.body->Exec(f);
    if (c == Ctl::Break && (!f.label || f.label == self)) {
      f.label = nullptr;
      return Ctl::Next;
    }
    return c;
  });
}

}  // namespace drovan::gointerp
