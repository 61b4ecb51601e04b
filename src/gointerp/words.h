// Word programs: loops over integer and boolean local variables run as a
// flat list of operations on frame slots instead of a tree of nodes. The
// nodes of such a loop emit their operations through a WordAsm once the
// function is compiled (when it is known which variables live in cells);
// a loop whose every part has such a form then runs its program.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "gointerp/runtime.h"

namespace drovan::gointerp {

// The operations. Jumps take their target in a; the others write slot a
// from slots b and c.
enum class W : uint8_t {
  Mov,  // a = b
  Add,
  Sub,
  Mul,
  And,
  Or,
  Xor,
  AndNot,
  Shl,  // counts that cannot be negative
  ShrU,
  ShrS,
  ShlK,  // by a constant count below 64, c itself
  ShrUK,
  ShrSK,
  Wrap,  // a = a wrapped to the width of kind
  QuoS,  // divisions: a zero divisor panics at pos
  QuoU,
  RemS,
  RemU,
  Not,    // a = !b on a boolean word
  Neg,    // a = -b
  Compl,  // a = ^b
  // a = b op c as a boolean word; the comparisons come in the order of
  // WCmp below, each signed then unsigned.
  SetLtS,
  SetLtU,
  SetLeS,
  SetLeU,
  SetGtS,
  SetGtU,
  SetGeS,
  SetGeU,
  SetEqS,
  SetEqU,
  SetNeS,
  SetNeU,
  // Jump to a when b op c.
  JLtS,
  JLtU,
  JLeS,
  JLeU,
  JGtS,
  JGtU,
  JGeS,
  JGeU,
  JEqS,
  JEqU,
  JNeS,
  JNeU,
  Jnz,  // jump to a when b is not zero
  Jz,
  Jmp,
  // The same jumps backwards, the back edges of loops: a jump taken
  // checks the time limit first (at pos). Finish turns a jump into its
  // backward form.
  BLtS,
  BLtU,
  BLeS,
  BLeU,
  BGtS,
  BGtU,
  BGeS,
  BGeU,
  BEqS,
  BEqU,
  BNeS,
  BNeU,
  Bnz,
  Bz,
  Bmp,
  End,   // the end: the program gives the word of slot a
  Exit,  // the end of statements: the program gives b, how they end (Ctl)
};
constexpr int kBackJumps = static_cast<int>(W::BLtS) - static_cast<int>(W::JLtS);
inline bool IsJump(W op) { return op >= W::JLtS && op < W::End; }

// The comparisons of nodes.h, numbered for the Set and J operations.
enum class WCmp : uint8_t { Lt,
                            Le,
                            Gt,
                            Ge,
                            Eq,
                            Ne };
inline WCmp Inverse(WCmp c) {
  switch (c) {
    case WCmp::Lt: return WCmp::Ge;
    case WCmp::Le: return WCmp::Gt;
    case WCmp::Gt: return WCmp::Le;
    case WCmp::Ge: return WCmp::Lt;
    case WCmp::Eq: return WCmp::Ne;
    default: return WCmp::Eq;
  }
}

// The slots that the word programs of one function take for their
// constants and temporaries: one run of slots they all share (a program
// loads its constants when it starts and keeps no temporary past a
// statement), placed after the function's own once the first program is
// finished.
struct WordSlots {
  int base = -1;
  int count = 0;
};

class WordAsm {
 public:
  WordAsm(FuncCode* code, WordSlots* shared) : code_(code), shared_(shared) {}

  // The slot of a local variable, or -1 when it lives in a cell.
  int Local(const SlotRef& r) const { return r.boxed ? -1 : r.slot; }
  // A slot holding the constant v while the program runs.
  int Const(int64_t v);
  // The constant a slot from Const holds, if s is one.
  const int64_t* ConstOf(int s) const {
    auto it = const_of_slot_.find(s);
    return it == const_of_slot_.end() ? nullptr : &consts_[it->second].second;
  }
  // a = b shifted by the count in slot c (op Shl, ShrU or ShrS): by a
  // constant count below 64 the count goes in the operation.
  void Shift(W op, int a, int b, int c);
  // A slot for an intermediate word, free again after the statement
  // (EndStatement). Constants and temporaries get their frame slots only
  // when the program is finished, so an attempt that fails costs the
  // frame nothing.
  int Temp();
  void EndStatement() { temps_used_ = 0; }

  void Op(W op, int a, int b, int c = 0, uint8_t kind = 0, int32_t pos = 0);
  // a = b, or the operation that wrote the temporary b writes a instead.
  void Move(int a, int b);
  void Compare(WCmp c, bool uns, int dst, int a, int b) { Op(Sel(W::SetLtS, c, uns), dst, a, b); }
  void JumpIf(WCmp c, bool uns, int a, int b, int label) { Op(Sel(W::JLtS, c, uns), label, a, b); }
  void JumpIfWord(bool when, int a, int label) { Op(when ? W::Jnz : W::Jz, label, a, 0); }
  void Jump(int label) { Op(W::Jmp, label, 0, 0); }
  void Exit(Ctl c) { Op(W::Exit, 0, static_cast<int>(c)); }

  // A label; the jumps back to one at the top of a loop check the time
  // limit at pos.
  int NewLabel(int32_t pos = 0);
  void Bind(int label);

  // Notes a loop emitted into this program: it needs no program of its own.
  void Covered(const StmtNode* loop) { covered_.push_back(loop); }
  const std::vector<const StmtNode*>& covered() const { return covered_; }

  size_t size() const { return ops_.size(); }
  // Drops what was emitted after size() was n (a statement that turned
  // out to have no word form).
  void Truncate(size_t n, size_t covered) {
    ops_.resize(n);
    covered_.resize(covered);
    temps_used_ = 0;
    last_write_ = -1;
  }

  // The finished program (its slots added to the function's frame): one
  // of statements that gives how they end (Ctl::Next when they run to
  // the end), or one that gives the word of slot result; nullptr when
  // nothing was emitted.
  WordProg* Finish(int result = -1);

 private:
  static W Sel(W first, WCmp c, bool uns) {
    return static_cast<W>(static_cast<int>(first) + 2 * static_cast<int>(c) + (uns ? 1 : 0));
  }
  // Constants and temporaries are numbered from kExtra until Finish.
  static constexpr int kExtra = 1 << 30;
  int NewSlot() { return kExtra + extra_++; }
  FuncCode* code_;
  WordSlots* shared_;
  int extra_ = 0;
  std::vector<WordOp> ops_;
  std::vector<std::pair<int32_t, int64_t>> consts_;
  // Where each constant is in consts_, by value and by slot.
  std::unordered_map<int64_t, size_t> const_by_value_;
  std::unordered_map<int, size_t> const_of_slot_;
  std::vector<const StmtNode*> covered_;
  std::vector<int> temps_;
  size_t temps_used_ = 0;
  std::vector<int> labels_;  // the operation each label stands at, -1 before Bind
  std::vector<int32_t> label_pos_;
  int last_write_ = -1;  // the temporary the last operation wrote, if it is one
};

// Runs a word program in frame f; returns the word it gives.
int64_t RunWords(Frame& f, const WordProg& p);

// Statements run as a word program.
struct WordRun final : StmtNode {
  const WordProg* prog = nullptr;
  Ctl Exec(Frame& f) override { return static_cast<Ctl>(RunWords(f, *prog)); }
};

}  // namespace drovan::gointerp
