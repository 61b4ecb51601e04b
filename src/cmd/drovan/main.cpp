// The process entry: runs the command with the build's version and ends
// with the status it returns.
#include <malloc.h>

#include "base/lifetime/lifetime.h"
#include "climain/climain.h"

int main(int argc, char** argv) {
  // Scripts run on a helper thread with a large stack. With one malloc
  // arena its allocations come from the main heap, which grows through brk
  // in steps of the top pad, instead of from a thread arena that grows by
  // one mprotect call per page; a run that builds a large flow then makes a
  // handful of system calls for its memory instead of thousands.
  mallopt(M_ARENA_MAX, 1);
  mallopt(M_TOP_PAD, 16 << 20);
  // The process ends with its one command: what the command built need not
  // be freed piece by piece.
  drovan::lifetime::SetProcessEndsAfterCommand();
  drovan::climain::MainOptions opts;
  opts.argv.assign(argv, argv + argc);
  return drovan::climain::Main(DROVAN_VERSION, opts);
}
