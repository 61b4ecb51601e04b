// Calls, frames, defers and recover.
#include <pthread.h>

#include "gointerp/impl.h"
#include "gointerp/nodes.h"

namespace drovan::gointerp {

namespace {

// Runs deferred calls last in, first out, until `defers` is empty. `active` is the panic in
// progress, or null, and `holder` owns it; on return a non-null `active` tells RunFrame to go on
// panicking.
void RunDefers(Runtime& rt, std::vector<DeferredCall>& defers, GoPanic*& active, std::unique_ptr<GoPanic>& holder) {
  while (!defers.empty()) {
    DeferredCall d = std::move(defers.back());
    // Removed before the call, so a deferred call that panics isn't run again when the loop
    // continues.
    defers.pop_back();
    GoPanic* saved = rt.panic;
    int saved_depth = rt.recover_depth;
    rt.panic = active;
    // One deeper than this frame, because Go's recover works only in the function that was
    // deferred, not in those it calls.
    rt.recover_depth = rt.depth + 1;
    try {
      std::vector<Value> results;
      CallFunction(rt, d.fn, d.args, results, d.pos);
    } catch (GoPanic& p) {
      rt.panic = saved;
      rt.recover_depth = saved_depth;
      // A fatal panic skips the remaining deferred calls.
      if (p.fatal) throw;
      if (active) {
        // The new panic ends the one the deferred call ran for (recovered
        // or not); it stays in the report of the new one's run, oldest first.
        GoPanic* last = &p;
        while (last->interrupted) last = last->interrupted.get();
        // Appended at the far end of p's chain, so following `interrupted` goes from newest to
        // oldest. This must precede the change of `holder`, which destroys the object `active`
        // points to.
        last->interrupted = std::make_shared<GoPanic>(std::move(*active));
      }
      holder = std::make_unique<GoPanic>(std::move(p));
      active = holder.get();
      continue;
    }
    // Once recovered, later deferred calls run with no panic, and RunFrame returns normally.
    if (active && active->recovered) active = nullptr;
    rt.panic = saved;
    rt.recover_depth = saved_depth;
  }
}

}  // namespace

thread_local constinit uintptr_t tls_stack_floor = 0;

// Finds the lowest address script calls on this thread may reach, and keeps it in tls_stack_floor.
uintptr_t ComputeStackFloor() {
  uintptr_t& floor = tls_stack_floor;
  pthread_attr_t attr;
  void* addr = nullptr;
  size_t size = 0;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    pthread_attr_getstack(&attr, &addr, &size);
    pthread_attr_destroy(&attr);
  }
  if (!addr || size == 0) {
    // Unknown: allow 4 MiB below the current position.
    char here;
    floor = reinterpret_cast<uintptr_t>(&here) - (uintptr_t{4} << 20);
  } else {
    // The lowest address of the stack, which grows down towards it. With an 8 MiB stack the floor
    // is 2 MiB + 256 KiB above this, leaving 5.75 MiB for script calls.
    uintptr_t lo = reinterpret_cast<uintptr_t>(addr);
    // A quarter of the stack, up to 64 MiB, stays for the host code a
    // deep recursion may still call (JSON of deeply nested values).
    floor = lo + std::min<size_t>(size / 4, size_t{64} << 20) + (size_t{256} << 10);
  }
  return floor;
}

void StackExhausted(int32_t pos) {
  RuntimePanic("stack overflow: call depth limit reached (infinite recursion?)", pos, true);
}

void PlacePanic(UnplacedPanic& p, int32_t pos) {
  p.pos = pos;
  ThrowPanic(std::move(p));
}

void TimeLimitReached(const Runtime& rt, int32_t pos, StopPoint at) {
  int64_t ms = rt.time_limit_ms;
  std::string text = "the script ran longer than its time limit of ";
  // 2000 gives "2s", but 1500 gives "1500ms".
  text += ms % 1000 == 0 ? std::to_string(ms / 1000) + "s" : std::to_string(ms) + "ms";
  if (rt.phase == RunPhase::Checking) text += " while it was being checked";
  if (rt.phase == RunPhase::Initialising) text += " while its package was being initialised";
  text += " and was stopped here";
  switch (at) {
    case StopPoint::Loop: text += " (a loop that never ends?)"; break;
    case StopPoint::LargeValue: text += " (making or copying a very large value)"; break;
    case StopPoint::Checker: text += " (a very large script?)"; break;
  }
  GoPanic p;
  p.value = MakeString(std::move(text));
  p.type = Basic(Kind::String);
  p.pos = pos;
  // Fatal, so that RunFrame and RunDefers pass it on without running the script's deferred calls.
  p.fatal = true;
  p.stopped = true;
  ThrowPanic(std::move(p));
}

// Costs one relaxed load unless the run has been interrupted, and does nothing when this thread
// has no run. The panic carries position 0, as none is known here.
void LongStep() {
  const Runtime* rt = Budget().run;
  if (rt && rt->interrupted.load(std::memory_order_relaxed)) [[unlikely]]
    TimeLimitReached(*rt, 0, StopPoint::LargeValue);
}

// Moves to the next segment, made or enlarged if needed, and returns its first n slots. Asking for
// 10 slots allocates 4096; asking for 5000 allocates 5000.
Value* SlotStack::PushSegment(int n) {
  size_t next = seg_base_ ? cur_ + 1 : 0;
  size_t need = static_cast<size_t>(n);
  if (next == segs_.size()) segs_.emplace_back();
  Segment& s = segs_[next];
  if (!s.mem || s.cap < need) {
    // Segments past the current one hold no frame: one too small is replaced.
    s.cap = std::max(need, size_t{4096});
    s.mem.reset(new Value[s.cap]);
  }
  // The top of the segment being left, which PopSegment restores.
  s.resume = top_;
  cur_ = next;
  seg_base_ = s.mem.get();
  top_ = seg_base_ + n;
  end_ = seg_base_ + s.cap;
  return seg_base_;
}

// Needs a segment below the current one. The memory stays in segs_ for the next PushSegment.
void SlotStack::PopSegment() noexcept {
  Value* resume = segs_[cur_].resume;
  --cur_;
  seg_base_ = segs_[cur_].mem.get();
  end_ = seg_base_ + segs_[cur_].cap;
  top_ = resume;
}

void FinishCode(FuncCode* code) {
  // Direct means parameter i lives unboxed in slot i: slots {0, 1} qualify, {0, 2} don't. The
  // count is compared first so that the loop can't index past param_slots.
  bool direct = code->nparams == static_cast<int>(code->param_slots.size());
  for (int i = 0; direct && i < code->nparams; ++i) {
    int s = code->param_slots[static_cast<size_t>(i)];
    direct = s == i && !code->boxed_slot[static_cast<size_t>(s)];
  }
  code->direct_params = direct;
  // Results are plain when none is boxed and each type's zero is the empty Value, which lets
  // RunFrame skip setting them up.
  bool plain = true;
  for (int s : code->result_slots) {
    if (code->boxed_slot[static_cast<size_t>(s)]) plain = false;
    const Type* t = code->slot_types[static_cast<size_t>(s)];
    if (!t) {
      plain = false;
      continue;
    }
    if (!ZeroIsEmpty(t)) plain = false;
  }
  code->plain_results = plain;
  code->plain_frame = plain && !code->has_defer && code->block;
}

// Expects the arguments already in `slots`, and room in `results` for one value per result slot.
void RunFrame(Runtime& rt, const FuncCode* code, FuncObj* closure, Value* slots, Value* results, int32_t pos) {
  EnterCall(rt, code, pos);
  if (!code->plain_results) {
    for (size_t i = 0; i < code->result_slots.size(); ++i) {
      int s = code->result_slots[i];
      Value z = Zero(code->slot_types[s]);
      if (code->boxed_slot[s]) {
        // A boxed slot holds a one-element cell, and the variable itself is the cell's v[0].
        auto* cell = new ArrObj(1);
        cell->v[0] = std::move(z);
        slots[s] = Value::Obj(Ref<Object>(cell));
      } else {
        slots[s] = std::move(z);
      }
    }
  }
  Frame f;
  f.slots = slots;
  f.closure = closure;
  f.rt = &rt;
  DepthGuard guard(rt);
  if (!code->has_defer) {
    if (code->block) RunList(f, code->block->data(), code->block->size());
    else code->body->Exec(f);
  } else {
    std::vector<DeferredCall> defers;
    f.defers = &defers;
    GoPanic* active = nullptr;
    std::unique_ptr<GoPanic> holder;
    try {
      // The block's statements run here, so that a panic unwinds through
      // as few native frames as it can on its way to the deferred calls.
      if (code->block) RunList(f, code->block->data(), code->block->size());
      else code->body->Exec(f);
    } catch (GoPanic& p) {
      if (p.fatal) throw;
      holder = std::make_unique<GoPanic>(std::move(p));
      active = holder.get();
    }
    // Also runs after a normal return, with `active` null. Results are read only afterwards, so a
    // deferred function can still change them.
    RunDefers(rt, defers, active, holder);
    if (active) ThrowPanic(std::move(*active));
  }
  if (code->plain_results) {
    for (size_t i = 0; i < code->result_slots.size(); ++i) results[i] = std::move(slots[code->result_slots[i]]);
    return;
  }
  for (size_t i = 0; i < code->result_slots.size(); ++i) {
    int s = code->result_slots[i];
    // A boxed result is copied, since a closure may still hold its cell; others are moved.
    results[i] = code->boxed_slot[s] ? Arr(slots[s])->v[0] : std::move(slots[s]);
  }
}

// Moves the arguments out of `args` into a new frame's slots, ignoring those past nparams.
void Invoke(Runtime& rt, const FuncCode* code, FuncObj* closure, Value* args, int nargs, Value* results,
            int32_t pos) {
  FrameSlots frame(rt, code->nslots);
  Value* slots = frame.slots;
  for (int i = 0; i < nargs && i < code->nparams; ++i) {
    int s = code->param_slots[i];
    if (code->boxed_slot[s]) {
      auto* cell = new ArrObj(1);
      cell->v[0] = std::move(args[i]);
      slots[s] = Value::Obj(Ref<Object>(cell));
    } else {
      slots[s] = std::move(args[i]);
    }
  }
  RunFrame(rt, code, closure, slots, results, pos);
}

// Host functions replace `results` whole, and their errors become panics at `pos`. Script
// functions fill `results` through Invoke, which empties `args` unless the function is bound.
void CallFunction(Runtime& rt, const Value& fn, std::vector<Value>& args, std::vector<Value>& results, int32_t pos) {
  FuncObj* fo = Fn(fn);
  if (!fo) RuntimePanic("invalid memory address or nil pointer dereference", pos);
  if (fo->host) {
    HostContext ctx(static_cast<Interpreter::Impl*>(rt.interp)->self, &fo->host->pkg_key);
    std::vector<Value> a;
    if (fo->bound) a.push_back(fo->recv);
    for (auto& v : args) a.push_back(v);
    auto r = fo->host->fn(ctx, a);
    if (!r.ok()) {
      GoPanic p;
      p.value = MakeString(r.error().Text());
      p.type = Basic(Kind::String);
      p.pos = pos;
      ThrowPanic(std::move(p));
    }
    results = std::move(r.value());
    return;
  }
  const FuncCode* code = fo->code;
  std::vector<Value> all;
  Value* ap = args.data();
  int n = static_cast<int>(args.size());
  // A bound receiver becomes the first parameter: two arguments make n 3.
  if (fo->bound) {
    all.reserve(args.size() + 1);
    all.push_back(fo->recv);
    for (auto& v : args) all.push_back(v);
    ap = all.data();
    n = static_cast<int>(all.size());
  }
  results.resize(code->result_slots.size());
  Invoke(rt, code, fo, ap, n, results.data(), pos);
}

}  // namespace drovan::gointerp
