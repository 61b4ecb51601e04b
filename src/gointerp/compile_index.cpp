// Checking and lowering of index expressions and slice expressions.
#include "gointerp/compiler.h"

namespace drovan::gointerp {

using ast::Token;

namespace {

// The run-time bounds errors, as Go's runtime words them: which index
// failed against which bound.
enum class Bounds : uint8_t {
  Index,       // x[i]: i against the length
  SliceAlen,   // s[:h] of a string or an array: h against the length
  SliceAcap,   // s[:h] of a slice: h against the capacity
  SliceB,      // s[l:h]: l against h
  Slice3Alen,  // a[::m] of an array: m against the length
  Slice3Acap,  // s[::m] of a slice: m against the capacity
  Slice3B,     // s[:h:m]: h against m
  Slice3C,     // s[l:h:]: l against h
};

// Panics with the text of a failed bounds check: x the index (read as
// unsigned when its type is), y the bound. A negative index names no
// bound, since any bound would have refused it.
[[noreturn]] void BoundsPanic(Bounds kind, int64_t x, bool x_unsigned, int64_t y, int32_t pos) {
  // An unsigned x with its top bit set looks negative as int64_t, so the flag has to be consulted
  // before the sign. Without it a uint64 index of 1<<63 would be reported as a negative one.
  bool neg = !x_unsigned && x < 0;
  std::string xs = x_unsigned ? std::to_string(static_cast<uint64_t>(x)) : std::to_string(x);
  // With ys empty the two-index texts still read correctly: a low index of -1 gives "[-1:]", and
  // in a full slice expression "[-1::]".
  std::string ys = neg ? std::string() : std::to_string(y);
  std::string t;
  switch (kind) {
    case Bounds::Index: t = "index out of range [" + xs + "]" + (neg ? "" : " with length " + ys); break;
    case Bounds::SliceAlen: t = "slice bounds out of range [:" + xs + "]" + (neg ? "" : " with length " + ys); break;
    case Bounds::SliceAcap: t = "slice bounds out of range [:" + xs + "]" + (neg ? "" : " with capacity " + ys); break;
    case Bounds::SliceB: t = "slice bounds out of range [" + xs + ":" + ys + "]"; break;
    case Bounds::Slice3Alen: t = "slice bounds out of range [::" + xs + "]" + (neg ? "" : " with length " + ys); break;
    case Bounds::Slice3Acap: t = "slice bounds out of range [::" + xs + "]" + (neg ? "" : " with capacity " + ys); break;
    case Bounds::Slice3B: t = "slice bounds out of range [:" + xs + ":" + ys + "]"; break;
    case Bounds::Slice3C: t = "slice bounds out of range [" + xs + ":" + ys + ":]"; break;
  }
  RuntimePanic(t, pos);
}

[[noreturn]] void IndexPanic(int64_t i, bool i_unsigned, int64_t n, int32_t pos) {
  BoundsPanic(Bounds::Index, i, i_unsigned, n, pos);
}

// Whether index i is outside [0, bound] (bound is not negative).
inline bool PastBound(int64_t i, int64_t bound) { return static_cast<uint64_t>(i) > static_cast<uint64_t>(bound); }

}  // namespace

// Checks are made in an order that later steps rely on: generic operands first, then operands that
// are no values, then constant strings, then maps, whose key may be of a type other than integer.
// What remains shares one integer index check before it splits into string, slice and array. The
// result carries a node for reading and, for maps, slices and addressable arrays, a place for
// storing.
Operand Compiler::Index(const ast::IndexExpr* ix) {
  // Brackets after a generic operand hold type arguments, so this has to be settled before x is
  // compiled as an ordinary operand.
  if (GenericOf(ix->x)) return GenericIndex(ix);
  Operand x = ExprOrType(ix->x);
  int32_t pos = ix->lbrack;
  if (x.mode == Operand::Bad) return x;
  if (x.mode == Operand::TypeX) {
    Err(x.pos, TypeString(x.type) + " is not a generic type");
    return Operand{};
  }
  if (x.mode == Operand::BuiltinX) {
    Err(pos, "invalid operation: cannot index " + Source(x.expr) + " (built-in)");
    return Operand{};
  }
  if (x.mode != Operand::Val && x.mode != Operand::Constant) {
    ValueOf(x);  // says why it is no value
    return Operand{};
  }
  // A function that is not generic takes no type arguments (nor indices).
  if (UKind(x.type) == Kind::Func) {
    Err(pos, "invalid operation: cannot index " + Describe(x));
    return Operand{};
  }
  // Every type of a type parameter's set must index alike: all maps with
  // one key type or no map at all, and one element type.
  if (IsTypeParam(x.type)) {
    const Type* c = Under(x.type->constraint);
    // A constraint without terms gives no element type to agree on, so ok starts false and the
    // loop is skipped.
    bool ok = c->has_terms && !c->terms.empty();
    const Type *key = nullptr, *elem = nullptr;
    for (size_t i = 0; ok && i < c->terms.size(); ++i) {
      const Type* u = Under(c->terms[i].type);
      // k stays null for a term that is not a map, and e stays null for a term that cannot be
      // indexed, which is refused below.
      const Type *k = nullptr, *e = nullptr;
      if (u->kind == Kind::String) e = Basic(Kind::Uint8);
      else if (u->kind == Kind::Array || u->kind == Kind::Slice) e = u->elem;
      else if (u->kind == Kind::Pointer && UKind(u->elem) == Kind::Array) e = Under(u->elem)->elem;
      else if (u->kind == Kind::Map) k = u->key, e = u->elem;
      // The first term has nothing to compare with. Later ones are held against the term before,
      // which is enough because the loop stops at the first mismatch: []int | []string fails at
      // the second term.
      if (!e || (i > 0 && (!Identical(key, k) || !Identical(elem, e)))) ok = false;
      key = k;
      elem = e;
    }
    if (!ok) {
      Err(pos, "invalid operation: cannot index " + Describe(x));
      return Operand{};
    }
  }
  // With a constant index as well, the byte is picked while compiling: "abc"[1] gives 98 of type
  // uint8. An index that is not constant leaves this block and is checked at run time.
  if (x.mode == Operand::Constant && x.cval.k == Const::String) {
    Operand i = Expr(ix->index);
    if (i.mode == Operand::Constant) {
      auto iv = i.cval.AsExactInt();
      if (iv && *iv >= 0 && *iv < static_cast<int64_t>(x.cval.Str().size())) {
        Operand r;
        r.pos = x.pos;
        r.expr = ix;
        r.mode = Operand::Constant;
        r.type = Basic(Kind::Uint8);
        // Going through unsigned char keeps bytes above 127 positive, so "\xff"[0] is 255 and not
        // -1.
        r.cval = Const::MakeInt(static_cast<unsigned char>(x.cval.Str()[static_cast<size_t>(*iv)]));
        Materialize(r);
        return r;
      }
      if (iv && *iv < 0) Err(i.pos, NegativeIndex(i));
      else Err(i.pos, "invalid argument: index " + Source(i.expr) + " out of bounds [0:" + std::to_string(x.cval.Str().size()) + "]");
      return Operand{};
    }
    Materialize(x);
  }
  ExprNode* base = ValueOf(x);
  const Type* u = Under(x.type);
  bool ptr_array = u->kind == Kind::Pointer && UKind(u->elem) == Kind::Array;
  // From here a pointer to an array is treated as the array it points to. ptr_array remembers the
  // extra step, which the generated code must take at run time.
  if (ptr_array) u = Under(u->elem);
  Operand r;
  r.pos = x.pos;
  r.expr = ix;
  r.mode = Operand::Val;
  if (u->kind == Kind::Map) {
    Operand k = Expr(ix->index, u->key);
    ExprNode* kn = AssignTo(k, u->key, "map index");
    const Type* et = u->elem;
    const Type* kt = u->key;
    r.type = et;
    // A key of interface type is hashed even where the lookup needs no
    // hash (nil or small maps), so an unhashable one always panics.
    bool chk = MayBeUnhashable(kt);
    if (chk) {
      // The map is evaluated before the key, and both before the lookup, so side effects in the
      // key expression happen even when the map is nil.
      r.node = Ex(pos, [base, kn, et, kt](Frame& f) {
        Value m = base->Eval(f);
        Value key = kn->Eval(f);
        CheckHashable(kt, key);
        // A nil map has no object and reads as an empty one: the result is the zero value of the
        // element type, with no panic.
        Value* v = m.obj ? MapOf(m)->Find(key) : nullptr;
        return v ? *v : Zero(et);
      });
    } else {
      r.node = Ex(pos, [base, kn, et](Frame& f) {
        Value m = base->Eval(f);
        Value key = kn->Eval(f);
        // The nil test comes after the key has been evaluated, so a panic or a call inside the key
        // expression is not skipped.
        if (!m.obj) return Zero(et);
        Value* v = MapOf(m)->Find(key);
        return v ? *v : Zero(et);
      });
    }
    // This is the form with two results, as in v, ok := m[k], and out must have room for both. The
    // second result tells a stored zero value from a missing key, which the first cannot.
    r.comma_ok = Mx(pos, 2, [base, kn, et, kt, chk](Frame& f, Value* out) {
      Value m = base->Eval(f);
      Value key = kn->Eval(f);
      if (chk) CheckHashable(kt, key);
      Value* v = m.obj ? MapOf(m)->Find(key) : nullptr;
      out[0] = v ? *v : Zero(et);
      out[1] = Value::Bool(v != nullptr);
    });
    // Load and Store evaluate the operands themselves. Bind evaluates them once into b, and
    // LoadBound and StoreBound then work from b alone, so a read followed by a write, as in m[f()]
    // += 1, can call f a single time.
    struct MapPlace : PlaceNode {
      ExprNode* base;
      ExprNode* key;
      const Type* et;
      const Type* kt;
      bool chk;
      Value Find(const Value& m, const Value& k) {
        if (chk) CheckHashable(kt, k);
        Value* v = m.obj ? MapOf(m)->Find(k) : nullptr;
        return v ? *v : Zero(et);
      }
      void Put(const Value& m, const Value& k, Value v) {
        // Reading a nil map is allowed but writing is not, so Find and Put treat a null object
        // differently.
        if (!m.obj) PlainRuntimePanic("assignment to entry in nil map", pos);
        // The empty Value is just a placeholder: Insert returns a reference to the entry, and v is
        // moved into it.
        MapOf(m)->Insert(k, Value()) = std::move(v);
      }
      Value Load(Frame& f) override {
        Value m = base->Eval(f);
        Value k = key->Eval(f);
        return Find(m, k);
      }
      void Store(Frame& f, Value v) override {
        Value m = base->Eval(f);
        Value k = key->Eval(f);
        Put(m, k, std::move(v));
      }
      // Nothing is checked here. A nil map or an unhashable key panics when the bound place is
      // loaded or stored, not while the operands are being evaluated.
      void Bind(Frame& f, BoundPlace& b) override {
        b.ref = base->Eval(f);
        b.key = key->Eval(f);
      }
      Value LoadBound(BoundPlace& b) override { return Find(b.ref, b.key); }
      void StoreBound(BoundPlace& b, Value v) override { Put(b.ref, b.key, std::move(v)); }
    };
    auto* pl = Place(pos, NewNode<MapPlace>());
    pl->base = base;
    pl->key = kn;
    pl->et = et;
    pl->kt = kt;
    pl->chk = chk;
    r.place = pl;
    return r;
  }
  Operand i = Expr(ix->index, Basic(Kind::Int));
  if (i.mode == Operand::Bad) return Operand{};
  // An untyped numeric constant is let through although its type is no integer type, because
  // a[2.0] is valid Go. Whether its value fits int is decided by the next check.
  if (!IsInteger(i.type) && !(i.mode == Operand::Constant && IsUntyped(i.type) && i.cval.IsNumber())) {
    Err(i.pos, "invalid argument: index " + Describe(i) + " must be integer");
    return Operand{};
  }
  if (!UntypedFits(i, Basic(Kind::Int))) return Operand{};
  if (i.mode == Operand::Constant) {
    auto iv = i.cval.AsExactInt();
    if (!iv || *iv < 0) {
      Err(i.pos, NegativeIndex(i));
      return Operand{};
    }
    // Of the kinds left, an array alone has a length in its type, so a constant index can be
    // refused here: for [3]int, 2 passes and 3 does not. Slices and strings are checked when the
    // code runs.
    if (u->kind == Kind::Array && *iv >= u->len) {
      Err(i.pos, "invalid argument: index " + Source(i.expr) + " out of bounds [0:" + std::to_string(u->len) + "]");
      return Operand{};
    }
    Materialize(i, Basic(Kind::Int));
  }
  ExprNode* in_ = ValueOf(i);
  bool iu = IsUnsigned(i.type);
  if (u->kind == Kind::String) {
    r.type = Basic(Kind::Uint8);
    r.node = Ex(pos, [base, in_, pos, iu](Frame& f) {
      Value s = base->Eval(f);
      Value iv = in_->Eval(f);
      std::string_view sv = Str(s);
      // An unsigned index is compared through iv.u, where a huge value is simply too large. A
      // signed one needs its own test for negative values, since the comparison with the length
      // would let -1 pass.
      if ((iu ? iv.u >= sv.size() : (iv.i < 0 || iv.i >= static_cast<int64_t>(sv.size()))))
        IndexPanic(iv.i, iu, static_cast<int64_t>(sv.size()), pos);
      return Value::Int(static_cast<unsigned char>(sv[static_cast<size_t>(iv.i)]));
    });
    // No place is set and addressable is left alone, because the bytes of a Go string can be read
    // but not assigned.
    return r;
  }
  if (u->kind == Kind::Slice) {
    r.type = u->elem;
    // Elements live in the backing array, so they are addressable even when the slice itself is a
    // temporary, as in f()[0] = 1.
    r.addressable = true;
    // The returned index is relative to the slice, and Get and Set take it that way. Code that
    // goes to the backing array directly must add the offset: for s := a[2:5], s[1] is slot 3 of a
    // when a starts at slot 0.
    auto at = [base, in_, pos, iu](Frame& f) -> std::pair<Value, int64_t> {
      Value s = base->Eval(f);
      int64_t k = in_->Eval(f).i;
      int64_t n = SliceLen(s);
      // An unsigned index of 1<<63 or more appears negative here and is refused by the first test.
      // iu therefore does not affect the check, just how the index is printed.
      if (k < 0 || k >= n) IndexPanic(k, iu, n, pos);
      return {s, k};
    };
    r.node = Ex(pos, [at](Frame& f) {
      auto [s, k] = at(f);
      return Slc(s)->Get(k);
    });
    struct SlicePlace final : PlaceNode {
      std::function<std::pair<Value, int64_t>(Frame&)> at;
      Value Load(Frame& f) override {
        auto [s, k] = at(f);
        return Slc(s)->Get(k);
      }
      void Store(Frame& f, Value v) override {
        auto [s, k] = at(f);
        Slc(s)->Set(k, std::move(v));
      }
      Value* Addr(Frame& f) override {
        auto [s, k] = at(f);
        SliceObj* so = Slc(s);
        return so->arr->Slot(static_cast<size_t>(so->off + k));
      }
      // A pointer is the storage object together with an absolute position in it. It names the
      // backing array and not the slice object, so it does not depend on the slice's own offset or
      // length afterwards.
      Value Pointer(Frame& f) override {
        auto [s, k] = at(f);
        SliceObj* so = Slc(s);
        return Value::Obj(Ref<Object>(so->arr.get()), so->off + k);
      }
      ExprNode* base;
      ExprNode* index;
      bool iu;
      void Bind(Frame& f, BoundPlace& b) override {
        b.ref = base->Eval(f);
        b.key = index->Eval(f);
      }
      // The same check as in at, but on operands that Bind has already evaluated. It runs on each
      // bound access, so an index out of range panics at the load or store and not in Bind.
      int64_t IndexBound(BoundPlace& b) {
        int64_t k = b.key.i, n = SliceLen(b.ref);
        if (k < 0 || k >= n) IndexPanic(k, iu, n, pos);
        return k;
      }
      Value* AddrBound(BoundPlace& b) override {
        int64_t k = IndexBound(b);
        SliceObj* so = Slc(b.ref);
        return so->arr->Slot(static_cast<size_t>(so->off + k));
      }
      // The index is checked before the slice is read: a nil slice has no
      // object, and any index of it panics.
      Value LoadBound(BoundPlace& b) override {
        int64_t k = IndexBound(b);
        return Slc(b.ref)->Get(k);
      }
      void StoreBound(BoundPlace& b, Value v) override {
        int64_t k = IndexBound(b);
        Slc(b.ref)->Set(k, std::move(v));
      }
    };
    auto* pl = Place(pos, NewNode<SlicePlace>());
    pl->at = at;
    pl->base = base;
    pl->index = in_;
    pl->iu = iu;
    r.place = pl;
    return r;
  }
  if (u->kind == Kind::Array) {
    r.type = u->elem;
    // An array that is a plain value, such as a function result, can have its elements read but
    // gets no place below. Through a pointer the array is addressable however the pointer was
    // obtained.
    r.addressable = x.addressable || ptr_array;
    int64_t n = u->len;
    bool pa = ptr_array;
    auto at = [base, in_, pos, n, pa, iu](Frame& f) -> std::pair<Value, int64_t> {
      Value a = base->Eval(f);
      if (pa) {
        // A nil pointer panics here before the index expression is evaluated.
        if (!a.obj) NilDeref(pos);
        // The pointer's object is the storage and a.i the position of the array value in it. That
        // value is copied to inner first because it lives in storage that a refers to, and a is
        // about to be overwritten.
        Value inner = Arr(a)->v[static_cast<size_t>(a.i)];
        a = std::move(inner);
      }
      int64_t k = in_->Eval(f).i;
      // The check must come before the array's start is added. With a start of 4 and n of 3, index
      // 1 becomes storage position 5, which would fail against n.
      if (k < 0 || k >= n) IndexPanic(k, iu, n, pos);
      // The element's index in the array's storage.
      return {a, k + static_cast<int64_t>(ArrayStart(a))};
    };
    r.node = Ex(pos, [at](Frame& f) {
      auto [a, k] = at(f);
      return Arr(a)->Get(static_cast<size_t>(k));
    });
    // Unlike in SlicePlace, the index that at returns is already a position in the storage, so
    // nothing is added to it here. The bound methods distinguish three cases: reached by a
    // pointer, reached through the place of the enclosing array, or neither, where they fall back
    // on PlaceNode.
    struct ArrayPlace final : PlaceNode {
      std::function<std::pair<Value, int64_t>(Frame&)> at;
      Value Load(Frame& f) override {
        auto [a, k] = at(f);
        return Arr(a)->Get(static_cast<size_t>(k));
      }
      void Store(Frame& f, Value v) override {
        auto [a, k] = at(f);
        Arr(a)->Set(static_cast<size_t>(k), std::move(v));
      }
      Value* Addr(Frame& f) override {
        auto [a, k] = at(f);
        return Arr(a)->Slot(static_cast<size_t>(k));
      }
      Value Pointer(Frame& f) override {
        auto [a, k] = at(f);
        return Value::Obj(a.obj, k);
      }
      ExprNode* base;
      ExprNode* index;
      bool by_pointer;
      PlaceNode* inner;  // of the array itself, when not reached by a pointer
      int64_t n;
      bool iu;
      void Bind(Frame& f, BoundPlace& b) override {
        if (by_pointer) {
          // The pointer is kept as it is, and following it is left to ArrayBound, so a nil pointer
          // panics at the access and not in Bind.
          b.ref = base->Eval(f);
        } else if (inner) {
          // The array's own place is reached now (its key is free again).
          inner->Bind(f, b);
          // The address must be taken before b.key is set below, because inner uses the same b.
          // For a[1][2], inner binds key 1 and yields the address of a[1], and then the key
          // becomes 2. The outer index is thus checked in Bind, the last one at the access.
          b.addr = inner->AddrBound(b);
        } else {
          // This path does not evaluate the index into b.key, so the methods below must not call
          // ArrayBound for it. Each tests for this case first.
          PlaceNode::Bind(f, b);
          return;
        }
        b.key = index->Eval(f);
      }
      // The array holding the bound element, and the element's index in *k.
      ArrObj* ArrayBound(BoundPlace& b, size_t* k) {
        // Valid after a Bind that went by pointer or through inner. In the second case b.addr is
        // the array value itself; in the first it is replaced by the slot the pointer names.
        Value* a = b.addr;
        if (by_pointer) {
          if (!b.ref.obj) NilDeref(pos);
          a = &Arr(b.ref)->v[static_cast<size_t>(b.ref.i)];
        }
        int64_t i = b.key.i;
        if (i < 0 || i >= n) IndexPanic(i, iu, n, pos);
        *k = static_cast<size_t>(i) + ArrayStart(*a);
        return Arr(*a);
      }
      Value* AddrBound(BoundPlace& b) override {
        if (!by_pointer && !inner) return b.addr;
        size_t k;
        return ArrayBound(b, &k)->Slot(k);
      }
      Value LoadBound(BoundPlace& b) override {
        if (!by_pointer && !inner) return PlaceNode::LoadBound(b);
        size_t k;
        return ArrayBound(b, &k)->Get(k);
      }
      void StoreBound(BoundPlace& b, Value v) override {
        if (!by_pointer && !inner) return PlaceNode::StoreBound(b, std::move(v));
        size_t k;
        ArrayBound(b, &k)->Set(k, std::move(v));
      }
    };
    if (r.addressable) {
      auto* pl = Place(pos, NewNode<ArrayPlace>());
      pl->at = at;
      pl->base = base;
      pl->index = in_;
      pl->by_pointer = pa;
      // A pointer makes the place of x irrelevant, since assigning to p[i] changes the array and
      // not p.
      pl->inner = pa ? nullptr : PlaceOf(x);
      pl->n = n;
      pl->iu = iu;
      r.place = pl;
    }
    return r;
  }
  Err(x.pos, "invalid operation: cannot index " + Describe(x));
  return Operand{};
}

// Constant indices are checked while compiling as far as the length is known, and the generated
// code checks all bounds again at run time. Slicing a string makes a new string, while slicing an
// array or a slice makes a new header over the same storage.
Operand Compiler::Slice(const ast::SliceExpr* sx) {
  Operand x = Expr(sx->x);
  if (x.mode == Operand::Bad) return x;
  if (IsTypeParam(x.type) && !CoreType(x.type, true)) {
    Err(x.pos, "invalid operation: cannot slice " + Describe(x) + ": " + TypeString(x.type) + " has no core type");
    return Operand{};
  }
  // The length is known before running for arrays, pointers to arrays
  // and constant strings: constant indices past it are refused.
  int64_t known_len = -1;
  // The length of a constant string comes from its constant value, so this has to be done before x
  // is materialized below.
  if (const Type* xu = Under(x.type)) {
    if (xu->kind == Kind::Array) known_len = xu->len;
    else if (xu->kind == Kind::Pointer && UKind(xu->elem) == Kind::Array) known_len = Under(xu->elem)->len;
    else if (x.mode == Operand::Constant && x.cval.k == Const::String) known_len = static_cast<int64_t>(x.cval.Str().size());
  }
  if (x.mode == Operand::Constant) Materialize(x);
  // The resulting slice shares the array's storage, much as if the array's address had been taken.
  if (UKind(x.type) == Kind::Array) NoteAddressed(sx->x);
  int32_t pos = sx->lbrack;
  ExprNode* base = ValueOf(x);
  ExprNode* idx[3] = {nullptr, nullptr, nullptr};
  const ast::Expr* es[3] = {sx->low, sx->high, sx->max};
  int64_t cidx[3] = {-1, -1, -1};        // constant index values, -1 where not constant
  bool uidx[3] = {false, false, false};  // indices of unsigned types
  for (int k = 0; k < 3; ++k) {
    if (!es[k]) continue;
    Operand i = Expr(es[k], Basic(Kind::Int));
    if (i.mode == Operand::Bad) return Operand{};
    uidx[k] = IsUnsigned(i.type);
    if (i.mode == Operand::Constant) {
      auto v = i.cval.AsExactInt();
      if (!v || *v < 0) {
        Err(i.pos, NegativeIndex(i));
        return Operand{};
      }
      // An index equal to the length is valid in a slice expression, unlike in an index
      // expression. For [4]int, a[4:] passes and a[5:] is refused, with 5 as the exclusive end in
      // the message.
      if (known_len >= 0 && *v > known_len) {
        Err(i.pos, "invalid argument: index " + std::to_string(*v) + " out of bounds [0:" + std::to_string(known_len + 1) + "]");
        return Operand{};
      }
      cidx[k] = *v;
      Materialize(i, Basic(Kind::Int));
    } else if (!IsInteger(i.type)) {
      Err(i.pos, "invalid argument: index " + Describe(i) + " must be integer");
      return Operand{};
    }
    idx[k] = ValueOf(i);
  }
  // Constant indices must not decrease (an omitted high or max index is the
  // known length).
  if (!es[0]) cidx[0] = 0;
  if (!es[1] && known_len >= 0) cidx[1] = known_len;
  if (!es[2] && sx->slice3 && known_len >= 0) cidx[2] = known_len;
  for (int a = 0; a < 2; ++a) {
    // Zero cannot exceed a later index, and -1 marks one that is not known, so neither can prove a
    // conflict.
    if (cidx[a] <= 0) continue;
    // Comparing with both later indices catches a conflict across a middle index that is not
    // constant: s[3:h:2] is refused whatever h is.
    for (int b = a + 1; b < 3; ++b)
      if (cidx[b] >= 0 && cidx[b] < cidx[a]) {
        Err(es[b] ? es[b]->pos() : sx->pos(), "invalid slice indices: " + std::to_string(cidx[b]) + " < " + std::to_string(cidx[a]));
        return Operand{};
      }
  }
  const Type* u = Under(x.type);
  Operand r;
  r.pos = x.pos;
  r.expr = sx;
  r.mode = Operand::Val;
  r.fresh = true;
  ExprNode *lo = idx[0], *hi = idx[1], *mx = idx[2];
  if (u->kind == Kind::String) {
    // A string has no capacity for a third index to limit.
    if (sx->slice3) {
      Err(pos, "invalid operation: 3-index slice of string");
      return Operand{};
    }
    // A sliced constant is no longer untyped and becomes a string, while a named string type is
    // kept.
    r.type = x.type->kind == Kind::UntypedString ? Basic(Kind::String) : x.type;
    bool lu = uidx[0], hu = uidx[1];
    r.node = Ex(pos, [base, lo, hi, pos, lu, hu](Frame& f) {
      Value s = base->Eval(f);
      std::string_view sv = Str(s);
      int64_t n = static_cast<int64_t>(sv.size());
      int64_t l = lo ? lo->Eval(f).i : 0;
      int64_t h = hi ? hi->Eval(f).i : n;
      // The high index is checked first, so that the low one can then be held against it. Together
      // the checks give 0 <= l <= h <= n, which substr needs. For a string of length 5, [2:9]
      // reports 9 against length 5, and [3:2] reports 3 against 2.
      if (PastBound(h, n)) BoundsPanic(Bounds::SliceAlen, h, hu, n, pos);
      if (PastBound(l, h)) BoundsPanic(Bounds::SliceB, l, lu, h, pos);
      return MakeString(std::string(sv.substr(static_cast<size_t>(l), static_cast<size_t>(h - l))));
    });
    return r;
  }
  bool is_array = u->kind == Kind::Array || (u->kind == Kind::Pointer && UKind(u->elem) == Kind::Array);
  if (u->kind != Kind::Slice && !is_array) {
    Err(x.pos, "cannot slice " + Describe(x));
    return Operand{};
  }
  // The result has to refer to storage that outlives the expression, which an array value that is
  // not addressable does not offer. A pointer to an array passes.
  if (u->kind == Kind::Array && !x.addressable) {
    Err(x.pos, "invalid operation: " + Source(sx) + " (slice of unaddressable value)");
    return Operand{};
  }
  bool ptr = u->kind == Kind::Pointer;
  const Type* elem = ptr ? Under(u->elem)->elem : u->elem;
  // Slicing a slice keeps its type, including a named one, while an array of T gives a plain []T.
  r.type = u->kind == Kind::Slice ? x.type : in.types.Slice(elem);
  int64_t alen = !is_array ? 0 : ptr ? Under(u->elem)->len
                                     : u->len;
  // The bounds are checked from the last index to the first, each against
  // the one after it; a slice's own bound is its capacity, an array's its
  // length.
  uint8_t unsigned_idx = (uidx[0] ? 1 : 0) | (uidx[1] ? 2 : 0) | (uidx[2] ? 4 : 0);
  r.node = Ex(pos, [base, lo, hi, mx, is_array, ptr, alen, pos, unsigned_idx](Frame& f) {
    Value s = base->Eval(f);
    Ref<ArrObj> arr;
    int64_t off = 0, len = 0, cap = 0;
    if (is_array) {
      if (ptr) {
        if (!s.obj) NilDeref(pos);
        Value inner = Arr(s)->v[static_cast<size_t>(s.i)];
        s = std::move(inner);
      }
      arr = Ref<ArrObj>(Arr(s));
      off = static_cast<int64_t>(ArrayStart(s));
      // The capacity ends with this array even where its storage continues, as it may when
      // ArrayStart is not zero.
      len = cap = alen;
    } else if (s.obj) {
      SliceObj* so = Slc(s);
      arr = so->arr;
      off = so->off;
      len = so->len;
      cap = so->cap;
    }
    int64_t l = lo ? lo->Eval(f).i : 0;
    // An omitted high index means the length, but a given one may go up to the capacity. With
    // length 2 and capacity 5, s[:] keeps 2 elements and s[:4] has 4.
    int64_t h = hi ? hi->Eval(f).i : len;
    int64_t m = mx ? mx->Eval(f).i : cap;
    if (mx) {
      if (PastBound(m, cap)) BoundsPanic(is_array ? Bounds::Slice3Alen : Bounds::Slice3Acap, m, unsigned_idx & 4, cap, pos);
      if (PastBound(h, m)) BoundsPanic(Bounds::Slice3B, h, unsigned_idx & 2, m, pos);
      if (PastBound(l, h)) BoundsPanic(Bounds::Slice3C, l, unsigned_idx & 1, h, pos);
    } else {
      if (PastBound(h, cap)) BoundsPanic(is_array ? Bounds::SliceAlen : Bounds::SliceAcap, h, unsigned_idx & 2, cap, pos);
      if (PastBound(l, h)) BoundsPanic(Bounds::SliceB, l, unsigned_idx & 1, h, pos);
    }
    // A nil slice has length and capacity 0, so only zero indices get this far, and the result is
    // nil again. An array of length 0 has storage and gives an empty slice that is not nil.
    if (!arr) return Value();
    // Offset, length and capacity are all counted from the new start. With off 2, s[1:3:4] gives
    // offset 3, length 2 and capacity 3.
    return Value::Obj(Ref<Object>(new SliceObj(arr, off + l, h - l, m - l)));
  });
  return r;
}

}  // namespace drovan::gointerp
