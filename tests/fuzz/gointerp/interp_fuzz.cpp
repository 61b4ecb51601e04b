// libFuzzer target for the interpreter: any input is parsed, checked and,
// when it checks, initialised and its main (or DefineETL) run, within
// small limits of memory, call depth and time. Whatever the script does
// must end in a result or an error: no crash, hang or leak. The package
// variables of a script that ran are also put into their JSON form.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>

#include "gointerp/interp.h"

using namespace drovan;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view src(reinterpret_cast<const char*>(data), size);
  std::ostringstream out;
  gointerp::Options opts;
  opts.stderr_stream = &out;
  opts.memory_limit = int64_t{64} << 20;
  opts.max_call_depth = 2000;
  opts.time_limit = std::chrono::milliseconds(300);
  // Both are released after their call when nothing refers to them: what
  // they made must stay usable, and a call through a kept value must fail
  // cleanly.
  opts.call_once = {"main", "DefineETL"};
  gointerp::Interpreter in(opts);
  if (in.Eval(std::string(src))) return 0;
  for (const char* name : {"main.main", "main.DefineETL"}) {
    auto fn = in.Lookup(name);
    if (!fn.ok() || !fn->type || gointerp::UKind(fn->type) != gointerp::Kind::Func) continue;
    if (!fn->type->params.empty()) continue;
    (void)in.Call(fn->value, {});
    if (in.ReleaseFunction(std::string_view(name).substr(5))) (void)in.Call(fn->value, {});
  }
  // A function value the script kept (a closure made by a released
  // function among them) is called; other values are put into JSON.
  for (const char* name : {"main.v", "main.x", "main.result", "main.f"}) {
    auto v = in.Lookup(name);
    if (!v.ok()) continue;
    if (v->type && gointerp::UKind(v->type) == gointerp::Kind::Func && v->type->params.empty())
      (void)in.Call(v->value, {});
    else
      (void)in.ToJSON(v->value, v->type);
  }
  return 0;
}
