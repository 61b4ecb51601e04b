// An interpreter for Go source.
//
// A script (one file of package main) is parsed, type-checked as a whole
// and lowered into executable nodes in which every name is resolved; then
// its package variables are initialised and its init functions run. The
// host reaches into the package afterwards (Eval("main.DefineETL")) and
// calls script functions through ConvertFunc.
//
// Host packages are described once, as Go declarations: struct records with
// their json tags, named types, interfaces, typed constants, and functions,
// methods and variables without bodies or initialisers. The bodiless ones
// are then bound to C++: functions and methods to callables, variables to
// host-owned cells shared by reference. The interpreter checks the
// declarations with the same checker it uses for scripts, so the one
// description serves the checker, the conversion of values and their JSON
// form.
#pragma once

#include <chrono>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/errors.h"
#include "base/json/json.h"
#include "gointerp/types.h"
#include "gointerp/value.h"

namespace drovan::gointerp {

class Interpreter;
class HostContext;

// A C++ function bound to a bodiless Go function or method. For methods the
// receiver comes first in `args`. Returns the results in order, or an error
// that becomes a panic in the script.
using HostCallable = std::function<Result<std::vector<Value>>(HostContext& ctx, std::vector<Value>& args)>;

class HostFunction {
 public:
  std::string name;
  std::string pkg_key;  // the package whose types TypeOf resolves
  HostCallable fn;
};

// A script value handed to the host as a host interface: its methods call
// back into the interpreter.
class ScriptObject {
 public:
  ScriptObject(Interpreter* in, Value v) : in_(in), v_(std::move(v)) {}
  const Value& value() const { return v_; }
  const Type* type() const { return v_.type; }
  Result<std::vector<Value>> Call(std::string_view method, std::vector<Value> args = {}) const;

 private:
  Interpreter* in_;
  Value v_;
};

// Makes the host-side object standing for a script value used as the
// host interface it is registered for.
using AdapterFactory = std::function<std::shared_ptr<void>(const ScriptObject&)>;

// A host package: Go declarations plus the C++ bindings of their bodiless
// parts. Built once and shared by any number of interpreters.
class HostPackage {
 public:
  // `path` is the import path, `name` the package name; the package is
  // registered under the key path + "/" + name.
  HostPackage(std::string path, std::string name);

  // Adds Go declarations (without package clause or imports).
  HostPackage& Declare(std::string go_source);
  // Binds the bodiless function `name`, or method "Type.Method".
  HostPackage& Bind(std::string name, HostCallable fn);
  // Binds the variable `name` to a host cell (an ArrObj of one element):
  // the script reads and writes the host's own storage.
  HostPackage& BindVar(std::string name, Ref<ArrObj> cell);
  // Marks a declared struct type as opaque: its values exist only behind
  // pointers to host objects (HostObj), and it has no fields for scripts.
  HostPackage& Opaque(std::string type_name);
  // Registers how a script value is adapted when the host takes it as the
  // declared interface `iface`.
  HostPackage& Adapter(std::string iface, AdapterFactory make);

  const std::string& path() const { return path_; }
  const std::string& name() const { return name_; }
  std::string Key() const { return path_ + "/" + name_; }

 private:
  friend class Interpreter;
  friend struct Compiler;
  friend class HostContext;
  std::string path_, name_;
  std::vector<std::string> sources_;
  std::map<std::string, std::shared_ptr<HostFunction>, std::less<>> funcs_;
  std::map<std::string, Ref<ArrObj>, std::less<>> vars_;
  std::vector<std::string> opaque_;
  std::map<std::string, AdapterFactory, std::less<>> adapters_;
};

// A new variable cell for HostPackage::BindVar.
Ref<ArrObj> NewCell(Value initial = {});

// What a host callable can ask of the interpreter.
class HostContext {
 public:
  explicit HostContext(Interpreter* in, const std::string* pkg_key) : in_(in), pkg_(pkg_key) {}
  // A named type of this package ("BaseNode") or a pointer to one
  // ("*BaseNode"); nullptr when unknown.
  const Type* TypeOf(std::string_view spelled) const;
  // A pointer to an opaque host object, typed for an interface.
  Value HostPointer(std::string_view type_name, std::shared_ptr<void> object) const;
  // The host object behind an interface value: the host object itself for
  // host pointers, the registered adapter (one per script object) for
  // script values; nullptr for nil or when no adapter fits.
  std::shared_ptr<void> ToHost(const Value& iface, std::string_view iface_name) const;
  // The interface value for a host object made by ToHost or HostPointer.
  Value FromHost(const std::shared_ptr<void>& object) const;
  Result<json::Value> ToJSON(const Value& v, const Type* t) const;
  Interpreter* interpreter() const { return in_; }

 private:
  Interpreter* in_;
  const std::string* pkg_;
};

struct Options {
  std::ostream* stderr_stream = nullptr;  // print/println; default std::cerr
  std::string filename = "etl.go";
  // Go's own limit is a 1GB stack; the interpreter also stops a recursion
  // that would leave too little native stack for the host code it calls.
  int max_call_depth = 100000;
  int64_t memory_limit = int64_t{2} << 30;  // bytes of live objects
  int max_errors = 10;                      // check errors reported
  // Processor time the script may use: what the threads that run it use
  // while Eval checks and initialises it and while later calls run its
  // code, added up over this interpreter's whole life. Time spent waiting
  // (for the processor on a busy machine, or in the host between calls)
  // does not count. Past it the checking, initialisation or running code
  // stops with an error giving its position. Zero or less: no limit.
  std::chrono::milliseconds time_limit{10000};
  // Cycles of garbage are looked for when a call or the package's
  // initialisation ends. A caller that keeps the interpreter and all it
  // made until the process exits has nothing to gain from that and turns
  // it off (the memory limit still counts every live object).
  bool collect_cycles = true;
  // Package-level functions of the script that the host calls once and
  // then lets go of (ReleaseFunction): the lowered code of each is kept
  // apart from the rest, so that it can be freed on its own.
  std::vector<std::string> call_once;
};

// A value with its static type, as Eval returns it.
struct TypedValue {
  Value value;
  const Type* type = nullptr;
};

// A script function converted to a host signature.
class HostFunc {
 public:
  HostFunc() = default;
  bool exact = false;  // the function's type is identical to the one asked for
  const Type* type = nullptr;
  Result<std::vector<Value>> operator()(std::vector<Value> args) const;

 private:
  friend class Interpreter;
  Interpreter* in_ = nullptr;
  Value fn_;
};

class Interpreter {
 public:
  explicit Interpreter(Options opts = {});
  ~Interpreter();
  Interpreter(const Interpreter&) = delete;
  Interpreter& operator=(const Interpreter&) = delete;

  // Makes a host package importable. Its declarations are checked here;
  // a bodiless function without binding is an error.
  Error Use(std::shared_ptr<const HostPackage> pkg);

  // Parses, checks and initialises a script. The interpreter takes the
  // text for the length of the call (pass it with std::move when the caller
  // no longer needs it). Errors read "etl.go:LINE:COL: message" (several
  // joined by newlines).
  Error Eval(std::string source);

  // The value of "pkg.Name" (a package-level function, variable or
  // constant of the script, "main", or of a used host package by name). A
  // generic function has neither a type nor a value until it is
  // instantiated: both are left empty.
  Result<TypedValue> Lookup(std::string_view qualified);

  // Frees the lowered code of the script's function `name`, one of
  // Options::call_once, when no code of the script can reach it (nothing
  // refers to the function) and it is not running. A large script's main
  // function is most of the code, and nothing runs it again. Returns
  // whether the code went; a value of the function that the host still
  // holds then panics when it is called.
  bool ReleaseFunction(std::string_view name);

  // Converts a function value to a host callable of the Go signature
  // `signature` ("func() []Node", resolved in package `pkg_key`'s scope or
  // the script's). Fails when the value is no function or the types differ;
  // `exact` is set on success.
  Result<HostFunc> ConvertFunc(const TypedValue& fn, std::string_view signature);

  // Calls a function value.
  Result<std::vector<Value>> Call(const Value& fn, std::vector<Value> args);

  // Go's JSON form of a value of type t (json tags, omitempty, nil vs empty).
  Result<json::Value> ToJSON(const Value& v, const Type* t);

  // Resolves a type spelled in Go ("[]Node", "func() []Node") in the
  // script's scope (after Eval) or a used package's scope ("framework").
  Result<const Type*> ParseType(std::string_view spelled, std::string_view pkg = "main");

  struct Impl;
  Impl* impl() { return impl_.get(); }

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace drovan::gointerp
