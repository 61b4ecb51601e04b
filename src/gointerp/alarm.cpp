#include "gointerp/alarm.h"

#include <pthread.h>

#include <condition_variable>
#include <map>
#include <mutex>

namespace drovan::gointerp {

namespace {

using Clock = std::chrono::steady_clock;

// The deadlines of every armed alarm and the thread that waits for the
// next one. Made once and never destroyed, so the thread can outlive the
// static destructors at exit.
class Timer {
 public:
  static Timer& Get() {
    static Timer* t = new Timer();
    return *t;
  }

  uint64_t Add(std::atomic<bool>* flag, Clock::time_point when) {
    std::lock_guard<std::mutex> lock(mu_);
    if (!started_) started_ = Start();
    uint64_t id = ++last_id_;
    pending_.emplace(id, Entry{flag, when});
    cv_.notify_all();
    return id;
  }

  void Remove(uint64_t id) {
    std::lock_guard<std::mutex> lock(mu_);
    pending_.erase(id);
  }

 private:
  struct Entry {
    std::atomic<bool>* flag;
    Clock::time_point when;
  };

  bool Start() {
    pthread_t thread;
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return false;
    bool ok = pthread_attr_setstacksize(&attr, size_t{64} << 10) == 0 &&
              pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED) == 0 &&
              pthread_create(&thread, &attr, &Timer::Main, this) == 0;
    pthread_attr_destroy(&attr);
    return ok;
  }

  static void* Main(void* arg) {
    static_cast<Timer*>(arg)->Loop();
    return nullptr;
  }

  void Loop() {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      if (pending_.empty()) {
        cv_.wait(lock);
        continue;
      }
      Clock::time_point now = Clock::now(), next = Clock::time_point::max();
      for (auto it = pending_.begin(); it != pending_.end();) {
        if (it->second.when <= now) {
          it->second.flag->store(true, std::memory_order_relaxed);
          it = pending_.erase(it);
          continue;
        }
        if (it->second.when < next) next = it->second.when;
        ++it;
      }
      if (next != Clock::time_point::max()) cv_.wait_until(lock, next);
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::map<uint64_t, Entry> pending_;  // few at a time: one per running script
  uint64_t last_id_ = 0;
  bool started_ = false;
};

}  // namespace

void Alarm::Arm(std::atomic<bool>* flag, Clock::duration after) {
  Disarm();
  Clock::time_point when = Clock::now() + after;
  // Without a timer thread the limit cannot be kept; the run goes on.
  id_ = Timer::Get().Add(flag, when);
}

void Alarm::Disarm() {
  if (!id_) return;
  Timer::Get().Remove(id_);
  id_ = 0;
}

}  // namespace drovan::gointerp
