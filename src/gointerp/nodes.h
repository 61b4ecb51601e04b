// Nodes of the executable form that work on scalar words: reads and writes
// of local variables, constants, integer and float arithmetic and
// comparisons. Integer, float and boolean values pass between them as
// machine words (EvalInt, EvalFloat, EvalBool) instead of Values, and an
// operation whose operand is a local variable or a constant reads it
// itself instead of through another node.
#pragma once

#include <cmath>
#include <cstring>
#include <type_traits>

#include "gointerp/impl.h"
#include "gointerp/words.h"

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
  int EmitWord(WordAsm& as) const override { return as.Local(ref); }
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
  int EmitWord(WordAsm& as) const override { return as.Const(v->i); }
};

// --- Integer operations -----------------------------------------------------------

// Whether values of kind k need wrapping after arithmetic (narrower than
// the 64-bit word).
inline bool NarrowKind(Kind k) { return WrapInt(k, int64_t{1} << 40) != int64_t{1} << 40; }

struct IAdd {
  static constexpr W word = W::Add;
  static int64_t Do(int64_t a, int64_t b) { return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b)); }
};
struct ISub {
  static constexpr W word = W::Sub;
  static int64_t Do(int64_t a, int64_t b) { return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b)); }
};
struct IMul {
  static constexpr W word = W::Mul;
  static int64_t Do(int64_t a, int64_t b) { return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b)); }
};
struct IAnd {
  static constexpr W word = W::And;
  static int64_t Do(int64_t a, int64_t b) { return a & b; }
};
struct IOr {
  static constexpr W word = W::Or;
  static int64_t Do(int64_t a, int64_t b) { return a | b; }
};
struct IXor {
  static constexpr W word = W::Xor;
  static int64_t Do(int64_t a, int64_t b) { return a ^ b; }
};
struct IAndNot {
  static constexpr W word = W::AndNot;
  static int64_t Do(int64_t a, int64_t b) { return a & ~b; }
};

// Shifts by a count b that is not negative (a constant, or of unsigned
// type), on values kept wrapped to their width: Narrow wraps a left
// shift; an unsigned value is zero-extended, so it shifts as a word.
struct IShl {
  static constexpr W word = W::Shl;
  static int64_t Do(int64_t a, int64_t b) {
    return static_cast<uint64_t>(b) >= 64 ? 0 : static_cast<int64_t>(static_cast<uint64_t>(a) << b);
  }
};
struct IShrU {
  static constexpr W word = W::ShrU;
  static int64_t Do(int64_t a, int64_t b) {
    return static_cast<uint64_t>(b) >= 64 ? 0 : static_cast<int64_t>(static_cast<uint64_t>(a) >> b);
  }
};
struct IShrS {
  static constexpr W word = W::ShrS;
  static int64_t Do(int64_t a, int64_t b) { return static_cast<uint64_t>(b) >= 64 ? (a < 0 ? -1 : 0) : a >> b; }
};

// How an operand is reached: through its node, as a local variable's
// slot, or as a constant word.
enum class Opd : uint8_t { Node,
                           Local,
                           Const };

template <Opd K>
struct Word;
template <>
struct Word<Opd::Node> {
  ExprNode* n = nullptr;
  int64_t Int(Frame& f) const { return n->EvalInt(f); }
  double Float(Frame& f) const { return n->EvalFloat(f); }
  int Emit(WordAsm& as) const { return n->EmitWord(as); }
};
template <>
struct Word<Opd::Local> {
  SlotRef ref;
  int64_t Int(Frame& f) const { return ref.Get(f).i; }
  double Float(Frame& f) const { return ref.Get(f).f; }
  int Emit(WordAsm& as) const { return as.Local(ref); }
};
template <>
struct Word<Opd::Const> {
  Value v;
  int64_t Int(Frame&) const { return v.i; }
  double Float(Frame&) const { return v.f; }
  int Emit(WordAsm& as) const { return as.Const(v.i); }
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
  int EmitWord(WordAsm& as) const override {
    int l = a.Emit(as);
    int r = l < 0 ? -1 : b.Emit(as);
    if (r < 0) return -1;
    int d = as.Temp();
    if constexpr (Op::word == W::Shl || Op::word == W::ShrU || Op::word == W::ShrS) as.Shift(Op::word, d, l, r);
    else as.Op(Op::word, d, l, r);
    if (Narrow) as.Op(W::Wrap, d, d, 0, static_cast<uint8_t>(k));
    return d;
  }
};

// -a (Compl false) and ^a on integers of kind k (wrapped when Narrow).
template <bool Compl, bool Narrow>
struct IntUnary final : ExprNode {
  ExprNode* a = nullptr;
  Kind k = Kind::Int;
  int64_t EvalInt(Frame& f) override {
    int64_t v = a->EvalInt(f);
    v = Compl ? ~v : static_cast<int64_t>(0 - static_cast<uint64_t>(v));
    return Narrow ? WrapInt(k, v) : v;
  }
  Value Eval(Frame& f) override { return Value::Int(EvalInt(f)); }
  int EmitWord(WordAsm& as) const override {
    int x = a->EmitWord(as);
    if (x < 0) return -1;
    int d = as.Temp();
    as.Op(Compl ? W::Compl : W::Neg, d, x, 0);
    if (Narrow) as.Op(W::Wrap, d, d, 0, static_cast<uint8_t>(k));
    return d;
  }
};

// An integer or boolean expression run as a word program.
struct WordExpr final : ExprNode {
  const WordProg* prog = nullptr;
  int64_t EvalInt(Frame& f) override { return RunWords(f, *prog); }
  bool EvalBool(Frame& f) override { return RunWords(f, *prog) != 0; }
  Value Eval(Frame& f) override { return Value::Int(RunWords(f, *prog)); }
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
  int EmitWord(WordAsm& as) const override {
    int l = a.Emit(as);
    if (l < 0) return -1;
    int d = as.Temp();
    as.Op(W::Wrap, d, l, 0, static_cast<uint8_t>(K));
    return d;
  }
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
  // Only a division that knows where it stands: one that does not is
  // placed at its statement, which a word program has not.
  int EmitWord(WordAsm& as) const override {
    if (!pos) return -1;
    int l = a.Emit(as);
    int r = l < 0 ? -1 : b.Emit(as);
    if (r < 0) return -1;
    int d = as.Temp();
    W op = Quo ? (Unsigned ? W::QuoU : W::QuoS) : (Unsigned ? W::RemU : W::RemS);
    as.Op(op, d, l, r, static_cast<uint8_t>(k), pos);
    return d;
  }
};

// --- Comparisons ------------------------------------------------------------------

struct CLss {
  static constexpr WCmp cmp = WCmp::Lt;
  template <class T>
  static bool Do(T a, T b) { return a < b; }
};
struct CLeq {
  static constexpr WCmp cmp = WCmp::Le;
  template <class T>
  static bool Do(T a, T b) { return a <= b; }
};
struct CGtr {
  static constexpr WCmp cmp = WCmp::Gt;
  template <class T>
  static bool Do(T a, T b) { return a > b; }
};
struct CGeq {
  static constexpr WCmp cmp = WCmp::Ge;
  template <class T>
  static bool Do(T a, T b) { return a >= b; }
};
struct CEql {
  static constexpr WCmp cmp = WCmp::Eq;
  template <class T>
  static bool Do(T a, T b) { return a == b; }
};
struct CNeq {
  static constexpr WCmp cmp = WCmp::Ne;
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
  static constexpr bool kUns = std::is_same_v<T, uint64_t>;
  int EmitWord(WordAsm& as) const override {
    int l = a.Emit(as);
    int r = l < 0 ? -1 : b.Emit(as);
    if (r < 0) return -1;
    int d = as.Temp();
    as.Compare(Op::cmp, kUns, d, l, r);
    return d;
  }
  bool EmitBranch(WordAsm& as, bool when, int label) const override {
    int l = a.Emit(as);
    int r = l < 0 ? -1 : b.Emit(as);
    if (r < 0) return false;
    as.JumpIf(when ? Op::cmp : Inverse(Op::cmp), kUns, l, r, label);
    return true;
  }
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

// a && b, a || b and !a on booleans.
struct LogicAnd final : ExprNode {
  ExprNode* a = nullptr;
  ExprNode* b = nullptr;
  bool EvalBool(Frame& f) override { return a->EvalBool(f) && b->EvalBool(f); }
  Value Eval(Frame& f) override { return Value::Bool(EvalBool(f)); }
  int64_t EvalInt(Frame& f) override { return EvalBool(f) ? 1 : 0; }
  int EmitWord(WordAsm& as) const override;
  bool EmitBranch(WordAsm& as, bool when, int label) const override;
};
struct LogicOr final : ExprNode {
  ExprNode* a = nullptr;
  ExprNode* b = nullptr;
  bool EvalBool(Frame& f) override { return a->EvalBool(f) || b->EvalBool(f); }
  Value Eval(Frame& f) override { return Value::Bool(EvalBool(f)); }
  int64_t EvalInt(Frame& f) override { return EvalBool(f) ? 1 : 0; }
  int EmitWord(WordAsm& as) const override;
  bool EmitBranch(WordAsm& as, bool when, int label) const override;
};
struct LogicNot final : ExprNode {
  ExprNode* a = nullptr;
  bool EvalBool(Frame& f) override { return !a->EvalBool(f); }
  Value Eval(Frame& f) override { return Value::Bool(EvalBool(f)); }
  int64_t EvalInt(Frame& f) override { return EvalBool(f) ? 1 : 0; }
  int EmitWord(WordAsm& as) const override;
  bool EmitBranch(WordAsm& as, bool when, int label) const override { return a->EmitBranch(as, !when, label); }
};

// --- Statements on local variables --------------------------------------------------

inline Ctl RunList(Frame& f, StmtNode* const* list, size_t n);

// A new cell for a boxed variable, holding v.
void InitCell(Frame& f, int slot, Value v);

// The word program of x = e, x an integer or boolean variable: only one
// that is not boxed, whose slot holds the word (and no type: nothing else
// is ever stored there).
inline bool EmitStore(WordAsm& as, const SlotRef& ref, const ExprNode* e) {
  int x = as.Local(ref);
  int v = x < 0 ? -1 : e->EmitWord(as);
  if (v < 0) return false;
  as.Move(x, v);
  as.EndStatement();
  return true;
}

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
  bool EmitWords(WordAsm& as) const override { return EmitStore(as, ref, e); }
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
  bool EmitWords(WordAsm& as) const override {
    int r = as.Local(ref);
    int v = r < 0 ? -1 : e->EmitWord(as);
    if (v < 0) return false;
    as.Move(r, v);
    as.Exit(Ctl::Return);
    as.EndStatement();
    return true;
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
  // Every word is computed before any result is stored: a word read from
  // a variable that is also a result goes through a temporary.
  bool EmitWords(WordAsm& as) const override {
    int w[kMax], to[kMax];
    size_t n = results.size();
    for (size_t i = 0; i < n; ++i) {
      const Result& r = results[i];
      to[i] = as.Local(r.ref);
      w[i] = r.is_float || to[i] < 0 ? -1 : r.e->EmitWord(as);
      if (w[i] < 0) return false;
    }
    for (size_t i = 0; i < n; ++i) {
      bool clash = false;
      for (size_t j = 0; j < n; ++j) clash |= j != i && to[j] == w[i];
      if (clash) {
        int t = as.Temp();
        as.Op(W::Mov, t, w[i], 0);
        w[i] = t;
      }
    }
    for (size_t i = 0; i < n; ++i) as.Move(to[i], w[i]);
    as.Exit(Ctl::Return);
    as.EndStatement();
    return true;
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
    int index = 0;       // which result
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
  bool EmitWords(WordAsm& as) const override {
    as.Covered(this);
    if (init && !init->EmitWords(as)) return false;
    int no = as.NewLabel();
    if (!cond->EmitBranch(as, false, no)) return false;
    as.EndStatement();
    for (const StmtNode* s : then)
      if (!s->EmitWords(as)) return false;
    if (els) {
      int end = as.NewLabel();
      as.Jump(end);
      as.Bind(no);
      if (!els->EmitWords(as)) return false;
      as.Bind(end);
    } else {
      as.Bind(no);
    }
    return true;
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
  bool EmitWords(WordAsm& as) const override { return EmitStore(as, ref, e); }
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
  bool EmitWords(WordAsm& as) const override {
    int x = as.Local(ref);
    int r = x < 0 ? -1 : b.Emit(as);
    if (r < 0) return false;
    if constexpr (Op::word == W::Shl || Op::word == W::ShrU || Op::word == W::ShrS) as.Shift(Op::word, x, x, r);
    else as.Op(Op::word, x, x, r);
    if (Narrow) as.Op(W::Wrap, x, x, 0, static_cast<uint8_t>(k));
    as.EndStatement();
    return true;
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
  bool EmitWords(WordAsm& as) const override {
    for (const StmtNode* s : list)
      if (!s->EmitWords(as)) return false;
    return true;
  }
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
  // The loop as a word program, when every part of it has that form.
  const WordProg* words = nullptr;

  Ctl Exec(Frame& f) override {
    if (words) return static_cast<Ctl>(RunWords(f, *words));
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

  bool EmitWords(WordAsm& as) const override {
    for (const SlotRef& r : vars)
      if (r.boxed) return false;
    if (init && !init->EmitWords(as)) return false;
    // The condition stands at the bottom, so that an iteration takes one
    // jump, back to the top.
    int top = as.NewLabel(pos), test = as.NewLabel();
    if (cond) as.Jump(test);
    as.Bind(top);
    for (const StmtNode* s : body)
      if (!s->EmitWords(as)) return false;
    if (post && !post->EmitWords(as)) return false;
    as.Bind(test);
    if (cond) {
      if (!cond->EmitBranch(as, true, top)) return false;
      as.EndStatement();
    } else {
      as.Jump(top);
    }
    as.Covered(this);
    return true;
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
