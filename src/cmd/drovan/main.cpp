// The process entry: runs the command with the build's version and ends
// with the status it returns.
#include "base/lifetime/heap.h"
#include "base/lifetime/lifetime.h"
#include "base/lifetime/stacks.h"
#include "climain/climain.h"

int main(int argc, char** argv) {
  drovan::lifetime::SetUpCommandHeap();
  drovan::lifetime::SetUpThreadStacks();
  // The process ends with its one command: what the command built need not
  // be freed piece by piece.
  drovan::lifetime::SetProcessEndsAfterCommand();
  drovan::climain::MainOptions opts;
  opts.argv.assign(argv, argv + argc);
  return drovan::climain::Main(DROVAN_VERSION, opts);
}
