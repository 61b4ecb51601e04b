// gointerp_run [-check] [-e] [-time SECONDS] FILE.go
//
// Runs a `package main` program through the interpreter the way `go run`
// runs it: print/println go to stderr, a refused program prints its errors
// and exits 1, a panic prints "panic: ..." and exits 2, otherwise exit 0.
// With -check the program is only checked (its package need not be main);
// -e reports every check error, not only the first ten (as Go's -e).
// -time sets the run's time limit (a script's own limit otherwise), for
// programs that compute longer than a script may.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

#include "base/lifetime/heap.h"
#include "gointerp/interp.h"
#include "golang/stack.h"

using drovan::Error;
using namespace drovan::gointerp;

namespace {

int Run(int argc, char** argv) {
  bool check_only = false, all_errors = false;
  const char* file = nullptr;
  Options opts;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-check") == 0) {
      check_only = true;
    } else if (std::strcmp(argv[i], "-e") == 0) {
      all_errors = true;
    } else if (std::strcmp(argv[i], "-time") == 0 && i + 1 < argc) {
      char* end = nullptr;
      double seconds = std::strtod(argv[++i], &end);
      if (end == argv[i] || *end != '\0' || !(seconds > 0 && seconds <= 86400)) {
        std::cerr << "gointerp_run: -time wants a number of seconds up to 86400, not " << argv[i] << "\n";
        return 64;
      }
      opts.time_limit = std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000));
    } else {
      file = argv[i];
    }
  }
  if (!file) {
    std::cerr << "usage: gointerp_run [-check] [-e] [-time SECONDS] FILE.go\n";
    return 64;
  }
  std::ifstream f(file, std::ios::binary);
  if (!f) {
    std::cerr << "gointerp_run: cannot read " << file << "\n";
    return 64;
  }
  std::stringstream ss;
  ss << f.rdbuf();
  if (all_errors) opts.max_errors = 1 << 30;
  std::string name = file;
  if (auto slash = name.rfind('/'); slash != std::string::npos) name = name.substr(slash + 1);
  opts.filename = name;
  Interpreter in(opts);
  // Eval also runs package initialisation, so a panic there arrives here.
  if (Error e = in.Eval(ss.str())) {
    std::string text = e.Text();
    auto panic = text.find(": panic: ");
    if (panic != std::string::npos && text.find('\n') > panic) {
      std::cerr << text.substr(panic + 2) << "\n";
      return 2;
    }
    std::cerr << text << "\n";
    return 1;
  }
  if (check_only) return 0;
  auto m = in.Lookup("main.main");
  if (!m.ok()) {
    std::cerr << "function main is undeclared in the main package\n";
    return 1;
  }
  auto r = in.Call(m->value, {});
  if (!r.ok()) {
    std::string text = r.error().Text();
    auto panic = text.find(": panic: ");
    if (panic != std::string::npos) text = text.substr(panic + 2);
    std::cerr << text << "\n";
    return 2;
  }
  return 0;
}

}  // namespace

// The program runs on a stack as large as a flow script's run gets, with
// the allocator set up as the command sets it.
int main(int argc, char** argv) {
  drovan::lifetime::SetUpCommandHeap();
  int status = 0;
  drovan::golang::RunWithStack(size_t{256} << 20, [&] { status = Run(argc, argv); });
  return status;
}
