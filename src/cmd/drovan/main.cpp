// The process entry: runs the command with the build's version and ends
// with the status it returns.
#include "climain/climain.h"

int main(int argc, char** argv) {
  drovan::climain::MainOptions opts;
  opts.argv.assign(argv, argv + argc);
  return drovan::climain::Main(DROVAN_VERSION, opts);
}
