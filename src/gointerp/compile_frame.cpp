// Go's compiler refuses a function whose stack frame would exceed 1 GB.
// The interpreter has no such frame, but a program Go refuses is refused
// here too: what is counted is only what surely stays in gc's frame, so
// that no program Go takes is refused. That is the arguments and results;
// the arrays declared without a value and never assigned to, of at most
// gc's 10 MB limit for variables on the stack, whose address is never
// taken, that no closure captures and that are stored whole in a package
// variable or through a pointer (gc's optimisations drop a local that is
// only returned, a copy of another variable, one written in parts, a
// struct); and the copy a range over an array value that is no local
// variable makes when its value variable is stored so or returned.
#include "gointerp/compiler.h"

namespace drovan::gointerp {

namespace {

constexpr int64_t kMaxFrame = int64_t{1} << 30;
constexpr int64_t kMaxStackVar = int64_t{10} << 20;  // larger variables live on gc's heap

// The end of a value of `size` bytes placed at offset `off` or after it.
int64_t Placed(int64_t off, int64_t size, int64_t align) {
  if (align < 1) align = 1;
  if (off > INT64_MAX - align - size) return INT64_MAX;
  return (off + align - 1) / align * align + size;
}

// Adds a value of type t to a frame laid out from offset *off on.
void Grow(int64_t* off, const Type* t) { *off = Placed(*off, SizeOf(t), AlignOf(t)); }

}  // namespace

LocalVar* Compiler::FrameLocal(const ast::Expr* e) {
  while (auto* p = e->As<ast::ParenExpr>()) e = p->x;
  auto* id = e->As<ast::Ident>();
  if (!id || !fs) return nullptr;
  Entity* en = scope->Find(id->name);
  return en && en->local && en->fs == fs ? en->local : nullptr;
}

namespace {

// The variable x of x, x.f, x[i] (and parenthesised forms), or nullptr.
const ast::Ident* Root(const ast::Expr* e) {
  for (;;) {
    if (auto* p = e->As<ast::ParenExpr>()) e = p->x;
    else if (auto* s = e->As<ast::SelectorExpr>()) e = s->x;
    else if (auto* ix = e->As<ast::IndexExpr>()) e = ix->x;
    else return e->As<ast::Ident>();
  }
}

}  // namespace

void Compiler::NoteAddressed(const ast::Expr* e) {
  // &x, &x.f, &x[i], x[:]: the address of (a part of) the variable x.
  const ast::Ident* id = fs ? Root(e) : nullptr;
  Entity* en = id ? scope->Find(id->name) : nullptr;
  if (en && en->local) fs->addressed.insert(en->local);
}

void Compiler::NoteWritten(const ast::Expr* lhs) {
  const ast::Ident* id = fs ? Root(lhs) : nullptr;
  Entity* en = id ? scope->Find(id->name) : nullptr;
  if (en && en->local) fs->written.insert(en->local);
}

void Compiler::NoteCopiedOut(const ast::Expr* value, bool returned) {
  if (unreachable) return;
  if (LocalVar* lv = FrameLocal(value)) (returned ? fs->returned : fs->stored_out).insert(lv);
}

bool Compiler::OutsideFrame(const ast::Expr* lhs) {
  while (auto* p = lhs->As<ast::ParenExpr>()) lhs = p->x;
  if (lhs->Is<ast::StarExpr>()) return true;
  auto* id = lhs->As<ast::Ident>();
  if (!id) return false;
  Entity* en = scope->Find(id->name);
  return en && en->k == Entity::Var && !en->local;  // a package variable
}

void Compiler::NoteRangeCopy(const Type* array, const LocalVar* value) {
  if (!unreachable && value) fs->range_copies.push_back({value, SizeOf(array)});
}

void Compiler::CheckFrameSize(int32_t pos, const Type* recv, const Type* sig, const FuncState* st) {
  if (!sig || sig->kind != Kind::Func || generic_body) return;
  int64_t args = 0;
  if (recv) Grow(&args, recv);
  for (const Type* t : sig->params) Grow(&args, t);
  for (const Type* t : sig->results) Grow(&args, t);
  int64_t locals = 0;
  if (st) {
    std::set<int> arg_slots(st->code->param_slots.begin(), st->code->param_slots.end());
    for (const LocalVar* lv : st->results) arg_slots.insert(lv->slot);
    for (const LocalVar* lv : st->all) {
      if (arg_slots.count(lv->slot) || lv->boxed || st->addressed.count(lv) || !st->zero_arrays.count(lv) ||
          st->written.count(lv) || !st->stored_out.count(lv))
        continue;
      if (SizeOf(lv->type) > kMaxStackVar) continue;
      Grow(&locals, lv->type);
    }
    for (const auto& [value, size] : st->range_copies)
      if (st->stored_out.count(value) || st->returned.count(value)) locals = Placed(locals, size, 8);
  }
  if (args < kMaxFrame && locals <= kMaxFrame) return;
  Err(pos, "stack frame too large (>1GB): " + std::to_string(locals >> 20) + " MB locals + " +
               std::to_string(args >> 20) + " MB args");
}

}  // namespace drovan::gointerp
