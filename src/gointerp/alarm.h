// Time limits for script runs: one process-wide timer thread sets a run's
// interrupt flag once its deadline has passed. The interpreter tests the
// flag (a relaxed atomic load) where loops jump back and on calls, so a
// limit costs nothing while it has not fired and needs no signal.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace drovan::gointerp {

class Alarm {
 public:
  Alarm() = default;
  ~Alarm() { Disarm(); }
  Alarm(const Alarm&) = delete;
  Alarm& operator=(const Alarm&) = delete;

  // Sets *flag once `after` has passed from now, unless disarmed first.
  // Arming again replaces the earlier deadline.
  void Arm(std::atomic<bool>* flag, std::chrono::steady_clock::duration after);
  // After this returns the flag is not touched any more.
  void Disarm();
  bool armed() const { return id_ != 0; }

 private:
  uint64_t id_ = 0;
};

}  // namespace drovan::gointerp
