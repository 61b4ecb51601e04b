// Time limits for script runs, counted in processor time: a run has a
// budget of the processor time that the threads running it use while they
// run it, and one process-wide timer thread sets the run's interrupt flag
// once the budget is spent. Time the thread spends waiting (a busy machine
// giving the processor to others, or the host between two calls) does not
// count. The interpreter tests the flag (a relaxed atomic load) where loops
// jump back, on calls and between the chunks of long operations, so a
// limit costs nothing while it has not fired and needs no signal.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>

namespace drovan::gointerp {

class Alarm {
 public:
  Alarm() = default;
  ~Alarm() { Pause(); }
  Alarm(const Alarm&) = delete;
  Alarm& operator=(const Alarm&) = delete;

  // Gives the run `budget` of processor time; *flag is set once the
  // threads between Resume and Pause have used it up. Nothing counts
  // until Resume.
  void Start(std::atomic<bool>* flag, std::chrono::nanoseconds budget);
  // The calling thread starts spending the budget (after Start; no effect
  // while it already runs, or once the budget is spent).
  void Resume();
  // Stops spending; the flag is not touched until the next Resume.
  void Pause();
  bool started() const { return flag_ != nullptr; }

 private:
  std::atomic<bool>* flag_ = nullptr;
  int64_t left_ns_ = 0;        // budget not yet spent
  clockid_t clock_{};          // the running thread's processor-time clock
  int64_t resumed_at_ns_ = 0;  // that clock's reading at Resume
  uint64_t id_ = 0;            // the timer's entry while running
};

}  // namespace drovan::gointerp
