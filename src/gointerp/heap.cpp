// Freeing objects: deletion without deep recursion, and the collection of
// reference cycles among containers.
#include <algorithm>
#include <vector>

#include "gointerp/value.h"

namespace drovan::gointerp {

// --- Deletion ------------------------------------------------------------------

namespace {

// Objects waiting to be deleted by the outermost Destroy on this thread.
struct PendingDeletes {
  static constexpr size_t kInline = 64;
  Object* inline_list[kInline];
  size_t n = 0;
  std::vector<Object*> more;
};

thread_local PendingDeletes* pending_deletes = nullptr;

}  // namespace

void Destroy(Object* o) noexcept {
  if (PendingDeletes* p = pending_deletes) {
    if (p->n < PendingDeletes::kInline) {
      p->inline_list[p->n++] = o;
      return;
    }
    try {
      p->more.push_back(o);
      return;
    } catch (...) {
      delete o;  // no memory for the queue: delete it here, nested
      return;
    }
  }
  PendingDeletes list;
  pending_deletes = &list;
  delete o;
  for (;;) {
    Object* next;
    if (!list.more.empty()) {
      next = list.more.back();
      list.more.pop_back();
    } else if (list.n > 0) {
      next = list.inline_list[--list.n];
    } else {
      break;
    }
    delete next;
  }
  pending_deletes = nullptr;
}

// --- The per-thread list of containers -------------------------------------

class Heap {
 public:
  ~Heap() {
    // Containers that outlive their thread stay valid, unlisted.
    for (Container* c = head_; c;) {
      Container* next = c->next;
      c->heap = nullptr;
      c->prev = c->next = nullptr;
      c = next;
    }
  }

  void Add(Container* c) {
    c->heap = this;
    c->prev = nullptr;
    c->next = head_;
    if (head_) head_->prev = c;
    head_ = c;
    ++count_;
  }

  void Remove(Container* c) {
    if (c->prev) c->prev->next = c->next;
    else head_ = c->next;
    if (c->next) c->next->prev = c->prev;
    c->prev = c->next = nullptr;
    c->heap = nullptr;
    --count_;
  }

  size_t Collect();

  // Due when the containers have doubled, or the bytes charged have
  // doubled or gone half the way from what was left to the limit.
  bool Due() const {
    if (count_ >= next_count_) return true;
    const MemoryBudget& b = Budget();
    int64_t grown = std::max(kMinUsed, 2 * used_after_);
    int64_t halfway = used_after_ + (b.limit - used_after_) / 2;
    return b.used >= std::min(grown, halfway);
  }

 private:
  // The container behind o when it is listed here.
  Container* Listed(Object* o) const {
    Container* c = o->AsContainer();
    return c && c->heap == this ? c : nullptr;
  }

  Container* head_ = nullptr;
  size_t count_ = 0;
  static constexpr size_t kMinCount = 10000;
  static constexpr int64_t kMinUsed = int64_t{4} << 20;
  size_t next_count_ = kMinCount;
  int64_t used_after_ = 0;  // bytes charged after the last collection
};

size_t Heap::Collect() {
  std::vector<Object*> refs;
  // Count, for every container, the references that other containers hold.
  for (Container* c = head_; c; c = c->next) {
    c->gc_refs = c->rc;
    c->gc_live = false;
  }
  for (Container* c = head_; c; c = c->next) {
    refs.clear();
    c->Trace(refs);
    for (Object* o : refs)
      if (Container* t = Listed(o)) --t->gc_refs;
  }
  // Those referred to from elsewhere (a native frame, the host, a
  // container of another thread) or not yet owned by anything (being
  // built) are live, and so is everything they reach.
  std::vector<Container*> stack;
  for (Container* c = head_; c; c = c->next) {
    if (c->gc_live || (c->gc_refs == 0 && c->rc != 0)) continue;
    c->gc_live = true;
    stack.push_back(c);
    while (!stack.empty()) {
      Container* x = stack.back();
      stack.pop_back();
      refs.clear();
      x->Trace(refs);
      for (Object* o : refs) {
        Container* t = Listed(o);
        if (t && !t->gc_live) {
          t->gc_live = true;
          stack.push_back(t);
        }
      }
    }
  }
  // The rest is garbage: only other garbage refers to it. Each is held
  // while the references among them are dropped, then deleted.
  std::vector<Container*> garbage;
  for (Container* c = head_; c; c = c->next)
    if (!c->gc_live) garbage.push_back(c);
  for (Container* g : garbage) ++g->rc;
  for (Container* g : garbage) g->DropReferences();
  size_t freed = 0;
  for (Container* g : garbage) {
    if (--g->rc == 0) {
      Destroy(g);
      ++freed;
    }
  }
  next_count_ = std::max(kMinCount, 2 * count_);
  used_after_ = Budget().used;
  return freed;
}

namespace {

// The heap is made on first use and torn down with the thread; containers
// made or freed after that (by other thread-local destructors) go unlisted.
struct HeapHolder {
  Heap* heap = nullptr;
  ~HeapHolder();
};

thread_local bool heap_gone = false;
thread_local HeapHolder heap_holder;
thread_local int scripts_running = 0;

Heap* ThreadHeap() {
  if (heap_gone) return nullptr;
  if (!heap_holder.heap) heap_holder.heap = new Heap;
  return heap_holder.heap;
}

HeapHolder::~HeapHolder() {
  heap_gone = true;
  delete heap;
  heap = nullptr;
}

}  // namespace

Container::Container() {
  if (Heap* h = ThreadHeap()) h->Add(this);
}

Container::~Container() {
  if (heap) heap->Remove(this);
}

size_t CollectCycles() {
  if (scripts_running > 0) return 0;
  Heap* h = ThreadHeap();
  return h ? h->Collect() : 0;
}

void MaybeCollectCycles() {
  if (scripts_running > 0) return;
  Heap* h = ThreadHeap();
  if (h && h->Due()) h->Collect();
}

ScriptRunning::ScriptRunning() { ++scripts_running; }
ScriptRunning::~ScriptRunning() { --scripts_running; }

}  // namespace drovan::gointerp
