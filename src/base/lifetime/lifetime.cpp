#include "base/lifetime/lifetime.h"

#include <atomic>
#include <mutex>
#include <vector>

namespace drovan::lifetime {

namespace {

std::atomic<bool> g_endsAfterCommand{false};

struct Kept {
  std::mutex mu;
  std::vector<std::shared_ptr<void>> objects;
};

// Never destroyed: what it holds is freed by the system at the exit.
Kept& KeptObjects() {
  static Kept* kept = new Kept;
  return *kept;
}

}  // namespace

void SetProcessEndsAfterCommand() { g_endsAfterCommand.store(true, std::memory_order_relaxed); }

bool ProcessEndsAfterCommand() { return g_endsAfterCommand.load(std::memory_order_relaxed); }

void Keep(std::shared_ptr<void> object) {
  Kept& kept = KeptObjects();
  std::lock_guard<std::mutex> lock(kept.mu);
  kept.objects.push_back(std::move(object));
}

}  // namespace drovan::lifetime
