/*
 * Implements the run-time values of the interpreter: making, copying, assigning, comparing and
 * hashing them, plus the map and the memory accounting behind them. Zero, Copy, AssignInPlace,
 * Equal and Hash each take the static Go type, look through its name with Under, and recurse into
 * struct fields and array elements; an interface value carries its dynamic type in the value
 * itself. MapObj builds on Hash and Equal, with an insertion-ordered entry list and a separate
 * slot table that points into it. Allocations are charged to a per-thread budget, and overrunning
 * it raises a Go panic as a C++ exception. The Trace and DropReferences methods at the end list
 * and release the references an object holds.
 */
#include "gointerp/value.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <functional>

#include "gointerp/interp.h"

namespace drovan::gointerp {

namespace {

// Charged for each live map entry.
constexpr int64_t kMapEntryBytes = 2 * static_cast<int64_t>(sizeof(Value)) + 16;

}  // namespace

// Each thread has a budget of its own, so bytes charged on one thread have to be refunded on that
// same thread for its count to come out right.
MemoryBudget& Budget() {
  thread_local MemoryBudget b;
  return b;
}

// Built once, on the first call. The type and its marker signature are static objects outside any
// arena, so pointers to them stay valid in panics that outlive an arena. The underlying type is
// string, which lets the panic text be stored as an ordinary string value. The two methods are
// added in name order, as a complete named type requires.
const Type* RuntimeErrorType() {
  static const Type* t = [] {
    static Type named;
    named.kind = Kind::Named;
    named.pkg = "runtime";
    named.name = "Error";
    named.under = Basic(Kind::String);
    Method m;
    m.name = "Error";
    m.sig = Under(ErrorType())->imethods[0].sig;
    m.host = std::make_shared<HostFunction>();
    m.host->name = "runtime.Error.Error";
    // Called without arguments, it returns the empty string rather than reading args[0].
    m.host->fn = [](HostContext&, std::vector<Value>& args) -> Result<std::vector<Value>> {
      return std::vector<Value>{MakeString(std::string(args.empty() ? std::string_view() : Str(args[0])))};
    };
    named.methods.push_back(std::move(m));
    // The marker method that tells run-time errors from other errors
    // (`r.(interface{ RuntimeError() })`).
    static Type no_args;
    no_args.kind = Kind::Func;
    Method marker;
    marker.name = "RuntimeError";
    marker.sig = &no_args;
    marker.host = std::make_shared<HostFunction>();
    marker.host->name = "runtime.Error.RuntimeError";
    marker.host->fn = [](HostContext&, std::vector<Value>&) -> Result<std::vector<Value>> { return std::vector<Value>{}; };
    named.methods.push_back(std::move(marker));
    return &named;
  }();
  return t;
}

namespace {

// Only builds the panic and leaves throwing to the caller. The text is used as given, so a
// "runtime error: " prefix must already be in it.
GoPanic RuntimeErrorPanic(std::string text, int32_t pos, bool fatal) {
  GoPanic p;
  p.value = MakeString(std::move(text));
  p.type = RuntimeErrorType();
  p.runtime_error = true;
  p.pos = pos;
  p.fatal = fatal;
  return p;
}

}  // namespace

// Position 0 means that no source position is known. Such a panic leaves as UnplacedPanic, so that
// a handler can tell it apart by exception type.
void ThrowPanic(GoPanic&& p) {
  if (!p.pos) throw UnplacedPanic(std::move(p));
  throw GoPanic(std::move(p));
}

// The exception object is built in place: no local of this frame needs
// destroying while the panic unwinds.
void RuntimePanic(std::string_view text, int32_t pos, bool fatal) {
  // The prefix is added here, so callers pass the bare text: "out of memory" becomes "runtime
  // error: out of memory".
  if (!pos) throw UnplacedPanic(RuntimeErrorPanic("runtime error: " + std::string(text), pos, fatal));
  throw RuntimeErrorPanic("runtime error: " + std::string(text), pos, fatal);
}

// Returns the panic instead of throwing it, so the caller has to throw.
GoPanic DivideByZeroPanic(int32_t pos) { return RuntimeErrorPanic("runtime error: integer divide by zero", pos, false); }

// Like RuntimePanic but without the "runtime error: " prefix, and never fatal.
void PlainRuntimePanic(std::string_view text, int32_t pos) {
  if (!pos) throw UnplacedPanic(RuntimeErrorPanic(std::string(text), pos, false));
  throw RuntimeErrorPanic(std::string(text), pos, false);
}

// The test subtracts instead of adding, so a huge request cannot overflow used + bytes. With limit
// 100 and used 90, a charge of 10 passes and 11 panics. The panic comes before used changes, so a
// refused charge needs no refund.
void Charge(int64_t bytes) {
  MemoryBudget& b = Budget();
  if (bytes > b.limit - b.used) RuntimePanic("out of memory", 0, true);
  b.used += bytes;
}

// The same test as Charge, but nothing is recorded. It lets a caller refuse a large allocation
// before making it; the bytes still have to be charged separately.
void CheckCharge(int64_t bytes) {
  MemoryBudget& b = Budget();
  if (bytes > b.limit - b.used) RuntimePanic("out of memory", 0, true);
}

// Grows the zeroed storage to n elements in blocks, with a LongStep call before each, so that a
// huge array is not cleared in one uninterrupted run. The full size is reserved first, so no
// resize has to move the elements already made.
void ArrObj::ZeroInSteps(size_t n) {
  // A constructor that throws runs no destructor: the charge goes back here.
  try {
    if (compact) {
      bytes.reserve(n);
      while (bytes.size() < n) {
        LongStep();
        bytes.resize(std::min(n, bytes.size() + 16 * kLongStep));
      }
    } else {
      v.reserve(n);
      while (v.size() < n) {
        LongStep();
        v.resize(std::min(n, v.size() + kLongStep));
      }
    }
  } catch (...) {
    Refund(charged);
    // Cleared together with the refund, so the same bytes cannot be given back twice.
    charged = 0;
    throw;
  }
}

// The empty string is the null Value, the same thing Zero yields for a string type, so it needs no
// object and no allocation.
Value MakeString(std::string s) {
  if (s.empty()) return Value();
  return Value::Obj(Ref<Object>(new StrObj(std::move(s))));
}

Value JoinStrings(std::string_view a, std::string_view b) {
  size_t n = a.size() + b.size();
  std::string s;
  if (n <= 16 * kLongStep) {
    s.reserve(n);
    s.append(a).append(b);
    return MakeString(std::move(s));
  }
  // Tested before the reserve, so a join that cannot fit panics without first allocating the large
  // buffer.
  CheckCharge(static_cast<int64_t>(n) + 32);
  s.reserve(n);
  for (std::string_view part : {a, b})
    for (size_t at = 0; at < part.size(); at += 16 * kLongStep) {
      // Each part is copied in blocks of 16 * kLongStep bytes; substr shortens the last one to
      // what is left.
      LongStep();
      s.append(part.substr(at, 16 * kLongStep));
    }
  return MakeString(std::move(s));
}

// The signbit tests are needed because -0.0 == 0 is true: without them 0-0i would turn into +0+0i.
Value MakeComplex(double re, double im) {
  // Only +0+0i is the null reference: a negative zero part is kept.
  if (re == 0 && im == 0 && !std::signbit(re) && !std::signbit(im)) return Value();
  return Value::Obj(Ref<Object>(new CplxObj(re, im)));
}

// Tells whether elements of this type can be stored as single bytes, and with which sign. Under
// makes a named type such as `type B uint8` count as its underlying kind.
ByteElems ByteElemsOf(const Type* elem) {
  switch (Under(elem)->kind) {
    case Kind::Uint8:
    case Kind::Bool: return ByteElems::Unsigned;
    case Kind::Int8: return ByteElems::Signed;
    default: return ByteElems::No;
  }
}

// Takes over the vector's elements without copying them one by one. The array is created empty, so
// Account is given the element count explicitly. Length and capacity both equal that count.
Value MakeSlice(std::vector<Value> elems) {
  auto* arr = new ArrObj(0);
  arr->Account(elems.size());
  arr->v = std::move(elems);
  int64_t n = static_cast<int64_t>(arr->v.size());
  return Value::Obj(Ref<Object>(new SliceObj(Ref<ArrObj>(arr), 0, n, n)));
}

// Structs and arrays need storage even when zero, so they get an object here; for every other kind
// the null Value is the zero. For struct{a int; b [2]int}, slot 0 keeps its default Value and slot
// 1 receives an array object of its own.
Value Zero(const Type* t) {
  const Type* u = Under(t);
  switch (u->kind) {
    case Kind::Struct: {
      Ref<ArrObj> a(new ArrObj(u->fields.size()));
      for (size_t i = 0; i < u->fields.size(); ++i)
        if (u->fields[i].type->aggregate) a->v[i] = Zero(u->fields[i].type);
      return Value::Obj(Ref<Object>(a));
    }
    case Kind::Array: {
      // Checked before the cast to size_t and before any allocation: a negative length would
      // otherwise become an enormous one.
      if (u->len < 0 || u->len > (int64_t{1} << 40)) RuntimePanic("out of memory", 0, true);
      Ref<ArrObj> a(ArrObj::New(static_cast<size_t>(u->len), u->elem));
      if (u->elem->aggregate) {
        // Each element is storage of its own, an allocation at least.
        for (auto& e : a->v) {
          LongStep();
          e = Zero(u->elem);
        }
      }
      return Value::Obj(Ref<Object>(a));
    }
    default: return Value();
  }
}

// Must agree with Zero: true exactly for the kinds that reach its default case.
bool ZeroIsEmpty(const Type* t) {
  Kind k = Under(t)->kind;
  return k != Kind::Struct && k != Kind::Array;
}

// Copies nested structs and arrays all the way down, while pointers, slices, maps and other
// references inside them go on sharing their targets. A value without an object, or of another
// kind, is returned as it is.
Value Copy(const Type* t, const Value& v) {
  const Type* u = Under(t);
  if (!v.obj) return v;
  if (u->kind == Kind::Struct) {
    const ArrObj* src = Arr(v);
    Ref<ArrObj> a(new ArrObj(src->v.size()));
    for (size_t i = 0; i < src->v.size(); ++i) {
      const Type* ft = u->fields[i].type;
      a->v[i] = ft->aggregate ? Copy(ft, src->v[i]) : src->v[i];
    }
    Value r = Value::Obj(Ref<Object>(a));
    // The dynamic type travels with the copy, since a struct held in an interface is identified by
    // it.
    r.type = v.type;
    return r;
  }
  if (u->kind == Kind::Array) {
    const ArrObj* src = Arr(v);
    // The storage may be longer than the type, and the array may start
    // inside it: a slice's backing array seen through an array pointer.
    size_t at = ArrayStart(v);
    // Limits the copy to what the storage holds from `at` on: with 10 elements, start 7 and type
    // length 4, n is 3. The inner min keeps the unsigned subtraction from wrapping when `at` lies
    // past the end.
    size_t n = std::min(src->size() - std::min(src->size(), at), static_cast<size_t>(u->len));
    if (src->compact) {
      // The copy holds just the n elements and begins at index 0, wherever the source began.
      auto* a = new ArrObj(n, src->sign ? ByteElems::Signed : ByteElems::Unsigned);
      auto from = src->bytes.begin() + static_cast<std::ptrdiff_t>(at);
      std::copy(from, from + static_cast<std::ptrdiff_t>(n), a->bytes.begin());
      Value r = Value::Obj(Ref<Object>(a));
      r.type = v.type;
      return r;
    }
    Ref<ArrObj> a(new ArrObj(n));
    bool deep = u->elem->aggregate;
    if (deep) {
      for (size_t i = 0; i < n; ++i) {
        LongStep();
        a->v[i] = Copy(u->elem, src->v[at + i]);
      }
    } else {
      for (size_t i = 0; i < n; ++i) {
        // True on the last index of each block of kLongStep elements, so a shorter copy makes no
        // LongStep call.
        if (i % kLongStep == kLongStep - 1) [[unlikely]]
          LongStep();
        a->v[i] = src->v[at + i];
      }
    }
    Value r = Value::Obj(Ref<Object>(a));
    r.type = v.type;
    return r;
  }
  return v;
}

// Where both sides have separate storage, writes the elements into dst's existing object instead
// of swapping in a new one, so pointers into that storage see the new value. If either side has no
// object there is nothing to write through, and dst takes a copy.
void AssignInPlace(const Type* t, Value& dst, const Value& src) {
  const Type* u = Under(t);
  if (!dst.obj || !src.obj || (dst.obj.get() == src.obj.get() && dst.i == src.i)) {
    dst = Copy(t, src);
    return;
  }
  if (dst.obj.get() == src.obj.get()) {
    // Two arrays over one backing array, which may overlap: the value is
    // read whole before it is stored.
    Value whole = Copy(t, src);
    // The copy has an object of its own, so this second call passes both checks above and recurses
    // no further for them. With backing array 1 2 3 4, length 3, source at 0 and target at 1, a
    // direct forward copy would give 1 1 1 1; going through the copy gives 1 1 2 3.
    AssignInPlace(t, dst, whole);
    return;
  }
  ArrObj* d = Arr(dst);
  const ArrObj* s = Arr(src);
  if (u->kind == Kind::Array) {
    size_t dat = ArrayStart(dst), sat = ArrayStart(src);
    size_t n = static_cast<size_t>(u->len);
    n = std::min({n, d->size() - std::min(d->size(), dat), s->size() - std::min(s->size(), sat)});
    if (d->compact || s->compact) {
      // Elements of a byte kind: no inner storage to keep.
      for (size_t i = 0; i < n; ++i) {
        if (i % kLongStep == kLongStep - 1) [[unlikely]]
          LongStep();
        // Get and Set work on either form of storage, so one side may be compact while the other
        // holds full Values.
        d->Set(dat + i, s->Get(sat + i));
      }
      return;
    }
    const Type* et = u->elem;
    if (et->aggregate) {
      for (size_t i = 0; i < n; ++i) {
        LongStep();
        // Recursing, rather than storing a copy, keeps the storage of inner aggregates in place as
        // well.
        AssignInPlace(et, d->v[dat + i], s->v[sat + i]);
      }
    } else {
      for (size_t i = 0; i < n; ++i) {
        if (i % kLongStep == kLongStep - 1) [[unlikely]]
          LongStep();
        d->v[dat + i] = s->v[sat + i];
      }
    }
    return;
  }
  size_t n = std::min(d->size(), s->size());
  for (size_t i = 0; i < n; ++i) {
    const Type* et = u->fields[i].type;
    if (et->aggregate || i % kLongStep == kLongStep - 1) [[unlikely]]
      LongStep();
    if (et->aggregate) AssignInPlace(et, d->v[i], s->v[i]);
    else d->v[i] = s->v[i];
  }
}

// For pointers to arrays: p and q each name a slot holding an array value, and they match when
// both slots refer to the same storage at the same start. Both pointers must be non-nil, which
// Equal checks first.
bool SameArray(const Value& p, const Value& q) {
  const Value& x = Arr(p)->v[static_cast<size_t>(p.i)];
  const Value& y = Arr(q)->v[static_cast<size_t>(q.i)];
  return x.obj && x.obj.get() == y.obj.get() && x.i == y.i;
}

// When two interfaces hold the same dynamic type and it cannot be compared, the result is false
// and *uncomparable is set, leaving it to the caller to act. It is never cleared here, so it must
// start as null. Comparison stops at the first difference: {1, x} and {2, x} differ in the first
// field, so an uncomparable x goes unreported.
bool Equal(const Type* t, const Value& a, const Value& b, const Type** uncomparable) {
  const Type* u = Under(t);
  switch (u->kind) {
    case Kind::Bool:
    case Kind::UntypedBool:
      return a.b() == b.b();
    case Kind::Float32:
    case Kind::Float64:
    case Kind::UntypedFloat: return a.f == b.f;
    case Kind::Complex64:
    case Kind::Complex128:
    case Kind::UntypedComplex: {
      ComplexParts x = Cplx(a), y = Cplx(b);
      return x.re == y.re && x.im == y.im;
    }
    case Kind::String:
    case Kind::UntypedString: return Str(a) == Str(b);
    case Kind::Pointer:
      if (a.obj.get() != b.obj.get()) {
        if (UKind(u->elem) == Kind::Array) return a.obj && b.obj && SameArray(a, b);
        // Two boxes of one host object are the same pointer.
        auto* ha = dynamic_cast<HostObj*>(a.obj.get());
        auto* hb = dynamic_cast<HostObj*>(b.obj.get());
        return ha && hb && ha->ptr.get() == hb->ptr.get();
      }
      // Zero-size elements or fields of one variable share its address.
      return a.i == b.i || SizeOf(u->elem) == 0;
    case Kind::Slice:
    case Kind::Map:
    case Kind::Func:
    case Kind::UntypedNil: return a.obj.get() == b.obj.get();  // only against nil
    case Kind::Struct: {
      const ArrObj* x = Arr(a);
      const ArrObj* y = Arr(b);
      // The cached flag spares structs without blank fields a name test per field.
      if (u->blank_fields) [[unlikely]] {
        for (size_t i = 0; i < u->fields.size(); ++i)
          if (!IsBlankField(u->fields[i]) && !Equal(u->fields[i].type, x->v[i], y->v[i], uncomparable)) return false;
        return true;
      }
      for (size_t i = 0; i < u->fields.size(); ++i)
        if (!Equal(u->fields[i].type, x->v[i], y->v[i], uncomparable)) return false;
      return true;
    }
    case Kind::Array: {
      const ArrObj* x = Arr(a);
      const ArrObj* y = Arr(b);
      size_t xa = ArrayStart(a), ya = ArrayStart(b), n = static_cast<size_t>(u->len);
      if (x->compact && y->compact) {
        auto xb = x->bytes.begin() + static_cast<std::ptrdiff_t>(xa);
        return std::equal(xb, xb + static_cast<std::ptrdiff_t>(n), y->bytes.begin() + static_cast<std::ptrdiff_t>(ya));
      }
      // Mixed storage: only bool and 8-bit integer elements can be compact, so comparing the
      // integer part settles it.
      if (x->compact || y->compact) {
        for (size_t i = 0; i < n; ++i)
          if (x->Get(xa + i).i != y->Get(ya + i).i) return false;
        return true;
      }
      for (size_t i = 0; i < n; ++i)
        if (!Equal(u->elem, x->v[xa + i], y->v[ya + i], uncomparable)) return false;
      return true;
    }
    case Kind::Interface: {
      // A nil interface has no dynamic type and equals only another nil interface.
      if (a.type == nullptr || b.type == nullptr) return a.type == b.type;
      // int(1) and int64(1) are unequal in interfaces, though their stored numbers match.
      if (!Identical(a.type, b.type)) return false;
      if (!Comparable(a.type)) {
        if (uncomparable) *uncomparable = a.type;
        return false;
      }
      return Equal(a.type, a, b, uncomparable);
    }
    default: return a.i == b.i;  // integers
  }
}

namespace {

// A NaN is equal to nothing, itself included, so every NaN key is an entry
// of its own that no lookup finds. Each gets a hash of its own, as in Go:
// one shared hash would put every such entry in one chain, and n inserts
// would cost n squared comparisons.
size_t NaNHash() {
  // The state advances on every call, so even the same NaN hashes differently each time. Mixing in
  // the address of the thread-local variable varies the sequence between threads.
  thread_local uint64_t state = 0x9e3779b97f4a7c15u ^ reinterpret_cast<uintptr_t>(&state);
  // splitmix64
  uint64_t z = (state += 0x9e3779b97f4a7c15u);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
  return static_cast<size_t>(z ^ (z >> 31));
}

}  // namespace

// Map look-up compares hashes before it calls Equal, so keys that Equal accepts are found only if
// they hash alike. That is why zeros of either sign, host pointers and pointers to arrays are
// treated specially here.
size_t Hash(const Type* t, const Value& v) {
  const Type* u = Under(t);
  switch (u->kind) {
    case Kind::String: return std::hash<std::string_view>()(Str(v));
    case Kind::Float32:
    case Kind::Float64:
      if (std::isnan(v.f)) return NaNHash();
      return v.f == 0 ? 0 : std::hash<double>()(v.f);
    case Kind::Complex64:
    case Kind::Complex128: {
      ComplexParts c = Cplx(v);
      if (std::isnan(c.re) || std::isnan(c.im)) return NaNHash();
      // +0 and -0 are one key.
      size_t hr = c.re == 0 ? 0 : std::hash<double>()(c.re);
      size_t hi = c.im == 0 ? 0 : std::hash<double>()(c.im);
      return hr * 31 + (hi ^ 0x5bd1e995u);
    }
    case Kind::Pointer: {
      if (UKind(u->elem) == Kind::Array && v.obj) {
        // Where the array is, as SameArray compares.
        const Value& x = Arr(v)->v[static_cast<size_t>(v.i)];
        return std::hash<void*>()(x.obj.get()) ^ static_cast<size_t>(x.i);
      }
      if (auto* h = dynamic_cast<HostObj*>(v.obj.get())) return std::hash<void*>()(h->ptr.get());
      return std::hash<void*>()(v.obj.get()) ^ static_cast<size_t>(v.i);
    }
    case Kind::Struct: {
      // Each field is folded in as h * 31 + its hash, so field order matters: a single field with
      // hash 5 gives 7 * 31 + 5 = 222.
      size_t h = 7;
      const ArrObj* x = Arr(v);
      if (u->blank_fields) [[unlikely]] {
        for (size_t i = 0; i < u->fields.size(); ++i)
          if (!IsBlankField(u->fields[i])) h = h * 31 + Hash(u->fields[i].type, x->v[i]);
        return h;
      }
      for (size_t i = 0; i < u->fields.size(); ++i) h = h * 31 + Hash(u->fields[i].type, x->v[i]);
      return h;
    }
    case Kind::Array: {
      size_t h = 11;
      const ArrObj* x = Arr(v);
      size_t at = ArrayStart(v), n = static_cast<size_t>(u->len);
      if (x->compact) {
        // Going through Get gives a compact array the same hash as one with equal elements stored
        // as full Values, which Equal treats as the same key.
        for (size_t i = 0; i < n; ++i) h = h * 31 + Hash(u->elem, x->Get(at + i));
        return h;
      }
      for (size_t i = 0; i < n; ++i) h = h * 31 + Hash(u->elem, x->v[at + i]);
      return h;
    }
    case Kind::Interface:
      if (!v.type) return 0;
      // The static key type cannot rule this out: a map keyed by an interface accepts a slice at
      // compile time, and the panic comes when it is hashed.
      if (!Comparable(v.type)) {
        RuntimePanic("hash of unhashable type " + TypeString(v.type));
      }
      return Hash(v.type, v);
    default: return std::hash<int64_t>()(v.i);
  }
}

// Tells from the static type whether Hash can reach an interface, whose dynamic type may make it
// panic. Blank fields are skipped because Hash skips them too.
bool MayBeUnhashable(const Type* t) {
  const Type* u = Under(t);
  switch (u->kind) {
    case Kind::Interface: return true;
    case Kind::Array: return MayBeUnhashable(u->elem);
    case Kind::Struct:
      for (const Field& f : u->fields)
        if (!IsBlankField(f) && MayBeUnhashable(f.type)) return true;
      return false;
    default: return false;
  }
}

size_t KeyOps::operator()(const Value& v) const { return Hash(type, v); }
bool KeyOps::operator()(const Value& a, const Value& b) const { return Equal(type, a, b); }

// Linear probing. A slot holds 0 when empty, kErased after a deletion, or an entry's index plus
// one; the result is a slot position, not an entry index. The search ends at the first empty slot,
// so the table must never fill up, which the load limit in Insert ensures. Erased slots are
// stepped over because the wanted key may lie beyond them.
size_t MapObj::Lookup(const Value& k, size_t h) const {
  if (slots_.empty()) return SIZE_MAX;
  size_t mask = slots_.size() - 1;
  for (size_t i = Home(h);; i = (i + 1) & mask) {
    uint32_t s = slots_[i];
    if (s == 0) return SIZE_MAX;
    if (s != kErased && hashes_[s - 1] == h && Equal(key_type, entries[s - 1].first, k)) return i;
  }
}

// n must be a power of two, for both the mask and the shift: n = 8 gives shift_ 61, and a 64-bit
// value shifted by that leaves 0 to 7. Only live entries are placed again, from their stored
// hashes, so erased slots disappear and used_ restarts at the live count.
void MapObj::Rebuild(size_t n) {
  slots_.assign(n, 0);
  shift_ = 64 - std::countr_zero(n);
  used_ = 0;
  size_t mask = n - 1;
  for (size_t e = 0; e < entries.size(); ++e) {
    if (!live[e]) continue;
    size_t i = Home(hashes_[e]);
    while (slots_[i] != 0) i = (i + 1) & mask;
    slots_[i] = static_cast<uint32_t>(e + 1);
    ++used_;
  }
}

// Returns null for an absent key. The pointer leads into entries, which a later Insert may compact
// and so move.
Value* MapObj::Find(const Value& k) {
  size_t at = Lookup(k, Hash(key_type, k));
  return at == SIZE_MAX ? nullptr : &entries[slots_[at] - 1].second;
}

// Returns the value slot for k. An existing entry is left as it is; `zero` is used only for a new
// one, and the caller stores through the reference.
Value& MapObj::Insert(const Value& k, const Value& zero) {
  size_t h = Hash(key_type, k);
  size_t at = Lookup(k, h);
  if (at != SIZE_MAX) return entries[slots_[at] - 1].second;
  // Compacting shifts entry indexes, so it waits until no iteration is running. Of 40 entries, 19
  // live ones trigger it (38 < 40) and 20 do not.
  if (iterating == 0 && entries.size() > 32 && count * 2 < entries.size()) Compact();
  // A slot stores the index plus one in 32 bits, and that number must stay below the kErased
  // marker.
  if (entries.size() >= kErased - 1) RuntimePanic("out of memory");
  // Charged before the new key touches the table, so a refusal leaves the map's contents
  // unchanged.
  Charge(kMapEntryBytes);
  // At most three quarters of the slots in use (erased ones included): a
  // full table doubles, one mostly erased is rebuilt at its size.
  if ((used_ + 1) * 4 > slots_.size() * 3) {
    // With 8 slots and 6 in use, (6 + 1) * 4 = 28 exceeds 24. If all 6 are live, 7 * 2 = 14
    // exceeds 8 and n becomes 16; if only 2 are live, n stays 8 and the rebuild just sheds erased
    // slots.
    size_t n = slots_.empty() ? 8 : slots_.size();
    while ((count + 1) * 2 > n) n *= 2;
    Rebuild(n);
  }
  size_t mask = slots_.size() - 1;
  size_t i = Home(h);
  while (slots_[i] != 0 && slots_[i] != kErased) i = (i + 1) & mask;
  // Lookup has shown that the key is absent, so an erased slot can be reused. It is already
  // counted in used_; only an empty one adds to it.
  if (slots_[i] == 0) ++used_;
  slots_[i] = static_cast<uint32_t>(entries.size() + 1);
  entries.emplace_back(k, zero);
  hashes_.push_back(h);
  live.push_back(true);
  ++count;
  return entries.back().second;
}

// The slot is marked erased rather than emptied, since an empty slot would cut off keys placed
// further along the probe. The entry keeps its place too, so the indexes of later entries stay the
// same. An absent key changes nothing, though hashing it can still panic.
void MapObj::Erase(const Value& k) {
  size_t at = Lookup(k, Hash(key_type, k));
  if (at == SIZE_MAX) return;
  size_t e = slots_[at] - 1;
  slots_[at] = kErased;
  live[e] = false;
  // Releases the key and value now instead of at the next Compact.
  entries[e] = {};
  --count;
  Refund(kMapEntryBytes);
}

// Counts live entries only, as Erase has already refunded the others.
MapObj::~MapObj() { Refund(static_cast<int64_t>(count) * kMapEntryBytes); }

// The refund needs the old count, so it comes before the reset; with count at 0 the destructor
// then refunds nothing more.
void MapObj::Clear() {
  Refund(static_cast<int64_t>(count) * kMapEntryBytes);
  slots_.clear();
  hashes_.clear();
  entries.clear();
  live.clear();
  count = 0;
  used_ = 0;
  shift_ = 64;
}

// Requires a pending filler. It is moved out before it runs, so the map no longer shows one as
// pending while it is being filled; after success it is destroyed.
void MapObj::Fill() {
  std::unique_ptr<MapFiller> from = std::move(filler);
  try {
    from->Fill(*this);
  } catch (...) {
    // Filled whole or not at all: the next use tries again.
    Clear();
    filler = std::move(from);
    throw;
  }
}

// Slides live entries down in their existing order: A, erased, C becomes A, C, with C moving from
// index 2 to 1. The slots then hold stale indexes and have to be rebuilt.
void MapObj::Compact() {
  size_t kept = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (!live[i]) continue;
    if (kept != i) {
      entries[kept] = std::move(entries[i]);
      hashes_[kept] = hashes_[i];
    }
    ++kept;
  }
  entries.resize(kept);
  hashes_.resize(kept);
  live.assign(kept, true);
  if (!slots_.empty()) Rebuild(slots_.size());
}

// --- References held, for the cycle collector -----------------------------

namespace {

inline void Add(std::vector<Object*>& out, const Value& v) {
  if (v.obj) out.push_back(v.obj.get());
}

}  // namespace

// Adds one item per reference, so an object held by two elements is listed twice. Compact storage
// holds plain bytes and has nothing to report.
void ArrObj::Trace(std::vector<Object*>& out) const {
  for (const Value& x : v) Add(out, x);
}

// The elements are swapped out first, so the array is already empty when releasing them destroys
// other objects that may lead back to it.
void ArrObj::DropReferences() {
  std::vector<Value> old;
  old.swap(v);
}

void SliceObj::Trace(std::vector<Object*>& out) const {
  if (arr) out.push_back(arr.get());
}

// The bounds are zeroed along with the reference, so none of them describes storage that is gone.
void SliceObj::DropReferences() {
  arr.reset();
  off = len = cap = 0;
}

// Erased entries were reset to null Values, so they contribute nothing.
void MapObj::Trace(std::vector<Object*>& out) const {
  for (const auto& [k, v] : entries) {
    Add(out, k);
    Add(out, v);
  }
}

// Going through Clear also refunds the entries' charge.
void MapObj::DropReferences() { Clear(); }

void FuncObj::Trace(std::vector<Object*>& out) const {
  for (const Ref<ArrObj>& c : captures)
    if (c) out.push_back(c.get());
  Add(out, recv);
}

void FuncObj::DropReferences() {
  captures.clear();
  recv = Value();
}

}  // namespace drovan::gointerp
