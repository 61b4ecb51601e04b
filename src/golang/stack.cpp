#include "golang/stack.h"

#include <pthread.h>

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>

namespace drovan::golang {

namespace {

// Enough for the deepest nesting the parser accepts, with room to spare;
// pages are only committed when touched.
constexpr size_t kStackSize = size_t{1} << 30;

// One long-lived thread with a large stack runs the jobs, one at a time;
// making a fresh thread (and stack) for every parse costs more than the
// parse of a small file.
class Worker {
 public:
  static Worker* Get() {
    static Worker* worker = [] {
      auto* w = new Worker();  // lives as long as the process
      if (!w->Start()) {
        delete w;
        return static_cast<Worker*>(nullptr);
      }
      return w;
    }();
    return worker;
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
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return false;
    bool ok = pthread_attr_setstacksize(&attr, kStackSize) == 0 &&
              pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED) == 0 &&
              pthread_create(&thread_, &attr, &Worker::Main, this) == 0;
    pthread_attr_destroy(&attr);
    return ok;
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
  std::mutex call_mu_;
  std::mutex mu_;
  std::condition_variable cv_;
  const std::function<void()>* job_ = nullptr;
  bool done_ = false;
  std::exception_ptr error_;
};

thread_local bool Worker::on_worker = false;

// Lowest address of the calling thread's stack, looked up once per thread
// (for the main thread the lookup reads /proc/self/maps); 0 when unknown.
uintptr_t StackLow() {
  thread_local uintptr_t low = [] {
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return uintptr_t{0};
    void* base = nullptr;
    size_t size = 0;
    int rc = pthread_attr_getstack(&attr, &base, &size);
    pthread_attr_destroy(&attr);
    return rc == 0 ? reinterpret_cast<uintptr_t>(base) : uintptr_t{0};
  }();
  return low;
}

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

}  // namespace drovan::golang
