// Run-time values of the interpreter.
//
// A Value is three words: a reference to a heap object (strings, aggregate
// storage, slice headers, maps, closures, host objects), a scalar word
// (integers of every width, floats, booleans, the element index of a
// pointer), and, for a value held in an interface, its dynamic type.
//
//   bool, ints, floats   scalar word; ints are kept wrapped to their width
//   complex              CplxObj, immutable and shared (null means 0+0i);
//                        a complex64 holds parts rounded to float32
//   string               StrObj (null means "")
//   struct, array        ArrObj holding the fields/elements (by value: copied
//                        on assignment); an array seen through a pointer
//                        made from a slice is the slice's backing array,
//                        its elements starting at the word's index
//   pointer              (ArrObj container, index): a variable cell (an
//                        ArrObj of one element), a struct field or an array
//                        or slice element; HostObj for opaque host types;
//                        null for nil
//   slice                SliceObj (backing ArrObj, offset, len, cap); null = nil
//   map                  MapObj; null = nil
//   func                 FuncObj; null = nil
//   interface            the dynamic value with `type` set; type null = nil
//
// Objects are reference counted (single-threaded). The objects that hold
// values (Containers) are listed per thread, so that cycles among them that
// nothing else refers to can be found and freed (CollectCycles) between
// script calls and when an interpreter goes away.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gointerp/types.h"

namespace drovan::gointerp {

struct Container;

struct Object {
  uint32_t rc = 0;
  virtual ~Object() = default;
  // The object as a Container; nullptr for strings and host objects, which
  // refer to no other object.
  virtual Container* AsContainer() { return nullptr; }
};

// Deletes an object whose last reference went away. Objects whose last
// reference that deletion drops are queued and deleted in a loop by the
// outermost call, so a long chain (a linked list of a million elements)
// never nests one destructor per element.
void Destroy(Object* o) noexcept;

template <class T>
class Ref {
 public:
  Ref() = default;
  Ref(T* p) : p_(p) {  // NOLINT
    if (p_) ++p_->rc;
  }
  Ref(const Ref& o) : p_(o.p_) {
    if (p_) ++p_->rc;
  }
  Ref(Ref&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  template <class U>
  Ref(const Ref<U>& o) : p_(o.get()) {  // NOLINT
    if (p_) ++p_->rc;
  }
  ~Ref() { Release(); }
  Ref& operator=(const Ref& o) {
    if (o.p_) ++o.p_->rc;
    Release();
    p_ = o.p_;
    return *this;
  }
  Ref& operator=(Ref&& o) noexcept {
    if (this != &o) {
      Release();
      p_ = o.p_;
      o.p_ = nullptr;
    }
    return *this;
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  T& operator*() const { return *p_; }
  explicit operator bool() const { return p_ != nullptr; }
  void reset() {
    Release();
    p_ = nullptr;
  }

 private:
  void Release() {
    if (p_ && --p_->rc == 0) Destroy(p_);
  }
  T* p_ = nullptr;
};

struct Value {
  Ref<Object> obj;
  union {
    int64_t i;
    uint64_t u;
    double f;
  };
  const Type* type = nullptr;  // dynamic type of an interface value

  Value() : i(0) {}
  static Value Int(int64_t v) {
    Value x;
    x.i = v;
    return x;
  }
  static Value Uint(uint64_t v) {
    Value x;
    x.u = v;
    return x;
  }
  static Value Float(double v) {
    Value x;
    x.f = v;
    return x;
  }
  static Value Bool(bool v) { return Int(v ? 1 : 0); }
  static Value Obj(Ref<gointerp::Object> o, int64_t index = 0) {
    Value x;
    x.obj = std::move(o);
    x.i = index;
    return x;
  }
  bool b() const { return i != 0; }
  bool IsNilInterface() const { return type == nullptr; }
};

// --- Cycles ------------------------------------------------------------------

class Heap;

// An object that holds references to other objects, and so can be part of
// a cycle (a closure stored in a variable it captures, a struct that points
// to itself). Each one is listed in the heap of the thread that made it.
struct Container : Object {
  Container();
  ~Container() override;
  Container(const Container&) = delete;
  Container& operator=(const Container&) = delete;
  Container* AsContainer() override { return this; }
  // Appends every object this one refers to.
  virtual void Trace(std::vector<Object*>& out) const = 0;
  // Drops every reference this one holds (when its cycle is freed).
  virtual void DropReferences() = 0;

  Heap* heap = nullptr;  // null when not listed
  Container* prev = nullptr;
  Container* next = nullptr;
  uint32_t gc_refs = 0;  // scratch of the collector
  bool gc_live = false;
};

// Frees every cycle of containers of this thread that nothing outside the
// cycle refers to (trial deletion: a container whose count is made up of
// references from other containers only, and that no referenced container
// reaches, is garbage). Does nothing while script code runs on this thread.
// Returns the number of containers freed.
size_t CollectCycles();
// Collects when the containers or the memory charged on this thread have
// doubled since the last collection (amortised cost); does nothing while
// script code runs on this thread.
void MaybeCollectCycles();

// Script code is running on this thread while one of these lives: cycles
// are not collected then, as native frames may hold objects by address.
class ScriptRunning {
 public:
  ScriptRunning();
  ~ScriptRunning();
  ScriptRunning(const ScriptRunning&) = delete;
  ScriptRunning& operator=(const ScriptRunning&) = delete;
};

// A Go panic travelling through the interpreter. `value`/`type` hold the
// panic value (for run-time errors a string and `runtime_error` set);
// `pos` is the source position where it started (0 until known).
struct GoPanic {
  Value value;
  const Type* type = nullptr;
  bool runtime_error = false;
  int32_t pos = 0;
  bool fatal = false;  // not recoverable (stack or memory exhaustion)
  bool recovered = false;
  bool is_exit = false;  // os.Exit-like termination requested by the host
  bool stopped = false;  // the run was stopped (time limit): reported as the text alone
  // The panic a deferred call was running for when this one was raised
  // there, reported before it as Go reports the panics in progress.
  std::shared_ptr<GoPanic> interrupted;
};
// A panic raised where its position was not known (an allocation past the
// memory budget, a host callback): the innermost statement list it passes
// catches it and throws it on as a GoPanic placed at its statement. Every
// other panic is thrown as a GoPanic with its position, so that nothing on
// its way catches it before a deferred call or the interpreter's boundary.
struct UnplacedPanic : GoPanic {
  explicit UnplacedPanic(GoPanic&& p) : GoPanic(std::move(p)) {}
};
// Throws p: as an UnplacedPanic when p.pos is 0, else as a GoPanic.
[[noreturn]] void ThrowPanic(GoPanic&& p);
// The dynamic type of run-time error panic values: a string type whose
// Error method gives the text, so a recovered one is an `error`.
const Type* RuntimeErrorType();
// Throws a run-time error panic ("runtime error: " + text).
[[noreturn]] void RuntimePanic(std::string_view text, int32_t pos = 0, bool fatal = false);
// The run-time error panic of an integer division by zero at pos (not 0),
// for a division to throw where it is: a panic costs less the fewer native
// frames it unwinds.
GoPanic DivideByZeroPanic(int32_t pos);
// Throws a run-time error panic whose text has no "runtime error: " prefix
// (as Go's "assignment to entry in nil map").
[[noreturn]] void PlainRuntimePanic(std::string_view text, int32_t pos = 0);

// --- Memory accounting -------------------------------------------------------

struct Runtime;

// Bytes held by interpreter objects on this thread, and the limit past
// which an allocation panics with "out of memory".
struct MemoryBudget {
  int64_t used = 0;
  int64_t limit = int64_t{1} << 31;
  Runtime* run = nullptr;  // the run going on on this thread, if any
};
MemoryBudget& Budget();
// Throws a run-time panic when `bytes` more would pass the limit.
void Charge(int64_t bytes);
inline void Refund(int64_t bytes) { Budget().used -= bytes; }
// Throws as Charge does, without charging: for storage that is built
// first and charged when its object is made.
void CheckCharge(int64_t bytes);

// Long operations on large values (zeroing, copying, joining) work in
// steps of about kLongStep elements or bytes, or of one element that has
// storage of its own, and call LongStep between them, which stops the run going on on this thread (a panic without a
// position, placed at its statement) once its time limit has passed. So a
// single statement that makes or copies gigabytes stops close to the limit.
constexpr size_t kLongStep = size_t{1} << 16;
void LongStep();

// --- Objects -----------------------------------------------------------------

struct StrObj : Object {
  std::string s;
  explicit StrObj(std::string v) : s(std::move(v)) { Charge(static_cast<int64_t>(s.size()) + 32); }
  ~StrObj() override { Refund(static_cast<int64_t>(s.size()) + 32); }
};

struct CplxObj : Object {
  double re, im;
  CplxObj(double r, double i) : re(r), im(i) { Charge(kBytes); }
  ~CplxObj() override { Refund(kBytes); }
  static constexpr int64_t kBytes = 32;
};

// How the elements of an array of type elem may be kept as bytes: arrays
// (and slice backing arrays) of byte, int8 and bool hold one byte per
// element instead of a Value.
enum class ByteElems : uint8_t { No,
                                 Unsigned,
                                 Signed };
ByteElems ByteElemsOf(const Type* elem);

struct ArrObj : Container {
  // The elements (or a struct's fields), unless the array is compact: then
  // they are the bytes of `bytes`, read as Value::Int of the byte
  // (sign-extended when `sign`). Pointers to elements are (array, index)
  // either way; only the storage differs.
  std::vector<Value> v;
  std::vector<uint8_t> bytes;
  bool compact = false;
  bool sign = false;
  int64_t charged = 0;
  explicit ArrObj(size_t n) {
    Account(n);
    if (n > kLongStep) [[unlikely]]
      ZeroInSteps(n);
    else v.resize(n);
  }
  // An array of n zero elements of a kind with a byte form, compact.
  ArrObj(size_t n, ByteElems kind) : compact(true), sign(kind == ByteElems::Signed) {
    AccountBytes(n);
    if (n > kLongStep) [[unlikely]]
      ZeroInSteps(n);
    else bytes.resize(n);
  }
  // A new array of n zero elements of type elem (compact when it can be).
  static ArrObj* New(size_t n, const Type* elem) {
    ByteElems k = ByteElemsOf(elem);
    return k == ByteElems::No ? new ArrObj(n) : new ArrObj(n, k);
  }
  void Trace(std::vector<Object*>& out) const override;
  void DropReferences() override;
  // Accounts for storage of n elements (charged before it is allocated).
  void Account(size_t n) {
    int64_t b = static_cast<int64_t>(n) * static_cast<int64_t>(sizeof(Value)) + 32;
    Charge(b - charged);
    charged = b;
  }
  void AccountBytes(size_t n) {
    int64_t b = static_cast<int64_t>(n) + 32;
    Charge(b - charged);
    charged = b;
  }
  size_t size() const { return compact ? bytes.size() : v.size(); }
  Value Get(size_t i) const {
    if (compact) return Value::Int(sign ? static_cast<int64_t>(static_cast<int8_t>(bytes[i])) : bytes[i]);
    return v[i];
  }
  void Set(size_t i, Value x) {
    if (compact) bytes[i] = static_cast<uint8_t>(x.i);
    else v[i] = std::move(x);
  }
  // The element's storage; nullptr when compact.
  Value* Slot(size_t i) { return compact ? nullptr : &v[i]; }
  ~ArrObj() override { Refund(charged); }

 private:
  // Zeroes the storage charged for (a large array) in long steps.
  void ZeroInSteps(size_t n);
};

struct SliceObj : Container {
  Ref<ArrObj> arr;
  int64_t off = 0, len = 0, cap = 0;
  SliceObj(Ref<ArrObj> a, int64_t o, int64_t l, int64_t c) : arr(std::move(a)), off(o), len(l), cap(c) {}
  void Trace(std::vector<Object*>& out) const override;
  void DropReferences() override;
  Value Get(int64_t i) const { return arr->Get(static_cast<size_t>(off + i)); }
  // The element itself, in a slice whose element type has no byte form.
  const Value& Elem(int64_t i) const { return arr->v[static_cast<size_t>(off + i)]; }
  void Set(int64_t i, Value x) const { arr->Set(static_cast<size_t>(off + i), std::move(x)); }
};

// Hashing and equality of map keys, by the key's static type.
struct KeyOps {
  const Type* type;
  size_t operator()(const Value& v) const;
  bool operator()(const Value& a, const Value& b) const;
};

struct MapObj;

// What a map made from a host value is filled from: the host hands the
// script a map whose entries are made the first time the map is used, so a
// value the script never looks into is never converted.
struct MapFiller {
  virtual ~MapFiller() = default;
  // Inserts the entries into the empty map `m`.
  virtual void Fill(MapObj& m) = 0;
};

// Insertion-ordered hash map (deleted entries leave a hole that iteration
// skips; the table is compacted when holes dominate). The index is an
// open-addressing table of entry numbers beside the entries, with each
// entry's hash kept, so growing it moves no entry and hashes no key again.
struct MapObj : Container {
  const Type* key_type;
  std::vector<std::pair<Value, Value>> entries;
  std::vector<bool> live;
  size_t count = 0;
  int iterating = 0;  // range loops under way (no compaction meanwhile)
  // Starts without a table of its own, so a map that stays empty (or is
  // filled only when first used) allocates none.
  explicit MapObj(const Type* kt) : key_type(kt) {}
  ~MapObj() override;
  void Trace(std::vector<Object*>& out) const override;
  void DropReferences() override;
  Value* Find(const Value& k);
  // Returns the slot for `k`, inserting a zero value (given) when absent.
  Value& Insert(const Value& k, const Value& zero);
  void Erase(const Value& k);
  void Clear();
  void Compact();
  // Set until the map is filled; every use of the map goes through MapOf,
  // which fills it first. A host reading the value it gave can look here.
  std::unique_ptr<MapFiller> filler;
  void Fill();

 private:
  // A slot holds 0 (never used), kErased (an entry was erased there, so
  // probing goes on past it) or an entry's number plus one.
  static constexpr uint32_t kErased = UINT32_MAX;
  std::vector<uint32_t> slots_;  // a power of two long, or empty
  std::vector<size_t> hashes_;   // the hash of each entry's key
  size_t used_ = 0;              // slots that are not 0
  int shift_ = 64;               // 64 - log2(slots_.size())
  size_t Home(size_t h) const { return static_cast<size_t>((h * 0x9E3779B97F4A7C15ull) >> shift_); }
  // The slot that holds `k`, or SIZE_MAX.
  size_t Lookup(const Value& k, size_t h) const;
  // Makes the table `n` slots long (a power of two) and puts every live
  // entry in it.
  void Rebuild(size_t n);
};

// A function value: compiled script code with captured cells, a bound
// method (receiver in `recv`), or a host function.
struct FuncObj : Container {
  const FuncCode* code = nullptr;
  std::vector<Ref<ArrObj>> captures;
  std::shared_ptr<HostFunction> host;
  bool bound = false;
  Value recv;
  void Trace(std::vector<Object*>& out) const override;
  void DropReferences() override;
};

// An object of an opaque host type; scripts hold it through a pointer.
struct HostObj : Object {
  std::shared_ptr<void> ptr;
  explicit HostObj(std::shared_ptr<void> p) : ptr(std::move(p)) {}
};

// --- Helpers -------------------------------------------------------------

Value MakeString(std::string s);
inline std::string_view Str(const Value& v) {
  return v.obj ? std::string_view(static_cast<StrObj*>(v.obj.get())->s) : std::string_view();
}
// The string a + b; a large one is checked against the memory budget
// before it is built and joined in long steps.
Value JoinStrings(std::string_view a, std::string_view b);
// A complex value from its parts (the caller rounds a complex64's parts).
Value MakeComplex(double re, double im);
struct ComplexParts {
  double re = 0, im = 0;
};
inline ComplexParts Cplx(const Value& v) {
  if (!v.obj) return {};
  auto* c = static_cast<const CplxObj*>(v.obj.get());
  return {c->re, c->im};
}
// n / m as Go's runtime divides complex128 values.
ComplexParts ComplexDiv(ComplexParts n, ComplexParts m);
inline ArrObj* Arr(const Value& v) { return static_cast<ArrObj*>(v.obj.get()); }
// Where the elements of an array value start in its storage: 0, except
// for an array reached through a pointer made from a slice that starts
// inside its backing array, which is that backing array from the slice's
// first element on.
inline size_t ArrayStart(const Value& v) { return static_cast<size_t>(v.i); }
inline SliceObj* Slc(const Value& v) { return static_cast<SliceObj*>(v.obj.get()); }
inline MapObj* MapOf(const Value& v) {
  auto* m = static_cast<MapObj*>(v.obj.get());
  if (m && m->filler) [[unlikely]]
    m->Fill();
  return m;
}
inline FuncObj* Fn(const Value& v) { return static_cast<FuncObj*>(v.obj.get()); }

// The zero value of a type (struct and array storage allocated).
Value Zero(const Type* t);
// Whether Zero(t) is the empty Value().
bool ZeroIsEmpty(const Type* t);
// A copy with Go's value semantics: structs and arrays are copied deeply
// through their by-value parts; everything else shares.
Value Copy(const Type* t, const Value& v);
inline Value CopyIfAggregate(const Type* t, const Value& v) { return t->aggregate ? Copy(t, v) : v; }
// Assigns an aggregate into existing storage element by element (through
// nested by-value parts), so pointers into the old value see the new one.
void AssignInPlace(const Type* t, Value& dst, const Value& src);
// Go's == for values of type t (interfaces compare dynamic type and value;
// blank struct fields are left out, as they are from Hash).
// Sets *uncomparable when an interface holds an uncomparable dynamic type.
bool Equal(const Type* t, const Value& a, const Value& b, const Type** uncomparable = nullptr);
// Whether the non-nil array pointers p and q point to one array: the same
// storage from the same element on (the pointers themselves may be
// different cells, one per conversion from a slice). Hash agrees.
bool SameArray(const Value& p, const Value& q);
size_t Hash(const Type* t, const Value& v);
// Whether a key of type t may hold a dynamic value that cannot be hashed
// (an interface, or a struct or array with one inside).
bool MayBeUnhashable(const Type* t);
// Panics as Go does when a key of type t cannot be hashed.
inline void CheckHashable(const Type* t, const Value& v) { (void)Hash(t, v); }

// A slice value over a new backing array holding `elems`.
Value MakeSlice(std::vector<Value> elems);
// The length of a slice value (0 for nil).
inline int64_t SliceLen(const Value& v) { return v.obj ? Slc(v)->len : 0; }

// Integer wrapping to the width of kind k.
inline int64_t WrapInt(Kind k, int64_t v) {
  switch (k) {
    case Kind::Int8: return static_cast<int8_t>(v);
    case Kind::Int16: return static_cast<int16_t>(v);
    case Kind::Int32: return static_cast<int32_t>(v);
    case Kind::Uint8: return static_cast<uint8_t>(v);
    case Kind::Uint16: return static_cast<uint16_t>(v);
    case Kind::Uint32: return static_cast<uint32_t>(v);
    default: return v;
  }
}

}  // namespace drovan::gointerp
