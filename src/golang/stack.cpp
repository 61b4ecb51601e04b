#include "golang/stack.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>

#if defined(__SANITIZE_ADDRESS__)
#define DROVAN_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DROVAN_ASAN 1
#endif
#endif
#ifdef DROVAN_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace drovan::golang {

namespace {

// Enough for the deepest nesting the parser accepts, with room to spare;
// pages are only committed when touched. Where the address space is
// limited the helper takes the largest of the smaller sizes it can get:
// the recursions check the stack they have left (StackShort) and stop with
// an error before it runs out.
constexpr size_t kStackSizes[] = {size_t{1} << 30, size_t{256} << 20, size_t{64} << 20};
constexpr size_t kStackSize = kStackSizes[0];

// One long-lived thread with a large stack runs the jobs, one at a time;
// making a fresh thread (and stack) for every parse costs more than the
// parse of a small file.
class Worker {
 public:
  // The process's worker. A child forked from a process that had one has
  // none of its parent's threads: it starts one of its own on first use.
  static Worker* Get() {
    static std::atomic<Worker*> current{nullptr};
    static std::mutex made;
    Worker* w = current.load(std::memory_order_acquire);
    if (w && w->pid_ == ::getpid()) return w;
    std::lock_guard<std::mutex> lock(made);
    w = current.load(std::memory_order_acquire);
    if (w && w->pid_ == ::getpid()) return w;
    auto* fresh = new Worker();  // lives as long as the process
    if (!fresh->Start()) {
      delete fresh;
      return nullptr;
    }
    current.store(fresh, std::memory_order_release);
    return fresh;
  }

  void Run(const std::function<void()>& fn) {
    std::lock_guard<std::mutex> caller(call_mu_);
    std::unique_lock<std::mutex> lock(mu_);
    job_ = &fn;
    error_ = nullptr;
    done_ = false;
    cv_.notify_all();
    cv_.wait(lock, [&] { return done_; });
    if (error_) std::rethrow_exception(error_);
  }

  static thread_local bool on_worker;

 private:
  bool Start() {
    for (size_t size : kStackSizes) {
      pthread_attr_t attr;
      if (pthread_attr_init(&attr) != 0) return false;
      bool ok = pthread_attr_setstacksize(&attr, size) == 0 &&
                pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED) == 0 &&
                pthread_create(&thread_, &attr, &Worker::Main, this) == 0;
      pthread_attr_destroy(&attr);
      if (ok) return true;
    }
    return false;
  }

  static void* Main(void* arg) {
    on_worker = true;
    auto* w = static_cast<Worker*>(arg);
    std::unique_lock<std::mutex> lock(w->mu_);
    for (;;) {
      w->cv_.wait(lock, [&] { return w->job_ != nullptr; });
      const std::function<void()>* job = w->job_;
      w->job_ = nullptr;
      lock.unlock();
      std::exception_ptr error;
      try {
        (*job)();
      } catch (...) {
        error = std::current_exception();
      }
      lock.lock();
      w->error_ = error;
      w->done_ = true;
      w->cv_.notify_all();
    }
    return nullptr;
  }

  pthread_t thread_{};
  pid_t pid_ = ::getpid();
  std::mutex call_mu_;
  std::mutex mu_;
  std::condition_variable cv_;
  const std::function<void()>* job_ = nullptr;
  bool done_ = false;
  std::exception_ptr error_;
};

thread_local bool Worker::on_worker = false;

struct StackBounds {
  uintptr_t low = 0, high = 0;  // 0 when unknown
};

// The calling thread's stack, looked up once per thread (for the main
// thread the lookup reads /proc/self/maps).
const StackBounds& ThreadStack() {
  thread_local StackBounds bounds = [] {
    StackBounds b;
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return b;
    void* base = nullptr;
    size_t size = 0;
    if (pthread_attr_getstack(&attr, &base, &size) == 0) {
      b.low = reinterpret_cast<uintptr_t>(base);
      b.high = b.low + size;
    }
    pthread_attr_destroy(&attr);
    return b;
  }();
  return bounds;
}

// Lowest address of the calling thread's stack; 0 when unknown.
uintptr_t StackLow() { return ThreadStack().low; }

// Bytes of stack left below the caller's frame, 0 when unknown.
size_t StackLeft() {
  uintptr_t low = StackLow();
  char here;
  auto sp = reinterpret_cast<uintptr_t>(&here);
  return low && sp > low ? sp - low : 0;
}

// Kept free for whatever runs after the job (signal handlers, libc).
constexpr size_t kReserve = size_t{256} << 10;

}  // namespace

void RunWithStack(size_t stack_needed, const std::function<void()>& fn) {
  if (Worker::on_worker || (stack_needed < kStackSize && StackLeft() > stack_needed + kReserve)) {
    fn();
    return;
  }
  Worker* w = Worker::Get();
  if (!w) {
    fn();
    return;
  }
  w->Run(fn);
}

bool StackShort(size_t reserve) {
  uintptr_t low = StackLow();
  auto sp = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  return low && (sp <= low || sp - low < reserve);
}

uintptr_t StackFloor(size_t reserve) {
  uintptr_t low = StackLow();
  return low ? low + reserve : 0;
}

void PrepareStackForUnwind() {
#ifdef DROVAN_ASAN
  const StackBounds& b = ThreadStack();
  // From a page below this frame, as the sanitizer itself does.
  auto from = reinterpret_cast<uintptr_t>(__builtin_frame_address(0)) - 4096;
  from &= ~uintptr_t{4095};
  if (!b.high || from < b.low || from >= b.high) return;
  __asan_unpoison_memory_region(reinterpret_cast<void*>(from), b.high - from);
#endif
}

}  // namespace drovan::golang
