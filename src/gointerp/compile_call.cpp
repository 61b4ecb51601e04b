// Checking and lowering of function calls and function literals.
#include "gointerp/compiler.h"

namespace drovan::gointerp {

using ast::Token;

namespace {

// Calls a host function with results checked.
std::vector<Value> CallHost(Runtime& rt, const HostFunction& h, std::vector<Value>& args, size_t want, int32_t pos) {
  // The host function gets the interpreter and the key of its own package through this context,
  // which lives only for the one call.
  HostContext ctx(static_cast<Interpreter::Impl*>(rt.interp)->self, &h.pkg_key);
  auto r = h.fn(ctx, args);
  if (!r.ok()) {
    // A failed host call turns into a Go panic at the call's position, with the error text as a
    // string value.
    GoPanic p;
    p.value = MakeString(r.error().Text());
    p.type = Basic(Kind::String);
    p.pos = pos;
    ThrowPanic(std::move(p));
  }
  // The callers move out exactly `want` results by index with no bound check of their own, so a
  // wrong count has to stop here.
  if (r->size() != want)
    RuntimePanic("host function " + h.name + " returned " + std::to_string(r->size()) + " results, want " +
                     std::to_string(want),
                 pos);
  return std::move(r.value());
}

// The types of an argument list as a call error lists them: an untyped
// number is "number", another untyped value its kind, the variadic
// parameter "...T".
std::string TypesSummary(const std::vector<const Type*>& ts, bool variadic) {
  std::string out = "(";
  for (size_t i = 0; i < ts.size(); ++i) {
    if (i) out += ", ";
    const Type* t = ts[i];
    if (!t || t == InvalidType()) {
      out += "<T>";
    } else if (IsUntyped(t)) {
      switch (t->kind) {
        case Kind::UntypedBool: out += "bool"; break;
        case Kind::UntypedString: out += "string"; break;
        case Kind::UntypedNil: out += "nil"; break;
        default: out += "number"; break;
      }
    } else if (variadic && i + 1 == ts.size() && UKind(t) == Kind::Slice) {
      // Only the last parameter, which is stored as a slice, prints this way: the parameters int
      // and []string with variadic set give "(int, ...string)". Callers pass false for the "have"
      // list, so a slice argument there keeps its own form.
      out += "..." + TypeString(Under(t)->elem);
    } else {
      out += TypeString(t);
    }
  }
  return out + ")";
}

// How an argument goes into the callee's (empty) parameter slot: as a
// Value, or as the integer or float word alone.
enum class ArgWord : uint8_t { Value,
                               Int,
                               Float };

// In the node arena, as the call nodes keep them.
std::span<ArgWord> ArgWords(golang::Arena& arena, const Type* sig, size_t nargs) {
  std::span<ArgWord> out = arena.Array<ArgWord>(nargs);
  for (size_t i = 0; i < nargs; ++i) {
    out[i] = ArgWord::Value;
    // The variadic parameter receives a whole slice, so it stays a Value. For (int, float64,
    // ...string) and three nodes the result is Int, Float, Value.
    if (i >= sig->params.size() || (sig->variadic && i + 1 == sig->params.size())) continue;
    const Type* t = sig->params[i];
    // A bool travels in the integer word, just as EvalBool reads a result back as i != 0.
    if (IsInteger(t) || IsBoolean(t)) out[i] = ArgWord::Int;
    else if (IsFloat(t)) out[i] = ArgWord::Float;
  }
  return out;
}

// The word cases write one member and leave the rest of the slot alone, which works only because
// the slot starts out empty.
[[gnu::always_inline]] inline void PassArg(Frame& f, ArgWord w, ExprNode* a, Value& slot) {
  switch (w) {
    case ArgWord::Int: slot.i = a->EvalInt(f); return;
    case ArgWord::Float: slot.f = a->EvalFloat(f); return;
    default: slot = a->Eval(f); return;
  }
}

// The value of a call node (one with Call(frame, results) and nres) used
// as an expression: its one result, or the first of several.
template <class CallNode>
[[gnu::always_inline]] inline Value FirstResult(CallNode& c, Frame& f) {
  if (c.nres <= 1) {
    Value out;
    c.Call(f, &out);
    return out;
  }
  // Call writes all nres results, so there must be room for each of them even though only the
  // first is kept.
  std::vector<Value> out(c.nres);
  c.Call(f, out.data());
  return out[0];
}

// The expression forms of call node Self, all through its Call.
template <class Self>
struct CallForms : ExprNode {
  Value Eval(Frame& f) override { return FirstResult(self(), f); }
  // The word forms read one member without looking at the value's type, so the compiler must pick
  // the form that fits the result type.
  int64_t EvalInt(Frame& f) override { return FirstResult(self(), f).i; }
  double EvalFloat(Frame& f) override { return FirstResult(self(), f).f; }
  bool EvalBool(Frame& f) override { return FirstResult(self(), f).i != 0; }
  // The caller provides room for nres values at `out`.
  void EvalMulti(Frame& f, Value* out) override { self().Call(f, out); }

 protected:
  ~CallForms() = default;

 private:
  // Correct only if Self is the class that derives from this very CallForms. The cast lets Call be
  // bound statically, so it can be inlined into every form above.
  Self& self() { return static_cast<Self&>(*this); }
};

// A call whose callee is known when compiled: a package function (its
// code is read when called, as it may be compiled after the call) or a
// method of script code, with the receiver as first argument. The
// arguments are evaluated straight into the callee's frame.
struct DirectCall final : CallForms<DirectCall> {
  // A package function sets target and leaves code and recv null; a method sets code and recv and
  // leaves target null.
  const Entity* target = nullptr;
  const FuncCode* code = nullptr;
  ExprNode* recv = nullptr;
  std::span<ExprNode*> args;  // in the node arena, as every list of a node
  std::span<ArgWord> words;   // how each argument is passed
  size_t nres = 0;

  [[gnu::always_inline]] void Call(Frame& f, Value* out) {
    const FuncCode* c = target ? target->code : code;
    Runtime& rt = *f.rt;
    size_t na = args.size() + (recv ? 1 : 0);
    // The direct path needs one evaluated value for each parameter, with the receiver counted as a
    // parameter: a method with two arguments has na = 3, and fills slots 0, 1 and 2.
    if (c->direct_params && static_cast<size_t>(c->nparams) == na) {
      FrameSlots frame(rt, c->nslots);
      Value* slots = frame.slots;
      size_t k = 0;
      if (recv) slots[k++] = recv->Eval(f);
      // Arguments are evaluated in the caller's frame f but stored in the callee's slots. The
      // words do not cover the receiver, so they are indexed by i while the slots go by k, which
      // is one ahead when there is a receiver.
      for (size_t i = 0; i < args.size(); ++i, ++k) PassArg(f, words[i], args[i], slots[k]);
      RunCall(rt, c, nullptr, slots, out, pos);
      return;
    }
    // Otherwise the values are collected first, in the same order of receiver and then arguments
    // from left to right, and Invoke places them.
    std::vector<Value> av;
    av.reserve(na);
    if (recv) av.push_back(recv->Eval(f));
    for (ExprNode* a : args) av.push_back(a->Eval(f));
    Invoke(rt, c, nullptr, av.data(), static_cast<int>(av.size()), out, pos);
  }
};

// A call of a function value: script closures run in a frame the
// arguments are evaluated into; host functions and bound methods go
// through CallFunction.
struct ValueCall final : CallForms<ValueCall> {
  ExprNode* fn = nullptr;
  std::span<ExprNode*> args;
  std::span<ArgWord> words;
  size_t nres = 0;

  [[gnu::always_inline]] void Call(Frame& f, Value* out) {
    // The callee is evaluated once, before the arguments. fv has to stay in scope during the call,
    // because fo is only a plain pointer to the function object it holds.
    Value fv = fn->Eval(f);
    FuncObj* fo = Fn(fv);
    Runtime& rt = *f.rt;
    // A nil function value gives a null fo and takes the slower path, so its arguments are still
    // evaluated before CallFunction sees it.
    if (fo && !fo->host && !fo->bound && fo->code->direct_params &&
        static_cast<size_t>(fo->code->nparams) == args.size()) {
      const FuncCode* c = fo->code;
      FrameSlots frame(rt, c->nslots);
      Value* slots = frame.slots;
      for (size_t i = 0; i < args.size(); ++i) PassArg(f, words[i], args[i], slots[i]);
      // Passes fo along because it holds the captured variables the body reads; DirectCall has no
      // captures and passes null.
      RunCall(rt, c, fo, slots, out, pos);
      return;
    }
    std::vector<Value> av;
    av.reserve(args.size());
    for (auto* a : args) av.push_back(a->Eval(f));
    std::vector<Value> res;
    CallFunction(rt, fv, av, res, pos);
    // Stops at the shorter of the two counts, since this path does not go through the count check
    // of CallHost.
    for (size_t i = 0; i < nres && i < res.size(); ++i) out[i] = std::move(res[i]);
  }
};

// A call of a host function known when compiled.
struct HostCall final : CallForms<HostCall> {
  const HostFunction* h = nullptr;
  std::span<ExprNode*> args;
  size_t nres = 0;

  void Call(Frame& f, Value* out) {
    std::vector<Value> av;
    av.reserve(args.size());
    for (ExprNode* a : args) av.push_back(a->Eval(f));
    std::vector<Value> res = CallHost(*f.rt, *h, av, nres, pos);
    // CallHost does not return unless it has exactly nres results, so indexing res is within
    // bounds.
    for (size_t i = 0; i < nres; ++i) out[i] = std::move(res[i]);
  }
};

}  // namespace

// Returns one node per parameter, not per argument: all extra arguments of a variadic call are
// folded into a single slice node. An empty list signals an error already handled, except for a
// function without parameters, where it is the correct answer; Call tells the two apart by
// comparing sizes.
std::span<ExprNode*> Compiler::Args(const ast::CallExpr* call, const Type* sig) {
  const auto& params = sig->params;
  size_t np = params.size();
  // The number of parameters that take exactly one argument. For f(a int, b ...string), np is 2
  // and fixed is 1.
  size_t fixed = sig->variadic ? np - 1 : np;
  // f(g()) with a multi-valued g.
  if (call->args.size() == 1 && !call->has_ellipsis) {
    NoteGenericUse(call->args[0], nullptr, GenericUse::Argument);
    // The argument is compiled once to learn whether it has several values. If it has just one,
    // the same operand is handed on below instead of being compiled again.
    Operand g = Expr(call->args[0], np ? params[0] : nullptr);
    if (g.mode == Operand::Multi) {
      const auto& ts = g.type->results;
      if (ts.size() < fixed || (!sig->variadic && ts.size() > np)) {
        Err(ts.size() < fixed ? call->rparen : g.pos,
            std::string(ts.size() < fixed ? "not enough" : "too many") + " arguments in call to " + Source(call->fun) +
                "\n\thave " + TypesSummary(ts, false) + "\n\twant " + TypesSummary(params, sig->variadic));
        return {};
      }
      // Sets aside a run of slots in the calling function's frame, one for each result. With
      // nslots at 5 and three results, base is 5, the results use slots 5 to 7, and nslots becomes
      // 8.
      int base = fs->code->nslots;
      fs->code->nslots += static_cast<int>(ts.size());
      ExprNode* multi = g.node;
      std::vector<ExprNode*> reads;
      for (size_t i = 0; i < ts.size(); ++i) {
        int slot = base + static_cast<int>(i);
        Operand o;
        o.pos = g.pos;
        o.expr = g.expr;
        o.mode = Operand::Val;
        o.type = ts[i];
        o.fresh = true;
        // The first node runs g and fills all the slots; the others only read theirs. The nodes
        // must therefore be evaluated in order, with number 0 first, or the later ones would read
        // stale slots.
        if (i == 0)
          o.node = Ex(g.pos, [multi, base, slot](Frame& f) {
            multi->EvalMulti(f, &f.slots[base]);
            return f.slots[slot];
          });
        else
          o.node = Ex(g.pos, [slot](Frame& f) { return f.slots[slot]; });
        // Results past the fixed parameters are checked against the element type: g returning
        // (int, string, string) suits f(int, ...string), with the last two each assigned to
        // string.
        const Type* pt = i < fixed ? params[i] : params[np - 1]->elem;
        reads.push_back(AssignTo(o, pt, UseSite::ArgumentTo(call->fun)));
      }
      std::span<ExprNode*> out = Nodes().Array<ExprNode*>(np);
      for (size_t i = 0; i < fixed; ++i) out[i] = reads[i];
      if (sig->variadic) {
        // Moved to the node arena because the slice node runs long after the local vector `reads`
        // is gone.
        std::span<ExprNode* const> extra =
            Nodes().List(std::span<ExprNode* const>(reads.data() + fixed, reads.size() - fixed));
        out[fixed] = Ex(g.pos, [extra](Frame& f) {
          // With nothing left over, the variadic parameter is an empty Value, standing for Go's
          // nil slice.
          if (extra.empty()) return Value();
          std::vector<Value> vs;
          for (auto* e : extra) vs.push_back(e->Eval(f));
          return MakeSlice(std::move(vs));
        });
      }
      return out;
    }
    // Single ordinary argument: fall through with it already compiled.
    std::vector<Operand> ops;
    ops.push_back(std::move(g));
    return ArgsFrom(call, sig, ops);
  }
  std::vector<Operand> ops;
  ops.reserve(call->args.size());
  for (size_t i = 0; i < call->args.size(); ++i) {
    // With f(x int, ys ...string), the call f(1, "a") hints int and string, while f(1, s...) hints
    // int and []string, since a spread argument is the slice itself.
    const Type* hint = i < fixed ? params[i] : (np ? (call->has_ellipsis ? params[np - 1] : params[np - 1]->elem) : nullptr);
    NoteGenericUse(call->args[i], nullptr, GenericUse::Argument);
    ops.push_back(ElemLike(call->args[i], hint));
  }
  return ArgsFrom(call, sig, ops);
}

Operand Compiler::ElemLike(const ast::Expr* e, const Type* hint) { return Expr(e, hint); }

// Turns compiled operands into one node per parameter, checking the count and assignability. The
// result follows the same convention as Args, with an empty list for an error.
std::span<ExprNode*> Compiler::ArgsFrom(const ast::CallExpr* call, const Type* sig, std::vector<Operand>& ops) {
  const auto& params = sig->params;
  size_t np = params.size();
  size_t fixed = sig->variadic ? np - 1 : np;
  // A bad operand ends the work without a further message, so that one mistake does not also give
  // a count or type error.
  for (auto& o : ops)
    if (o.mode == Operand::Bad) return {};
  const UseSite context = UseSite::ArgumentTo(call->fun);
  if (call->has_ellipsis) {
    if (!sig->variadic) {
      Err(call->ellipsis, "have (...) but function is not variadic: " + Source(call->fun));
      return {};
    }
    // A spread slice fills the variadic parameter by itself, so the count must match exactly: f(1,
    // 2, s...) is too many for f(int, ...int).
    if (ops.size() != np) {
      Err(call->rparen,
          std::string(ops.size() < np ? "not enough" : "too many") + " arguments in call to " + Source(call->fun));
      return {};
    }
    std::span<ExprNode*> out = Nodes().Array<ExprNode*>(np);
    for (size_t i = 0; i < np; ++i) {
      const Type* pt = params[i];
      // append([]byte, string...) is the only string spread, handled there.
      out[i] = AssignTo(ops[i], pt, context);
    }
    return out;
  }
  if (ops.size() < fixed || (!sig->variadic && ops.size() > np)) {
    std::vector<const Type*> have;
    for (const Operand& o : ops) have.push_back(o.type);
    // Too few arguments are reported at the closing parenthesis, where the next one would go; too
    // many at the first surplus one, which is ops[np].
    Err(ops.size() < fixed ? call->rparen : ops[np].pos,
        std::string(ops.size() < fixed ? "not enough" : "too many") + " arguments in call to " + Source(call->fun) +
            "\n\thave " + TypesSummary(have, false) + "\n\twant " + TypesSummary(params, sig->variadic));
    return {};
  }
  std::span<ExprNode*> out = Nodes().Array<ExprNode*>(np);
  for (size_t i = 0; i < fixed; ++i) out[i] = AssignTo(ops[i], params[i], context);
  if (sig->variadic) {
    const Type* et = params[np - 1]->elem;
    // With one fixed parameter and four operands, extra holds operands 1 to 3 at indexes 0 to 2.
    std::span<ExprNode*> extra = Nodes().Array<ExprNode*>(ops.size() - fixed);
    for (size_t i = fixed; i < ops.size(); ++i) extra[i - fixed] = AssignTo(ops[i], et, context);
    // The slice is built anew on each call, and its elements are evaluated when this node is,
    // after the fixed arguments that come before it.
    out[fixed] = Ex(call->lparen, [extra](Frame& f) {
      if (extra.empty()) return Value();
      std::vector<Value> vs;
      vs.reserve(extra.size());
      for (auto* e : extra) vs.push_back(e->Eval(f));
      return MakeSlice(std::move(vs));
    });
  }
  return out;
}

namespace {

// The node of a call that run(frame, results) makes: its one result as
// its value, or all nres of them.
template <class Run>
ExprNode* RunNode(Compiler& c, int32_t pos, size_t nres, Run run) {
  // A call without results also takes this branch: run writes nothing and the node yields an empty
  // Value.
  if (nres <= 1)
    return c.Ex(pos, [run = std::move(run)](Frame& f) {
      Value out[1];
      run(f, out);
      return out[0];
    });
  return c.Mx(pos, static_cast<int>(nres), std::move(run));
}

// Describes the result of a call by its signature alone. The node is left unset, and the caller
// must fill it in.
Operand CallResult(Compiler& c, const ast::CallExpr* call, const Type* sig) {
  Operand r;
  r.pos = call->pos();
  r.expr = call;
  r.fresh = true;
  size_t n = sig->results.size();
  if (n == 0) {
    r.mode = Operand::NoValue;
    r.type = c.in.types.Tuple({});
  } else if (n == 1) {
    r.mode = Operand::Val;
    r.type = sig->results[0];
  } else {
    r.mode = Operand::Multi;
    // The tuple's results list is what Args reads when this call is the only argument of another.
    r.type = c.in.types.Tuple(sig->results);
  }
  return r;
}

}  // namespace

// Tries the forms of a call in turn: a method on a value, a generic function, a conversion, a
// builtin, and last an ordinary function. What is known about the callee then picks the node:
// DirectCall for script code, HostCall for a host function, ValueCall for a callee known only at
// run time.
Operand Compiler::Call(const ast::CallExpr* call) {
  int32_t pos = call->lparen;
  // Counted as a call unless it turns out a conversion or a constant.
  ++calls_seen;
  // Method calls with a static target.
  if (auto* se = call->fun->As<ast::SelectorExpr>()) {
    // In pkg.F(...) or T.Method(...) the left side is no receiver value, so these skip the method
    // path and are resolved as ordinary callees below.
    bool qualified = false;
    if (auto* id = se->x->As<ast::Ident>()) {
      Entity* e = scope->Find(id->name);
      qualified = e && (e->k == Entity::Package || e->k == Entity::TypeName);
    }
    if (!qualified) {
      // If the selector turns out to be a field holding a function, this operand is dropped and
      // the whole selector is compiled by the general path.
      Operand x = ExprOrType(se->x);
      if (x.mode == Operand::Bad) return Operand{};
      if (x.mode == Operand::Constant) Materialize(x);
      // (A pointer to a type parameter has no methods: the selector says so.)
      bool tparam_ptr = x.type && x.type->kind == Kind::Pointer && IsTypeParam(x.type->elem);
      if (x.mode == Operand::Val && !x.IsNil() && !tparam_ptr) {
        Selection s = LookupFieldOrMethod(x.type, se->sel->name);
        if (s.kind == Selection::MethodSel || s.kind == Selection::InterfaceMethodSel) {
          ExprNode* base = ValueOf(x);
          ExprNode* recv = MethodRecv(x, s, base, se->sel->pos());
          if (!recv) return Operand{};
          // The signature leaves out the receiver, which is why recv is passed separately and the
          // argument count below is always one more than args.size().
          const Type* sig = s.type;
          std::span<ExprNode*> args = Args(call, sig);
          Operand r = CallResult(*this, call, sig);
          size_t nres = sig->results.size();
          if (s.kind == Selection::InterfaceMethodSel) {
            std::string mname(se->sel->name);
            auto run = [recv, args = std::move(args), mname, nres, pos](Frame& f, Value* out) {
              Value iv = recv->Eval(f);
              // A nil interface panics here, before any argument is evaluated.
              if (!iv.type) NilDeref(pos);
              // The method is looked up by name on the dynamic type at each call. The bound
              // function is then taken apart: its receiver becomes the first argument, and rv must
              // stay in scope because fo points into it.
              Value rv = BindDynamic(iv, mname, pos);
              FuncObj* fo = Fn(rv);
              std::vector<Value> av;
              av.reserve(args.size() + 1);
              av.push_back(fo->recv);
              for (auto* a : args) av.push_back(a->Eval(f));
              if (fo->host) {
                auto res = CallHost(*f.rt, *fo->host, av, nres, pos);
                for (size_t i = 0; i < nres; ++i) out[i] = std::move(res[i]);
              } else {
                Invoke(*f.rt, fo->code, nullptr, av.data(), static_cast<int>(av.size()), out, pos);
              }
            };
            r.node = RunNode(*this, pos, nres, std::move(run));
            return r;
          }
          NoteMethod(s);
          const Method* m = s.method;
          if (!m->host) {
            auto* n = Own(pos, NewNode<DirectCall>());
            // The code pointer is taken now, not at call time as for a package function, so the
            // method's FuncCode must already exist.
            n->code = m->code;
            n->recv = recv;
            n->args = args;
            n->words = ArgWords(Nodes(), sig, args.size());
            n->nres = nres;
            r.node = n;
            return r;
          }
          auto run = [recv, args = std::move(args), m, nres, pos](Frame& f, Value* out) {
            // Up to eight values, the receiver included, fit in the local array; with eight
            // arguments n is 9 and the vector is used instead.
            Value av[8];
            std::vector<Value> big;
            Value* ap = av;
            size_t n = args.size() + 1;
            if (n > 8) {
              big.resize(n);
              ap = big.data();
            }
            ap[0] = recv->Eval(f);
            for (size_t i = 0; i < args.size(); ++i) ap[i + 1] = args[i]->Eval(f);
            if (m->host) {
              std::vector<Value> hv(ap, ap + n);
              auto res = CallHost(*f.rt, *m->host, hv, nres, pos);
              for (size_t i = 0; i < nres; ++i) out[i] = std::move(res[i]);
            } else {
              Invoke(*f.rt, m->code, nullptr, ap, static_cast<int>(n), out, pos);
            }
          };
          r.node = RunNode(*this, pos, nres, std::move(run));
          return r;
        }
      }
    }
  }
  Operand fn;
  // Cleared first so that an instance left by an earlier call cannot be taken for this one's.
  last_instance = nullptr;
  bool generic = GenericCallee(call, fn);
  Entity* instance = generic ? last_instance : nullptr;
  if (!generic) fn = ExprOrType(call->fun);
  if (fn.mode == Operand::Bad) {
    // The arguments are compiled even though the callee is bad, so that errors inside them are
    // reported too.
    for (auto* a : call->args) Expr(a);
    return Operand{};
  }
  if (fn.mode == Operand::TypeX) {
    // Takes back the count made on entry, since a conversion is not a call.
    --calls_seen;
    Operand r = Conversion(call, fn.type);
    last_conversion = call;
    // A conversion to a type parameter is no constant, whatever the type
    // argument.
    if (r.mode == Operand::Constant) {
      const ast::Expr* to = call->fun;
      while (auto* p = to->As<ast::ParenExpr>()) to = p->x;  // (T)(0)
      if (auto* id = to->As<ast::Ident>())
        if (Entity* e = scope->Find(id->name); e && e->type_arg) Materialize(r);
    }
    return r;
  }
  if (fn.mode == Operand::BuiltinX) {
    // This count already includes the present call. If it was 4 on entry, before is 5, and a
    // constant result sets it back to 4, which also drops calls counted inside the arguments, as
    // none of them will run.
    int before = calls_seen;
    Operand b = Builtin(call, fn.builtin);
    if (b.mode == Operand::Constant) calls_seen = before - 1;
    return b;
  }
  if (fn.mode != Operand::Val || UKind(fn.type) != Kind::Func || (IsTypeParam(fn.type) && !CoreType(fn.type))) {
    Err(fn.pos, "invalid operation: cannot call non-function " + Describe(fn));
    for (auto* a : call->args) Expr(a);
    return Operand{};
  }
  const Type* sig = Under(fn.type);
  // Static target: a package function.
  Entity* target = instance;
  // A generic instance is already the target. Otherwise only a plain name or pkg.F can name a
  // function known now; a variable of function type leaves target null and ends up as a ValueCall.
  if (generic) {
  } else if (auto* id = call->fun->As<ast::Ident>()) {
    Entity* e = fn.ent ? fn.ent : scope->Find(id->name);
    if (e && e->k == Entity::FuncE) target = e;
  } else if (auto* se = call->fun->As<ast::SelectorExpr>()) {
    if (auto* id = se->x->As<ast::Ident>()) {
      Entity* e = scope->Find(id->name);
      if (e && e->k == Entity::Package) {
        auto it = e->pkg->scope.names.find(se->sel->name);
        if (it != e->pkg->scope.names.end() && it->second->k == Entity::FuncE) target = it->second;
      }
    }
  }
  ExprNode* fnode = ValueOf(fn);
  std::span<ExprNode*> args = Args(call, sig);
  // A size mismatch means Args has failed. The call still gets its proper result types and a
  // placeholder node, so checking of the surrounding expression can go on without follow-on
  // errors.
  if (args.size() != sig->params.size()) {
    Operand r = CallResult(*this, call, sig);
    r.node = ConstNode(pos, Value());
    if (r.mode == Operand::Multi) r.node = Mx(pos, static_cast<int>(sig->results.size()), [](Frame&, Value*) {});
    return r;
  }
  Operand r = CallResult(*this, call, sig);
  size_t nres = sig->results.size();
  if (target && !target->host) {
    auto* n = Own(pos, NewNode<DirectCall>());
    // Keeps the entity and not its code, which may still be unset here, for instance in a
    // recursive call.
    n->target = target;
    n->words = ArgWords(Nodes(), sig, args.size());
    n->args = args;
    n->nres = nres;
    r.node = n;
    return r;
  }
  if (!target) {
    auto* n = Own(pos, NewNode<ValueCall>());
    n->fn = fnode;
    n->words = ArgWords(Nodes(), sig, args.size());
    n->args = args;
    n->nres = nres;
    r.node = n;
    return r;
  }
  auto* n = Own(pos, NewNode<HostCall>());
  // A plain pointer: the entity keeps ownership of the host function and must outlive this node.
  n->h = target->host.get();
  n->args = args;
  n->nres = nres;
  r.node = n;
  return r;
}

// --- Function literals -------------------------------------------------------

Operand Compiler::FuncLit(const ast::FuncLit* lit) {
  Operand r;
  r.pos = lit->pos();
  r.expr = lit;
  const Type* sig = FuncTypeOf(lit->type);
  if (sig == InvalidType()) return r;
  FuncState* outer = fs;
  FuncCode* code = CompileFunc("func literal", lit->type, nullptr, lit->body, sig, lit->pos());
  // Must be read right after CompileFunc, before compiling another function replaces it.
  FuncState* inner = last_fs;
  CheckFrameSize(lit->pos(), nullptr, sig, inner);
  std::vector<FuncState::Capture> caps = inner->caps;
  (void)outer;
  r.mode = Operand::Val;
  r.type = sig;
  r.fresh = true;
  r.node = Ex(r.pos, [code, caps](Frame& f) {
    // Each evaluation makes a new function object over the same FuncCode. The reference in fv owns
    // it from the start, so it is released if filling the captures throws.
    auto* fo = new FuncObj;
    Value fv = Value::Obj(Ref<Object>(fo));
    fo->code = code;
    fo->captures.reserve(caps.size());
    for (const auto& c : caps) {
      // A negative parent means a variable of the directly enclosing function, whose slot holds a
      // shared box; taking a reference to the box lets both sides see each other's writes.
      // Otherwise parent is an index into the enclosing closure's own captures. If a literal
      // within a literal uses x from the outermost function, the middle one captures it with a
      // negative parent, and the inner one with x's index in the middle one's list. The order of
      // caps must be kept, as those indexes depend on it.
      if (c.parent < 0) fo->captures.push_back(Ref<ArrObj>(Arr(f.slots[c.lv->slot])));
      else fo->captures.push_back(f.closure->captures[static_cast<size_t>(c.parent)]);
    }
    return fv;
  });
  return r;
}

}  // namespace drovan::gointerp
