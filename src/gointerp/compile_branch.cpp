// Checking and lowering of return and defer statements, and the checks of
// labels and branch statements.
//
// The labels and branch statements (break, continue, goto) of a function
// body are checked before the body is lowered. The checks follow the Go
// compiler's: labels are function-wide, a goto may not jump into a block
// nor forward over a variable declaration of the label's block, every
// label must be used, and labelled break and continue statements name an
// enclosing statement of the right kind. Valid gotos are recorded with
// their target for the lowering, and the statements that labelled breaks
// end for the terminating statement rules.
#include <algorithm>

#include "gointerp/compiler.h"

namespace drovan::gointerp {

using ast::Token;

namespace {

struct BranchChecker {
  Compiler& c;
  struct Problem {
    int32_t pos;
    std::string msg;
  };
  std::vector<Problem> problems;

  struct Block {
    const Block* parent;
    int32_t start;                  // where the block starts, for messages
    const ast::LabeledStmt* lstmt;  // the labelled statement the block belongs to
  };
  struct Label {
    const Block* parent;  // the block declaring the label
    const ast::LabeledStmt* lstmt;
    bool used;
  };
  std::map<std::string, Label> labels;  // all labels of the function
  // Blocks outlive their walk: unresolved gotos refer to the blocks of
  // their labels when they are reported.
  std::vector<std::unique_ptr<Block>> blocks;
  bool too_deep = false;

  // The statements an unlabelled break or continue refers to.
  struct Targets {
    bool breaks = false;
    bool continues = false;
  };

  explicit BranchChecker(Compiler& comp) : c(comp) {}

  void Report(int32_t pos, std::string msg) { problems.push_back({pos, std::move(msg)}); }

  Label* Declare(const Block* b, const ast::LabeledStmt* s) {
    const std::string name(s->label->name);
    auto it = labels.find(name);
    if (it != labels.end()) {
      Report(s->label->pos(), "label " + name + " already defined at " + c.in.PosString(it->second.lstmt->label->pos()));
      return &it->second;
    }
    return &labels.emplace(name, Label{b, s, false}).first->second;
  }

  // The labelled statement named `name` declared in b or a block around
  // it; nullptr when there is none.
  const ast::LabeledStmt* GotoTarget(const Block* b, const std::string& name) {
    auto it = labels.find(name);
    if (it == labels.end()) return nullptr;
    it->second.used = true;  // even if the goto turns out invalid
    for (; b; b = b->parent)
      if (it->second.parent == b) return it->second.lstmt;
    return nullptr;
  }

  // The statement labelled `name` that encloses b: *found is false when no
  // such label exists, the result nullptr when it does not enclose b.
  const ast::Stmt* EnclosingTarget(const Block* b, const std::string& name, bool* found) {
    auto it = labels.find(name);
    *found = it != labels.end();
    if (!*found) return nullptr;
    it->second.used = true;
    for (; b; b = b->parent)
      if (b->lstmt == it->second.lstmt) return it->second.lstmt->stmt;
    return nullptr;
  }

  static std::string DeclaredNames(Compiler& c, const ast::AssignStmt* a) {
    std::string out;
    for (const ast::Expr* e : a->lhs) {
      if (!out.empty()) out += ", ";
      auto* id = e->As<ast::Ident>();
      out += id ? id->name : c.Source(e);
    }
    return out;
  }

  // Walks one statement list; returns its gotos whose label is not (yet)
  // found in the list or around it.
  std::vector<const ast::BranchStmt*> Walk(const Block* parent, Targets ctx, const ast::LabeledStmt* owner,
                                           int32_t start, std::span<ast::Stmt* const> body) {
    // Blocks nested very deep would exhaust the stack: they are refused,
    // and what is known about the labels then is not complete.
    Compiler::NestGuard depth(c.expr_depth);
    if (c.TooDeep(start, "statement")) {
      too_deep = true;
      return {};
    }
    blocks.push_back(std::make_unique<Block>(Block{parent, start, owner}));
    const Block* b = blocks.back().get();
    // The last variable declared so far in this list, and the forward
    // gotos pending when it was declared: if one of them lands on a
    // label of this list further on, it jumps over the declaration.
    int32_t var_pos = -1;
    std::string var_name;
    std::vector<const ast::BranchStmt*> fwd, over_var;
    auto declared = [&](int32_t pos, std::string name) {
      var_pos = pos;
      var_name = std::move(name);
      over_var = fwd;
    };
    for (const ast::Stmt* stmt : body) {
      const ast::LabeledStmt* lstmt = nullptr;
      while (auto* ls = stmt->As<ast::LabeledStmt>()) {
        const std::string name(ls->label->name);
        if (name != "_") {
          Label* l = Declare(b, ls);
          size_t keep = 0;
          for (const ast::BranchStmt* g : fwd) {
            if (g->label->name != name) {
              fwd[keep++] = g;
              continue;
            }
            c.goto_targets[g] = ls;
            c.goto_labels.insert(ls);
            l->used = true;
            if (var_pos >= 0 && std::find(over_var.begin(), over_var.end(), g) != over_var.end())
              Report(g->label->pos(), "goto " + name + " jumps over declaration of " + var_name + " at " +
                                          c.in.PosString(var_pos));
          }
          fwd.resize(keep);
          lstmt = ls;
        }
        stmt = ls->stmt;
      }
      auto inner = [&](Targets t, int32_t at, std::span<ast::Stmt* const> list) {
        auto pending = Walk(b, t, lstmt, at, list);
        fwd.insert(fwd.end(), pending.begin(), pending.end());
      };
      switch (stmt->kind) {
        case ast::NodeKind::DeclStmt: {
          const ast::GenDecl* d = stmt->As<ast::DeclStmt>()->decl;
          if (d->tok != Token::VAR) break;
          for (const ast::Spec* sp : d->specs)
            if (auto* vs = sp->As<ast::ValueSpec>(); vs && !vs->names.empty()) {
              declared(vs->names[0]->pos(), std::string(vs->names[0]->name));
              break;
            }
          break;
        }
        case ast::NodeKind::AssignStmt: {
          auto* a = stmt->As<ast::AssignStmt>();
          if (a->tok == Token::DEFINE) declared(a->tok_pos, DeclaredNames(c, a));
          break;
        }
        case ast::NodeKind::BranchStmt: Branch(b, ctx, stmt->As<ast::BranchStmt>(), &fwd); break;
        case ast::NodeKind::BlockStmt: {
          auto* bs = stmt->As<ast::BlockStmt>();
          inner(ctx, bs->lbrace, bs->list);
          break;
        }
        case ast::NodeKind::IfStmt: {
          auto* is = stmt->As<ast::IfStmt>();
          inner(ctx, is->body->lbrace, is->body->list);
          if (is->else_) {
            std::vector<ast::Stmt*> one{is->else_};
            inner(ctx, is->else_->pos(), one);
          }
          break;
        }
        case ast::NodeKind::ForStmt: {
          auto* fs = stmt->As<ast::ForStmt>();
          inner({true, true}, fs->body->lbrace, fs->body->list);
          break;
        }
        case ast::NodeKind::RangeStmt: {
          auto* rs = stmt->As<ast::RangeStmt>();
          inner({true, true}, rs->body->lbrace, rs->body->list);
          break;
        }
        case ast::NodeKind::SwitchStmt:
        case ast::NodeKind::TypeSwitchStmt: {
          const ast::BlockStmt* clauses = stmt->Is<ast::SwitchStmt>() ? stmt->As<ast::SwitchStmt>()->body
                                                                      : stmt->As<ast::TypeSwitchStmt>()->body;
          for (const ast::Stmt* cs : clauses->list)
            if (auto* cc = cs->As<ast::CaseClause>()) inner({true, ctx.continues}, cc->case_pos, cc->body);
          break;
        }
        case ast::NodeKind::SelectStmt:
          for (const ast::Stmt* cs : stmt->As<ast::SelectStmt>()->body->list)
            if (auto* cc = cs->As<ast::CommClause>()) inner({true, ctx.continues}, cc->case_pos, cc->body);
          break;
        default: break;
      }
    }
    return fwd;
  }

  void Branch(const Block* b, Targets ctx, const ast::BranchStmt* s, std::vector<const ast::BranchStmt*>* fwd) {
    if (s->tok == Token::FALLTHROUGH) return;  // checked where switch clauses are lowered
    if (!s->label) {
      if (s->tok == Token::BREAK && !ctx.breaks) Report(s->pos(), "break is not in a loop, switch, or select");
      if (s->tok == Token::CONTINUE && !ctx.continues) Report(s->pos(), "continue is not in a loop");
      return;
    }
    const std::string name(s->label->name);
    if (s->tok == Token::GOTO) {
      if (const ast::LabeledStmt* t = GotoTarget(b, name)) {
        c.goto_targets[s] = t;
        c.goto_labels.insert(t);
      } else {
        fwd->push_back(s);  // the label may come later
      }
      return;
    }
    bool brk = s->tok == Token::BREAK;
    bool found = false;
    const ast::Stmt* t = EnclosingTarget(b, name, &found);
    if (!found) {
      Report(s->label->pos(), std::string(brk ? "break" : "continue") + " label not defined: " + name);
      return;
    }
    bool loop = t && (t->Is<ast::ForStmt>() || t->Is<ast::RangeStmt>());
    bool ok = loop || (brk && t && (t->Is<ast::SwitchStmt>() || t->Is<ast::TypeSwitchStmt>() || t->Is<ast::SelectStmt>()));
    if (!ok) Report(s->label->pos(), std::string("invalid ") + (brk ? "break" : "continue") + " label " + name);
    else if (brk) c.labelled_breaks.insert(t);
  }
};

}  // namespace

void Compiler::CheckBranches(const ast::BlockStmt* body) {
  if (!body) return;
  BranchChecker k(*this);
  auto pending = k.Walk(nullptr, {}, nullptr, body->lbrace, body->list);
  if (k.too_deep) return;
  // Gotos still unresolved: their label is not declared, or is declared
  // in a block they are not in.
  for (const ast::BranchStmt* g : pending) {
    const std::string name(g->label->name);
    auto it = k.labels.find(name);
    if (it != k.labels.end()) {
      it->second.used = true;
      k.Report(g->label->pos(), "goto " + name + " jumps into block starting at " + in.PosString(it->second.parent->start));
    } else {
      k.Report(g->label->pos(), "label " + name + " not defined");
    }
  }
  for (const auto& [name, l] : k.labels)
    if (!l.used) k.Report(l.lstmt->label->pos(), "label " + name + " defined and not used");
  // In source order, as Go reports them.
  std::stable_sort(k.problems.begin(), k.problems.end(),
                   [](const BranchChecker::Problem& a, const BranchChecker::Problem& b) { return a.pos < b.pos; });
  for (auto& p : k.problems) Err(p.pos, std::move(p.msg));
}

// --- Return and defer -------------------------------------------------------

namespace {

// Defers host function h with argument values vals, as a defer statement
// at pos does.
void PushDeferred(Frame& f, std::shared_ptr<HostFunction> h, std::vector<Value> vals, int32_t pos) {
  auto* fo = new FuncObj;
  Value fv = Value::Obj(Ref<Object>(fo));
  fo->host = std::move(h);
  f.defers->push_back({fv, std::move(vals), pos});
}

}  // namespace

StmtNode* Compiler::Return(const ast::ReturnStmt* s) {
  int32_t pos = s->pos();
  const auto& want = fs->sig->results;
  std::vector<LocalVar*> res = fs->results;
  if (s->results.empty()) {
    if (!want.empty() && !named_results_stack.back()) {
      Err(pos, "not enough return values\n\thave ()\n\twant " + TypeString(in.types.Tuple(want)));
      return nullptr;
    }
    // A bare return returns the named results, so none may be shadowed.
    for (size_t i = 0; i < fs->result_names.size(); ++i) {
      std::string_view name = fs->result_names[i];
      if (name.empty() || name == "_") continue;
      Entity* e = scope->Find(name);
      if (e && e->local != res[i]) {
        Err(pos, "result parameter " + std::string(name) + " not in scope at return\n\t" + in.PosString(e->pos) +
                     ": inner declaration of var " + std::string(name) + " " + TypeString(e->type));
        return nullptr;
      }
    }
    return St(pos, [](Frame&) { return Ctl::Return; });
  }
  if (want.empty()) {
    Err(s->results[0]->pos(), "too many return values");
    return nullptr;
  }
  std::vector<ExprNode*> vals;
  if (s->results.size() == 1 && want.size() > 1) {
    Operand r = Expr(s->results[0]);
    if (r.mode == Operand::Bad) return nullptr;
    if (r.mode != Operand::Multi || r.type->results.size() != want.size()) {
      Err(r.pos, "not enough return values\n\thave (" + TypeString(r.type) + ")\n\twant " + TypeString(in.types.Tuple(want)));
      return nullptr;
    }
    int base = fs->code->nslots;
    fs->code->nslots += static_cast<int>(want.size());
    ExprNode* multi = r.node;
    for (size_t i = 0; i < want.size(); ++i) {
      int slot = base + static_cast<int>(i);
      Operand o;
      o.pos = r.pos;
      o.expr = r.expr;
      o.mode = Operand::Val;
      o.type = r.type->results[i];
      o.fresh = true;
      if (i == 0)
        o.node = Ex(pos, [multi, base, slot](Frame& f) {
          multi->EvalMulti(f, &f.slots[base]);
          return f.slots[slot];
        });
      else
        o.node = Ex(pos, [slot](Frame& f) { return f.slots[slot]; });
      vals.push_back(AssignTo(o, want[i], "return statement"));
    }
  } else {
    if (s->results.size() != want.size()) {
      Err(s->results[0]->pos(), std::string(s->results.size() < want.size() ? "not enough" : "too many") +
                                    " return values\n\twant " + TypeString(in.types.Tuple(want)));
      return nullptr;
    }
    for (size_t i = 0; i < want.size(); ++i) {
      NoteGenericUse(s->results[i], want[i], GenericUse::Assignment);
      Operand r = ElemExpr(s->results[i], want[i]);
      if (r.mode == Operand::Bad) return nullptr;
      NoteCopiedOut(s->results[i], true);
      vals.push_back(AssignTo(r, want[i], "return statement"));
    }
  }
  if (vals.size() == 1) {
    LocalVar* lv = res[0];
    ExprNode* v = vals[0];
    if (IsInteger(want[0]) || IsBoolean(want[0])) {
      auto* n = Own(pos, NewNode<ReturnInt>());
      BindSlot(n->ref, lv);
      n->e = v;
      return n;
    }
    if (IsFloat(want[0])) {
      auto* n = Own(pos, NewNode<ReturnFloat>());
      BindSlot(n->ref, lv);
      n->e = v;
      return n;
    }
    return St(pos, [lv, v](Frame& f) {
      Value x = v->Eval(f);
      if (lv->boxed) Arr(f.slots[lv->slot])->v[0] = std::move(x);
      else f.slots[lv->slot] = std::move(x);
      return Ctl::Return;
    });
  }
  bool words = vals.size() <= ReturnWords::kMax;
  for (const Type* t : want) words = words && (IsInteger(t) || IsBoolean(t) || IsFloat(t));
  if (words) {
    auto* n = Own(pos, NewNode<ReturnWords>());
    n->results.resize(vals.size());  // final before BindSlot keeps the addresses of its refs
    for (size_t i = 0; i < vals.size(); ++i) {
      ReturnWords::Result& r = n->results[i];
      BindSlot(r.ref, res[i]);
      r.e = vals[i];
      r.is_float = IsFloat(want[i]);
    }
    return n;
  }
  return St(pos, [res, vals](Frame& f) {
    Value small[4];
    std::vector<Value> big;
    Value* tmp = small;
    if (vals.size() > 4) {
      big.resize(vals.size());
      tmp = big.data();
    }
    for (size_t i = 0; i < vals.size(); ++i) tmp[i] = vals[i]->Eval(f);
    for (size_t i = 0; i < res.size(); ++i) {
      LocalVar* lv = res[i];
      if (lv->boxed) Arr(f.slots[lv->slot])->v[0] = std::move(tmp[i]);
      else f.slots[lv->slot] = std::move(tmp[i]);
    }
    return Ctl::Return;
  });
}

StmtNode* Compiler::Defer(const ast::DeferStmt* s) {
  int32_t pos = s->pos();
  fs->code->has_defer = true;
  const ast::CallExpr* call = s->call;
  // Built-in calls: the arguments are evaluated now, the built-in runs
  // when the function returns.
  const ast::Expr* callee = call->fun;
  while (auto* p = callee->As<ast::ParenExpr>()) callee = p->x;  // defer (delete)(m, k)
  if (auto* id = callee->As<ast::Ident>()) {
    Entity* e = scope->Find(id->name);
    if (e && e->k == Entity::Builtin) {
      int bid = e->builtin;
      std::vector<ExprNode*> args;
      std::vector<const Type*> types;
      if (bid == kPrint || bid == kPrintln || bid == kPanic) {
        for (auto* a : call->args) {
          Operand x = Expr(a);
          if (x.mode == Operand::Bad) return nullptr;
          if (bid == kPanic) {
            args.push_back(AssignTo(x, AnyType(), "argument to panic"));
            types.push_back(AnyType());
          } else {
            if (x.IsNil()) {
              Err(x.pos, "use of untyped nil in argument to built-in print");
              return nullptr;
            }
            args.push_back(ValueOf(x));
            types.push_back(x.type);
          }
        }
        if (bid == kPanic && args.size() != 1) {
          Err(call->rparen, "wrong number of arguments to panic");
          return nullptr;
        }
        return St(pos, [bid, args, types, pos](Frame& f) {
          std::vector<Value> vals;
          for (auto* a : args) vals.push_back(a->Eval(f));
          auto h = std::make_shared<HostFunction>();
          h->name = "deferred built-in";
          Runtime* rt = f.rt;
          h->fn = [bid, types, rt, pos](HostContext&, std::vector<Value>& av) -> Result<std::vector<Value>> {
            if (bid == kPanic) {
              GoPanic p;
              p.value = av[0];
              p.type = av[0].type;
              p.pos = pos;
              ThrowPanic(std::move(p));
            }
            std::string out;
            for (size_t i = 0; i < av.size(); ++i) {
              if (bid == kPrintln && i) out += ' ';
              PrintValue(out, types[i], av[i]);
            }
            if (bid == kPrintln) out += '\n';
            rt->err->write(out.data(), static_cast<std::streamsize>(out.size()));
            return std::vector<Value>{};
          };
          PushDeferred(f, std::move(h), std::move(vals), pos);
          return Ctl::Next;
        });
      }
      // Other built-ins (copy, delete, clear, ...): the argument values
      // are taken now and kept with the deferred call; when it runs they
      // are put in temporaries that the built-in reads.
      std::vector<ExprNode*> now;
      std::vector<int> arg_slots;
      std::vector<const ast::Expr*> overridden;
      bool bad = false;
      for (auto* a : call->args) {
        Operand x = ExprOrType(a);
        if (x.mode == Operand::Bad) {
          bad = true;
          continue;
        }
        if (x.mode != Operand::Val || x.IsNil()) continue;
        int slot;
        now.push_back(x.node);
        x.node = Temp(&slot);
        arg_slots.push_back(slot);
        expr_override[a] = x;
        overridden.push_back(a);
      }
      Operand b;
      if (!bad) b = Builtin(call, bid);
      for (auto* a : overridden) expr_override.erase(a);
      if (b.mode != Operand::Bad && ValueBuiltin(bid)) {
        b.expr = call;
        Err(call->pos(), "defer discards result of " + Describe(b));
        return nullptr;
      }
      if (b.mode == Operand::Bad || !b.node) return nullptr;
      ExprNode* n = b.node;
      return St(pos, [n, now, arg_slots, pos](Frame& f) {
        std::vector<Value> vals;
        vals.reserve(now.size());
        for (auto* a : now) vals.push_back(a->Eval(f));
        auto h = std::make_shared<HostFunction>();
        h->name = "deferred built-in";
        Value* slots = f.slots;
        FuncObj* closure = f.closure;
        Runtime* rt = f.rt;
        h->fn = [n, arg_slots, slots, closure, rt](HostContext&, std::vector<Value>& av) -> Result<std::vector<Value>> {
          for (size_t i = 0; i < arg_slots.size() && i < av.size(); ++i) slots[arg_slots[i]] = av[i];
          Frame g;
          g.slots = slots;
          g.closure = closure;
          g.rt = rt;
          n->Eval(g);
          return std::vector<Value>{};
        };
        PushDeferred(f, std::move(h), std::move(vals), pos);
        return Ctl::Next;
      });
    }
  }
  // A generic function is instantiated from the arguments, as in a call.
  Operand fn;
  if (!GenericCallee(call, fn)) fn = ExprOrType(call->fun);
  if (fn.mode == Operand::Bad) return nullptr;
  if (fn.mode == Operand::TypeX) {
    Operand c = Expr(call);
    if (c.mode != Operand::Bad) {
      c.expr = call;
      Err(call->pos(), "defer requires function call, not conversion " + Describe(c));
    }
    return nullptr;
  }
  if (fn.mode != Operand::Val || UKind(fn.type) != Kind::Func) {
    Err(fn.pos, "expression in defer must be function call");
    return nullptr;
  }
  ExprNode* fnode = ValueOf(fn);
  const Type* sig = Under(fn.type);
  std::span<ExprNode*> args = Args(call, sig);
  if (args.size() != sig->params.size()) return nullptr;
  return St(pos, [fnode, args, pos](Frame& f) {
    DeferredCall d;
    d.fn = fnode->Eval(f);
    for (auto* a : args) d.args.push_back(a->Eval(f));
    d.pos = pos;
    f.defers->push_back(std::move(d));
    return Ctl::Next;
  });
}

}  // namespace drovan::gointerp
