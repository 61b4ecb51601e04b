// The host symbol table that flow scripts see: one package,
// "drovan/internal/framework/framework", holding the framework's
// constructors, file and enumeration helpers, typed constants, the value
// lists (shared by reference), the record and node types, and the adapter
// `_Node` through which a node type declared in a script takes part in the
// graph as a framework::Node.
//
// Everything is generated from the flow model's own tables (enumeration
// values and kinds, record field tables, the constructors' C++ signatures),
// so the names, Go types and JSON tags that scripts see cannot drift from
// the framework.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "base/errors/errors.h"
#include "gointerp/interp.h"
#include "internal/runner/framework/node.h"

namespace drovan::runner::symbols {

// The import path scripts use, and the key the interpreter registers the
// package under (import path + "/" + package name).
inline constexpr std::string_view kImportPath = "drovan/internal/framework";
inline constexpr std::string_view kPackageName = "framework";
const std::string& PackageKey();

enum class SymbolKind { Function,
                        Constant,
                        Variable,
                        Type };

// Package key → name → kind.
using PackageSymbols = std::map<std::string, SymbolKind, std::less<>>;
const std::map<std::string, PackageSymbols, std::less<>>& Symbols();

// The package with its Go declarations and C++ bindings, built once.
std::shared_ptr<const gointerp::HostPackage> FrameworkPackage();

// The Go declarations of the package (without package clause).
const std::string& GoDeclarations();

// One script run's use of the framework package. Making a Session resets
// the value lists to their defaults and registers every package of
// Symbols() with the interpreter; while it lives (one per thread at a
// time, innermost wins), script values used as a Node are adapted, and the
// first failure of script code that the host runs for such a node (a
// panic, a run-time error) is kept here. The adapted node then returns
// empty values.
class Session {
 public:
  explicit Session(gointerp::Interpreter& in);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // What registering the package gave.
  const Error& Registration() const { return registration_; }
  // The first failure of a script-defined node's methods, or empty.
  Error ScriptFailure() const;
  // The first action record of a script-defined node that has no JSON form
  // (a func in its ToMap, say), or empty. Such a record reads as an empty
  // object until the flow document is written.
  Error RecordFailure() const;
  // Copies what the script holds in the value-list variables into the
  // framework's lists (the bindings that read the lists do this themselves).
  void SyncValueLists() const;
  // Tells the nodes that the script is done with them (DefineETL has
  // returned): from here on a node the script holds as a *BaseNode or
  // *LoadedNode keeps the id, name, type and sources it has when they are
  // first read, instead of reading the script's struct on every call.
  void NodesFinal();

  struct State;

 private:
  std::shared_ptr<State> state_;
  std::shared_ptr<State> previous_;
  Error registration_;
};

// The framework node (a BaseNode or a LoadedNode) with the fields, as they
// are now, of a node that a script holds as a *BaseNode or *LoadedNode;
// nullptr for any other node, or once the session has ended.
framework::NodePtr Snapshot(const framework::NodePtr& node);

// Sets the framework's value lists, and the variables scripts see, back to
// their start-up contents.
void ResetValueLists();

}  // namespace drovan::runner::symbols
