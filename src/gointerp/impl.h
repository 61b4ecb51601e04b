// Internal state shared by the compiler and the interpreter's entry points.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/container/flat_hash_map.h"
#include "gointerp/alarm.h"
#include "gointerp/constant.h"
#include "gointerp/interp.h"
#include "gointerp/runtime.h"
#include "golang/ast.h"
#include "golang/token.h"

namespace drovan::gointerp {

struct PackageInfo;
struct Scope;
struct LocalVar {
  int slot = -1;
  bool boxed = false;
  const Type* type = nullptr;
};

struct Entity {
  // The small fields come first, together, so that no padding follows each
  // (a large function declares one entity per local variable).
  enum K : uint8_t { Var,
                     ConstE,
                     TypeName,
                     FuncE,
                     Builtin,
                     Package,
                     Nil } k = Var;
  bool is_alias = false;
  bool type_arg = false;  // a type parameter's name bound to its type argument
  bool used_in_init = false;
  int32_t pos = 0;
  int capture_depth = 0;
  int builtin = -1;
  // Lazy resolution of package-level declarations.
  int state = 2;  // 0 unresolved, 1 in progress, 2 done
  int index = 0;  // name index in spec
  int iota = 0;
  std::string name;
  const Type* type = nullptr;
  Const cval;
  LocalVar* local = nullptr;        // local variables
  const void* fs = nullptr;         // the function state owning a local
  Ref<ArrObj> cell;                 // package variables
  FuncCode* code = nullptr;         // package functions
  Value fvalue;                     // package functions as values
  ExprNode* fvalue_node = nullptr;  // the one node that reads fvalue
  std::shared_ptr<HostFunction> host;
  PackageInfo* pkg = nullptr;  // Package entities: the package
  PackageInfo* owner = nullptr;
  const golang::Node* decl = nullptr;
  const golang::ValueSpec* spec = nullptr;
  const golang::Expr* const_type = nullptr;  // inherited const spec type
  const std::span<golang::Expr*>* const_values = nullptr;
  struct Scope* home = nullptr;  // scope of a local declaration
};

// A name with its hash: a lookup through nested scopes hashes it once.
struct HashedName {
  std::string_view name;
  size_t hash;
};
// Hashes std::string and std::string_view alike (std::hash of the text), so
// that maps keyed by names find the views of the syntax tree without
// copying them; a HashedName gives its hash as it stands.
struct NameHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  size_t operator()(const std::string& s) const { return std::hash<std::string_view>{}(s); }
  size_t operator()(const HashedName& k) const { return k.hash; }
};
struct NameEqual {
  using is_transparent = void;
  static std::string_view Text(std::string_view s) { return s; }
  static std::string_view Text(const std::string& s) { return s; }
  static std::string_view Text(const HashedName& k) { return k.name; }
  template <class A, class B>
  bool operator()(const A& a, const B& b) const {
    return Text(a) == Text(b);
  }
};

// The names of one scope, by name, in a flat table: a function of a large
// flow declares tens of thousands of locals in one block, and every
// identifier is looked up through the scopes. The operations are those of
// the map a scope kept before, for names and for HashedNames. Entries are
// never removed; a reference to a value does not survive an insertion.
class NameTable {
  // NameHash, with its high bits folded into the low ones that pick a slot.
  template <class K>
  static size_t Of(const K& key) {
    size_t h = NameHash{}(key);
    return h ^ (h >> 32);
  }
  struct Hash {
    size_t operator()(std::string_view name) const { return Of(name); }
  };
  using Table = container::FlatHashMap<std::string_view, Entity*, Hash>;

 public:
  using value_type = Table::value_type;
  using iterator = Table::iterator;

  iterator begin() const { return table_.begin(); }
  iterator end() const { return table_.end(); }
  bool empty() const { return table_.empty(); }
  size_t size() const { return table_.size(); }
  template <class K>
  iterator find(const K& key) const {
    return table_.find(NameEqual::Text(key), Of(key));
  }
  template <class K>
  size_t count(const K& key) const {
    return find(key) != end() ? 1 : 0;
  }
  std::pair<iterator, bool> try_emplace(std::string_view name, Entity* e) {
    return table_.try_emplace(name, Of(name), e);
  }
  Entity*& operator[](std::string_view name) { return table_[name]; }

 private:
  // Most scopes are small blocks. Mutable: names are looked up through
  // const scopes (Scope::Find).
  mutable Table table_{8};
};

// The names of a scope are views of their entities' names (or of other
// text that outlives the scope): an entity's name never changes.
struct Scope {
  Scope* parent = nullptr;
  NameTable names;
  Entity* Find(std::string_view n) const {
    HashedName key{n, NameHash{}(n)};
    for (const Scope* s = this; s; s = s->parent) {
      if (s->names.empty()) continue;
      auto it = s->names.find(key);
      if (it != s->names.end()) return it->second;
    }
    return nullptr;
  }
};

struct VarInit {
  std::vector<Entity*> vars;
  ExprNode* expr = nullptr;  // one value per var or one multi-value
  bool multi = false;
  int32_t pos = 0;
  std::vector<const Type*> types;
  std::vector<const Type*> from;  // multi: the types the values come with
};

struct PackageInfo {
  std::string key, path, name;
  Scope scope;
  const HostPackage* host = nullptr;
  std::vector<VarInit> inits;  // in dependency order
  std::vector<FuncCode*> init_funcs;
  std::vector<std::unique_ptr<golang::Arena>> arenas;  // syntax trees; the script's goes once it is compiled
  std::vector<std::unique_ptr<golang::FileSet>> filesets;
  bool initialized = false;
  int init_slots = 0;
  Scope* file_scope = nullptr;
  std::vector<std::string> sources;  // texts the trees point into (the script's goes with its tree)
};

struct Interpreter::Impl {
  Options opts;
  Interpreter* self = nullptr;
  Runtime rt;
  Alarm alarm;      // sets rt.interrupted when the time limit has passed
  int running = 0;  // RunScopes alive
  TypeArena types;
  golang::FileSet fset;
  std::vector<std::unique_ptr<golang::Arena>> arenas;
  // Entities and local variables, in blocks that never move.
  std::deque<Entity> entities;
  std::deque<LocalVar> locals;
  std::vector<std::unique_ptr<FuncCode>> codes;
  golang::Arena nodes;  // the executable form: expression, statement and place nodes
  // The nodes of the call-once functions (Options::call_once), each in an
  // arena of its own; nodes that other code shares stay in `nodes`.
  std::unordered_map<const FuncCode*, std::unique_ptr<golang::Arena>> own_nodes;
  std::deque<Value> constants;                                   // the values of the constant nodes
  std::map<std::string, std::unique_ptr<PackageInfo>> packages;  // by key
  std::map<std::string, std::shared_ptr<const HostPackage>> hosts;
  PackageInfo* main = nullptr;
  bool main_failed = false;  // the script did not check or initialise
  Scope universe;
  std::vector<std::unique_ptr<Scope>> file_scopes;
  // Adapters made for script objects, by object identity, and the script
  // value behind each adapter.
  // A flow keeps one entry per node in each, so they are flat tables.
  struct ObjectKeyHash {
    size_t operator()(const std::pair<const void*, int64_t>& k) const noexcept {
      return container::MixWord(reinterpret_cast<uintptr_t>(k.first) ^ (static_cast<uint64_t>(k.second) << 48));
    }
  };
  container::FlatHashMap<std::pair<const void*, int64_t>, std::shared_ptr<void>, ObjectKeyHash> adapters;
  container::FlatHashMap<const void*, Value, container::PointerHash> adapted;
  container::FlatHashMap<const void*, const Type*, container::PointerHash> host_types;  // host objects seen, by pointer
  // The pointer types that HostContext::TypeOf has made, by element type.
  std::unordered_map<const Type*, const Type*> host_pointer_types;

  Entity* NewEntity(Entity::K k, std::string_view name) {
    Entity& e = entities.emplace_back();
    e.k = k;
    e.name = name;
    return &e;
  }
  std::string PosString(int32_t pos) const;
  Error PanicError(const GoPanic& p);
  void InitUniverse();
};

// While one lives, this thread works on the interpreter's script: the
// interpreter's memory budget applies, long operations check its time
// limit, and the thread's processor time counts against that limit.
// Nested ones (the host calling back into the script) count once.
class RunScope {
 public:
  explicit RunScope(Interpreter::Impl& in);
  ~RunScope();
  RunScope(const RunScope&) = delete;
  RunScope& operator=(const RunScope&) = delete;

 private:
  Interpreter::Impl& in_;
  int64_t saved_limit_;
  Runtime* saved_run_;
};

// Formats a panic value as Go's runtime prints it after "panic: ".
std::string PanicText(const GoPanic& p);

// Compiles the declarations of a package from parsed files.
Error CompilePackage(Interpreter::Impl& in, PackageInfo& pkg, const std::vector<const golang::File*>& files,
                     const std::vector<std::string_view>& sources);
// Resolves a type expression in a package scope.
Result<const Type*> ResolveTypeText(Interpreter::Impl& in, PackageInfo& pkg, std::string_view text);
// Runs package variable initialisers and init functions.
Error InitPackage(Interpreter::Impl& in, PackageInfo& pkg);

Result<json::Value> ValueToJSON(const Value& v, const Type* t);

}  // namespace drovan::gointerp
