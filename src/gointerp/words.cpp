// Assembling and running word programs.
#include "gointerp/words.h"

#include "gointerp/nodes.h"

namespace drovan::gointerp {

// Works for a node that can only give its value as a word: the value goes to a slot first and a
// Jnz or Jz then tests it. A negative slot means the node has no word form. Operations emitted
// before such a failure stay in the program until Truncate drops them.
bool ExprNode::EmitBranch(WordAsm& as, bool when, int label) const {
  int w = EmitWord(as);
  if (w < 0) return false;
  as.JumpIfWord(when, w, label);
  return true;
}

namespace {

// `a && b` (stop on false) and `a || b` (stop on true): b is evaluated only
// when a did not settle the result.
int EmitShortCircuit(WordAsm& as, const ExprNode* a, const ExprNode* b, bool stop) {
  // Both operands end in the one temporary d, so the code after `end` reads one slot whichever
  // path ran. For `a && b` with a == 0, d becomes 0, the Jz is taken and b's operations are
  // skipped.
  int d = as.Temp(), end = as.NewLabel();
  int x = a->EmitWord(as);
  if (x < 0) return -1;
  // x may be the slot of a variable, which must keep its own value, so the result is moved to d
  // and not built in x.
  as.Move(d, x);
  as.JumpIfWord(stop, d, end);
  int y = b->EmitWord(as);
  if (y < 0) return -1;
  as.Move(d, y);
  as.Bind(end);
  return d;
}

// Jumps to `label` when the short-circuit expression equals `when`.
bool BranchShortCircuit(WordAsm& as, const ExprNode* a, const ExprNode* b, bool stop, bool when, int label) {
  // When either operand alone can give the wanted result, both jump to `label`: `a || b` with when
  // = true becomes two jumps on true. Otherwise a has to be passed first: `a && b` with when =
  // true leaves through `skip` if a is false, and b alone decides the jump to `label`.
  if (when == stop) return a->EmitBranch(as, stop, label) && b->EmitBranch(as, stop, label);
  int skip = as.NewLabel();
  if (!a->EmitBranch(as, stop, skip) || !b->EmitBranch(as, when, label)) return false;
  as.Bind(skip);
  return true;
}

}  // namespace

int LogicAnd::EmitWord(WordAsm& as) const { return EmitShortCircuit(as, a, b, false); }
bool LogicAnd::EmitBranch(WordAsm& as, bool when, int label) const {
  return BranchShortCircuit(as, a, b, false, when, label);
}
int LogicOr::EmitWord(WordAsm& as) const { return EmitShortCircuit(as, a, b, true); }
bool LogicOr::EmitBranch(WordAsm& as, bool when, int label) const {
  return BranchShortCircuit(as, a, b, true, when, label);
}

int LogicNot::EmitWord(WordAsm& as) const {
  int x = a->EmitWord(as);
  if (x < 0) return -1;
  int d = as.Temp();
  as.Op(W::Not, d, x, 0);
  return d;
}

// Equal constants share a slot. The slot number is provisional, counted from kExtra, until Finish
// places it in the frame.
int WordAsm::Const(int64_t v) {
  auto [it, added] = const_by_value_.emplace(v, consts_.size());
  if (!added) return consts_[it->second].first;
  int s = NewSlot();
  // Recorded before the constant is appended, while size() is still the index it will get.
  const_of_slot_.emplace(s, consts_.size());
  consts_.emplace_back(s, v);
  return s;
}

// Hands out temporaries in order and makes a new slot only when all earlier ones are in use. After
// EndStatement the next statement gets the same slots again from the first.
int WordAsm::Temp() {
  if (temps_used_ == temps_.size()) temps_.push_back(NewSlot());
  return temps_[temps_used_++];
}

void WordAsm::Op(W op, int a, int b, int c, uint8_t kind, int32_t pos) {
  WordOp o;
  o.op = static_cast<uint8_t>(op);
  o.kind = kind;
  o.a = a;
  o.b = b;
  o.c = c;
  o.pos = pos;
  ops_.push_back(o);
  // Every operation before the jumps writes slot a.
  last_write_ = -1;
  // Only a temporary in use is remembered. If a variable's slot were, Move could send its write
  // elsewhere and the variable would miss its new value.
  if (op < W::JLtS)
    for (size_t i = 0; i < temps_used_; ++i)
      if (temps_[i] == a) last_write_ = a;
}

void WordAsm::Shift(W op, int a, int b, int c) {
  const int64_t* k = ConstOf(c);
  // The unsigned comparison also turns away negative counts: -1 becomes a huge number and takes
  // the general form.
  if (k && static_cast<uint64_t>(*k) < 64) {
    // The constant forms stand in the same order as the general ones, so one distance fits all
    // three: Shl to ShlK is 3, and so is ShrS to ShrSK.
    Op(static_cast<W>(static_cast<int>(op) + (static_cast<int>(W::ShlK) - static_cast<int>(W::Shl))), a, b, 0);
    // This is the count itself, not a slot; Finish leaves c alone for these three operations.
    ops_.back().c = static_cast<int32_t>(*k);
    return;
  }
  Op(op, a, b, c);
}

// For `x = a + b` the sum is first emitted into a temporary t, and Move(x, t) then changes that
// Add to write x directly. The temporary no longer receives the value, so it must not be read
// after the move.
void WordAsm::Move(int a, int b) {
  if (a == b) return;
  if (b == last_write_ && !ops_.empty()) {
    ops_.back().a = a;
    last_write_ = -1;
    return;
  }
  Op(W::Mov, a, b);
}

int WordAsm::NewLabel(int32_t pos) {
  labels_.push_back(-1);
  label_pos_.push_back(pos);
  return static_cast<int>(labels_.size()) - 1;
}

void WordAsm::Bind(int label) {
  labels_[static_cast<size_t>(label)] = static_cast<int>(ops_.size());
  // A jump to this label bypasses the operation before it. If a later Move redirected that
  // operation, the jumping path would still have its value in the old temporary.
  last_write_ = -1;
}

WordProg* WordAsm::Finish(int result) {
  if (ops_.empty()) return nullptr;
  // The closing operation also gives labels bound after the last emitted operation something to
  // land on.
  if (result < 0) Exit(Ctl::Next);
  else Op(W::End, result, 0);
  // The first finished program fixes where the shared run starts, and later ones only lengthen it.
  // With 10 slots, a program needing 3 makes 13; a later one needing 5 adds 2, making 15. The run
  // stays in one piece only if nothing else adds slots to the function in between.
  if (shared_->base < 0) shared_->base = code_->nslots;
  if (extra_ > shared_->count) {
    code_->nslots += extra_ - shared_->count;
    shared_->count = extra_;
  }
  int base = shared_->base;
  // Slots become byte offsets from the word of the first slot.
  auto slot = [base](int32_t& x) {
    if (x >= kExtra) x = base + (x - kExtra);
    x = static_cast<int32_t>(static_cast<size_t>(x) * sizeof(Value));
  };
  // Jump targets become byte offsets from the first operation.
  for (size_t i = 0; i < ops_.size(); ++i) {
    WordOp& o = ops_[i];
    W op = static_cast<W>(o.op);
    // The b of Exit is a Ctl value and must not be scaled like a slot.
    if (op == W::Exit) continue;
    if (IsJump(op)) {
      // Until here a jump holds a label number in a, and that label must have been bound.
      size_t label = static_cast<size_t>(o.a);
      int to = labels_[label];
      // A target at or before the jump itself closes a loop, so it takes the form that checks for
      // an interrupt, with the position given to NewLabel.
      if (to <= static_cast<int>(i)) {
        o.op = static_cast<uint8_t>(static_cast<int>(op) + kBackJumps);
        o.pos = label_pos_[label];
      }
      o.a = static_cast<int32_t>(static_cast<size_t>(to) * sizeof(WordOp));
    } else {
      slot(o.a);
    }
    slot(o.b);
    if (op < W::ShlK || op > W::ShrSK) slot(o.c);
  }
  for (auto& c : consts_) slot(c.first);
  auto p = std::make_unique<WordProg>();
  p->ops = std::move(ops_);
  p->consts = std::move(consts_);
  consts_.clear();
  const_by_value_.clear();
  const_of_slot_.clear();
  // The function's code owns the program. The pointer returned is to the program itself, so it
  // stays good when the list of programs grows.
  code_->words.push_back(std::move(p));
  return code_->words.back().get();
}

namespace {

[[noreturn, gnu::noinline]] void WordDivideByZero(int32_t pos) { throw DivideByZeroPanic(pos); }

}  // namespace

int64_t RunWords(Frame& f, const WordProg& p) {
  // Operands are byte offsets from the word of the frame's first slot.
  char* base = reinterpret_cast<char*>(&f.slots[0].i);
  // Loaded on every run, because other programs of the function use the same slots and may have
  // overwritten them.
  for (const auto& [off, v] : p.consts) *reinterpret_cast<int64_t*>(base + off) = v;
  const WordOp* code = p.ops.data();
  const WordOp* o = code;
  Runtime& rt = *f.rt;
  // One label per operation, in the order of W, reached through this
  // table: a jump per operation instead of a switch's range check and
  // shared jump.
  static constexpr void* kOps[] = {
      &&L_Mov,
      &&L_Add,
      &&L_Sub,
      &&L_Mul,
      &&L_And,
      &&L_Or,
      &&L_Xor,
      &&L_AndNot,
      &&L_Shl,
      &&L_ShrU,
      &&L_ShrS,
      &&L_ShlK,
      &&L_ShrUK,
      &&L_ShrSK,
      &&L_Wrap,
      &&L_QuoS,
      &&L_QuoU,
      &&L_RemS,
      &&L_RemU,
      &&L_Not,
      &&L_Neg,
      &&L_Compl,
      &&L_SetLtS,
      &&L_SetLtU,
      &&L_SetLeS,
      &&L_SetLeU,
      &&L_SetGtS,
      &&L_SetGtU,
      &&L_SetGeS,
      &&L_SetGeU,
      &&L_SetEqS,
      &&L_SetEqU,
      &&L_SetNeS,
      &&L_SetNeU,
      &&L_JLtS,
      &&L_JLtU,
      &&L_JLeS,
      &&L_JLeU,
      &&L_JGtS,
      &&L_JGtU,
      &&L_JGeS,
      &&L_JGeU,
      &&L_JEqS,
      &&L_JEqU,
      &&L_JNeS,
      &&L_JNeU,
      &&L_Jnz,
      &&L_Jz,
      &&L_Jmp,
      &&L_BLtS,
      &&L_BLtU,
      &&L_BLeS,
      &&L_BLeU,
      &&L_BGtS,
      &&L_BGtU,
      &&L_BGeS,
      &&L_BGeU,
      &&L_BEqS,
      &&L_BEqU,
      &&L_BNeS,
      &&L_BNeU,
      &&L_Bnz,
      &&L_Bz,
      &&L_Bmp,
      &&L_End,
      &&L_Exit};
  // This catches a missing or extra label but not two in the wrong order; the table has to follow
  // W exactly.
  static_assert(sizeof kOps / sizeof kOps[0] == static_cast<size_t>(W::Exit) + 1);
#define A (*reinterpret_cast<int64_t*>(base + o->a))
#define B (*reinterpret_cast<int64_t*>(base + o->b))
#define C (*reinterpret_cast<int64_t*>(base + o->c))
#define BU static_cast<uint64_t>(B)
#define CU static_cast<uint64_t>(C)
#define DISPATCH goto* kOps[o->op]
#define NEXT \
  ++o;       \
  DISPATCH
#define TARGET reinterpret_cast<const WordOp*>(reinterpret_cast<const char*>(code) + o->a)
#define JUMP_IF(cond)          \
  o = (cond) ? TARGET : o + 1; \
  DISPATCH
// The check happens only when the jump is taken, and before o moves, since pos belongs to the
// jump. Forward jumps need no check because a loop cannot close without a backward one.
#define BACK_IF(cond)           \
  if (cond) {                   \
    CheckInterrupt(rt, o->pos); \
    o = TARGET;                 \
  } else {                      \
    ++o;                        \
  }                             \
  DISPATCH
  DISPATCH;
L_Mov:
  A = B;
  NEXT;
L_Add:
  A = IAdd::Do(B, C);
  NEXT;
L_Sub:
  A = ISub::Do(B, C);
  NEXT;
L_Mul:
  A = IMul::Do(B, C);
  NEXT;
L_And:
  A = B & C;
  NEXT;
L_Or:
  A = B | C;
  NEXT;
L_Xor:
  A = B ^ C;
  NEXT;
L_AndNot:
  A = B & ~C;
  NEXT;
L_Shl:
  A = IShl::Do(B, C);
  NEXT;
L_ShrU:
  A = IShrU::Do(B, C);
  NEXT;
L_ShrS:
  A = IShrS::Do(B, C);
  NEXT;
L_ShlK:
  // The count is known to be 0 to 63, so the plain C++ shift is defined here.
  A = static_cast<int64_t>(BU << o->c);
  NEXT;
L_ShrUK:
  A = static_cast<int64_t>(BU >> o->c);
  NEXT;
L_ShrSK:
  A = B >> o->c;
  NEXT;
L_Wrap:
  A = WrapInt(static_cast<Kind>(o->kind), B);
  NEXT;
L_QuoS : {
  int64_t l = B, r = C;
  if (r == 0) [[unlikely]]
    WordDivideByZero(o->pos);
  // The lowest int64 divided by -1 overflows in C++, so that divisor is handled as an unsigned
  // negation wrapped to the kind: for an 8-bit signed kind, -128 gives 128, which wraps to -128.
  A = r == -1 ? WrapInt(static_cast<Kind>(o->kind), static_cast<int64_t>(0 - static_cast<uint64_t>(l))) : l / r;
  NEXT;
}
L_QuoU : {
  uint64_t l = BU, r = CU;
  if (r == 0) [[unlikely]]
    WordDivideByZero(o->pos);
  A = static_cast<int64_t>(l / r);
  NEXT;
}
L_RemS : {
  int64_t l = B, r = C;
  if (r == 0) [[unlikely]]
    WordDivideByZero(o->pos);
  // The remainder by -1 is 0 for every l, and computing it with % would overflow for the lowest
  // int64.
  A = r == -1 ? 0 : l % r;
  NEXT;
}
L_RemU : {
  uint64_t l = BU, r = CU;
  if (r == 0) [[unlikely]]
    WordDivideByZero(o->pos);
  A = static_cast<int64_t>(l % r);
  NEXT;
}
L_Not:
  A = B == 0;
  NEXT;
L_Neg:
  A = static_cast<int64_t>(0 - BU);
  NEXT;
L_Compl:
  A = ~B;
  NEXT;
L_SetLtS:
  A = B < C;
  NEXT;
L_SetLtU:
  A = BU < CU;
  NEXT;
L_SetLeS:
  A = B <= C;
  NEXT;
L_SetLeU:
  A = BU <= CU;
  NEXT;
L_SetGtS:
  A = B > C;
  NEXT;
L_SetGtU:
  A = BU > CU;
  NEXT;
L_SetGeS:
  A = B >= C;
  NEXT;
L_SetGeU:
  A = BU >= CU;
  NEXT;
// Equality compares the same bits either way, so the signed and unsigned forms share their code.
L_SetEqS:
L_SetEqU:
  A = B == C;
  NEXT;
L_SetNeS:
L_SetNeU:
  A = B != C;
  NEXT;
L_JLtS:
  JUMP_IF(B < C);
L_JLtU:
  JUMP_IF(BU < CU);
L_JLeS:
  JUMP_IF(B <= C);
L_JLeU:
  JUMP_IF(BU <= CU);
L_JGtS:
  JUMP_IF(B > C);
L_JGtU:
  JUMP_IF(BU > CU);
L_JGeS:
  JUMP_IF(B >= C);
L_JGeU:
  JUMP_IF(BU >= CU);
L_JEqS:
L_JEqU:
  JUMP_IF(B == C);
L_JNeS:
L_JNeU:
  JUMP_IF(B != C);
L_Jnz:
  JUMP_IF(B != 0);
L_Jz:
  JUMP_IF(B == 0);
L_Jmp:
  o = TARGET;
  DISPATCH;
L_BLtS:
  BACK_IF(B < C);
L_BLtU:
  BACK_IF(BU < CU);
L_BLeS:
  BACK_IF(B <= C);
L_BLeU:
  BACK_IF(BU <= CU);
L_BGtS:
  BACK_IF(B > C);
L_BGtU:
  BACK_IF(BU > CU);
L_BGeS:
  BACK_IF(B >= C);
L_BGeU:
  BACK_IF(BU >= CU);
L_BEqS:
L_BEqU:
  BACK_IF(B == C);
L_BNeS:
L_BNeU:
  BACK_IF(B != C);
L_Bnz:
  BACK_IF(B != 0);
L_Bz:
  BACK_IF(B == 0);
L_Bmp:
  BACK_IF(true);
L_End:
  return A;
L_Exit:
  return o->b;
#undef A
#undef B
#undef C
#undef BU
#undef CU
#undef DISPATCH
#undef NEXT
#undef JUMP_IF
#undef BACK_IF
#undef TARGET
}

}  // namespace drovan::gointerp
