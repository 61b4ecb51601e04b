// Go types as the interpreter sees them.
//
// Types are immutable once built and owned by a TypeArena (the universe's
// basic types are static). Unnamed composite types are compared
// structurally (Identical); a named type is one object, compared by
// identity.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace drovan::gointerp {

enum class Kind : uint8_t {
  Invalid,
  Bool,
  Int,
  Int8,
  Int16,
  Int32,
  Int64,
  Uint,
  Uint8,
  Uint16,
  Uint32,
  Uint64,
  Uintptr,
  Float32,
  Float64,
  Complex64,
  Complex128,
  String,
  // Untyped constant kinds.
  UntypedBool,
  UntypedInt,
  UntypedRune,
  UntypedFloat,
  UntypedComplex,
  UntypedString,
  UntypedNil,
  // Composite kinds.
  Array,
  Slice,
  Struct,
  Pointer,
  Func,
  Interface,
  Map,
  Tuple,
  Named,
};

struct Type;
struct FieldNames;
struct FuncCode;
class HostFunction;

struct Field {
  std::string name;
  const Type* type = nullptr;
  bool embedded = false;
  std::string tag;       // the raw tag text, without quotes
  std::string json_key;  // from the json tag, else the field name
  bool omit_empty = false;
  bool json_skip = false;  // json:"-" or unexported
};

// A blank field takes up room in its struct but takes no part in
// comparing or hashing it.
inline bool IsBlankField(const Field& f) { return f.name.size() == 1 && f.name[0] == '_'; }

struct InterfaceMethod {
  std::string name;
  const Type* sig = nullptr;  // a Func type without receiver
};

// A method of a named type. Exactly one of `code` (declared in the script)
// and `host` (bound by the host) is set once the package is complete.
struct Method {
  std::string name;
  const Type* sig = nullptr;  // without receiver
  bool pointer_receiver = false;
  FuncCode* code = nullptr;
  std::shared_ptr<HostFunction> host;
};

struct HostTypeInfo {};

// One term of a constraint's type set: the type itself, or (tilde) every
// type whose underlying type it is.
struct TypeTerm {
  bool tilde = false;
  const Type* type = nullptr;
};

struct Type {
  Kind kind = Kind::Invalid;
  const Type* elem = nullptr;       // Pointer, Slice, Array, Map (value)
  const Type* key = nullptr;        // Map
  int64_t len = 0;                  // Array
  std::vector<Field> fields;        // Struct
  std::vector<const Type*> params;  // Func; Tuple members in `results`
  std::vector<const Type*> results;
  // Func: the names of the parameters, then of the results, as written
  // ("" where a list has none; empty when neither has). They take no part
  // in identity; the checker's messages spell them (func(x int) int).
  std::vector<std::string> param_names;
  bool variadic = false;
  std::vector<InterfaceMethod> imethods;  // Interface, sorted by name
  // Named.
  std::string name;
  std::string pkg;  // "" for universe types, "main" for the script
  const Type* under = nullptr;
  std::vector<Method> methods;  // sorted by name once complete
  // How many of `methods` (Named) or `imethods` (Interface) were there
  // when they were last sorted: while no more have been added, a name is
  // found by binary search.
  size_t sorted_members = 0;
  const HostTypeInfo* host = nullptr;  // set for host types
  bool opaque = false;                 // host type without Go representation

  // Interface used as a constraint: its type set is limited to the types
  // of `terms` (when has_terms; no terms then means the empty set) and to
  // comparable types (when comparable).
  bool has_terms = false;
  std::vector<TypeTerm> terms;
  bool comparable = false;
  // Named: an instance of a generic type (`origin` is the generic
  // declaration) with its type arguments, spelled after the name.
  const void* origin = nullptr;
  std::vector<const Type*> targs;
  // Named: a type parameter as the generic code is checked against it,
  // with its constraint (an interface).
  const Type* constraint = nullptr;

  // Cached properties, computed by the arena.
  bool aggregate = false;  // struct or array: copied on assignment
  // Struct: a field is blank (`_`); == and hashing leave such fields out.
  bool blank_fields = false;
  // Struct: the fields by name and the embedded ones, made on the first
  // look-up in a large struct (FieldIndex, LookupFieldOrMethod).
  mutable std::shared_ptr<const FieldNames> field_names;
};

// A struct type's field names, each with its index, and the indexes of its
// embedded fields.
struct FieldNames {
  std::unordered_map<std::string_view, int> index;
  std::vector<int> embedded;
  size_t count = 0;  // the fields there were when it was made
};
// The index of the struct field named `name` (not "_") of struct type st
// (not Named), or -1.
int FieldIndex(const Type* st, std::string_view name);

// The basic types of the universe, one object per kind up to UntypedNil
// (constant-initialised, so usable from any static initialiser).
struct BasicTypes {
  static constexpr int kCount = static_cast<int>(Kind::UntypedNil) + 1;
  Type types[kCount];
  constexpr BasicTypes() {
    for (int i = 0; i < kCount; ++i) types[i].kind = static_cast<Kind>(i);
  }
};
extern BasicTypes g_basic_types;

// Basic types of the universe.
inline const Type* Basic(Kind k) { return &g_basic_types.types[static_cast<int>(k)]; }
const Type* ErrorType();  // the predeclared `error` interface
const Type* AnyType();    // interface{}
inline const Type* InvalidType() { return Basic(Kind::Invalid); }

inline const Type* Under(const Type* t) { return t && t->kind == Kind::Named ? t->under : t; }
inline Kind UKind(const Type* t) { return Under(t)->kind; }
// A type parameter, as generic code is checked against it.
inline bool IsTypeParam(const Type* t) { return t && t->kind == Kind::Named && t->constraint; }

inline bool IsInteger(const Type* t) {
  Kind k = UKind(t);
  return (k >= Kind::Int && k <= Kind::Uintptr) || k == Kind::UntypedInt || k == Kind::UntypedRune;
}
inline bool IsUnsigned(const Type* t) {
  Kind k = UKind(t);
  return k >= Kind::Uint && k <= Kind::Uintptr;
}
inline bool IsFloat(const Type* t) {
  Kind k = UKind(t);
  return k == Kind::Float32 || k == Kind::Float64 || k == Kind::UntypedFloat;
}
inline bool IsComplex(const Type* t) {
  Kind k = UKind(t);
  return k == Kind::Complex64 || k == Kind::Complex128 || k == Kind::UntypedComplex;
}
// Integer, float or complex.
inline bool IsNumeric(const Type* t) { return IsInteger(t) || IsFloat(t) || IsComplex(t); }
inline bool IsString(const Type* t) {
  Kind k = UKind(t);
  return k == Kind::String || k == Kind::UntypedString;
}
inline bool IsBoolean(const Type* t) {
  Kind k = UKind(t);
  return k == Kind::Bool || k == Kind::UntypedBool;
}
inline bool IsUntyped(const Type* t) { return t->kind >= Kind::UntypedBool && t->kind <= Kind::UntypedNil; }
inline bool IsInterface(const Type* t) { return UKind(t) == Kind::Interface; }
// Boolean, numeric or string underlying type.
inline bool IsConstType(const Type* t) { return IsNumeric(t) || IsString(t) || IsBoolean(t); }
// Integer width in bits (int and uint are 64).
int IntBits(Kind k);
// The default type of an untyped constant kind.
const Type* DefaultType(const Type* t);

// The size and alignment in bytes of a value of the type as the Go
// toolchain lays it out on 64-bit platforms (sizes saturate at INT64_MAX).
int64_t SizeOf(const Type* t);
int64_t AlignOf(const Type* t);

// Structural identity as Go defines it.
bool Identical(const Type* a, const Type* b);
// Identical with struct tags ignored (conversions allow that).
bool IdenticalIgnoreTags(const Type* a, const Type* b);
// Values of the type can be compared with == (and used as map keys).
bool Comparable(const Type* t);
// Go's spelling of the type ("[]main.T", "map[string]interface {}").
std::string TypeString(const Type* t);
// While set, named types of package `pkg` are spelled without qualifier
// (as the checker's messages do for the package being checked). With
// `checker_spelling`, types are spelled as in the checker's messages rather
// than as the run time spells them: function types with the parameter
// names they were written with (func(x int) int), interfaces without inner
// blanks (interface{M()}).
class LocalPackageScope {
 public:
  explicit LocalPackageScope(const std::string* pkg, bool checker_spelling = false);
  ~LocalPackageScope();

 private:
  const std::string* saved_;
  bool saved_spelling_;
};

// The method set lookup result: a method found on a named type or through
// embedded fields, with the path of embedded field indices leading to it.
struct MethodLookup {
  const Method* method = nullptr;
  const Type* recv_named = nullptr;          // the named type that declares it
  std::vector<int> path;                     // embedded field indices
  bool indirect = false;                     // path goes through a pointer
  const InterfaceMethod* imethod = nullptr;  // found on an embedded interface
  int imethod_index = -1;
};

// Finds field or method `name` in `t` (a named type, a struct, or a pointer
// to either), following embedded fields breadth-first as Go does.
struct Selection {
  enum Kind { None,
              FieldSel,
              MethodSel,
              InterfaceMethodSel,
              Ambiguous } kind = None;
  std::vector<int> path;       // field indices from the outer struct
  std::vector<bool> deref;     // deref before taking path[i]
  const Type* type = nullptr;  // the field type, or the method signature
  const Method* method = nullptr;
  const Type* recv_named = nullptr;
  int imethod_index = -1;
};
Selection LookupFieldOrMethod(const Type* t, std::string_view name);

// Does `t` implement interface `iface`? When it does not, `missing` names
// the first missing method and `wrong_recv` says whether it exists with a
// pointer receiver only.
bool Implements(const Type* t, const Type* iface, std::string* missing = nullptr, bool* wrong_recv = nullptr);

// Finds the method `name` callable on a value of dynamic type `t` (a named
// type or a pointer to one), or nullptr.
const Method* FindMethod(const Type* t, std::string_view name, bool* via_pointer);

// Owns types built at run time and by the host. Pointer, slice, array and
// map types and the empty tuple are made once per element (and key or
// length): unnamed types are compared structurally, so one object serves
// every spelling of the same type.
class TypeArena {
 public:
  Type* New(Kind k);
  const Type* Pointer(const Type* elem);
  const Type* Slice(const Type* elem);
  const Type* Array(const Type* elem, int64_t len);
  const Type* Map(const Type* key, const Type* elem);
  const Type* Func(std::vector<const Type*> params, std::vector<const Type*> results, bool variadic,
                   std::vector<std::string> param_names = {});
  const Type* Tuple(std::vector<const Type*> members);
  const Type* Struct(std::vector<Field> fields);
  const Type* Interface(std::vector<InterfaceMethod> methods);
  Type* Named(std::string pkg, std::string name);
  // Sorts interface methods and fills derived flags.
  static void Complete(Type* t);

 private:
  std::deque<std::unique_ptr<Type>> types_;
  std::unordered_map<const Type*, const Type*> pointers_, slices_;
  std::map<std::pair<const Type*, int64_t>, const Type*> arrays_;
  std::map<std::pair<const Type*, const Type*>, const Type*> maps_;
  const Type* empty_tuple_ = nullptr;
};

// Fills json_key/omit_empty/json_skip of a field from its tag.
void ParseJSONTag(Field& f);

}  // namespace drovan::gointerp
