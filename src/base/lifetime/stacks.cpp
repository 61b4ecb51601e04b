#include "base/lifetime/stacks.h"

#include <pthread.h>

namespace drovan::lifetime {

void SetUpThreadStacks() {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return;
  // Fails harmlessly where the size is refused: threads keep the default.
  if (pthread_attr_setstacksize(&attr, kDeepValueStack) == 0) pthread_setattr_default_np(&attr);
  pthread_attr_destroy(&attr);
}

}  // namespace drovan::lifetime
