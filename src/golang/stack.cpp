#include "golang/stack.h"

#include <pthread.h>

#include <exception>

namespace drovan::golang {

namespace {

// Enough for the deepest nesting the parser accepts, with room to spare;
// pages are only committed when touched.
constexpr size_t kStackSize = size_t{1} << 30;

struct Job {
  const std::function<void()>* fn;
  std::exception_ptr error;
};

void* Run(void* arg) {
  auto* job = static_cast<Job*>(arg);
  try {
    (*job->fn)();
  } catch (...) {
    job->error = std::current_exception();
  }
  return nullptr;
}

}  // namespace

void RunWithLargeStack(const std::function<void()>& fn) {
  Job job{&fn, nullptr};
  pthread_attr_t attr;
  pthread_t thread;
  bool started = false;
  if (pthread_attr_init(&attr) == 0) {
    if (pthread_attr_setstacksize(&attr, kStackSize) == 0 && pthread_create(&thread, &attr, Run, &job) == 0)
      started = true;
    pthread_attr_destroy(&attr);
  }
  if (!started) {
    fn();
    return;
  }
  pthread_join(thread, nullptr);
  if (job.error) std::rethrow_exception(job.error);
}

}  // namespace drovan::golang
