// The Go syntax tree.
//
// The node set follows Go's go/ast. Every node carries a kind tag; the
// concrete type is recovered with As<T>() / Is<T>() (no virtual dispatch).
// Nodes live in an Arena and are referred to by plain pointers; their lists
// are arrays in the same arena (std::span). Names, literal values and
// comment texts are views: a parsed tree points into the source text it was
// parsed from (see parser.h), a tree built by hand into its arena. A tree is
// valid as long as its arena and that text. Positions are kNoPos in trees
// built by hand (see builder.h); the printer needs none.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "golang/token.h"

namespace drovan::golang {

// X(Name) for each concrete node type, grouped by category.
#define DROVAN_GO_EXPR_NODES(X) \
  X(BadExpr)                    \
  X(Ident)                      \
  X(Ellipsis)                   \
  X(BasicLit)                   \
  X(FuncLit)                    \
  X(CompositeLit)               \
  X(ParenExpr)                  \
  X(SelectorExpr)               \
  X(IndexExpr)                  \
  X(IndexListExpr)              \
  X(SliceExpr)                  \
  X(TypeAssertExpr)             \
  X(CallExpr)                   \
  X(StarExpr)                   \
  X(UnaryExpr)                  \
  X(BinaryExpr)                 \
  X(KeyValueExpr)               \
  X(ArrayType)                  \
  X(StructType)                 \
  X(FuncType)                   \
  X(InterfaceType)              \
  X(MapType)                    \
  X(ChanType)

#define DROVAN_GO_STMT_NODES(X) \
  X(BadStmt)                    \
  X(DeclStmt)                   \
  X(EmptyStmt)                  \
  X(LabeledStmt)                \
  X(ExprStmt)                   \
  X(SendStmt)                   \
  X(IncDecStmt)                 \
  X(AssignStmt)                 \
  X(GoStmt)                     \
  X(DeferStmt)                  \
  X(ReturnStmt)                 \
  X(BranchStmt)                 \
  X(BlockStmt)                  \
  X(IfStmt)                     \
  X(CaseClause)                 \
  X(SwitchStmt)                 \
  X(TypeSwitchStmt)             \
  X(CommClause)                 \
  X(SelectStmt)                 \
  X(ForStmt)                    \
  X(RangeStmt)

#define DROVAN_GO_SPEC_NODES(X) \
  X(ImportSpec)                 \
  X(ValueSpec)                  \
  X(TypeSpec)

#define DROVAN_GO_DECL_NODES(X) \
  X(BadDecl)                    \
  X(GenDecl)                    \
  X(FuncDecl)

#define DROVAN_GO_OTHER_NODES(X) \
  X(Comment)                     \
  X(CommentGroup)                \
  X(Field)                       \
  X(FieldList)                   \
  X(File)

#define DROVAN_GO_ALL_NODES(X) \
  DROVAN_GO_EXPR_NODES(X)      \
  DROVAN_GO_STMT_NODES(X)      \
  DROVAN_GO_SPEC_NODES(X)      \
  DROVAN_GO_DECL_NODES(X)      \
  DROVAN_GO_OTHER_NODES(X)

enum class NodeKind : uint8_t {
#define DROVAN_GO_NODE_ENUM(name) name,
  DROVAN_GO_ALL_NODES(DROVAN_GO_NODE_ENUM)
#undef DROVAN_GO_NODE_ENUM
};

const char* NodeKindName(NodeKind k);
bool IsExprKind(NodeKind k);
bool IsStmtKind(NodeKind k);
bool IsSpecKind(NodeKind k);
bool IsDeclKind(NodeKind k);

struct Node {
  explicit Node(NodeKind k) : kind(k) {}
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  const NodeKind kind;

  // First character of the node, and the position just after it.
  Pos pos() const;
  Pos end() const;

  template <class T>
  bool Is() const {
    return T::Matches(kind);
  }
  template <class T>
  T* As() {
    return T::Matches(kind) ? static_cast<T*>(this) : nullptr;
  }
  template <class T>
  const T* As() const {
    return T::Matches(kind) ? static_cast<const T*>(this) : nullptr;
  }

 protected:
  ~Node() = default;
};

// Category bases.
struct Expr : Node {
  using Node::Node;
  static bool Matches(NodeKind k) { return IsExprKind(k); }
};
struct Stmt : Node {
  using Node::Node;
  static bool Matches(NodeKind k) { return IsStmtKind(k); }
};
struct Spec : Node {
  using Node::Node;
  static bool Matches(NodeKind k) { return IsSpecKind(k); }
};
struct Decl : Node {
  using Node::Node;
  static bool Matches(NodeKind k) { return IsDeclKind(k); }
};

#define DROVAN_GO_NODE_HEAD(Name, Base)                  \
  static constexpr NodeKind kKind = NodeKind::Name;      \
  static bool Matches(NodeKind k) { return k == kKind; } \
  Name() : Base(kKind) {}

// ---------------------------------------------------------------------------
// Comments.

// A "//" or "/*" comment; text includes the comment markers, without the
// line feed of a line comment (carriage returns of /* */ comments are
// dropped, as Go does).
struct Comment : Node {
  DROVAN_GO_NODE_HEAD(Comment, Node)
  Pos slash = kNoPos;
  std::string_view text;
};

// Adjacent comments with no blank line or token between them.
struct CommentGroup : Node {
  DROVAN_GO_NODE_HEAD(CommentGroup, Node)
  std::span<Comment*> list;
  // The comment text without markers, as Go's CommentGroup.Text().
  std::string Text() const;
};

// ---------------------------------------------------------------------------
// Fields.

// A parameter, result, struct field, method or embedded type, or a type
// parameter. names is empty for anonymous fields / embedded types.
struct Field : Node {
  DROVAN_GO_NODE_HEAD(Field, Node)
  CommentGroup* doc = nullptr;
  std::span<struct Ident*> names;
  Expr* type = nullptr;  // nullptr never in a parsed tree
  struct BasicLit* tag = nullptr;
  CommentGroup* comment = nullptr;
};

struct FieldList : Node {
  DROVAN_GO_NODE_HEAD(FieldList, Node)
  Pos opening = kNoPos;  // "(", "{" or "[", if any
  std::span<Field*> list;
  Pos closing = kNoPos;
  // Number of parameters/fields (each name counts; an anonymous field 1).
  int NumFields() const;
};

// ---------------------------------------------------------------------------
// Expressions and types.

// Placeholder for an expression that failed to parse.
struct BadExpr : Expr {
  DROVAN_GO_NODE_HEAD(BadExpr, Expr)
  Pos from = kNoPos, to = kNoPos;
};

struct Ident : Expr {
  DROVAN_GO_NODE_HEAD(Ident, Expr)
  Pos name_pos = kNoPos;
  std::string_view name;
  bool IsExported() const;
};

// "..." in a parameter list or an array type ([...]T).
struct Ellipsis : Expr {
  DROVAN_GO_NODE_HEAD(Ellipsis, Expr)
  Pos ellipsis = kNoPos;
  Expr* elt = nullptr;  // may be nullptr
};

// A literal of kind INT, FLOAT, IMAG, CHAR or STRING; value is the source
// text ("42", "0x1p-2", "'a'", "\"foo\"", "`raw`").
struct BasicLit : Expr {
  DROVAN_GO_NODE_HEAD(BasicLit, Expr)
  Pos value_pos = kNoPos;
  Token tok = Token::ILLEGAL;
  std::string_view value;
};

struct FuncLit : Expr {
  DROVAN_GO_NODE_HEAD(FuncLit, Expr)
  struct FuncType* type = nullptr;
  struct BlockStmt* body = nullptr;
};

struct CompositeLit : Expr {
  DROVAN_GO_NODE_HEAD(CompositeLit, Expr)
  bool incomplete = false;  // true if elements are missing (parse error)
  Pos lbrace = kNoPos;
  Expr* type = nullptr;  // nullptr for an elided type inside another literal
  std::span<Expr*> elts;
  Pos rbrace = kNoPos;
};

struct ParenExpr : Expr {
  DROVAN_GO_NODE_HEAD(ParenExpr, Expr)
  Pos lparen = kNoPos;
  Expr* x = nullptr;
  Pos rparen = kNoPos;
};

struct SelectorExpr : Expr {
  DROVAN_GO_NODE_HEAD(SelectorExpr, Expr)
  Expr* x = nullptr;
  Ident* sel = nullptr;
};

struct IndexExpr : Expr {
  DROVAN_GO_NODE_HEAD(IndexExpr, Expr)
  Pos lbrack = kNoPos;
  Expr* x = nullptr;
  Expr* index = nullptr;
  Pos rbrack = kNoPos;
};

// x[a, b, ...]: an instantiation with several type arguments.
struct IndexListExpr : Expr {
  DROVAN_GO_NODE_HEAD(IndexListExpr, Expr)
  Expr* x = nullptr;
  Pos lbrack = kNoPos;
  std::span<Expr*> indices;
  Pos rbrack = kNoPos;
};

struct SliceExpr : Expr {
  DROVAN_GO_NODE_HEAD(SliceExpr, Expr)
  Expr* x = nullptr;
  Pos lbrack = kNoPos;
  Expr* low = nullptr;  // each may be nullptr
  Expr* high = nullptr;
  Expr* max = nullptr;
  bool slice3 = false;
  Pos rbrack = kNoPos;
};

// x.(T); type is nullptr for x.(type) in a type switch.
struct TypeAssertExpr : Expr {
  DROVAN_GO_NODE_HEAD(TypeAssertExpr, Expr)
  Expr* x = nullptr;
  Pos lparen = kNoPos;
  Expr* type = nullptr;
  Pos rparen = kNoPos;
};

struct CallExpr : Expr {
  DROVAN_GO_NODE_HEAD(CallExpr, Expr)
  bool has_ellipsis = false;
  Pos lparen = kNoPos;
  Expr* fun = nullptr;
  std::span<Expr*> args;
  Pos ellipsis = kNoPos;  // position of "..." if any
  Pos rparen = kNoPos;
};

// *x: a pointer type or a dereference.
struct StarExpr : Expr {
  DROVAN_GO_NODE_HEAD(StarExpr, Expr)
  Pos star = kNoPos;
  Expr* x = nullptr;
};

// op x, also ~T in constraints.
struct UnaryExpr : Expr {
  DROVAN_GO_NODE_HEAD(UnaryExpr, Expr)
  Token op = Token::ILLEGAL;
  Pos op_pos = kNoPos;
  Expr* x = nullptr;
};

struct BinaryExpr : Expr {
  DROVAN_GO_NODE_HEAD(BinaryExpr, Expr)
  Token op = Token::ILLEGAL;
  Pos op_pos = kNoPos;
  Expr* x = nullptr;
  Expr* y = nullptr;
};

// key: value in a composite literal.
struct KeyValueExpr : Expr {
  DROVAN_GO_NODE_HEAD(KeyValueExpr, Expr)
  Pos colon = kNoPos;
  Expr* key = nullptr;
  Expr* value = nullptr;
};

// [len]elt, or []elt when len is nullptr ([...]elt: len is an Ellipsis).
struct ArrayType : Expr {
  DROVAN_GO_NODE_HEAD(ArrayType, Expr)
  Pos lbrack = kNoPos;
  Expr* len = nullptr;
  Expr* elt = nullptr;
};

struct StructType : Expr {
  DROVAN_GO_NODE_HEAD(StructType, Expr)
  Pos struct_pos = kNoPos;
  FieldList* fields = nullptr;
  bool incomplete = false;
};

// func[T any](params) results; func_pos is kNoPos in a FuncDecl's type or
// an interface method.
struct FuncType : Expr {
  DROVAN_GO_NODE_HEAD(FuncType, Expr)
  Pos func_pos = kNoPos;
  FieldList* type_params = nullptr;  // may be nullptr
  FieldList* params = nullptr;       // never nullptr in a parsed tree
  FieldList* results = nullptr;      // may be nullptr
};

struct InterfaceType : Expr {
  DROVAN_GO_NODE_HEAD(InterfaceType, Expr)
  Pos interface_pos = kNoPos;
  FieldList* methods = nullptr;  // methods, embedded types and type sets
  bool incomplete = false;
};

struct MapType : Expr {
  DROVAN_GO_NODE_HEAD(MapType, Expr)
  Pos map_pos = kNoPos;
  Expr* key = nullptr;
  Expr* value = nullptr;
};

enum ChanDir : uint8_t { kChanSend = 1,
                         kChanRecv = 2,
                         kChanBoth = 3 };

struct ChanType : Expr {
  DROVAN_GO_NODE_HEAD(ChanType, Expr)
  Pos begin = kNoPos;
  Pos arrow = kNoPos;  // "<-" if any
  ChanDir dir = kChanBoth;
  Expr* value = nullptr;
};

// ---------------------------------------------------------------------------
// Statements.

struct BadStmt : Stmt {
  DROVAN_GO_NODE_HEAD(BadStmt, Stmt)
  Pos from = kNoPos, to = kNoPos;
};

struct DeclStmt : Stmt {
  DROVAN_GO_NODE_HEAD(DeclStmt, Stmt)
  struct GenDecl* decl = nullptr;  // CONST, TYPE or VAR
};

// An explicit or implicit (";" before "}" or newline) empty statement.
struct EmptyStmt : Stmt {
  DROVAN_GO_NODE_HEAD(EmptyStmt, Stmt)
  Pos semicolon = kNoPos;
  bool implicit = false;
};

struct LabeledStmt : Stmt {
  DROVAN_GO_NODE_HEAD(LabeledStmt, Stmt)
  Ident* label = nullptr;
  Pos colon = kNoPos;
  Stmt* stmt = nullptr;
};

struct ExprStmt : Stmt {
  DROVAN_GO_NODE_HEAD(ExprStmt, Stmt)
  Expr* x = nullptr;
};

struct SendStmt : Stmt {
  DROVAN_GO_NODE_HEAD(SendStmt, Stmt)
  Expr* chan = nullptr;
  Pos arrow = kNoPos;
  Expr* value = nullptr;
};

struct IncDecStmt : Stmt {
  DROVAN_GO_NODE_HEAD(IncDecStmt, Stmt)
  Expr* x = nullptr;
  Pos tok_pos = kNoPos;
  Token tok = Token::INC;  // INC or DEC
};

// lhs tok rhs, tok being ASSIGN, DEFINE or an op-assignment.
struct AssignStmt : Stmt {
  DROVAN_GO_NODE_HEAD(AssignStmt, Stmt)
  Token tok = Token::ASSIGN;
  Pos tok_pos = kNoPos;
  std::span<Expr*> lhs;
  std::span<Expr*> rhs;
};

struct GoStmt : Stmt {
  DROVAN_GO_NODE_HEAD(GoStmt, Stmt)
  Pos go = kNoPos;
  CallExpr* call = nullptr;
};

struct DeferStmt : Stmt {
  DROVAN_GO_NODE_HEAD(DeferStmt, Stmt)
  Pos defer = kNoPos;
  CallExpr* call = nullptr;
};

struct ReturnStmt : Stmt {
  DROVAN_GO_NODE_HEAD(ReturnStmt, Stmt)
  Pos return_pos = kNoPos;
  std::span<Expr*> results;
};

// break, continue, goto or fallthrough.
struct BranchStmt : Stmt {
  DROVAN_GO_NODE_HEAD(BranchStmt, Stmt)
  Pos tok_pos = kNoPos;
  Token tok = Token::BREAK;
  Ident* label = nullptr;  // may be nullptr
};

struct BlockStmt : Stmt {
  DROVAN_GO_NODE_HEAD(BlockStmt, Stmt)
  Pos lbrace = kNoPos;
  std::span<Stmt*> list;
  Pos rbrace = kNoPos;
};

struct IfStmt : Stmt {
  DROVAN_GO_NODE_HEAD(IfStmt, Stmt)
  Pos if_pos = kNoPos;
  Stmt* init = nullptr;  // may be nullptr
  Expr* cond = nullptr;
  BlockStmt* body = nullptr;
  Stmt* else_ = nullptr;  // nullptr, a BlockStmt or an IfStmt
};

// case list: / default: (list empty) of an expression or type switch.
struct CaseClause : Stmt {
  DROVAN_GO_NODE_HEAD(CaseClause, Stmt)
  Pos case_pos = kNoPos;
  std::span<Expr*> list;  // empty for default
  Pos colon = kNoPos;
  std::span<Stmt*> body;
};

struct SwitchStmt : Stmt {
  DROVAN_GO_NODE_HEAD(SwitchStmt, Stmt)
  Pos switch_pos = kNoPos;
  Stmt* init = nullptr;       // may be nullptr
  Expr* tag = nullptr;        // may be nullptr
  BlockStmt* body = nullptr;  // CaseClauses only
};

// switch init; x := y.(type) { ... }; assign is an AssignStmt or ExprStmt.
struct TypeSwitchStmt : Stmt {
  DROVAN_GO_NODE_HEAD(TypeSwitchStmt, Stmt)
  Pos switch_pos = kNoPos;
  Stmt* init = nullptr;
  Stmt* assign = nullptr;
  BlockStmt* body = nullptr;
};

// case comm: / default: (comm nullptr) of a select statement.
struct CommClause : Stmt {
  DROVAN_GO_NODE_HEAD(CommClause, Stmt)
  Pos case_pos = kNoPos;
  Stmt* comm = nullptr;  // send or receive statement; nullptr for default
  Pos colon = kNoPos;
  std::span<Stmt*> body;
};

struct SelectStmt : Stmt {
  DROVAN_GO_NODE_HEAD(SelectStmt, Stmt)
  Pos select_pos = kNoPos;
  BlockStmt* body = nullptr;  // CommClauses only
};

struct ForStmt : Stmt {
  DROVAN_GO_NODE_HEAD(ForStmt, Stmt)
  Pos for_pos = kNoPos;
  Stmt* init = nullptr;  // each may be nullptr
  Expr* cond = nullptr;
  Stmt* post = nullptr;
  BlockStmt* body = nullptr;
};

// for key, value := range x { ... }; tok is ILLEGAL when key is nullptr.
struct RangeStmt : Stmt {
  DROVAN_GO_NODE_HEAD(RangeStmt, Stmt)
  Pos for_pos = kNoPos;
  Expr* key = nullptr;    // may be nullptr
  Expr* value = nullptr;  // may be nullptr
  Pos tok_pos = kNoPos;
  Token tok = Token::ILLEGAL;  // ILLEGAL, ASSIGN or DEFINE
  Pos range_pos = kNoPos;
  Expr* x = nullptr;
  BlockStmt* body = nullptr;
};

// ---------------------------------------------------------------------------
// Specs and declarations.

struct ImportSpec : Spec {
  DROVAN_GO_NODE_HEAD(ImportSpec, Spec)
  CommentGroup* doc = nullptr;
  Ident* name = nullptr;  // local name, "." or "_"; may be nullptr
  BasicLit* path = nullptr;
  CommentGroup* comment = nullptr;
  Pos end_pos = kNoPos;
};

// A const or var spec: names [type] [= values].
struct ValueSpec : Spec {
  DROVAN_GO_NODE_HEAD(ValueSpec, Spec)
  CommentGroup* doc = nullptr;
  std::span<Ident*> names;
  Expr* type = nullptr;  // may be nullptr
  std::span<Expr*> values;
  CommentGroup* comment = nullptr;
};

// type Name[T any] Type, or type Name = Type when assign is set.
struct TypeSpec : Spec {
  DROVAN_GO_NODE_HEAD(TypeSpec, Spec)
  CommentGroup* doc = nullptr;
  Ident* name = nullptr;
  FieldList* type_params = nullptr;  // may be nullptr
  Pos assign = kNoPos;
  bool is_alias = false;
  Expr* type = nullptr;
  CommentGroup* comment = nullptr;
};

struct BadDecl : Decl {
  DROVAN_GO_NODE_HEAD(BadDecl, Decl)
  Pos from = kNoPos, to = kNoPos;
};

// import, const, type or var declaration; lparen is set (or parenthesized
// is true for a tree built by hand) for the grouped form.
struct GenDecl : Decl {
  DROVAN_GO_NODE_HEAD(GenDecl, Decl)
  CommentGroup* doc = nullptr;
  Pos tok_pos = kNoPos;
  Token tok = Token::IMPORT;
  Pos lparen = kNoPos;
  std::span<Spec*> specs;
  Pos rparen = kNoPos;
  bool parenthesized = false;
};

struct FuncDecl : Decl {
  DROVAN_GO_NODE_HEAD(FuncDecl, Decl)
  CommentGroup* doc = nullptr;
  FieldList* recv = nullptr;  // methods only
  Ident* name = nullptr;
  FuncType* type = nullptr;   // type->func_pos is the "func" keyword
  BlockStmt* body = nullptr;  // nullptr for an external function
};

// A source file.
struct File : Node {
  DROVAN_GO_NODE_HEAD(File, Node)
  CommentGroup* doc = nullptr;
  Pos package = kNoPos;
  Ident* name = nullptr;
  std::span<Decl*> decls;
  std::span<ImportSpec*> imports;     // every import of the file
  std::span<CommentGroup*> comments;  // every comment, in source order
  Pos file_start = kNoPos, file_end = kNoPos;
};

#undef DROVAN_GO_NODE_HEAD

// Whether x can only be a type element (an array, struct, func, interface,
// map or chan type, a ~T term, or a union holding one), as Go's parser
// decides for generic type declarations.
bool IsTypeElem(const Expr* x);

// ---------------------------------------------------------------------------
// Arena: owns nodes, their lists and texts (and anything else allocated
// through it). Nodes are freed, with their destructors run if they have
// any, when the arena goes.

class Arena {
 public:
  Arena() = default;
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
  ~Arena();

  template <class T, class... Args>
  [[gnu::always_inline]] T* New(Args&&... args) {
    void* mem = Allocate(sizeof(T), alignof(T));
    T* obj = new (mem) T(std::forward<Args>(args)...);
    if constexpr (!std::is_trivially_destructible_v<T>) {
      // The record lives in the arena too; the list runs newest first.
      void* rec = Allocate(sizeof(Dtor), alignof(Dtor));
      last_dtor_ = new (rec) Dtor{obj, [](void* p) { static_cast<T*>(p)->~T(); }, last_dtor_};
    }
    return obj;
  }

  // A copy of `items` (node pointers and the like) in the arena.
  template <class T>
  std::span<T> List(std::span<const T> items) {
    std::span<T> out = Array<T>(items.size());
    std::copy(items.begin(), items.end(), out.begin());
    return out;
  }
  template <class T>
  std::span<T> List(const std::vector<T>& items) {
    return List(std::span<const T>(items));
  }
  template <class T>
  std::span<T> List(std::initializer_list<T> items) {
    return List(std::span<const T>(items.begin(), items.size()));
  }

  // Room for `n` items (node pointers and the like), to be filled in.
  template <class T>
  std::span<T> Array(size_t n) {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);
    if (n == 0) return {};
    return {static_cast<T*>(Allocate(n * sizeof(T), alignof(T))), n};
  }

  // A copy of `text` in the arena.
  std::string_view Text(std::string_view text) {
    if (text.empty()) return {};
    char* out = static_cast<char*>(Allocate(text.size(), 1));
    std::copy(text.begin(), text.end(), out);
    return {out, text.size()};
  }

 private:
  [[gnu::always_inline]] void* Allocate(size_t size, size_t align) {
    // align is a power of two (an alignof).
    size_t pad = static_cast<size_t>(-reinterpret_cast<uintptr_t>(cur_)) & (align - 1);
    if (size + pad > static_cast<size_t>(end_ - cur_)) return AllocateSlow(size, align);
    char* p = cur_ + pad;
    cur_ = p + size;
    return p;
  }
  // Starts a new block.
  void* AllocateSlow(size_t size, size_t align);

  struct Dtor {
    void* obj;
    void (*fn)(void*);
    Dtor* prev;
  };
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* cur_ = nullptr;  // free room of the newest block: [cur_, end_)
  char* end_ = nullptr;
  size_t next_block_ = 4096;
  Dtor* last_dtor_ = nullptr;  // objects to destroy, newest first
};

}  // namespace drovan::golang
