#include "gointerp/alarm.h"

#include <pthread.h>

#include <condition_variable>
#include <map>
#include <mutex>

namespace drovan::gointerp {

namespace {

using Clock = std::chrono::steady_clock;

bool ReadClock(clockid_t clock, int64_t* ns) {
  timespec ts;
  if (clock_gettime(clock, &ts) != 0) return false;
  *ns = static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
  return true;
}

// The processor-time deadlines of every running alarm and the thread that
// watches them. A thread's processor time grows no faster than real time,
// so after reading a thread's clock the timer may sleep for what is left
// of its budget before it needs to look again; on a busy machine it looks
// a few more times, never more often than every kMinWait. Made once and
// never destroyed, so the thread can outlive the static destructors at
// exit.
class Timer {
 public:
  static Timer& Get() {
    static Timer* t = new Timer();
    return *t;
  }

  uint64_t Add(std::atomic<bool>* flag, clockid_t clock, int64_t deadline_ns, int64_t left_ns) {
    std::lock_guard<std::mutex> lock(mu_);
    if (!started_) started_ = Start();
    uint64_t id = ++last_id_;
    pending_.emplace(id, Entry{flag, clock, deadline_ns});
    // The entry cannot be due before `left` has passed: the timer is
    // woken only when it would sleep past that.
    Clock::time_point due = Clock::now() + std::chrono::nanoseconds(left_ns);
    if (due < wake_at_) {
      wake_at_ = due;
      cv_.notify_all();
    }
    return id;
  }

  void Remove(uint64_t id) {
    std::lock_guard<std::mutex> lock(mu_);
    pending_.erase(id);
  }

 private:
  struct Entry {
    std::atomic<bool>* flag;
    clockid_t clock;
    int64_t deadline_ns;
  };

  static constexpr std::chrono::milliseconds kMinWait{2};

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
        wake_at_ = Clock::time_point::max();
        cv_.wait(lock);
        continue;
      }
      Clock::time_point now = Clock::now(), next = Clock::time_point::max();
      for (auto it = pending_.begin(); it != pending_.end();) {
        int64_t used = 0;
        // A clock that cannot be read belongs to a thread that is gone.
        if (!ReadClock(it->second.clock, &used)) {
          it = pending_.erase(it);
          continue;
        }
        if (used >= it->second.deadline_ns) {
          it->second.flag->store(true, std::memory_order_relaxed);
          it = pending_.erase(it);
          continue;
        }
        Clock::time_point due =
            now + std::max<Clock::duration>(std::chrono::nanoseconds(it->second.deadline_ns - used), kMinWait);
        if (due < next) next = due;
        ++it;
      }
      wake_at_ = next;
      if (next == Clock::time_point::max()) continue;
      cv_.wait_until(lock, next);
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::map<uint64_t, Entry> pending_;  // few at a time: one per running script
  uint64_t last_id_ = 0;
  Clock::time_point wake_at_ = Clock::time_point::max();  // when the timer looks next
  bool started_ = false;
};

}  // namespace

void Alarm::Start(std::atomic<bool>* flag, std::chrono::nanoseconds budget) {
  Pause();
  flag_ = flag;
  left_ns_ = budget.count();
}

void Alarm::Resume() {
  if (!flag_ || id_ || left_ns_ <= 0) return;
  // Without a readable clock or a timer thread the limit cannot be kept;
  // the run goes on.
  if (pthread_getcpuclockid(pthread_self(), &clock_) != 0 || !ReadClock(clock_, &resumed_at_ns_)) return;
  id_ = Timer::Get().Add(flag_, clock_, resumed_at_ns_ + left_ns_, left_ns_);
}

void Alarm::Pause() {
  if (!id_) return;
  Timer::Get().Remove(id_);
  id_ = 0;
  int64_t now = 0;
  if (ReadClock(clock_, &now)) left_ns_ -= now - resumed_at_ns_;
  // Spent: the flag is (or is about to be) set, and stays so.
  if (left_ns_ <= 0) {
    left_ns_ = 0;
    flag_->store(true, std::memory_order_relaxed);
  }
}

}  // namespace drovan::gointerp
