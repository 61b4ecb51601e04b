// Calls, frames, defers and recover.
#include <pthread.h>

#include "gointerp/impl.h"

namespace drovan::gointerp {

namespace {

// The lowest address the native stack may reach before the interpreter
// stops a runaway recursion (a margin above the thread's real limit).
uintptr_t StackFloor() {
  thread_local uintptr_t floor = 0;
  if (floor) return floor;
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
    uintptr_t lo = reinterpret_cast<uintptr_t>(addr);
    floor = lo + std::min<size_t>(size / 4, size_t{1} << 20) + (size_t{256} << 10);
  }
  return floor;
}

void RunDefers(Runtime& rt, std::vector<DeferredCall>& defers, GoPanic*& active, std::unique_ptr<GoPanic>& holder) {
  while (!defers.empty()) {
    DeferredCall d = std::move(defers.back());
    defers.pop_back();
    GoPanic* saved = rt.panic;
    int saved_depth = rt.recover_depth;
    rt.panic = active;
    rt.recover_depth = rt.depth + 1;
    try {
      std::vector<Value> results;
      CallFunction(rt, d.fn, d.args, results, d.pos);
    } catch (GoPanic& p) {
      rt.panic = saved;
      rt.recover_depth = saved_depth;
      if (p.fatal) throw;
      holder = std::make_unique<GoPanic>(std::move(p));
      active = holder.get();
      continue;
    }
    if (active && active->recovered) active = nullptr;
    rt.panic = saved;
    rt.recover_depth = saved_depth;
  }
}

}  // namespace

void TimeLimitReached(Runtime& rt, int32_t pos) {
  int64_t ms = rt.time_limit_ms;
  std::string limit = ms % 1000 == 0 ? std::to_string(ms / 1000) + "s" : std::to_string(ms) + "ms";
  GoPanic p;
  p.value = MakeString("the script ran longer than its time limit of " + limit +
                       " and was stopped here (a loop that never ends?)");
  p.type = Basic(Kind::String);
  p.pos = pos;
  p.fatal = true;
  p.stopped = true;
  throw p;
}

void Invoke(Runtime& rt, const FuncCode* code, FuncObj* closure, Value* args, int nargs, Value* results,
            int32_t pos) {
  char marker;
  if (rt.depth >= rt.max_depth || reinterpret_cast<uintptr_t>(&marker) < StackFloor())
    RuntimePanic("stack overflow: call depth limit reached (infinite recursion?)", pos, true);
  CheckInterrupt(rt, pos ? pos : code->pos);
  Value buf[16];
  std::unique_ptr<Value[]> heap;
  Value* slots = buf;
  if (code->nslots > 16) {
    heap.reset(new Value[code->nslots]);
    slots = heap.get();
  }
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
  for (size_t i = 0; i < code->result_slots.size(); ++i) {
    int s = code->result_slots[i];
    Value z = Zero(code->slot_types[s]);
    if (code->boxed_slot[s]) {
      auto* cell = new ArrObj(1);
      cell->v[0] = std::move(z);
      slots[s] = Value::Obj(Ref<Object>(cell));
    } else {
      slots[s] = std::move(z);
    }
  }
  Frame f;
  f.slots = slots;
  f.closure = closure;
  f.rt = &rt;
  ++rt.depth;
  struct DepthGuard {
    Runtime& rt;
    ~DepthGuard() { --rt.depth; }
  } guard{rt};
  if (!code->has_defer) {
    code->body->Exec(f);
  } else {
    std::vector<DeferredCall> defers;
    f.defers = &defers;
    GoPanic* active = nullptr;
    std::unique_ptr<GoPanic> holder;
    try {
      code->body->Exec(f);
    } catch (GoPanic& p) {
      if (p.fatal) throw;
      holder = std::make_unique<GoPanic>(std::move(p));
      active = holder.get();
    }
    RunDefers(rt, defers, active, holder);
    if (active) throw GoPanic(std::move(*active));
  }
  for (size_t i = 0; i < code->result_slots.size(); ++i) {
    int s = code->result_slots[i];
    results[i] = code->boxed_slot[s] ? Arr(slots[s])->v[0] : std::move(slots[s]);
  }
}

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
      throw p;
    }
    results = std::move(r.value());
    return;
  }
  const FuncCode* code = fo->code;
  std::vector<Value> all;
  Value* ap = args.data();
  int n = static_cast<int>(args.size());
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
