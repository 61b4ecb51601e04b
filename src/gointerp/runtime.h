// The executable form: trees of small nodes over frames of slots. Every
// name is resolved before anything runs: locals are slot numbers, package
// variables are cells, fields are indices, calls hold their targets.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "gointerp/value.h"

namespace drovan::gointerp {

struct Runtime;
struct FuncObj;

// Per-call state.
struct DeferredCall;
struct Frame {
  Value* slots = nullptr;
  FuncObj* closure = nullptr;
  Runtime* rt = nullptr;
  std::vector<DeferredCall>* defers = nullptr;
  GoPanic* panicking = nullptr;  // the panic being unwound while defers run
  bool* recovered = nullptr;
  // The statement a labelled break or continue targets, or the labelled
  // statement a goto jumps to.
  const void* label = nullptr;
};

struct SlotRef;
struct LocalVar;
class WordAsm;

// The nodes live in the interpreter's node arena, which runs the
// destructor of a node only when its type has a non-trivial one: a node
// is never deleted through a pointer to its base, so the bases' own
// destructors are protected and not virtual.
struct ExprNode {
  int32_t pos = 0;
  virtual Value Eval(Frame& f) = 0;
  // Multi-valued expressions (calls with several results, comma-ok forms)
  // write their values to out.
  virtual void EvalMulti(Frame& f, Value* out) { out[0] = Eval(f); }
  // The scalar word of the value, for expressions of integer (kept
  // wrapped to their width), float and boolean types: what Eval(f).i, .f
  // and .b() give, without building a Value. Nodes of these types
  // override them so that arithmetic, comparisons and conditions pass
  // plain machine words.
  virtual int64_t EvalInt(Frame& f) { return Eval(f).i; }
  virtual double EvalFloat(Frame& f) { return Eval(f).f; }
  virtual bool EvalBool(Frame& f) { return Eval(f).i != 0; }
  // What the node is, for nodes that others fold into themselves: the
  // local variable it reads, or the constant it gives.
  virtual LocalVar* AsLocal() const { return nullptr; }
  virtual const Value* AsConst() const { return nullptr; }
  // For the word programs of integer loops (words.h): emits the code that
  // computes the node's integer or boolean word and returns the slot that
  // holds it, or -1 when the node has no such form. EmitBranch emits a
  // jump to label taken when the word is `when`.
  virtual int EmitWord(WordAsm&) const { return -1; }
  virtual bool EmitBranch(WordAsm& as, bool when, int label) const;

 protected:
  ~ExprNode() = default;
};

// A local variable of a function as the nodes reading and writing it see
// it: its slot, and whether the slot holds the variable's cell (a
// variable captured by a closure or whose address is taken) instead of
// the value. `boxed` is final once the function is compiled (a use
// compiled before a closure captures the variable is fixed up then), and
// nothing runs before that.
struct SlotRef {
  int slot = 0;
  bool boxed = false;
  Value& Get(Frame& f) const {
    Value& s = f.slots[slot];
    return boxed ? static_cast<ArrObj*>(s.obj.get())->v[0] : s;
  }
};

// A location whose operands (index, map key, pointer) have been evaluated
// once; loads and stores through it evaluate nothing again.
struct BoundPlace {
  Value ref;  // keeps the storage alive: a pointer value, or the map
  Value key;  // the key of a map element
  Value* addr = nullptr;
};

// An addressable or assignable location.
struct PlaceNode {
  int32_t pos = 0;
  virtual Value Load(Frame& f) = 0;
  virtual void Store(Frame& f, Value v) = 0;
  // The storage itself, when addressable (nullptr for map elements).
  virtual Value* Addr(Frame& f) { return nullptr; }
  // A pointer value (container, index) to the location.
  virtual Value Pointer(Frame& f) { return Value(); }
  // Evaluates the operands of the location into b. The indirection and
  // index checks that reach the location itself come later, in AddrBound,
  // as in Go's assignments: `s, p.x = "set", 1` sets s before a nil p
  // panics.
  virtual void Bind(Frame& f, BoundPlace& b) {
    b.ref = Pointer(f);
    b.addr = static_cast<ArrObj*>(b.ref.obj.get())->Slot(static_cast<size_t>(b.ref.i));
  }
  // The storage of a bound location (nullptr for map elements and for an
  // element of a compact array, which the default Bind leaves to be read
  // and written through the pointer in b.ref).
  virtual Value* AddrBound(BoundPlace& b) { return b.addr; }
  virtual Value LoadBound(BoundPlace& b) {
    if (Value* a = AddrBound(b)) return *a;
    return static_cast<ArrObj*>(b.ref.obj.get())->Get(static_cast<size_t>(b.ref.i));
  }
  virtual void StoreBound(BoundPlace& b, Value v) {
    if (Value* a = AddrBound(b)) *a = std::move(v);
    else static_cast<ArrObj*>(b.ref.obj.get())->Set(static_cast<size_t>(b.ref.i), std::move(v));
  }

 protected:
  ~PlaceNode() = default;
};

// How a statement ends. Goto travels up to the statement list that holds
// the label in f.label, which goes on from there.
enum class Ctl : uint8_t { Next,
                           Break,
                           Continue,
                           Return,
                           Goto,
                           Fallthrough };

struct StmtNode {
  int32_t pos = 0;
  virtual Ctl Exec(Frame& f) = 0;
  // Emits the statement as part of a word program (words.h); false when
  // it has no such form.
  virtual bool EmitWords(WordAsm&) const { return false; }

 protected:
  ~StmtNode() = default;
};

// A word program: an integer loop whose statements all work on the words
// of unboxed local variables and constants, flattened into operations on
// frame slots that one native loop runs (words.h), without a node call
// per operation.
struct WordOp {
  uint8_t op = 0;
  uint8_t kind = 0;             // Kind to wrap to, for the operations that wrap
  int32_t a = 0, b = 0, c = 0;  // slots (a: the result; byte offsets once finished), or a jump target in a
  int32_t pos = 0;              // where a division or the loop's back edge stands
};
struct WordProg {
  std::vector<WordOp> ops;
  // Constants and the slots that hold them while the program runs.
  std::vector<std::pair<int32_t, int64_t>> consts;
};

struct FuncCode {
  std::string name;
  int32_t pos = 0;
  int nslots = 0;
  int nparams = 0;  // including the receiver
  std::vector<int> param_slots;
  std::vector<int> result_slots;
  std::vector<bool> boxed_slot;         // slots holding cells (captured/addressed)
  std::vector<const Type*> slot_types;  // zero values of result slots
  StmtNode* body = nullptr;             // in the node arena
  // The statements of the body when it is a plain block (run without the
  // wrapper); null otherwise.
  const std::vector<StmtNode*>* block = nullptr;
  bool has_defer = false;
  const Type* sig = nullptr;
  bool variadic = false;
  // Set once the function is compiled (FinishCode): parameter i is in
  // slot i and none is boxed, so a caller may evaluate the arguments
  // straight into the new frame; the results need no cell and start as
  // the empty Value.
  bool direct_params = false;
  bool plain_results = false;
  // No deferred call, plain results and a plain block: RunCall runs it
  // in line.
  bool plain_frame = false;
  // The word programs of the function's integer loops.
  std::vector<std::unique_ptr<WordProg>> words;
};

// Works out the FuncCode flags above from its slots.
void FinishCode(FuncCode* code);

// The slots of the frames being run, on one stack per runtime: a call
// takes the next n slots (all empty) and empties them again when it
// returns. The stack grows by segments that never move, so a frame's
// slots stay where they are while it runs.
class SlotStack {
 public:
  SlotStack() = default;
  SlotStack(const SlotStack&) = delete;
  SlotStack& operator=(const SlotStack&) = delete;
  Value* Push(int n) {
    // <= so that the first push, of no slots or more, makes a segment:
    // top_ is never null once a frame is on the stack.
    if (end_ - top_ <= n) return PushSegment(n);
    Value* p = top_;
    top_ += n;
    return p;
  }
  // Empties the n slots at p, the frame pushed last, and pops it.
  [[gnu::always_inline]] void Pop(Value* p, int n) noexcept {
    for (int i = 0; i < n; ++i) {
      p[i].obj.reset();
      p[i].i = 0;
      p[i].type = nullptr;
    }
    if (p == seg_base_ && cur_ > 0) {
      PopSegment();
      return;
    }
    top_ = p;
  }

 private:
  struct Segment {
    std::unique_ptr<Value[]> mem;
    size_t cap = 0;
    Value* resume = nullptr;  // the top of the segment before it
  };
  Value* PushSegment(int n);
  void PopSegment() noexcept;
  std::vector<Segment> segs_;
  size_t cur_ = 0;
  Value* top_ = nullptr;
  Value* end_ = nullptr;
  Value* seg_base_ = nullptr;
};

struct DeferredCall {
  Value fn;
  std::vector<Value> args;
  int32_t pos = 0;
  // Built-in deferred operations (e.g. a deferred println or close of a
  // recover) are wrapped in closures by the compiler, so fn is enough.
};

// What the interpreter is doing with the script, as a stop by the time
// limit tells.
enum class RunPhase : uint8_t { Checking,
                                Initialising,
                                Running };
// Where the time limit stopped the script: where a loop jumps back or a
// call starts, in a long operation on a large value, or in the checker.
enum class StopPoint : uint8_t { Loop,
                                 LargeValue,
                                 Checker };

struct Runtime {
  std::ostream* err = nullptr;
  int depth = 0;
  int max_depth = 10000;
  uintptr_t stack_limit = 0;  // lowest native stack address allowed
  void* interp = nullptr;     // Interpreter::Impl
  GoPanic* panic = nullptr;   // the panic that deferred calls may recover
  int recover_depth = -1;     // call depth at which recover() sees it
  // Set by a timer once the run's time limit (time_limit_ms) has passed;
  // tested where loops jump back, on calls, between the steps of long
  // operations and as the script is checked.
  std::atomic<bool> interrupted{false};
  int64_t time_limit_ms = 0;
  RunPhase phase = RunPhase::Running;
  SlotStack stack;
};

// The slots of one call, taken from the runtime's stack for as long as
// this lives.
struct FrameSlots {
  SlotStack& stack;
  Value* slots;
  int n;
  FrameSlots(Runtime& rt, int count) : stack(rt.stack), slots(rt.stack.Push(count)), n(count) {}
  [[gnu::always_inline]] ~FrameSlots() { stack.Pop(slots, n); }
  FrameSlots(const FrameSlots&) = delete;
  FrameSlots& operator=(const FrameSlots&) = delete;
};

// The lowest address the native stack of this thread may reach before the
// interpreter stops a runaway recursion: worked out once per thread.
extern thread_local constinit uintptr_t tls_stack_floor;
uintptr_t ComputeStackFloor();
inline uintptr_t StackFloor() {
  uintptr_t f = tls_stack_floor;
  return f ? f : ComputeStackFloor();
}

// Stops the run: the call depth limit or the native stack is exhausted.
[[noreturn]] void StackExhausted(int32_t pos);

// Stops the run: its time limit has passed while the script was at pos
// (0: placed at the statement it reaches).
[[noreturn]] void TimeLimitReached(const Runtime& rt, int32_t pos, StopPoint at = StopPoint::Loop);
inline void CheckInterrupt(Runtime& rt, int32_t pos) {
  if (__builtin_expect(rt.interrupted.load(std::memory_order_relaxed), false)) TimeLimitReached(rt, pos);
}

// Calls a function value with arguments; returns its results.
void CallFunction(Runtime& rt, const Value& fn, std::vector<Value>& args, std::vector<Value>& results, int32_t pos);
// Invokes compiled code with arguments already in place.
void Invoke(Runtime& rt, const FuncCode* code, FuncObj* closure, Value* args, int nargs, Value* results,
            int32_t pos);
// Runs compiled code in a frame whose parameters are already in their
// slots (the call depth and time limit checked first); writes its
// results to results.
void RunFrame(Runtime& rt, const FuncCode* code, FuncObj* closure, Value* slots, Value* results, int32_t pos);

}  // namespace drovan::gointerp
