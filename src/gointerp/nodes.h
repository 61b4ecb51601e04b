// Nodes of the executable form that work on scalar words: reads and writes
// of local variables, constants, integer and float arithmetic and
// comparisons. Integer, float and boolean values pass between them as
// machine words (EvalInt, EvalFloat, EvalBool) instead of Values, and an
// operation whose operand is a local variable or a constant reads it
// itself instead of through another node.
#pragma once

#include <cmath>
#include <cstring>

#include "gointerp/impl.h"

namespace drovan::gointerp {

// --- Lambda nodes of scalar type ----------------------------------------------

// F returns int64_t (integers kept wrapped to their width, booleans 0/1).
template <class F>
struct IntExpr final : ExprNode {
  F fn;
  explicit IntExpr(F f) : fn(std::move(f)) {}
  Value Eval(Frame& f) override { return Value::Int(fn(f)); }
  int64_t EvalInt(Frame& f) override { return fn(f); }
  bool EvalBool(Frame& f) override { return fn(f) != 0; }
};

template <class F>
struct FloatExpr final : ExprNode {
  F fn;
  explicit FloatExpr(F f) : fn(std::move(f)) {}
  Value Eval(Frame& f) override { return Value::Float(fn(f)); }
  double EvalFloat(Frame& f) override { return fn(f); }
};

template <class F>
struct BoolExpr final : ExprNode {
  F fn;
  explicit BoolExpr(F f) : fn(std::move(f)) {}
  Value Eval(Frame& f) override { return Value::Bool(fn(f)); }
  int64_t EvalInt(Frame& f) override { return fn(f) ? 1 : 0; }
  bool EvalBool(Frame& f) override { return fn(f); }
};

// --- Variables and constants ----------------------------------------------------

// Reads a local variable of the function being run.
struct LocalLoad final : ExprNode {
  LocalVar* lv = nullptr;
  SlotRef ref;
  Value Eval(Frame& f) override { return ref.Get(f); }
  int64_t EvalInt(Frame& f) override { return ref.Get(f).i; }
  double EvalFloat(Frame& f) override { return ref.Get(f).f; }
  bool EvalBool(Frame& f) override { return ref.Get(f).i != 0; }
  LocalVar* AsLocal() const override { return lv; }
};

// A constant. Its value is kept in the interpreter's constant pool, so
// that the node needs no destructor; one node serves every use of the
// same value in a package.
struct ConstExpr final : ExprNode {
  const Value* v = nullptr;
  Value Eval(Frame&) override { return *v; }
  int64_t EvalInt(Frame&) override { return v->i; }
  double EvalFloat(Frame&) override { return v->f; }
  bool EvalBool(Frame&) override { return v->i != 0; }
  const Value* AsConst() const override { return v; }
};

// --- Integer operations -----------------------------------------------------------

// Whether values of kind k need wrapping after arithmetic (narrower than
// the 64-bit word).
inline bool NarrowKind(Kind k) { return WrapInt(k, int64_t{1} << 40) != int64_t{1} << 40; }

struct IAdd {
  static int64_t Do(int64_t a, int64_t b) { return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b)); }
};
struct ISub {
  static int64_t Do(int64_t a, int64_t b) { return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b)); }
};
struct IMul {
  static int64_t Do(int64_t a, int64_t b) { return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b)); }
};
struct IAnd {
  static int64_t Do(int64_t a, int64_t b) { return a & b; }
};
struct IOr {
  static int64_t Do(int64_t a, int64_t b) { return a | b; }
};
struct IXor {
  static int64_t Do(int64_t a, int64_t b) { return a ^ b; }
};
struct IAndNot {
  static int64_t Do(int64_t a, int64_t b) { return a & ~b; }
};

// Shifts by a count b that is not negative (a constant, or of unsigned
// type), on values kept wrapped to their width: Narrow wraps a left
// shift; an unsigned value is zero-extended, so it shifts as a word.
struct IShl {
  static int64_t Do(int64_t a, int64_t b) {
    return static_cast<uint64_t>(b) >= 64 ? 0 : static_cast<int64_t>(static_cast<uint64_t>(a) << b);
  }
};
struct IShrU {
  static int64_t Do(int64_t a, int64_t b) {
    return static_cast<uint64_t>(b) >= 64 ? 0 : static_cast<int64_t>(static_cast<uint64_t>(a) >> b);
  }
};
struct IShrS {
  static int64_t Do(int64_t a, int64_t b) { return static_cast<uint64_t>(b) >= 64 ? (a < 0 ? -1 : 0) : a >> b; }
};

// How an operand is reached: through its node, as a local variable's
// slot, or as a constant word.
enum class Opd : uint8_t { Node, Local, Const };

template <Opd K>
struct Word;
template <>
struct Word<Opd::Node> {
  ExprNode* n = nullptr;
  int64_t Int(Frame& f) const { return n->EvalInt(f); }
  double Float(Frame& f) const { return n->EvalFloat(f); }
};
template <>
struct Word<Opd::Local> {
  SlotRef ref;
  int64_t Int(Frame& f) const { return ref.Get(f).i; }
  double Float(Frame& f) const { return ref.Get(f).f; }
};
template <>
struct Word<Opd::Const> {
  Value v;
  int64_t Int(Frame&) const { return v.i; }
  double Float(Frame&) const { return v.f; }
};

// a op b on integers of kind k (wrapped when Narrow).
template <class Op, bool Narrow, Opd A, Opd B>
struct IntBinary final : ExprNode {
  Word<A> a;
  Word<B> b;
  Kind k = Kind::Int;
  int64_t Do(Frame& f) {
    int64_t l = a.Int(f);
    int64_t r = b.Int(f);
    int64_t v = Op::Do(l, r);
    return Narrow ? WrapInt(k, v) : v;
  }
  Value Eval(Frame& f) override { return Value::Int(Do(f)); }
  int64_t EvalInt(Frame& f) override { return Do(f); }
};

// Wrapping to the width of an integer kind known when compiled.
template <Kind K>
inline int64_t WrapTo(int64_t v) {
  if constexpr (K == Kind::Int8) return static_cast<int8_t>(v);
  else if constexpr (K == Kind::Int16) return static_cast<int16_t>(v);
  else if constexpr (K == Kind::Int32) return static_cast<int32_t>(v);
  else if constexpr (K == Kind::Uint8) return static_cast<uint8_t>(v);
  else if constexpr (K == Kind::Uint16) return static_cast<uint16_t>(v);
  else if constexpr (K == Kind::Uint32) return static_cast<uint32_t>(v);
  else return v;
}

// T(a) for an integer a converted to an integer kind K that does not hold
// every value of a's type.
template <Kind K, Opd A>
struct IntConvert final : ExprNode {
  Word<A> a;
  int64_t EvalInt(Frame& f) override { return WrapTo<K>(a.Int(f)); }
  Value Eval(Frame& f) override { return Value::Int(EvalInt(f)); }
};

// a / b and a % b on integers of kind k. Unsigned words divide as they
// are; a signed division by -1 is a negation, wrapped (MinInt / -1 is
// MinInt, as in Go), so that the machine's division never overflows. A
// constant divisor is neither 0 (refused when compiled) nor -1 (the
// compiler gives that case the Node form), so it needs no test.
template <bool Quo, bool Unsigned, Opd A, Opd B>
struct IntDivide final : ExprNode {
  Word<A> a;
  Word<B> b;
  Kind k = Kind::Int;
  int64_t Do(Frame& f) {
    int64_t l = a.Int(f);
    int64_t r = b.Int(f);
    if constexpr (B != Opd::Const) {
      if (r == 0) [[unlikely]] {
        if (pos) throw DivideByZeroPanic(pos);
        RuntimePanic("integer divide by zero", pos);
      }
    }
    if constexpr (Unsigned) {
      uint64_t lu = static_cast<uint64_t>(l), ru = static_cast<uint64_t>(r);
      return static_cast<int64_t>(Quo ? lu / ru : lu % ru);
    } else {
      if constexpr (B != Opd::Const) {
        if (r == -1) [[unlikely]]
          return Quo ? WrapInt(k, static_cast<int64_t>(0 - static_cast<uint64_t>(l))) : 0;
      }
      return Quo ? l / r : l % r;
    }
  }
  Value Eval(Frame& f) override { return Value::Int(Do(f)); }
  int64_t EvalInt(Frame& f) override { return Do(f); }
};

// --- Comparisons ------------------------------------------------------------------

struct CLss {
  template <class T>
  static bool Do(T a, T b) { return a < b; }
};
struct CLeq {
  template <class T>
  static bool Do(T a, T b) { return a <= b; }
};
struct CGtr {
  template <class T>
  static bool Do(T a, T b) { return a > b; }
};
struct CGeq {
  template <class T>
  static bool Do(T a, T b) { return a >= b; }
};
struct CEql {
  template <class T>
  static bool Do(T a, T b) { return a == b; }
};
struct CNeq {
  template <class T>
  static bool Do(T a, T b) { return a != b; }
};

// a op b on integer (T int64_t or uint64_t) or boolean words.
template <class Op, class T, Opd A, Opd B>
struct IntCompare final : ExprNode {
  Word<A> a;
  Word<B> b;
  bool Do(Frame& f) {
    int64_t l = a.Int(f);
    int64_t r = b.Int(f);
    return Op::Do(static_cast<T>(l), static_cast<T>(r));
  }
  Value Eval(Frame& f) override { return Value::Bool(Do(f)); }
  int64_t EvalInt(Frame& f) override { return Do(f) ? 1 : 0; }
  bool EvalBool(Frame& f) override { return Do(f); }
};

// a op b on floats (an ordered comparison with a NaN is false, != true).
template <class Op, Opd A, Opd B>
struct FloatCompare final : ExprNode {
  Word<A> a;
  Word<B> b;
  bool Do(Frame& f) {
    double l = a.Float(f);
    double r = b.Float(f);
    return Op::Do(l, r);
  }
  Value Eval(Frame& f) override { return Value::Bool(Do(f)); }
  int64_t EvalInt(Frame& f) override { return Do(f) ? 1 : 0; }
  bool EvalBool(Frame& f) override { return Do(f); }
};

// --- Statements on local variables --------------------------------------------------

inline Ctl RunList(Frame& f, StmtNode* const* list, size_t n);

// A new cell for a boxed variable, holding v.
void InitCell(Frame& f, int slot, Value v);

// x := e, var x = e for a local variable of integer or boolean type (a
// boxed variable gets a new cell each time).
struct InitLocalInt final : StmtNode {
  SlotRef ref;
  ExprNode* e = nullptr;
  Ctl Exec(Frame& f) override {
    int64_t v = e->EvalInt(f);
    if (ref.boxed) {
      InitCell(f, ref.slot, Value::Int(v));
    } else {
      Value& s = f.slots[ref.slot];
      s.i = v;
      s.type = nullptr;
    }
    return Ctl::Next;
  }
};

struct InitLocalFloat final : StmtNode {
  SlotRef ref;
  ExprNode* e = nullptr;
  Ctl Exec(Frame& f) override {
    double v = e->EvalFloat(f);
    if (ref.boxed) {
      InitCell(f, ref.slot, Value::Float(v));
    } else {
      Value& s = f.slots[ref.slot];
      s.f = v;
      s.type = nullptr;
    }
    return Ctl::Next;
  }
};

// return e in a function with one result of integer, boolean or float
// type: the word goes straight to the result slot.
struct ReturnInt final : StmtNode {
  SlotRef ref;
  ExprNode* e = nullptr;
  Ctl Exec(Frame& f) override {
    int64_t v = e->EvalInt(f);
    Value& s = ref.Get(f);
    s.i = v;
    s.type = nullptr;
    return Ctl::Return;
  }
};

struct ReturnFloat final : StmtNode {
  SlotRef ref;
  ExprNode* e = nullptr;
  Ctl Exec(Frame& f) override {
    double v = e->EvalFloat(f);
    Value& s = ref.Get(f);
    s.f = v;
    s.type = nullptr;
    return Ctl::Return;
  }
};

// return a, b, ... in a function whose results are all of integer,
// boolean or float type: every word is evaluated first (a result named
// in a later expression is read before it is set), then stored.
struct ReturnWords final : StmtNode {
  static constexpr size_t kMax = 8;
  struct Result {
    SlotRef ref;
    ExprNode* e = nullptr;
    bool is_float = false;
  };
  std::vector<Result> results;  // at most kMax
  Ctl Exec(Frame& f) override {
    int64_t w[kMax];
    size_t n = results.size();
    for (size_t i = 0; i < n; ++i) {
      const Result& r = results[i];
      if (r.is_float) {
        double d = r.e->EvalFloat(f);
        std::memcpy(&w[i], &d, sizeof d);
      } else {
        w[i] = r.e->EvalInt(f);
      }
    }
    for (size_t i = 0; i < n; ++i) {
      Value& s = results[i].ref.Get(f);
      s.i = w[i];
      s.type = nullptr;
    }
    return Ctl::Return;
  }
};

// a, b := f() and a, b = f() where every variable on the left is a local
// of the function that takes its value as it comes (no conversion, no
// aggregate stored in place): the results go to the temporaries at base,
// then each moves to its variable; a new variable that is boxed gets a
// new cell.
struct MultiToLocals final : StmtNode {
  ExprNode* multi = nullptr;
  int base = 0;
  struct Out {
    SlotRef ref;
    int index = 0;  // which result
    bool fresh = false;  // a variable the statement declares
  };
  std::vector<Out> outs;
  Ctl Exec(Frame& f) override {
    Value* tmp = f.slots + base;
    multi->EvalMulti(f, tmp);
    for (const Out& o : outs) {
      Value& v = tmp[o.index];
      if (!o.ref.boxed) f.slots[o.ref.slot] = std::move(v);
      else if (o.fresh) InitCell(f, o.ref.slot, std::move(v));
      else static_cast<ArrObj*>(f.slots[o.ref.slot].obj.get())->v[0] = std::move(v);
    }
    return Ctl::Next;
  }
};

// if cond { then } else { els }, the then block's statements run here.
// Cond is the node type of the condition when it is known (a comparison
// of a local integer), so that it is called directly; ExprNode otherwise.
template <class Cond>
struct IfNode final : StmtNode {
  StmtNode* init = nullptr;
  Cond* cond = nullptr;
  std::vector<StmtNode*> then;
  StmtNode* els = nullptr;
  Ctl Exec(Frame& f) override {
    if (init) {
      Ctl r = init->Exec(f);
      if (r != Ctl::Next) return r;
    }
    if (cond->EvalBool(f)) return RunList(f, then.data(), then.size());
    if (els) return els->Exec(f);
    return Ctl::Next;
  }
};

// x = e for a local variable of integer or boolean type.
struct StoreLocalInt final : StmtNode {
  SlotRef ref;
  ExprNode* e = nullptr;
  Ctl Exec(Frame& f) override {
    int64_t v = e->EvalInt(f);
    Value& s = ref.Get(f);
    s.i = v;
    s.type = nullptr;
    return Ctl::Next;
  }
};

// The same for a float variable.
struct StoreLocalFloat final : StmtNode {
  SlotRef ref;
  ExprNode* e = nullptr;
  Ctl Exec(Frame& f) override {
    double v = e->EvalFloat(f);
    Value& s = ref.Get(f);
    s.f = v;
    s.type = nullptr;
    return Ctl::Next;
  }
};

// x++, x-- and x op= c / x op= y on an integer variable.
template <class Op, bool Narrow, Opd B>
struct LocalIntUpdate final : StmtNode {
  SlotRef ref;
  Word<B> b;
  Kind k = Kind::Int;
  Ctl Exec(Frame& f) override {
    int64_t r = b.Int(f);
    Value& s = ref.Get(f);
    int64_t v = Op::Do(s.i, r);
    s.i = Narrow ? WrapInt(k, v) : v;
    return Ctl::Next;
  }
};

// --- Blocks and loops ----------------------------------------------------------------

// Places a panic that did not know where it started at the statement it
// came from, and throws it on.
[[noreturn]] void PlacePanic(UnplacedPanic& p, int32_t pos);

// Runs statements in order until one transfers control; a panic that does
// not know where it started is placed at the statement it came from (any
// other passes through untouched).
inline Ctl RunList(Frame& f, StmtNode* const* list, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    StmtNode* s = list[i];
    Ctl r;
    try {
      r = s->Exec(f);
    } catch (UnplacedPanic& p) {
      PlacePanic(p, s->pos);
    }
    if (r != Ctl::Next) return r;
  }
  return Ctl::Next;
}

// Stops a call past the depth limit or below the native stack floor, and
// checks the time limit, as a frame is entered.
[[gnu::always_inline]] inline void EnterCall(Runtime& rt, const FuncCode* code, int32_t pos) {
  char marker;
  if (rt.depth >= rt.max_depth || reinterpret_cast<uintptr_t>(&marker) < StackFloor()) [[unlikely]]
    StackExhausted(pos);
  CheckInterrupt(rt, pos ? pos : code->pos);
}

// Counts a running frame in the call depth until it ends.
struct DepthGuard {
  Runtime& rt;
  explicit DepthGuard(Runtime& r) : rt(r) { ++rt.depth; }
  ~DepthGuard() { --rt.depth; }
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;
};

// RunFrame for a call from script code: a function with no deferred call
// and plain results runs here, without another native call.
[[gnu::always_inline]] inline void RunCall(Runtime& rt, const FuncCode* code, FuncObj* closure, Value* slots,
                                           Value* results, int32_t pos) {
  if (!code->plain_frame) {
    RunFrame(rt, code, closure, slots, results, pos);
    return;
  }
  EnterCall(rt, code, pos);
  Frame f;
  f.slots = slots;
  f.closure = closure;
  f.rt = &rt;
  DepthGuard guard(rt);
  RunList(f, code->block->data(), code->block->size());
  const int* rs = code->result_slots.data();
  for (size_t i = 0, n = code->result_slots.size(); i < n; ++i) results[i] = std::move(slots[rs[i]]);
}

struct BlockNode final : StmtNode {
  std::vector<StmtNode*> list;
  Ctl Exec(Frame& f) override { return RunList(f, list.data(), list.size()); }
};

// A statement list holding labels that gotos jump to: a goto to one of
// them (Ctl::Goto with the label in f.label) goes on at the label's
// statement; one to a label further out is passed up.
struct GotoBlockNode final : StmtNode {
  std::vector<StmtNode*> list;
  struct Target {
    const void* label;
    size_t index;  // list.size() for a label at the end
  };
  std::vector<Target> targets;
  Ctl Exec(Frame& f) override {
    size_t i = 0;
    for (;;) {
      Ctl r = RunList(f, list.data() + i, list.size() - i);
      if (r != Ctl::Goto) return r;
      const Target* t = nullptr;
      for (const Target& x : targets)
        if (x.label == f.label) t = &x;
      if (!t) return r;
      f.label = nullptr;
      i = t->index;
    }
  }
};

// What a loop does with the control transfer c of its body: true when the
// loop must return c to its caller; *stop when it ends the loop.
inline bool LoopCtl(Ctl c, Frame& f, const void* self, bool* stop) {
  *stop = false;
  if (c == Ctl::Break) {
    if (!f.label || f.label == self) {
      f.label = nullptr;
      *stop = true;
      return false;
    }
    return true;
  }
  if (c == Ctl::Continue) {
    if (!f.label || f.label == self) {
      f.label = nullptr;
      return false;
    }
    return true;
  }
  return c == Ctl::Return || c == Ctl::Goto;
}

// A three-clause for loop. Cond and Post are the node types of the
// condition and the post statement when they are known (a comparison of a
// local integer, i++), so that they are called directly; ExprNode and
// StmtNode otherwise.
template <class Cond, class Post>
struct ForNode final : StmtNode {
  StmtNode* init = nullptr;
  Cond* cond = nullptr;
  Post* post = nullptr;
  std::vector<StmtNode*> body;
  const void* self = nullptr;
  // The variables the init statement declares: each iteration has its own
  // copy, so a boxed one gets a new cell before the post statement runs.
  std::vector<SlotRef> vars;

  Ctl Exec(Frame& f) override {
    if (init) init->Exec(f);
    bool copy = false;
    for (const SlotRef& r : vars) copy |= r.boxed;
    Runtime& rt = *f.rt;
    StmtNode* const* list = body.data();
    size_t n = body.size();
    for (;;) {
      if (cond && !cond->EvalBool(f)) break;
      Ctl c = RunList(f, list, n);
      if (c != Ctl::Next) {
        bool stop;
        if (LoopCtl(c, f, self, &stop)) return c;
        if (stop) break;
      }
      CheckInterrupt(rt, pos);
      if (copy) CopyVars(f);
      if (post) post->Exec(f);
    }
    return Ctl::Next;
  }

  void CopyVars(Frame& f) {
    for (const SlotRef& r : vars) {
      if (!r.boxed) continue;
      Value cur = static_cast<ArrObj*>(f.slots[r.slot].obj.get())->v[0];
      InitCell(f, r.slot, std::move(cur));
    }
  }
};

}  // namespace drovan::gointerp
