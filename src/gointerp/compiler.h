// The checker and lowering pass (internal).
#pragma once

#include <functional>
#include <set>
#include <type_traits>

#include "base/container/flat_hash_map.h"
#include "gointerp/impl.h"
#include "gointerp/nodes.h"
#include "golang/stack.h"

namespace drovan::gointerp {

namespace ast = golang;

// An element of a composite literal: its field or index, and its value.
struct IndexedNode {
  int64_t index = 0;
  ExprNode* node = nullptr;
};
// An element of a map literal.
struct KeyedNode {
  ExprNode* key = nullptr;
  ExprNode* value = nullptr;
};

template <class F>
struct LExpr final : ExprNode {
  F fn;
  explicit LExpr(F f) : fn(std::move(f)) {}
  Value Eval(Frame& f) override { return fn(f); }
};

template <class F>
struct LMulti final : ExprNode {
  F fn;
  int n;
  LMulti(F f, int count) : fn(std::move(f)), n(count) {}
  Value Eval(Frame& f) override {
    Value tmp[8];
    fn(f, tmp);
    return tmp[0];
  }
  void EvalMulti(Frame& f, Value* out) override { fn(f, out); }
};

template <class F>
struct LStmt final : StmtNode {
  F fn;
  explicit LStmt(F f) : fn(std::move(f)) {}
  Ctl Exec(Frame& f) override { return fn(f); }
};

// --- Run-time helpers of the lowered statements ------------------------------

// Sets a local variable's slot for its declaration: a variable that lives in
// a cell gets a new one.
inline void InitSlot(Frame& f, const LocalVar* lv, Value v) {
  if (lv->boxed) {
    auto* cell = new ArrObj(1);
    cell->v[0] = std::move(v);
    f.slots[lv->slot] = Value::Obj(Ref<Object>(cell));
  } else {
    f.slots[lv->slot] = std::move(v);
  }
}

// The storage of place p, in frame f or bound in b (nullptr when it is
// not addressable), and a store of a whole value there.
inline Value* AddrAt(PlaceNode* p, Frame& f) { return p->Addr(f); }
inline Value* AddrAt(PlaceNode* p, BoundPlace& b) { return p->AddrBound(b); }
inline void StoreAt(PlaceNode* p, Frame& f, Value v) { p->Store(f, std::move(v)); }
inline void StoreAt(PlaceNode* p, BoundPlace& b, Value v) { p->StoreBound(b, std::move(v)); }

// Stores v through p, evaluated in `at` (the frame, or the place bound
// ahead): an aggregate goes into the existing storage element by element,
// so that pointers into the old value keep seeing the variable.
template <class At>
inline void StoreValue(PlaceNode* p, At& at, Value v, const Type* agg) {
  if (agg && v.obj) {
    Value* a = AddrAt(p, at);
    if (a && a->obj) {
      AssignInPlace(agg, *a, v);
      return;
    }
  }
  StoreAt(p, at, std::move(v));
}

struct Operand {
  enum Mode { Bad,
              NoValue,
              Val,
              Constant,
              TypeX,
              BuiltinX,
              PackageX,
              Multi } mode = Bad;
  const Type* type = nullptr;
  Const cval;
  ExprNode* node = nullptr;
  PlaceNode* place = nullptr;  // assignable location (see Compiler::PlaceOf)
  LocalVar* local = nullptr;   // a local variable, whose place is made when asked for
  Entity* ent = nullptr;       // what an identifier names
  bool addressable = false;
  bool fresh = false;          // a new value (no copy needed when stored)
  bool untyped_shift = false;  // a non-constant shift of an untyped constant typed without context
  // An untyped shift of float kind (1.0 << s), typed int for now: unless a
  // context types it an integer, it is an error once used (FloatShift).
  bool float_shift = false;
  const ast::BinaryExpr* shift = nullptr;  // the untyped shift it comes from
  ExprNode* comma_ok = nullptr;            // EvalMulti gives (value, ok)
  int builtin = -1;
  PackageInfo* pkg = nullptr;
  int32_t pos = 0;
  const ast::Expr* expr = nullptr;
  bool IsNil() const { return mode == Val && type->kind == Kind::UntypedNil; }
  // A numeric constant equal to zero: a divisor Go refuses for integers.
  bool IsZeroConstant() const { return mode == Constant && cval.IsNumber() && cval.Sign() == 0; }
};

struct FuncState {
  FuncState* outer = nullptr;
  FuncCode* code = nullptr;
  const Type* sig = nullptr;
  struct Capture {
    LocalVar* lv;
    int parent;  // index in the outer function's captures, -1: its own slot
  };
  std::vector<Capture> caps;
  std::map<LocalVar*, int> cap_index;
  std::vector<LocalVar*> results;
  // The results' names, empty for an unnamed one (a bare return needs each
  // named one in scope).
  std::vector<std::string_view> result_names;
  std::vector<LocalVar*> all;
  struct Label {
    std::string name;
    const void* target;
    bool loop;
  };
  std::vector<Label> labels;
  int breakable = 0;    // enclosing loops/switches
  int continuable = 0;  // enclosing loops
  // Slot references made by the nodes of this function, with the
  // variable each one refers to: whether a variable is boxed is known only
  // once the whole function is compiled, and each is brought up to date
  // then (FinishSlots).
  std::vector<std::pair<SlotRef*, const LocalVar*>> slot_refs;
  // What surely stays in gc's stack frame (CheckFrameSize): variables
  // whose address is taken, those stored in a package variable or through
  // a pointer, those returned, and the copies ranges over array values
  // make, with their value variable.
  std::set<const LocalVar*> addressed, stored_out, returned;
  std::set<const LocalVar*> zero_arrays, written;  // arrays declared without a value; variables assigned to
  std::vector<std::pair<const LocalVar*, int64_t>> range_copies;
  // The function's three-clause loops, innermost first, with where each
  // keeps its word program (words.h), made once the function is compiled.
  std::vector<std::pair<const StmtNode*, const WordProg**>> loops;
  // The conditions of its if statements and loops that are not of a
  // fused node type, with the statement: one whose word program has
  // several operations is replaced by a WordExpr running it.
  std::vector<std::pair<const StmtNode*, ExprNode**>> conds;
  // Statement lists (the body, loop bodies, the then blocks of if
  // statements) with the statement holding each: a run of statements in
  // one that have word forms becomes one WordRun.
  std::vector<std::pair<const StmtNode*, std::vector<StmtNode*>*>> lists;
};

// A generic function or type as declared, and its instances.
struct GenericInst {
  std::vector<const Type*> args;
  Scope* scope = nullptr;                                   // the type parameters bound to the arguments
  Entity* fn = nullptr;                                     // function instance
  Type* named = nullptr;                                    // type instance
  std::vector<std::pair<size_t, std::string>> unsatisfied;  // type argument, why
};
struct GenericDecl {
  Entity* ent = nullptr;
  const ast::FuncDecl* fd = nullptr;
  const ast::TypeSpec* ts = nullptr;
  const ast::FieldList* tparams = nullptr;
  std::vector<const ast::Ident*> names;
  std::vector<const ast::Expr*> cexprs;
  bool prepared = false;
  bool bad = false;           // its type parameters did not check
  std::vector<Type*> params;  // the type parameters as types
  std::vector<const Type*> constraints;
  Scope* scope = nullptr;
  const Type* sig = nullptr;  // function: over the type parameters
  std::vector<std::unique_ptr<GenericInst>> insts;
};
// The text Go shows for a constraint ("any", "~int | ~string", "Number").
std::string ConstraintText(const Type* c);
// Whether a union term of constraint interface c is in its type set: a
// comparable constraint leaves out the incomparable ones.
inline bool InTypeSet(const Type* c, const TypeTerm& t) { return !c->comparable || Comparable(t.type); }
// Whether f holds for the underlying type of every type in a type
// parameter's set (false for a set without terms).
template <class F>
bool EveryTerm(const Type* tp, F f) {
  const Type* c = Under(tp->constraint);
  if (!c->has_terms || c->terms.empty()) return false;
  for (const TypeTerm& t : c->terms)
    if (InTypeSet(c, t) && !f(Under(t.type))) return false;
  return true;
}
// The one underlying type of every type in a type parameter's set (with
// `strings` set, strings count as byte slices and win), or nullptr; the
// underlying type of any other type.
const Type* CoreType(const Type* t, bool strings = false);
// Whether values of type parameter tp can be compared with ==.
bool TypeParamComparable(const Type* tp);
// Whether no type is in the type parameter's set (a union and its
// constraint's other elements have none in common).
bool EmptyTypeSet(const Type* tp);
void IntersectTerms(bool& has, std::vector<TypeTerm>& terms, const std::vector<TypeTerm>& more);

// Where a value is used, as messages name it ("assignment", "argument to
// f"): a fixed text, or the arguments of a call whose function is spelled
// from the source only when a message needs it.
struct UseSite {
  std::string_view text;
  const ast::Expr* callee = nullptr;          // "argument to " + the callee's source
  UseSite(const char* t) : text(t) {}         // NOLINT
  UseSite(std::string_view t) : text(t) {}    // NOLINT
  UseSite(const std::string& t) : text(t) {}  // NOLINT
  static UseSite ArgumentTo(const ast::Expr* fun) {
    UseSite u("");
    u.callee = fun;
    return u;
  }
  bool Is(std::string_view t) const { return !callee && text == t; }
};

enum BuiltinId {
  kAppend,
  kCap,
  kClear,
  kCopy,
  kDelete,
  kLen,
  kMake,
  kMax,
  kMin,
  kNew,
  kPanic,
  kPrint,
  kPrintln,
  kRecover,
  kComplex,
  kReal,
  kImag,
  kClose
};

// Whether every type `t` may be is an integer type: for a type parameter,
// every type of its constraint's type set.
inline bool AllInteger(const Type* t, int depth = 0) {
  if (!IsTypeParam(t)) return IsInteger(t);
  const Type* c = Under(t->constraint);
  if (depth > 16 || !c || !c->has_terms || c->terms.empty()) return false;
  for (const TypeTerm& term : c->terms)
    if (InTypeSet(c, term) && !AllInteger(term.type, depth + 1)) return false;
  return true;
}

// The built-ins that give a value and so cannot stand as a statement (or
// be deferred) alone.
inline bool ValueBuiltin(int id) {
  return id == kAppend || id == kCap || id == kComplex || id == kImag || id == kLen || id == kMake ||
         id == kMax || id == kMin || id == kNew || id == kReal;
}

struct Compiler {
  Interpreter::Impl& in;
  PackageInfo& pkg;
  std::vector<std::string> errors;  // in the order found, with
  std::vector<int32_t> error_pos;   // their positions
  size_t err_calls = 0;             // errors found, reported or not
  int last_error_line = 0;
  std::string last_error_msg;
  std::vector<std::string> SortedErrors() const;
  FuncState* fs = nullptr;
  Scope* scope = nullptr;
  std::set<Entity*>* deps = nullptr;  // package entities referenced
  int64_t iota_value = -1;
  int calls_seen = 0;  // function calls compiled so far (not conversions or constants)
  // Nesting of expressions, statements and types being compiled: past
  // kMaxExprDepth the recursion would exhaust the stack, so it stops there.
  int expr_depth = 0;
  static constexpr int kMaxExprDepth = 2000;
  static constexpr size_t kStackReserve = size_t{512} << 10;  // bytes kept free
  struct NestGuard {
    int& d;
    explicit NestGuard(int& v) : d(v) { ++d; }
    ~NestGuard() { --d; }
    NestGuard(const NestGuard&) = delete;
    NestGuard& operator=(const NestGuard&) = delete;
  };
  // True (reporting `what` + " nested too deeply" once) when the nesting
  // passed the limit or the stack is short of kStackReserve bytes. Every
  // type, statement and expression of the script passes here, so this is
  // also where checking stops once the run's time limit has passed.
  bool TooDeep(int32_t pos, const char* what) {
    auto sp = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    if (expr_depth <= kMaxExprDepth && sp >= stack_floor && !in.rt.interrupted.load(std::memory_order_relaxed))
      return false;
    return ReportTooDeep(pos, what);
  }
  // The same for node n (its position is found only for the message).
  bool TooDeep(const ast::Node* n, const char* what) {
    auto sp = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    if (expr_depth <= kMaxExprDepth && sp >= stack_floor && !in.rt.interrupted.load(std::memory_order_relaxed))
      return false;
    return ReportTooDeep(n->pos(), what);
  }
  bool ReportTooDeep(int32_t pos, const char* what);
  // Where the stack becomes short (golang::StackFloor), read once.
  uintptr_t stack_floor = golang::StackFloor(kStackReserve);
  std::map<const golang::SourceFile*, std::string_view> src_of;
  // The string constants of the literals compiled so far, by their text
  // as written: a literal written again shares the one string object.
  container::FlatHashMap<std::string_view, Value, container::TextHash> string_lits;
  // The constant nodes made so far, by the words of their values.
  struct ConstKey {
    const Object* obj;
    int64_t word;
    const Type* type;
    bool operator==(const ConstKey&) const = default;
  };
  struct ConstKeyHash {
    size_t operator()(const ConstKey& k) const noexcept {
      uint64_t h = reinterpret_cast<uintptr_t>(k.obj);
      h = (h ^ static_cast<uint64_t>(k.word)) * 0x9e3779b97f4a7c15ULL;
      h = (h ^ reinterpret_cast<uintptr_t>(k.type)) * 0x9e3779b97f4a7c15ULL;
      return static_cast<size_t>(h ^ (h >> 29));
    }
  };
  container::FlatHashMap<ConstKey, ExprNode*, ConstKeyHash> const_nodes;
  std::string Source(const ast::Node* n);
  int CaptureIndex(FuncState* f, LocalVar* lv, const FuncState* owner);
  ExprNode* ValueOf(Operand& x);
  Operand ElemExpr(const ast::Expr* e, const Type* t);
  ExprNode* CallNode(const ast::CallExpr* call, Operand fn, const Type* sig, ExprNode* recv_node, int* nresults);
  std::vector<std::unique_ptr<Scope>> scopes;
  Scope* file_scope = nullptr;
  const HostTypeInfo* host_info = nullptr;
  void AttachMethods();
  // Methods of plain types (AttachMethods) and of generic type instances
  // (Instantiate) join their method sets here. Whether a method named
  // mname may be declared on named (spelled tname): no method nor field
  // has the name (else reported at pos when `report`).
  bool MethodNameFree(const Type* named, std::string_view tname, const std::string& mname, int32_t pos,
                      bool report);
  // A method of script code, with code to be compiled when `with_code`.
  Method NewMethod(const std::string& name, const Type* sig, bool ptr, bool with_code);
  // Adds m to the method set of named (a method named _ joins no method
  // set) and gives the entity standing for it in the dependency graph.
  Entity* AddMethod(Type* named, Method m, int32_t pos);
  std::vector<std::pair<const ast::FuncDecl*, const Type*>> method_bodies;
  std::vector<const ast::FuncDecl*> init_decls;
  std::map<Entity*, std::set<Entity*>> func_deps;
  // The statements of the switch clause being compiled, and whether it is
  // the final clause of an expression switch (1) or a type switch clause
  // (2): a fallthrough is allowed only as the last one of an expression
  // switch's clause that is not the final one.
  const std::span<ast::Stmt*>* clause_body = nullptr;
  int clause_kind = 0;
  // Operands already compiled for these expressions (the arguments of a
  // deferred built-in, evaluated at the defer statement).
  std::map<const ast::Expr*, Operand> expr_override;
  // A built-in called with a multi-valued call (copy(f())) is checked as
  // called with one argument per result: the call made up for that, the
  // arguments standing for the results (read through arg_override), and
  // the call written, which messages show in its place.
  std::deque<ast::CallExpr> spread_calls;
  std::deque<ast::Ident> spread_args;
  std::deque<std::vector<ast::Expr*>> spread_lists;
  std::map<const ast::Node*, const ast::Node*> shown_as;
  bool SpreadBuiltinArgs(const ast::CallExpr* call, int id, Operand& r);
  std::vector<bool> named_results_stack;
  const Type* recv_type_for_compile = nullptr;
  bool HasBreak(const ast::Stmt* s, bool top);
  // Checks the labels and branch statements of a function body (not of
  // the function literals in it) and records where each goto goes.
  void CheckBranches(const ast::BlockStmt* body);
  std::map<const ast::BranchStmt*, const ast::LabeledStmt*> goto_targets;
  std::set<const ast::LabeledStmt*> goto_labels;  // the labels gotos jump to
  std::set<const ast::Stmt*> labelled_breaks;     // statements a labelled break ends
  // The calls that are calls of the built-in panic, as resolved where
  // they stand (a block may declare a panic of its own).
  std::set<const ast::CallExpr*> panic_calls;
  // Whether evaluating e may call a function (built-ins and conversions
  // aside), which could change variables that e reads.
  bool HasCall(const ast::Expr* e);
  FuncState* init_fs = nullptr;  // package initialisation code
  FuncState* last_fs = nullptr;  // the function state CompileFunc used last
  std::vector<std::unique_ptr<FuncState>> states;
  // The entities of local variables: only the checker looks their names
  // up, so they go with it (the lowered code keeps their LocalVars).
  std::deque<Entity> local_entities;
  Operand ElemLike(const ast::Expr* e, const Type* hint);
  // The arguments of call as values of sig's parameters (messages name the
  // function as call->fun is spelled).
  // Both in the node arena.
  std::span<ExprNode*> ArgsFrom(const ast::CallExpr* call, const Type* sig, std::vector<Operand>& ops);
  std::span<ExprNode*> Args(const ast::CallExpr* call, const Type* sig);
  // The text a message gives for a use site.
  std::string UseText(const UseSite& u) { return u.callee ? "argument to " + Source(u.callee) : std::string(u.text); }

  Compiler(Interpreter::Impl& i, PackageInfo& p) : in(i), pkg(p) {}

  // Errors.
  void Err(int32_t pos, std::string msg);

  // Nodes of the executable form live in the interpreter's node arena,
  // which outlives every run and frees them all at once.
  // The nodes of a call-once function go to its own arena; a node that
  // other functions may share (a constant, the value of a package
  // function) is made in `in.nodes` whatever function is being compiled.
  golang::Arena& Nodes() { return node_arena ? *node_arena : in.nodes; }
  golang::Arena* node_arena = nullptr;
  template <class N, class... A>
  N* NewNode(A&&... args) {
    return Nodes().New<N>(std::forward<A>(args)...);
  }
  // A copy of a list in the node arena, for a node to keep: such a node
  // needs no destructor.
  template <class T>
  std::span<const T> NodeList(const std::vector<T>& items) {
    return Nodes().List(items);
  }
  template <class F>
  ExprNode* Ex(int32_t pos, F fn) {
    auto* n = NewNode<LExpr<F>>(std::move(fn));
    n->pos = pos;
    return n;
  }
  template <class F>
  ExprNode* Mx(int32_t pos, int count, F fn) {
    auto* n = NewNode<LMulti<F>>(std::move(fn), count);
    n->pos = pos;
    return n;
  }
  template <class F>
  StmtNode* St(int32_t pos, F fn) {
    auto* n = NewNode<LStmt<F>>(std::move(fn));
    n->pos = pos;
    return n;
  }
  // Lambda nodes of scalar type (integer or boolean words, floats,
  // booleans): F returns int64_t, double or bool.
  template <class F>
  ExprNode* ExI(int32_t pos, F fn) {
    return Own(pos, NewNode<IntExpr<F>>(std::move(fn)));
  }
  template <class F>
  ExprNode* ExF(int32_t pos, F fn) {
    return Own(pos, NewNode<FloatExpr<F>>(std::move(fn)));
  }
  template <class F>
  ExprNode* ExB(int32_t pos, F fn) {
    return Own(pos, NewNode<BoolExpr<F>>(std::move(fn)));
  }
  // Sets the position of a node made with NewNode.
  template <class N>
  N* Own(int32_t pos, N* n) {
    n->pos = pos;
    return n;
  }
  // Points r at the slot of lv (a local of the function being compiled).
  void BindSlot(SlotRef& r, const LocalVar* lv) {
    r.slot = lv->slot;
    r.boxed = lv->boxed;
    fs->slot_refs.emplace_back(&r, lv);
  }
  // Gives each loop of st that has the form a word program (every
  // variable it touches unboxed, which is known once FinishSlots has
  // run), outermost first.
  void MakeWordPrograms(FuncState* st);
  static void FinishSlots(FuncState* st) {
    for (auto& [r, lv] : st->slot_refs) {
      r->slot = lv->slot;
      r->boxed = lv->boxed;
    }
  }
  // A local variable of the function being compiled that x reads as it
  // stands (no conversion), or nullptr.
  static LocalVar* PlainLocal(const ExprNode* n) { return n ? n->AsLocal() : nullptr; }
  // Fused nodes for integer arithmetic and for comparisons of integers,
  // booleans and floats (nullptr when the operation has no such form).
  ExprNode* IntArith(int32_t pos, ast::Token op, Kind k, ExprNode* a, ExprNode* b);
  // -a, or ^a when compl_, on an integer of kind k.
  ExprNode* IntUnaryNode(int32_t pos, bool compl_, Kind k, ExprNode* a);
  // a << b or a >> b on integers of kind k (uns: unsigned) by a count that
  // cannot be negative.
  ExprNode* IntShift(int32_t pos, bool left, bool uns, Kind k, ExprNode* a, ExprNode* b);
  // x <<= b and x >>= b on a local integer variable, b as for IntShift.
  StmtNode* LocalShiftUpdateNode(int32_t pos, bool left, bool uns, Kind k, LocalVar* lv, ExprNode* b);
  ExprNode* ScalarCompare(int32_t pos, ast::Token op, const Type* t, ExprNode* a, ExprNode* b);
  // a / b (quo) or a % b on integers of kind k (uns: unsigned), with Go's
  // panic on a zero divisor.
  ExprNode* IntDivision(int32_t pos, bool quo, bool uns, Kind k, ExprNode* a, ExprNode* b);
  // An integer a of kind from converted to kind to (a itself when the
  // word stays as it is).
  ExprNode* IntConversion(int32_t pos, Kind from, Kind to, ExprNode* a);
  // x op= b, x++ and x-- on a local integer variable (nullptr when there
  // is no such form).
  StmtNode* LocalIntUpdateNode(int32_t pos, ast::Token op, Kind k, LocalVar* lv, ExprNode* b);
  // x = e on a local variable of scalar type (nullptr for other types).
  StmtNode* StoreLocalNode(int32_t pos, LocalVar* lv, ExprNode* e);
  // x := e on a new local variable of scalar type (nullptr for others).
  StmtNode* InitLocalScalar(int32_t pos, LocalVar* lv, ExprNode* e);
  // The local variable of the function being compiled that e names (an
  // identifier, in parentheses or not), or nullptr.
  LocalVar* OwnLocal(const ast::Expr* e);
  template <class T>
  T* Place(int32_t pos, T* p) {
    p->pos = pos;
    return p;
  }

  // Package level.
  void Collect(const ast::File* file);
  // Checks the file's //go: directives as the Go toolchain places them.
  void Directives(const ast::File* file, std::string_view src);
  // Types declared //go:notinheap, and what holds them by value.
  std::set<const ast::TypeSpec*> not_in_heap_specs;
  std::set<const Type*> not_in_heap;
  bool NotInHeap(const Type* t, int depth = 0);
  // Why Go's compiler refuses the conversion for such types ("" if not).
  std::string NotInHeapConversion(const Type* from, const Type* to);
  void ResolveEntity(Entity* e);
  void CompileBodies();
  void OrderInits();
  // Reports the initialisation loop through `path` (first and last are
  // the same variable), once per package.
  void ReportInitLoop(const std::vector<Entity*>& path);
  bool init_loop_reported = false;
  std::vector<Entity*> resolving;  // package-level declarations being resolved
  // Methods declared in the package, as entities of the dependency graph
  // that orders the variable initialisations.
  std::map<std::pair<const Type*, std::string>, Entity*> method_ents;
  // Notes a reference to a method (a call, method value or method
  // expression) of the expression being compiled.
  void NoteMethod(const Selection& s);
  struct BlankMethod {
    const ast::FuncDecl* fd;
    const Type* named;
    Method m;
  };
  std::vector<BlankMethod> blank_methods;  // methods named _: checked, never callable
  std::vector<std::pair<Entity*, const ast::FuncDecl*>> funcs;
  std::vector<Entity*> decl_order;                                // package-level entities in source order
  std::vector<std::pair<const ast::FuncDecl*, Entity*>> methods;  // decl, receiver base type
  std::vector<Entity*> var_order;                                 // package vars in source order
  std::set<const Type*> defining;                                 // named types whose underlying type is being resolved
  std::vector<std::pair<Type*, const Type*>> pending_under;       // named type, the type it is defined from
  // Interfaces that embed one whose declaration is under way: completed
  // (their method sets filled in) once no type declaration is.
  struct PendingInterface {
    std::vector<std::pair<const Type*, int32_t>> embeds;  // with the embedding's position
    std::map<std::string, int32_t, std::less<>> from;     // where each method comes from: its declaration or embedding
    std::string named;                                    // the named type defined by it, if any
    int32_t named_pos = 0;
    bool completing = false;
  };
  std::set<const Type*> defining_interfaces;  // the named types of `defining` declared as interfaces
  std::map<const Type*, PendingInterface> pending_interfaces;
  std::vector<const Type*> completing;  // interfaces being completed, outermost first
  void Embed(Type* t, PendingInterface& p, const Type* u, int32_t pos);
  void CompleteInterface(Type* t);
  void ReportInterfaceCycle(const Type* to);
  // Checks that need complete types (map keys, embedded fields), run once
  // no type declaration is under way.
  std::vector<std::function<void()>> later;
  void Later(std::function<void()> check);
  void RunLater();
  std::map<Entity*, std::set<Entity*>> var_deps;
  std::map<Entity*, VarInit*> var_init_of;
  std::vector<std::unique_ptr<VarInit>> pending_inits;
  std::map<const ast::ValueSpec*, VarInit*> spec_inits;
  std::map<const ast::ValueSpec*, std::vector<Entity*>> spec_vars;

  // Types.
  const Type* ResolveType(const ast::Expr* e);
  const Type* FuncTypeOf(const ast::FuncType* ft, const ast::FieldList* recv = nullptr);
  const Type* StructTypeOf(const ast::StructType* st);
  const Type* InterfaceTypeOf(const ast::InterfaceType* it);

  // Expressions.
  Operand Expr(const ast::Expr* e, const Type* hint = nullptr);
  Operand ExprOrType(const ast::Expr* e, const Type* hint = nullptr);
  Operand Ident(const ast::Ident* id);
  Operand BasicLit(const ast::BasicLit* lit);
  Operand Composite(const ast::CompositeLit* lit, const Type* hint);
  bool ElidedType(const ast::Expr* e);  // reports a struct field value {...} without type
  Operand FuncLit(const ast::FuncLit* lit);
  Operand Selector(const ast::SelectorExpr* sel);
  Operand Index(const ast::IndexExpr* ix);
  Operand Slice(const ast::SliceExpr* sx);
  Operand TypeAssert(const ast::TypeAssertExpr* ta);
  Operand Call(const ast::CallExpr* call);
  Operand Builtin(const ast::CallExpr* call, int id);
  Operand ComplexBuiltin(const ast::CallExpr* call);
  Operand RealImagBuiltin(const ast::CallExpr* call, bool real);
  Operand Conversion(const ast::CallExpr* call, const Type* t);
  Operand Unary(const ast::UnaryExpr* u, const Type* hint);
  Operand Binary(const ast::BinaryExpr* b, const Type* hint);
  Operand Star(const ast::StarExpr* s);
  // `whole` is the expression x op y, for messages.
  Operand ConstBinary(int32_t pos, ast::Token op, const Operand& x, const Operand& y,
                      const ast::Expr* whole = nullptr);
  // `hint` is the type the context gives an untyped constant left operand
  // of a non-constant shift.
  Operand Shift(const ast::BinaryExpr* b, Operand x, Operand y, const Type* hint);
  // With `switch_case`, x is a case value of an expression switch and y
  // its tag: errors are worded as Go words an invalid case, at the case.
  Operand Compare(int32_t pos, ast::Token op, Operand x, Operand y, bool switch_case = false);
  // Whether the untyped numeric constant x can be converted to the numeric
  // type t of the other operand; when not, reports it as Go does.
  bool UntypedFits(const Operand& x, const Type* t);
  // Go's error for an untyped shift whose type is t, not an integer type.
  std::string ShiftOfType(const ast::BinaryExpr* be, const Type* t);
  // Reports a float shift used with its default type (var f = 1.0 << s).
  bool FloatShift(Operand& x);
  // Why v does not implement iface (its method `name` is missing, has a
  // pointer receiver or another signature), as Go's compiler says it.
  std::string MissingMethod(const Type* v, const Type* iface, const std::string& name, bool wrong_recv);
  // Whether the untyped constant x is of another kind (boolean, string,
  // numeric) than type t, which Go reports as mismatched types.
  bool KindMismatch(const Operand& x, const Type* t);
  Operand ArithNode(int32_t pos, ast::Token op, const Type* t, ExprNode* a, ExprNode* b);

  // Makes a constant operand into a value node of its (default) type.
  void Materialize(Operand& x, const Type* target = nullptr, const UseSite& context = UseSite(""));
  // Checks that x can be assigned to t and returns the value node
  // (converted to the interface form / copied when needed). `context`
  // names the place for messages ("assignment", "argument").
  ExprNode* AssignTo(Operand& x, const Type* t, const UseSite& context);
  bool Assignable(Operand& x, const Type* t, std::string* why = nullptr);
  // The value node of x (a value assignable to t) as a t: copied or boxed
  // when needed.
  ExprNode* ValueNode(Operand& x, const Type* t);
  ExprNode* ConstNode(int32_t pos, const Value& v);
  ExprNode* Boxing(ExprNode* n, const Type* from, const Type* to);
  std::string Describe(const Operand& x);
  // "invalid argument: index X must not be negative", X shown as the int
  // constant an untyped index becomes.
  std::string NegativeIndex(const Operand& i);
  std::string OperandMode(const Operand& x);  // "variable", "value", ...
  // The location x stands for (nullptr when it is no variable, field or
  // element); a local variable's is made on the first request.
  PlaceNode* PlaceOf(Operand& x);
  void MarkAddressed(const ast::Expr* e);

  // Statements.
  StmtNode* Block(std::span<ast::Stmt* const> list, bool new_scope = true);
  StmtNode* Stmt(const ast::Stmt* s, const void* label = nullptr);
  StmtNode* Assign(const ast::AssignStmt* a);
  StmtNode* Define(const ast::AssignStmt* a);
  StmtNode* VarDecl(const ast::GenDecl* d, bool local);
  ExprNode* Condition(Operand& c);
  StmtNode* If(const ast::IfStmt* s);
  StmtNode* For(const ast::ForStmt* s, const void* label);
  StmtNode* MakeFor(int32_t pos, StmtNode* init, ExprNode* cond, StmtNode* post, StmtNode* body, const void* self,
                    const std::vector<LocalVar*>& loop_vars);
  StmtNode* MakeIf(int32_t pos, StmtNode* init, ExprNode* cond, StmtNode* then, StmtNode* els);
  StmtNode* Range(const ast::RangeStmt* s, const void* label);
  StmtNode* Switch(const ast::SwitchStmt* s, const void* label);
  StmtNode* TypeSwitch(const ast::TypeSwitchStmt* s, const void* label);
  StmtNode* Return(const ast::ReturnStmt* s);
  StmtNode* Defer(const ast::DeferStmt* s);
  StmtNode* IncDec(const ast::IncDecStmt* s);
  StmtNode* OpAssign(const ast::AssignStmt* a);
  void LocalConstDecl(const ast::GenDecl* d);
  // The entity of name i of the value line vs in a const declaration
  // (package-level or local), with its iota and the values it takes: the
  // line's own, or those of the last line with values (last_type,
  // last_values).
  Entity* ConstEntity(const ast::ValueSpec* vs, size_t i, int iota, const ast::Expr* last_type,
                      const std::span<ast::Expr*>* last_values);
  void LocalTypeDecl(const ast::GenDecl* d);
  PlaceNode* LhsPlace(const ast::Expr* e, Operand* out);
  // "assignment mismatch: ..." at the first value.
  void AssignMismatch(std::span<ast::Expr* const> rhs, size_t nvars, size_t nvals);
  // A var declaration with more or fewer values than names.
  void VarCountMismatch(const ast::ValueSpec* vs);
  void ConstCountMismatch(const ast::ValueSpec* vs, const std::span<ast::Expr*>* values);

  // Functions.
  // Go's limit on a function's stack frame (compile_frame.cpp).
  int unreachable = 0;                       // compiling statements that never run
  LocalVar* FrameLocal(const ast::Expr* e);  // a variable of this function's frame
  void NoteAddressed(const ast::Expr* e);
  void NoteWritten(const ast::Expr* lhs);
  void NoteCopiedOut(const ast::Expr* value, bool returned);
  bool OutsideFrame(const ast::Expr* lhs);
  void NoteRangeCopy(const Type* array, const LocalVar* value);
  void CheckFrameSize(int32_t pos, const Type* recv, const Type* sig, const FuncState* st);
  FuncCode* CompileFunc(const std::string& name, const ast::FuncType* ft, const ast::FieldList* recv,
                        const ast::BlockStmt* body, const Type* sig, int32_t pos, FuncCode* into = nullptr,
                        bool method_recv_ptr = false);
  bool Terminates(const ast::Stmt* s);
  ExprNode* Temp(int* slot);
  StmtNode* InitLocalNode(LocalVar* lv, ExprNode* value, int32_t pos);
  StmtNode* StoreNode(PlaceNode* p, ExprNode* value, const Type* t, int32_t pos);
  LocalVar* NewLocal(std::string_view name, const Type* t, int32_t pos, bool declare = true);
  void Declare(Entity* e, int32_t pos);
  void PushScope();
  void PopScope();

  // Generics.
  std::vector<std::unique_ptr<GenericDecl>> generic_decls;
  std::map<const Entity*, GenericDecl*> generic_of;
  std::map<std::string, std::vector<const ast::FuncDecl*>> generic_methods;  // by receiver base type name
  struct InstBody {
    const ast::FuncDecl* fd;
    Scope* scope;
    FuncCode* code;
    const Type* sig;
    const Type* recv;
    std::string name;
    Entity* dep;
    bool instance;  // runs (not only the check against the type parameters)
    int level;      // instances created on the way to this one
  };
  int inst_level = 0;
  int constraint_ctx = 0;  // resolving a constraint or an interface's elements
  // The type a type declaration names, where a constraint interface may be
  // written out (it may not be anywhere else outside a constraint).
  const ast::Expr* type_decl_rhs = nullptr;
  const Type* ResolveDeclaredType(const ast::Expr* rhs);
  bool generic_body = false;  // compiling a generic function's or method's body
  // A constraint interface named where a value's type is wanted.
  void CheckNotConstraint(const Type* t, int32_t pos);
  std::vector<InstBody> inst_bodies;
  int inst_depth = 0;
  Entity* last_instance = nullptr;  // the function instance InstanceValue gave last
  // The conversion Call compiled last: a statement tells a conversion from a
  // call by it, as Go refuses one where it takes the other.
  const ast::CallExpr* last_conversion = nullptr;
  std::vector<std::pair<const ast::FuncDecl*, const ast::Ident*>> generic_method_decls;
  bool methods_attached = false;  // constraints with methods can be checked
  struct PendingVerify {
    const Type* arg;
    const Type* constraint;
    std::string cname;
    int32_t pos;
  };
  std::vector<PendingVerify> pending_verify;
  // Setting up a type parameter list: its constraints may instantiate
  // generic types with parameters whose own constraints are not set yet,
  // so those instances are verified once all are (SetUpTypeParams).
  int tparams_setup = 0;
  // Resolving an instance with type arguments of its own: its unions were
  // checked where they are written (overlapping terms are not looked for).
  int instance_args = 0;
  size_t nested_instances = 0;  // made inside the outermost Instantiate under way
  int in_instance = 0;          // compiling an instance with concrete type arguments
  bool tparams_ok = false;      // FuncTypeOf of a generic function's own type
  // Operands compiled ahead for a generic call's arguments, used once.
  std::map<const ast::Expr*, Operand> arg_override;
  // The expression about to be compiled as the value assigned to a
  // variable (or result) of function type, or as a call argument. A generic
  // function used there without all its type arguments takes them from the
  // target in Go 1.21 and later; the language level here is Go 1.19's, and
  // the error says which version would infer them.
  enum class GenericUse : uint8_t { Assignment,
                                    Argument };
  struct GenericSite {
    const ast::Expr* e = nullptr;
    GenericUse use = GenericUse::Assignment;
  } generic_site;
  void NoteGenericUse(const ast::Expr* e, const Type* target, GenericUse use);
  // The version error for the generic function used at e (partially
  // instantiated when `partial`), or "" when e is no such use.
  std::string GenericUseText(const ast::Expr* e, bool partial) const;
  GenericDecl* GenericOf(const ast::Expr* e);
  void DeclareGeneric(Entity* e, const ast::FieldList* tparams, const ast::FuncDecl* fd, const ast::TypeSpec* ts);
  Scope* BindTypeParams(const std::vector<const ast::Ident*>& names, const std::vector<const Type*>& args);
  void PrepareGeneric(GenericDecl& g);
  std::vector<Type*> NewTypeParams(GenericDecl& g);
  bool SetUpTypeParams(GenericDecl& g, const std::vector<Type*>& params, const std::vector<size_t>& pick,
                       std::vector<const Type*>& constraints);
  GenericInst* Instantiate(GenericDecl& g, const std::vector<const Type*>& args, int32_t pos,
                           const std::vector<int32_t>& arg_pos);
  void CheckGenerics();
  void CheckGenericTypeCycles();
  void CompileInstanceBodies();
  // The terms of the union e, added to `out`. `plain` gathers the union's
  // terms that are not interfaces, which must not overlap (one is made
  // for the whole union when it is null).
  void TermsOf(const ast::Expr* e, std::vector<TypeTerm>& out, bool& bad, std::vector<TypeTerm>* plain = nullptr);
  const Type* ConstraintOf(const ast::Expr* e);
  // Go's assignability and convertibility of a value x of type v to t where
  // type parameters take part, with the cause of a failure.
  bool GoAssignable(const Operand& x, const Type* v, const Type* t, std::string* reason);
  bool GoConvertible(const Operand& x, const Type* v, const Type* t, std::string* cause);
  // Reports a conversion of x to t that some type of a type parameter's
  // set refuses (false then); a constant converted to a type parameter
  // becomes a value.
  bool CheckTypeParamConversion(Operand& x, const Type* t);
  // An untyped constant operand taking type parameter t must suit every
  // type of its set (reported when not).
  bool UntypedFitsTypeParam(const Operand& x, const Type* t);
  bool Satisfies(const Type* t, const Type* c, const std::string& cname, std::string* why);
  bool TypeArgList(const ast::Expr* e, const ast::Expr** base, std::vector<const ast::Expr*>* targs);
  const Type* InstantiateTypeExpr(const ast::Expr* e);
  Operand InstanceValue(GenericInst* inst, int32_t pos, const ast::Expr* e);
  bool Unify(const Type* p, const Type* a, GenericDecl& g, std::vector<const Type*>& args, int depth);
  // Whether Go 1.21's inference from methods would bind the type
  // parameters of interface parameter type p from the methods of a.
  bool InfersFromMethods(const Type* p, const Type* a, GenericDecl& g, std::vector<const Type*> args);
  const Type* Subst(const Type* t, GenericDecl& g, const std::vector<const Type*>& args, int depth);
  // Infers type arguments from single-term constraints; false (reported at
  // pos) when a known argument does not match its constraint's core type.
  bool InferFromConstraints(GenericDecl& g, std::vector<const Type*>& args, int32_t pos);
  // A call of a generic function: the instance it calls in fn (Bad when
  // that failed). False when call->fun is no generic function.
  bool GenericCallee(const ast::CallExpr* call, Operand& fn);
  // f[T] or G[T] in an expression.
  Operand GenericIndex(const ast::Expr* e);

  // Interface method calls.
  ExprNode* MethodRecv(Operand& x, const Selection& s, ExprNode* base, int32_t pos);
};

// Panics as dereferencing a nil pointer at pos does.
[[noreturn]] void NilDeref(int32_t pos);
// A bound method value for the dynamic method `name` of an interface value.
Value BindDynamic(const Value& iv, const std::string& name, int32_t pos);
// print/println formatting of one value of static type t.
void PrintValue(std::string& out, const Type* t, const Value& v);

}  // namespace drovan::gointerp
