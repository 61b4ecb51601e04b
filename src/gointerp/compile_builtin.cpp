// Checking and lowering of the built-in functions, and the formatting of
// print and println.
#include <cmath>
#include <ios>

#include "gointerp/compiler.h"

namespace drovan::gointerp {

using ast::Token;

namespace {

// A string, or a type parameter whose set holds only strings and byte
// slices: what append(b, s...) and copy(b, s) take as a sequence of bytes.
bool ByteString(const Type* t) {
  if (IsString(t)) return true;
  if (!IsTypeParam(t)) return false;
  // Passing true here matches the source operand of copy below, where strings may stand beside
  // byte slices. A null result means the set has no single shape to work with, so the type
  // parameter is refused.
  const Type* core = CoreType(t, true);
  return core && (core->kind == Kind::String || (core->kind == Kind::Slice && Identical(core->elem, Basic(Kind::Uint8))));
}

// append(s, add...): in place when the capacity allows, else into a
// new backing array grown as Go grows it.
Value AppendValues(const Value& s, std::vector<Value>& add, const Type* et) {
  // With nothing to add the same slice comes back, so a nil slice stays nil and no new backing
  // array is made.
  if (add.empty()) return s;
  int64_t len = SliceLen(s);
  int64_t cap = s.obj ? Slc(s)->cap : 0;
  // This is the length of the result. A nil slice counts as length 0 and capacity 0, so a single
  // added value gives need 1.
  int64_t need = len + static_cast<int64_t>(add.size());
  // Since add is not empty, need is at least 1, so passing this test means cap is above 0 and
  // s.obj is set; Slc(s) relies on that. The values land in the shared array and other slices over
  // it can see them, but the header of s is left alone: the longer length lives in a new SliceObj
  // with the same array, offset and capacity.
  if (need <= cap) {
    SliceObj* so = Slc(s);
    for (size_t i = 0; i < add.size(); ++i) so->Set(len + static_cast<int64_t>(i), std::move(add[i]));
    return Value::Obj(Ref<Object>(new SliceObj(so->arr, so->off, need, so->cap)));
  }
  // A first allocation is exactly as large as needed and small capacities double. From 256 on the
  // growth slows: 256 gives 256 + 64 + 192 = 512, which still equals doubling, while 1024 gives
  // 1024 + 256 + 192 = 1472.
  int64_t ncap = cap == 0 ? need : cap * 2;
  if (cap >= 256) ncap = cap + cap / 4 + 192;
  // A long argument list can outrun the growth rule: capacity 4 with 7 values added to 4 elements
  // needs 11, not the 8 that doubling gives.
  if (ncap < need) ncap = need;
  // Element types for which ByteElemsOf gives a kind are kept in the array's bytes member instead
  // of as full Values, so old and new elements are narrowed to one byte each here.
  if (ByteElems k = ByteElemsOf(et); k != ByteElems::No) {
    Ref<ArrObj> ref(new ArrObj(static_cast<size_t>(ncap), k));
    ArrObj* arr = ref.get();
    if (len > 0) {
      const SliceObj* so = Slc(s);
      for (int64_t i = 0; i < len; ++i) {
        // The byte loop calls LongStep once per 16 * kLongStep elements, the first time at index
        // 0; the general loop further down does so once per kLongStep.
        if (i % (16 * kLongStep) == 0) LongStep();
        arr->bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(so->Get(i).i);
      }
    }
    for (size_t i = 0; i < add.size(); ++i) arr->bytes[static_cast<size_t>(len) + i] = static_cast<uint8_t>(add[i].i);
    return Value::Obj(Ref<Object>(new SliceObj(ref, 0, need, ncap)));
  }
  auto* arr = new ArrObj(0);
  // The reference takes hold of the array before the reserve below, so an exception thrown there
  // does not leak it.
  Ref<ArrObj> ref(arr);
  // The array is built with size 0, so its full capacity is reported here by hand. The elements
  // are then pushed into reserved room, which keeps the vector from reallocating halfway.
  arr->Account(static_cast<size_t>(ncap));
  arr->v.reserve(static_cast<size_t>(ncap));
  for (int64_t i = 0; i < len; ++i) {
    if (i % kLongStep == kLongStep - 1) [[unlikely]]
      LongStep();
    arr->v.push_back(Slc(s)->Get(i));
  }
  // The values are moved out, so the caller's vector is spent after this call.
  for (auto& v : add) arr->v.push_back(std::move(v));
  // The vector is stretched to the whole capacity, so a later append that fits can store into an
  // existing slot by index. The slice itself still ends at need.
  arr->v.resize(static_cast<size_t>(ncap));
  return Value::Obj(Ref<Object>(new SliceObj(ref, 0, need, ncap)));
}

}  // namespace

// --- print / println ---------------------------------------------------------

namespace {

// Go's runtime print does not round to the nearest decimal: it normalises the
// value into [1,10) by repeated float64 multiplication or division by 10, adds
// half a unit of the seventh digit and peels the digits off one by one. The
// steps below are the same float64 operations in the same order, so the digits
// (including the ones that differ from a correctly rounded %e) match.
std::string FloatText(double v) {
  // Only NaN differs from itself. The two tests after it pick out the infinities, which doubling
  // leaves unchanged; zero also equals its double, and the sign tests keep it out.
  if (v != v) return "NaN";
  if (v + v == v && v > 0) return "+Inf";
  if (v + v == v && v < 0) return "-Inf";
  constexpr int n = 7;  // digits printed
  // The 14 characters are sign, first digit, point, six more digits, the letter e, the exponent's
  // sign and three exponent digits. So 1.5 comes out as +1.500000e+000.
  char buf[n + 7];
  buf[0] = '+';
  int e = 0;
  // Zero must skip the scaling, because multiplying it by 10 would never reach 1 and the second
  // loop would not end. Negative zero also compares equal to 0, so its sign has to be read from
  // the sign bit.
  if (v == 0) {
    if (std::signbit(v)) buf[0] = '-';
  } else {
    if (v < 0) {
      v = -v;
      buf[0] = '-';
    }
    while (v >= 10) {
      e++;
      v /= 10;
    }
    while (v < 1) {
      e--;
      v *= 10;
    }
    // Seven divisions take 5 down to about 5e-7, which is half of the last printed place, 1e-6.
    double h = 5.0;
    for (int i = 0; i < n; i++) h /= 10;
    v += h;
    // Rounding can carry into a new leading digit: 9.9999999 plus 5e-7 is just above 10, so it is
    // scaled back to about 1 and the exponent goes up by one.
    if (v >= 10) {
      e++;
      v /= 10;
    }
  }
  // The digits go to buf[2] through buf[8], one place to the right of where the first belongs.
  // Afterwards the first digit moves to buf[1], which frees buf[2] for the point.
  for (int i = 0; i < n; i++) {
    int s = static_cast<int>(v);
    buf[i + 2] = static_cast<char>(s + '0');
    v -= static_cast<double>(s);
    v *= 10;
  }
  buf[1] = buf[2];
  buf[2] = '.';
  buf[n + 2] = 'e';
  buf[n + 3] = '+';
  if (e < 0) {
    e = -e;
    buf[n + 3] = '-';
  }
  // Three digits are enough for every float64, whose decimal exponents run from -324 to 308. The
  // sign was split off above, so e is not negative here.
  buf[n + 4] = static_cast<char>(e / 100 + '0');
  buf[n + 5] = static_cast<char>(e / 10 % 10 + '0');
  buf[n + 6] = static_cast<char>(e % 10 + '0');
  // The buffer has no terminating zero, so the length must be given.
  return std::string(buf, sizeof buf);
}

// The number is formatted from an integer instead of with %p, whose text differs between
// platforms. A null pointer gives 0x0, the form nil values take in PrintValue.
std::string Hex(const void* p) {
  char buf[32];
  snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p)));
  return buf;
}

}  // namespace

// Appends the text of one value to out, without any separator; the print and println nodes add
// spaces and the newline. The choice goes by the underlying type, so a named type prints like the
// type it is built on.
void PrintValue(std::string& out, const Type* t, const Value& v) {
  const Type* u = Under(t);
  switch (u->kind) {
    case Kind::Bool:
    case Kind::UntypedBool: out += v.b() ? "true" : "false"; return;
    case Kind::Float32:
    case Kind::Float64:
    case Kind::UntypedFloat: out += FloatText(v.f); return;
    case Kind::Complex64:
    case Kind::Complex128:
    case Kind::UntypedComplex: {
      ComplexParts c = Cplx(v);
      // No plus sign is added between the parts, because FloatText starts every finite number with
      // its sign: 1+2i prints as (+1.000000e+000+2.000000e+000i).
      out += "(" + FloatText(c.re) + FloatText(c.im) + "i)";
      return;
    }
    case Kind::String:
    case Kind::UntypedString: out += Str(v); return;
    // Unsigned kinds read v.u and the default case reads v.i. Sending a uint64 with its top bit
    // set through the default case would print it as a negative number.
    case Kind::Uint:
    case Kind::Uint8:
    case Kind::Uint16:
    case Kind::Uint32:
    case Kind::Uint64:
    case Kind::Uintptr: out += std::to_string(v.u); return;
    case Kind::Interface:
      // An interface value carries its dynamic type in v.type, and a null there marks the nil
      // interface. Otherwise the addresses of the type and of the object are printed, not the
      // contents.
      if (!v.type) {
        out += "(0x0,0x0)";
        return;
      }
      out += "(" + Hex(v.type) + "," + Hex(v.obj.get()) + ")";
      return;
    case Kind::Slice:
      // A nil slice has no SliceObj, so this test must come before the Slc calls below.
      if (!v.obj) {
        out += "[0/0]0x0";
        return;
      }
      out += "[" + std::to_string(Slc(v)->len) + "/" + std::to_string(Slc(v)->cap) + "]" + Hex(Slc(v)->arr.get());
      return;
    case Kind::Pointer:
    case Kind::Map:
    case Kind::Func:
    case Kind::UntypedNil: out += Hex(v.obj.get()); return;
    // The checker for print and println rejects aggregate operands with an error before any node
    // is built, so this is only a placeholder.
    case Kind::Struct:
    case Kind::Array: out += "?"; return;
    default: out += std::to_string(v.i); return;
  }
}

// --- Built-ins ---------------------------------------------------------------

bool Compiler::SpreadBuiltinArgs(const ast::CallExpr* call, int id, Operand& r) {
  // Only the built-ins that take more than one value (append reads a
  // multi-valued call itself; make and new take a type first).
  bool several = id == kCopy || id == kDelete || id == kComplex || id == kPrint || id == kPrintln || id == kMin ||
                 id == kMax;
  if (call->args.size() != 1 || call->has_ellipsis || !several) return false;
  const ast::Expr* arg = call->args[0];
  // Parentheses are removed only to see whether the argument is a call, so println((f())) is
  // treated like println(f()).
  const ast::Expr* bare = arg;
  while (auto* p = bare->As<ast::ParenExpr>()) bare = p->x;
  if (!bare->Is<ast::CallExpr>()) return false;
  Operand m = Expr(arg);
  if (m.mode != Operand::Multi || m.type->results.size() < 2) {
    // The argument has now been checked once. Storing the operand lets the built-in's own Expr
    // call pick it up, instead of checking the call a second time and repeating its errors.
    arg_override[arg] = m;  // the built-in reads it as it stands
    return false;
  }
  const std::vector<const Type*>& types = m.type->results;
  // One new slot per result is set aside at the end of the frame. If the function had 5 slots and
  // the call returns two values, they go to slots 5 and 6 and nslots becomes 7.
  const int base = fs->code->nslots;
  fs->code->nslots += static_cast<int>(types.size());
  std::vector<ast::Expr*> stand_ins;
  for (size_t i = 0; i < types.size(); ++i) {
    // The node's address is the key into arg_override and is also kept in the argument list, so it
    // has to stay valid while further nodes are added.
    ast::Ident& id_node = spread_args.emplace_back();
    id_node.name_pos = arg->pos();
    id_node.name = "_";
    const int slot = base + static_cast<int>(i);
    Operand o;
    o.pos = m.pos;
    o.expr = arg;
    o.mode = Operand::Val;
    o.type = types[i];
    o.fresh = true;
    o.node = Ex(m.pos, [slot](Frame& f) { return f.slots[slot]; });
    arg_override[&id_node] = o;
    stand_ins.push_back(&id_node);
  }
  ast::CallExpr& spread = spread_calls.emplace_back();
  spread.lparen = call->lparen;
  spread.fun = call->fun;
  spread.rparen = call->rparen;
  // The call's args are a span and own nothing, so the list is stored in a member that outlives
  // this method.
  std::vector<ast::Expr*>& list = spread_lists.emplace_back(std::move(stand_ins));
  spread.args = std::span<ast::Expr*>(list.data(), list.size());
  // The made-up call is tied to the written one only while the inner Builtin runs, the time when
  // messages about it can arise.
  shown_as[&spread] = call;
  // This recursion stops after one level: the new call has at least two arguments, so
  // SpreadBuiltinArgs returns false at its first test.
  r = Builtin(&spread, id);
  shown_as.erase(&spread);
  for (ast::Expr* e : list) arg_override.erase(e);
  r.expr = call;
  // An operand that failed, or that has no node, needs no wrapper. Returning true even so keeps
  // Builtin from checking the same call again and reporting its errors twice.
  if (r.mode == Operand::Bad || !r.node) return true;
  ExprNode* multi = m.node;
  ExprNode* body = r.node;
  r.node = Ex(r.pos, [multi, base, body](Frame& f) {
    multi->EvalMulti(f, &f.slots[base]);
    return body->Eval(f);
  });
  // The call has to run whatever the result is, so the result may not be folded away as a
  // constant.
  if (r.mode == Operand::Constant) r.mode = Operand::Val;
  return true;
}

// Checks one call of the built-in id and returns its operand, with a node that does the work at
// run time or with a constant. On an error the cases return r before its mode is set; where the
// mode has already been set to Val, they return a fresh Operand instead, so that the failed call
// does not pass for a value.
Operand Compiler::Builtin(const ast::CallExpr* call, int id) {
  int32_t pos = call->pos();
  Operand r;
  r.pos = pos;
  r.expr = call;
  r.fresh = true;
  // copy(f()), delete(f()), println(f()): a multi-valued call's results
  // are the arguments.
  if (SpreadBuiltinArgs(call, id, r)) return r;
  const auto& args = call->args;
  std::string name = Source(call->fun);
  // Both bounds are inclusive. A missing argument is reported at the closing parenthesis and a
  // surplus one at the first argument too many.
  auto nargs = [&](size_t lo, size_t hi) {
    if (args.size() < lo) {
      Err(call->rparen, "not enough arguments for " + Source(call) + " (expected " + std::to_string(lo) + ", found " +
                            std::to_string(args.size()) + ")");
      return false;
    }
    if (args.size() > hi) {
      Err(args[hi]->pos(), "too many arguments for " + Source(call) + " (expected " + std::to_string(hi) + ", found " +
                               std::to_string(args.size()) + ")");
      return false;
    }
    return true;
  };
  if (call->has_ellipsis && id != kAppend) {
    Err(call->ellipsis, "invalid operation: invalid use of ... with built-in " + name);
    return r;
  }
  switch (id) {
    case kLen:
    case kCap: {
      if (!nargs(1, 1)) return r;
      // The counter is compared before and after the operand is checked, which also catches calls
      // nested deep inside it, such as the index in a[f()].
      int calls_before = calls_seen;
      Operand x = Expr(args[0]);
      // The length of an array is a constant unless the operand has a call.
      bool has_calls = calls_seen != calls_before;
      if (x.mode == Operand::Bad) return r;
      // The constant is the number of bytes, not of characters, and only len accepts a string; cap
      // of one falls through to the error at the end of this case.
      if (x.mode == Operand::Constant && x.cval.k == Const::String && id == kLen) {
        r.mode = Operand::Constant;
        r.type = Basic(Kind::Int);
        r.cval = Const::MakeInt(static_cast<int64_t>(x.cval.Str().size()));
        return r;
      }
      const Operand arg = x;  // as written, for the message
      ExprNode* n = ValueOf(x);
      const Type* u = Under(x.type);
      // A pointer to an array is accepted as if it were the array, through one level of pointer
      // only.
      if (u->kind == Kind::Pointer && UKind(u->elem) == Kind::Array) u = Under(u->elem);
      r.mode = Operand::Val;
      r.type = Basic(Kind::Int);
      // The length is known but the operand may contain a call, so the node evaluates it for its
      // effects and drops the value. An operand whose type is a type parameter takes this path
      // too, because its length is not a constant.
      if (u->kind == Kind::Array && (has_calls || IsTypeParam(x.type))) {
        int64_t len = u->len;
        r.node = Ex(pos, [n, len](Frame& f) {
          n->Eval(f);
          return Value::Int(len);
        });
        return r;
      }
      // Without a call the operand is never evaluated, only its type counts. So len(p) for a nil p
      // of type *[4]int is the constant 4.
      if (u->kind == Kind::Array) {
        r.mode = Operand::Constant;
        r.cval = Const::MakeInt(u->len);
        return r;
      }
      // Nil slices have length and capacity 0. SliceLen covers the first; the capacity needs its
      // own test of s.obj before Slc.
      if (u->kind == Kind::Slice) {
        if (id == kLen) r.node = Ex(pos, [n](Frame& f) { return Value::Int(SliceLen(n->Eval(f))); });
        else r.node = Ex(pos, [n](Frame& f) { Value s = n->Eval(f); return Value::Int(s.obj ? Slc(s)->cap : 0); });
        return r;
      }
      if (id == kLen && u->kind == Kind::String) {
        r.node = Ex(pos, [n](Frame& f) { return Value::Int(static_cast<int64_t>(Str(n->Eval(f)).size())); });
        return r;
      }
      if (id == kLen && u->kind == Kind::Map) {
        r.node = Ex(pos, [n](Frame& f) { Value m = n->Eval(f); return Value::Int(m.obj ? static_cast<int64_t>(MapOf(m)->count) : 0); });
        return r;
      }
      Err(x.pos, "invalid argument: " + Describe(arg) + " for " + name);
      return Operand{};
    }
    case kAppend: {
      if (args.empty()) {
        Err(call->rparen, "not enough arguments for append() (expected 1, found 0)");
        return r;
      }
      Operand s = Expr(args[0]);
      if (s.mode == Operand::Bad) return r;
      // This form is handled here and not by SpreadBuiltinArgs, which leaves append out of its
      // list.
      if (s.mode == Operand::Multi && args.size() == 1 && !call->has_ellipsis) {
        // append(f()) with a multi-valued f: its results are the arguments.
        const std::vector<const Type*>& types = s.type->results;
        const Type* st = types[0];
        if (UKind(st) != Kind::Slice) {
          Err(s.pos, "invalid argument: " + Source(s.expr) + " (value of type " + TypeString(st) + ") is not a slice");
          return r;
        }
        const Type* et = Under(st)->elem;
        std::vector<std::pair<const Type*, bool>> conv;  // per extra value: its type, boxed into et
        for (size_t i = 1; i < types.size(); ++i) {
          Operand v;
          v.mode = Operand::Val;
          v.type = types[i];
          v.pos = s.pos;
          if (!Assignable(v, et)) {
            Err(s.pos, "cannot use " + Source(s.expr) + " (value of type " + TypeString(types[i]) + ") as " +
                           TypeString(et) + " value in argument to append");
            return r;
          }
          // A concrete value going into an interface element must carry its type. For a call
          // returning ([]any, int) the int is marked here, and the node sets v.type on it at run
          // time.
          conv.push_back({types[i], IsInterface(et) && !IsInterface(types[i])});
        }
        ExprNode* multi = s.node;
        size_t n = types.size();
        r.mode = Operand::Val;
        r.type = st;
        r.node = Ex(pos, [multi, n, conv, et](Frame& f) {
          std::vector<Value> vals(n);
          multi->EvalMulti(f, vals.data());
          std::vector<Value> add;
          add.reserve(n - 1);
          for (size_t i = 1; i < n; ++i) {
            // vals[0] is the slice itself, so the extra value i belongs to conv[i - 1]. Structs
            // and arrays are copied so that the new element does not share storage with the result
            // it came from.
            Value v = CopyIfAggregate(conv[i - 1].first, vals[i]);
            if (conv[i - 1].second) v.type = conv[i - 1].first;
            add.push_back(std::move(v));
          }
          return AppendValues(vals[0], add, et);
        });
        return r;
      }
      // A bare nil has no element type to append to, so it is refused before its type is looked
      // at.
      if (s.IsNil()) {
        Err(s.pos, "first argument to append must be a typed slice; have untyped nil");
        return r;
      }
      // A type parameter is tested first because its message names the core type, or says that
      // there is none; other types get the plainer message below.
      if (IsTypeParam(s.type) && !(CoreType(s.type) && CoreType(s.type)->kind == Kind::Slice)) {
        const Type* core = CoreType(s.type);
        Err(s.pos, "first argument to append must be a slice; " + Describe(s) +
                       (core ? " has core type " + TypeString(core) : std::string(" has no core type")));
        return r;
      }
      ExprNode* sn = ValueOf(s);
      if (UKind(s.type) != Kind::Slice) {
        Err(s.pos, "invalid argument: " + Describe(s) + " is not a slice");
        return r;
      }
      const Type* st = s.type;
      const Type* et = Under(st)->elem;
      r.mode = Operand::Val;
      r.type = st;
      std::vector<ExprNode*> items;
      ExprNode* spread = nullptr;
      bool spread_string = false;
      if (call->has_ellipsis) {
        if (args.size() != 2) {
          Err(call->rparen, "can only use ... with final argument in list");
          return Operand{};
        }
        // The spread list is a []E, whatever slice type s has.
        const Type* list = in.types.Slice(et);
        Operand y = Expr(args[1], list);
        if (y.mode == Operand::Bad) return Operand{};
        // The bytes of a string (or of a value whose type parameter has
        // only strings and byte slices in its set) appended to a value
        // assignable to []byte.
        const Type* bytes = in.types.Slice(Basic(Kind::Uint8));
        if (ByteString(y.type) && Assignable(s, bytes)) {
          // A string is not assignable to a byte slice, so it bypasses AssignTo, which would
          // reject it.
          spread = ValueOf(y);
          spread_string = IsString(y.type);
        } else {
          spread = AssignTo(y, list, "argument to append");
        }
      } else {
        for (size_t i = 1; i < args.size(); ++i) {
          Operand y = ElemExpr(args[i], et);
          items.push_back(AssignTo(y, et, "argument to append"));
        }
      }
      // The slice is evaluated first and the arguments after it from left to right, all of them
      // before AppendValues stores anything.
      r.node = Ex(pos, [sn, items, spread, spread_string, et](Frame& f) {
        Value s = sn->Eval(f);
        std::vector<Value> add;
        if (spread) {
          Value y = spread->Eval(f);
          if (spread_string) {
            // Reading through unsigned char keeps bytes from 0x80 up positive: 0xC3 becomes 195
            // and not -61.
            for (unsigned char c : Str(y)) add.push_back(Value::Int(c));
          } else {
            int64_t n = SliceLen(y);
            add.reserve(static_cast<size_t>(n));
            // Elements are values: an aggregate one is copied.
            for (int64_t i = 0; i < n; ++i) add.push_back(CopyIfAggregate(et, Slc(y)->Get(i)));
          }
        } else {
          add.reserve(items.size());
          for (auto* it : items) add.push_back(it->Eval(f));
        }
        return AppendValues(s, add, et);
      });
      return r;
    }
    case kMake: {
      if (args.empty()) {
        Err(call->rparen, "not enough arguments for make() (expected 1, found 0)");
        return r;
      }
      const Type* t = ResolveType(args[0]);
      if (t == InvalidType()) return r;
      const Type* u = Under(t);
      // For a type parameter the core type decides whether a slice or a map is made, so without
      // one there is nothing to build.
      if (IsTypeParam(t) && !CoreType(t)) {
        Err(args[0]->pos(), "invalid argument: cannot make " + Source(args[0]) + ": no core type");
        return r;
      }
      std::vector<ExprNode*> sizes;
      std::vector<int64_t> const_sizes;  // the sizes that are constants
      for (size_t i = 1; i < args.size(); ++i) {
        Operand n = Expr(args[i], Basic(Kind::Int));
        if (n.mode == Operand::Bad) return r;
        if (n.mode == Operand::Constant) {
          if (!IsUntyped(n.type) && !IsInteger(n.type)) {
            Err(n.pos, "invalid argument: index " + Describe(n) + " must be integer");
            return r;
          }
          if (!UntypedFits(n, Basic(Kind::Int))) return r;
          // Constants must have an exact integer value of at least 0. An untyped 2.0 can therefore
          // serve as a size while 2.5 and -1 cannot.
          auto v = n.cval.AsExactInt();
          if (!v || *v < 0) {
            Err(n.pos, NegativeIndex(n));
            return r;
          }
          const_sizes.push_back(*v);
          // The constant becomes an int before its node is made, because the nodes below read
          // sizes from the integer member of the Value.
          Materialize(n, Basic(Kind::Int));
        } else if (!IsInteger(n.type)) {
          Err(n.pos, "cannot convert " + Describe(n) + " to type int");
          return r;
        }
        sizes.push_back(ValueOf(n));
      }
      // Both sizes must be constants for this check, as with make([]int, 5, 3). Testing both
      // counts also ensures that const_sizes[0] is the length and const_sizes[1] the capacity.
      if (u->kind == Kind::Slice && const_sizes.size() == 2 && sizes.size() == 2 && const_sizes[0] > const_sizes[1]) {
        Err(args[1]->pos(), "invalid argument: length and capacity swapped");
        return r;
      }
      r.mode = Operand::Val;
      r.type = t;
      if (u->kind == Kind::Slice) {
        if (sizes.empty() || sizes.size() > 2) {
          Err(call->pos(), "invalid operation: " + Source(call) + " expects 2 or 3 arguments; found " + std::to_string(args.size()));
          return Operand{};
        }
        ExprNode* ln = sizes[0];
        ExprNode* cn = sizes.size() > 1 ? sizes[1] : nullptr;
        const Type* et = u->elem;
        r.node = Ex(pos, [ln, cn, et, pos](Frame& f) {
          int64_t len = ln->Eval(f).i;
          // The length is evaluated before the capacity, and a missing capacity equals the length.
          int64_t cap = cn ? cn->Eval(f).i : len;
          // The order of the tests matters: once the length is known not to be negative, cap < len
          // also catches a negative capacity, and the casts to size_t below are then sound.
          // Lengths of 3 with capacity -1 so report the capacity.
          if (len < 0) RuntimePanic("makeslice: len out of range", pos);
          if (cap < len) RuntimePanic("makeslice: cap out of range", pos);
          if (cap > (int64_t{1} << 40)) RuntimePanic("makeslice: len out of range", pos);
          if (ByteElems k = ByteElemsOf(et); k != ByteElems::No)
            return Value::Obj(Ref<Object>(new SliceObj(Ref<ArrObj>(new ArrObj(static_cast<size_t>(cap), k)), 0, len, cap)));
          Ref<ArrObj> ref(new ArrObj(static_cast<size_t>(cap)));
          // An aggregate element needs a zero object of its own, or the elements would share
          // storage. All cap slots are filled, not just the first len, since reslicing can expose
          // the rest.
          if (et->aggregate)
            for (auto& e : ref->v) {
              LongStep();
              e = Zero(et);
            }
          return Value::Obj(Ref<Object>(new SliceObj(ref, 0, len, cap)));
        });
        return r;
      }
      if (u->kind == Kind::Map) {
        if (sizes.size() > 1) {
          Err(call->pos(), "invalid operation: " + Source(call) + " expects 1 or 2 arguments; found " + std::to_string(args.size()));
          return Operand{};
        }
        const Type* kt = u->key;
        r.node = Ex(pos, [kt](Frame&) { return Value::Obj(Ref<Object>(new MapObj(kt))); });
        return r;
      }
      // Channel types end here as well, although the message lists them as allowed.
      Err(args[0]->pos(), "invalid argument: cannot make " + TypeString(t) + "; type must be slice, map, or channel");
      return Operand{};
    }
    case kNew: {
      if (!nargs(1, 1)) return r;
      const Type* t = ResolveType(args[0]);
      if (t == InvalidType()) return r;
      r.mode = Operand::Val;
      r.type = in.types.Pointer(t);
      // The pointer refers to a one-element array object whose slot holds the zero value. It is
      // allocated inside the node, so each evaluation, for instance in a loop, yields a distinct
      // variable.
      r.node = Ex(pos, [t](Frame&) {
        auto* cell = new ArrObj(1);
        cell->v[0] = Zero(t);
        return Value::Obj(Ref<Object>(cell), 0);
      });
      return r;
    }
    case kCopy: {
      if (!nargs(2, 2)) return r;
      Operand d = Expr(args[0]);
      Operand s = Expr(args[1]);
      if (d.mode == Operand::Bad || s.mode == Operand::Bad) return r;
      // A string copies as a byte slice.
      const Type* dc = CoreType(d.type);
      // Only the source may be a string, so only its lookup passes true. The destination has to be
      // a slice because it is written to.
      const Type* sc = CoreType(s.type, true);
      const Type* de = dc && dc->kind == Kind::Slice ? dc->elem : nullptr;
      const Type* se = sc && sc->kind == Kind::Slice ? sc->elem : sc && IsString(sc) ? Basic(Kind::Uint8)
                                                                                     : nullptr;
      if (!de || !se) {
        Err(d.pos, "invalid argument: copy expects slice arguments; found " + Describe(d) + " and " + Describe(s));
        return r;
      }
      if (!Identical(de, se)) {
        Err(d.pos, "invalid argument: arguments to copy " + Describe(d) + " and " + Describe(s) +
                       " have different element types " + TypeString(de) + " and " +
                       (UKind(s.type) == Kind::Slice ? TypeString(se) : std::string("byte")));
        return r;
      }
      ExprNode* dn = ValueOf(d);
      ExprNode* sn = ValueOf(s);
      bool from_string = IsString(s.type);
      const Type* et = Under(d.type)->elem;
      r.mode = Operand::Val;
      r.type = Basic(Kind::Int);
      r.node = Ex(pos, [dn, sn, from_string, et](Frame& f) {
        // Both operands are evaluated, destination first, before the lengths are compared.
        Value dv = dn->Eval(f);
        Value sv = sn->Eval(f);
        int64_t dl = SliceLen(dv);
        if (from_string) {
          std::string_view str = Str(sv);
          // The shorter side sets the count, which is also the result: copying "hello" into a
          // slice of length 3 stores 3 bytes and returns 3. With a nil destination n is 0 and Slc
          // is never reached.
          int64_t n = std::min<int64_t>(dl, static_cast<int64_t>(str.size()));
          for (int64_t i = 0; i < n; ++i) {
            if (i % (16 * kLongStep) == 0) LongStep();
            Slc(dv)->Set(i, Value::Int(static_cast<unsigned char>(str[static_cast<size_t>(i)])));
          }
          return Value::Int(n);
        }
        int64_t n = std::min(dl, SliceLen(sv));
        if (n == 0) return Value::Int(0);
        // The elements pass through a buffer so that overlapping slices copy correctly. For s = [1
        // 2 3], copy(s[1:], s) buffers 1 and 2 and leaves [1 1 2]; a direct forward loop would
        // read the 1 it had just written and leave [1 1 1].
        std::vector<Value> tmp;
        tmp.reserve(static_cast<size_t>(n));
        for (int64_t i = 0; i < n; ++i) {
          if (i % kLongStep == kLongStep - 1) [[unlikely]]
            LongStep();
          tmp.push_back(CopyIfAggregate(et, Slc(sv)->Get(i)));
        }
        for (int64_t i = 0; i < n; ++i) Slc(dv)->Set(i, std::move(tmp[static_cast<size_t>(i)]));
        return Value::Int(n);
      });
      return r;
    }
    case kDelete: {
      if (!nargs(2, 2)) return r;
      Operand m = Expr(args[0]);
      if (m.mode == Operand::Bad) return r;
      ExprNode* mn = ValueOf(m);
      if (UKind(m.type) != Kind::Map) {
        Err(m.pos, "invalid argument: " + Describe(m) + " is not a map");
        return r;
      }
      Operand k = Expr(args[1], Under(m.type)->key);
      ExprNode* kn = AssignTo(k, Under(m.type)->key, "argument to delete");
      r.mode = Operand::NoValue;
      r.type = in.types.Tuple({});
      const Type* kt = Under(m.type)->key;
      // Whether a key type can hold something unhashable is settled while compiling, so maps with
      // plain keys skip the check at run time.
      bool chk = MayBeUnhashable(kt);
      r.node = Ex(pos, [mn, kn, kt, chk](Frame& f) {
        Value mv = mn->Eval(f);
        Value kv = kn->Eval(f);
        // The key is checked before the map is tested for nil, so an unhashable key is caught even
        // where there is nothing to delete.
        if (chk) CheckHashable(kt, kv);
        // Deleting from a nil map does nothing, but both operands have been evaluated by then.
        if (mv.obj) MapOf(mv)->Erase(kv);
        return Value();
      });
      return r;
    }
    case kClear: {
      if (!nargs(1, 1)) return r;
      Operand m = Expr(args[0]);
      if (m.mode == Operand::Bad) return r;
      ExprNode* mn = ValueOf(m);
      Kind k = UKind(m.type);
      if (k != Kind::Map && k != Kind::Slice) {
        Err(m.pos, "invalid argument: " + Describe(m) + " must be a map or slice");
        return r;
      }
      const Type* et = Under(m.type)->elem;
      r.mode = Operand::NoValue;
      r.type = in.types.Tuple({});
      r.node = Ex(pos, [mn, k, et](Frame& f) {
        Value v = mn->Eval(f);
        if (!v.obj) return Value();
        // The map object is emptied in place, so every variable that refers to it sees it empty.
        if (k == Kind::Map) MapOf(v)->Clear();
        else
          for (int64_t i = 0; i < Slc(v)->len; ++i) Slc(v)->Set(i, Zero(et));
        return Value();
      });
      return r;
    }
    case kPanic: {
      if (!nargs(1, 1)) return r;
      // The call is recorded before its argument is checked, so it is in the set even when the
      // argument turns out to be bad.
      panic_calls.insert(call);
      Operand x = Expr(args[0]);
      if (x.mode == Operand::Bad) return r;
      ExprNode* n = AssignTo(x, AnyType(), "argument to panic");
      r.mode = Operand::NoValue;
      r.type = in.types.Tuple({});
      // The lambda needs its return type spelled out: it leaves by ThrowPanic and has no return
      // statement, so the type would otherwise be deduced as void.
      r.node = Ex(pos, [n, pos](Frame& f) -> Value {
        GoPanic p;
        p.value = n->Eval(f);
        // The argument was assigned to the empty interface, so the evaluated value carries its
        // dynamic type, which is copied into the panic record.
        p.type = p.value.type;
        p.pos = pos;
        ThrowPanic(std::move(p));
      });
      return r;
    }
    case kRecover: {
      if (!nargs(0, 0)) return r;
      r.mode = Operand::Val;
      r.type = AnyType();
      r.node = Ex(pos, [](Frame& f) {
        Runtime& rt = *f.rt;
        // Without a panic in progress, or when called at another depth than recover_depth, recover
        // yields an empty Value, which is the nil interface.
        if (!rt.panic || rt.depth != rt.recover_depth) return Value();
        GoPanic* p = rt.panic;
        p->recovered = true;
        // Clearing the pointer makes a second recover return nil. The record stays reachable
        // through p, which is why it is fetched first.
        rt.panic = nullptr;
        Value v = p->value;
        // A value that carries no type of its own takes the type noted in the panic, since an
        // interface without a type would look like nil to the program.
        if (!v.type) v.type = p->type;
        return v;
      });
      return r;
    }
    case kPrint:
    case kPrintln: {
      std::vector<std::pair<ExprNode*, const Type*>> items;
      bool ln = id == kPrintln;
      Operand first;
      // A single argument is checked here and reused when ops is filled below, so that Expr does
      // not run on it twice.
      if (args.size() == 1) {
        first = Expr(args[0]);
        Operand& x = first;
        if (x.mode == Operand::Multi) {
          // print(f()) with a multi-value f: its results are the arguments.
          std::vector<const Type*> types = x.type->results;
          for (const Type* t : types)
            if (t->aggregate) {
              Err(x.pos, "illegal types for operand: print\n\t" + TypeString(t));
              return r;
            }
          ExprNode* multi = x.node;
          r.mode = Operand::NoValue;
          r.type = in.types.Tuple({});
          r.node = Ex(pos, [multi, types, ln](Frame& f) {
            std::vector<Value> vals(types.size());
            multi->EvalMulti(f, vals.data());
            std::string out;
            for (size_t i = 0; i < types.size(); ++i) {
              if (ln && i) out += ' ';
              PrintValue(out, types[i], vals[i]);
            }
            if (ln) out += '\n';
            f.rt->err->write(out.data(), static_cast<std::streamsize>(out.size()));
            return Value();
          });
          return r;
        }
      }
      // Every argument is checked (and its errors reported) before any is
      // used, as Go does.
      std::vector<Operand> ops;
      for (auto* a : args) ops.push_back(args.size() == 1 ? first : Expr(a));
      for (Operand& x : ops) {
        if (x.mode == Operand::Bad) return r;
        // A bare nil has no type to print it by, so it is reported before ValueOf is asked for a
        // node.
        if (x.IsNil()) {
          Err(x.pos, "use of untyped nil in argument to built-in " + name);
          return r;
        }
        ExprNode* n = ValueOf(x);
        if (x.type->aggregate) {
          Err(x.pos, "illegal types for operand: print\n\t" + TypeString(x.type));
          return r;
        }
        items.push_back({n, x.type});
      }
      r.mode = Operand::NoValue;
      r.type = in.types.Tuple({});
      r.node = Ex(pos, [items, ln](Frame& f) {
        // The line is collected in full and written at once. If evaluating a later argument
        // panics, nothing of it has been written.
        std::string out;
        for (size_t i = 0; i < items.size(); ++i) {
          // Only println separates and ends its output: print("a", 1) writes a1, while
          // println("a", 1) writes a 1 and a newline, and println() just the newline.
          if (ln && i) out += ' ';
          PrintValue(out, items[i].second, items[i].first->Eval(f));
        }
        if (ln) out += '\n';
        f.rt->err->write(out.data(), static_cast<std::streamsize>(out.size()));
        return Value();
      });
      return r;
    }
    case kMin:
    case kMax: {
      if (args.empty()) {
        Err(call->rparen, "not enough arguments for " + Source(call) + " (expected 1, found 0)");
        return r;
      }
      std::vector<Operand> ops;
      bool all_const = true;
      for (auto* a : args) {
        ops.push_back(Expr(a));
        if (ops.back().mode == Operand::Bad) return r;
        if (ops.back().mode != Operand::Constant) all_const = false;
      }
      bool is_max = id == kMax;
      // With constants only, the result is itself a constant and no node is built.
      if (all_const) {
        Operand best = ops[0];
        for (size_t i = 1; i < ops.size(); ++i) {
          // The comparison is strict, so the earlier argument is kept when two are equal.
          Operand c = ConstBinary(pos, is_max ? Token::GTR : Token::LSS, ops[i], best);
          if (c.mode == Operand::Bad) return r;
          if (c.cval.b) {
            // A typed best passes its type on to the untyped constant that beats it: max(int8(1),
            // 5) has the value 5 and the type int8. If best is untyped, the winner keeps its own
            // type.
            const Type* keep = IsUntyped(best.type) ? ops[i].type : best.type;
            best = ops[i];
            best.type = keep;
          }
        }
        // best is a copy of one of the arguments, so it is made to stand for the whole call again.
        best.expr = call;
        best.pos = pos;
        return best;
      }
      // Untyped arguments follow a typed one, whichever place it has. If several are typed, the
      // last is taken, and the loop below reports those that differ from it. With none typed, the
      // first argument's default type is used.
      const Type* t = nullptr;
      for (auto& o : ops)
        if (!IsUntyped(o.type)) t = o.type;
      if (!t) t = DefaultType(ops[0].type);
      if (!((IsNumeric(t) && !IsComplex(t)) || IsString(t))) {
        Err(pos, "invalid argument: " + Describe(ops[0]) + " cannot be ordered");
        return r;
      }
      std::vector<ExprNode*> ns;
      for (auto& o : ops) {
        if (!IsUntyped(o.type) && !Identical(o.type, t)) {
          Err(o.pos, "invalid argument: mismatched types " + TypeString(t) + " (previous argument) and " +
                         TypeString(o.type) + " (type of " + Source(o.expr) + ")");
          return r;
        }
        ns.push_back(AssignTo(o, t, "argument to " + name));
      }
      Kind k = UKind(t);
      bool fl = IsFloat(t), us = IsUnsigned(t), st = k == Kind::String;
      r.mode = Operand::Val;
      r.type = t;
      r.node = Ex(pos, [ns, is_max, fl, us, st](Frame& f) {
        Value best = ns[0]->Eval(f);
        for (size_t i = 1; i < ns.size(); ++i) {
          Value v = ns[i]->Eval(f);
          bool better;
          if (fl) {
            // One NaN decides the result: best becomes NaN and this test then holds on every later
            // turn. The loop still goes on, so that the remaining arguments are evaluated for
            // their effects.
            if (std::isnan(v.f) || std::isnan(best.f)) {
              best = Value::Float(NAN);
              continue;
            }
            // The comparison must read the member that fits the type: as a signed number, a large
            // uint64 would look negative and lose to 0.
            better = is_max ? v.f > best.f : v.f < best.f;
          } else if (us) better = is_max ? v.u > best.u : v.u < best.u;
          else if (st) better = is_max ? Str(v) > Str(best) : Str(v) < Str(best);
          else better = is_max ? v.i > best.i : v.i < best.i;
          if (better) best = v;
        }
        return best;
      });
      return r;
    }
    case kComplex: return ComplexBuiltin(call);
    case kReal:
    case kImag: return RealImagBuiltin(call, id == kReal);
    case kClose:
      Err(pos, "channels are not supported");
      return r;
    default:
      Err(pos, "invalid built-in " + name);
      return r;
  }
}

// complex(x, y): x and y floats of one type (float32 gives complex64,
// float64 complex128, untyped constants an untyped complex constant).
Operand Compiler::ComplexBuiltin(const ast::CallExpr* call) {
  int32_t pos = call->pos();
  Operand r;
  r.pos = pos;
  r.expr = call;
  r.fresh = true;
  // Counts below 2 are reported as too few and the rest as too many, so callers use it only once
  // the count is known to be wrong.
  auto count_error = [&](size_t found) {
    Err(pos, std::string("invalid operation: ") + (found < 2 ? "not enough" : "too many") + " arguments for " +
                 Source(call) + " (expected 2, found " + std::to_string(found) + ")");
    return r;
  };
  Operand x, y;
  ExprNode* multi = nullptr;  // complex(f()) with a two-valued f
  if (call->args.size() == 1) {
    x = Expr(call->args[0]);
    if (x.mode == Operand::Bad) return r;
    if (x.mode != Operand::Multi) return count_error(1);
    if (x.type->results.size() != 2) return count_error(x.type->results.size());
    multi = x.node;
    // The copy has to come before x.type is replaced, because y still needs the tuple to find its
    // own type. Neither operand keeps a node: at run time both parts come from a single evaluation
    // of multi.
    y = x;
    x.mode = y.mode = Operand::Val;
    x.type = x.type->results[0];
    y.type = y.type->results[1];
    x.node = y.node = nullptr;
  } else if (call->args.size() != 2) {
    // The arguments are still checked so that errors inside them are reported along with the wrong
    // count.
    for (auto* a : call->args) Expr(a);
    return count_error(call->args.size());
  } else {
    x = Expr(call->args[0]);
    y = Expr(call->args[1]);
    if (x.mode == Operand::Bad || y.mode == Operand::Bad) return r;
    for (Operand* o : {&x, &y})
      if (o->mode != Operand::Val && o->mode != Operand::Constant) {
        ValueOf(*o);  // says why it is no value
        return r;
      }
  }
  // (An untyped shift counts as untyped.)
  bool ux = IsUntyped(x.type) || x.untyped_shift, uy = IsUntyped(y.type) || y.untyped_shift;
  // An untyped constant argument takes the other's type; two untyped
  // constants are untyped floats when their imaginary parts are zero.
  if (ux && uy) {
    if (x.mode == Operand::Constant && y.mode == Operand::Constant) {
      // Giving both the type untyped float lets complex(1, 2.5) pass the test for identical types
      // below. A constant with a nonzero imaginary part keeps its type and is refused there or at
      // the choice of the result type.
      for (Operand* o : {&x, &y})
        if (o->cval.IsNumber() && o->cval.IsReal()) {
          o->type = Basic(Kind::UntypedFloat);
          o->cval = Const::MakeFloat(o->cval.Rat());
        }
    } else {
      // An untyped shift among them: both are float64 (and the shift so
      // fails, as in Go).
      x = Expr(call->args[0], Basic(Kind::Float64));
      y = Expr(call->args[1], Basic(Kind::Float64));
      if (x.mode == Operand::Bad || y.mode == Operand::Bad) return r;
      for (Operand* o : {&x, &y})
        if (o->mode == Operand::Constant && IsUntyped(o->type)) {
          if (!UntypedFits(*o, Basic(Kind::Float64))) return r;
          o->cval = RoundToType(o->cval, Basic(Kind::Float64));
          o->type = Basic(Kind::Float64);
        }
    }
  } else if (ux || uy) {
    // u is the untyped argument and t the type of the other one. In complex(f, 1) with f a
    // float32, the 1 is rounded to float32, and the result is a complex64.
    Operand& u = ux ? x : y;
    const Type* t = ux ? y.type : x.type;
    // A result of a multi-valued call has no argument expression of its own that could be checked
    // again.
    if (u.mode == Operand::Val && !multi) {
      u = Expr(call->args[ux ? 0 : 1], t);  // an untyped shift takes the other's type
      if (u.mode == Operand::Bad) return r;
    }
    if (u.mode == Operand::Constant) {
      if (!UntypedFits(u, t)) return r;
      if (IsNumeric(t) && u.cval.IsNumber()) {
        u.cval = RoundToType(u.cval, t);
        u.type = t;
      }
    }
  }
  if (!Identical(x.type, y.type)) {
    Err(x.pos, "invalid operation: " + Source(call) + " (mismatched types " + TypeString(x.type) + " and " +
                   TypeString(y.type) + ")");
    return r;
  }
  Kind fk = UKind(x.type);
  // The kind is that of the underlying type, so a named float type is accepted too, and the result
  // is the predeclared complex type.
  const Type* rt = fk == Kind::Float32        ? Basic(Kind::Complex64)
                   : fk == Kind::Float64      ? Basic(Kind::Complex128)
                   : fk == Kind::UntypedFloat ? Basic(Kind::UntypedComplex)
                                              : nullptr;
  if (!rt) {
    Err(x.pos, "invalid argument: arguments have type " + TypeString(x.type) + ", expected floating-point");
    return r;
  }
  // Of a type parameter whose every type would do, the result would need a
  // type parameter of its own, which Go 1.19 refuses.
  if (IsTypeParam(x.type) &&
      EveryTerm(x.type, [](const Type* u) { return u->kind == Kind::Float32 || u->kind == Kind::Float64; }))
    Err(x.pos, Describe(x) + " not supported as argument to complex for go1.18");
  // The type is set even after the error just above, and the operand is completed as usual, so
  // that the expression around the call can still be checked.
  r.type = rt;
  if (x.mode == Operand::Constant && y.mode == Operand::Constant) {
    r.mode = Operand::Constant;
    r.cval = Const::MakeComplex(x.cval.Rat(), y.cval.Rat());
    // An untyped result stays exact; a typed one is rounded to the precision of its parts.
    if (!IsUntyped(rt)) r.cval = RoundToType(r.cval, rt);
    return r;
  }
  r.mode = Operand::Val;
  bool c64 = rt->kind == Kind::Complex64;
  if (multi) {
    // Both parts must come from one EvalMulti, since evaluating the call once per part would
    // repeat its effects.
    r.node = Ex(pos, [multi, c64](Frame& f) {
      Value parts[2];
      multi->EvalMulti(f, parts);
      double re = parts[0].f, im = parts[1].f;
      return c64 ? MakeComplex(static_cast<float>(re), static_cast<float>(im)) : MakeComplex(re, im);
    });
    return r;
  }
  ExprNode* a = AssignTo(x, x.type, "argument to complex");
  ExprNode* b = AssignTo(y, y.type, "argument to complex");
  // The parts are read in separate statements, which fixes the order, real before imaginary; C++
  // would not fix it for two calls inside one argument list.
  r.node = Ex(pos, [a, b](Frame& f) {
    double re = a->Eval(f).f;
    double im = b->Eval(f).f;
    return MakeComplex(re, im);
  });
  return r;
}

// real(x), imag(x): the parts of a complex x (a float32 of a complex64,
// a float64 of a complex128, an untyped float of an untyped constant).
Operand Compiler::RealImagBuiltin(const ast::CallExpr* call, bool real) {
  int32_t pos = call->pos();
  Operand r;
  r.pos = pos;
  r.expr = call;
  r.fresh = true;
  if (call->args.size() != 1) {
    // As in ComplexBuiltin, every argument is checked even though the count is already wrong.
    for (auto* a : call->args) Expr(a);
    Err(pos, std::string("invalid operation: ") + (call->args.empty() ? "not enough" : "too many") +
                 " arguments for " + Source(call) + " (expected 1, found " + std::to_string(call->args.size()) + ")");
    return r;
  }
  Operand x = Expr(call->args[0]);
  if (x.mode == Operand::Bad) return r;
  if (x.mode != Operand::Val && x.mode != Operand::Constant) {
    // The call is made for the error it reports; its node is not used.
    ValueOf(x);
    return r;
  }
  // An untyped number is an untyped complex constant here; an untyped
  // non-constant (a shift) would be a complex128.
  if (x.untyped_shift) {
    // The shift is checked again with complex128 as the wanted type, which replaces the operand
    // found without one.
    x = Expr(call->args[0], Basic(Kind::Complex128));
    if (x.mode == Operand::Bad) return r;
  }
  // Any untyped numeric constant counts as complex here, so real(3) is the constant 3 and imag(3)
  // is 0.
  if (IsUntyped(x.type) && x.mode == Operand::Constant && x.cval.IsNumber()) x.type = Basic(Kind::UntypedComplex);
  Kind k = UKind(x.type);
  const Type* rt = k == Kind::Complex64        ? Basic(Kind::Float32)
                   : k == Kind::Complex128     ? Basic(Kind::Float64)
                   : k == Kind::UntypedComplex ? Basic(Kind::UntypedFloat)
                                               : nullptr;
  if (!rt) {
    Err(x.pos, "invalid argument: argument has type " + TypeString(x.type) + ", expected complex type");
    return r;
  }
  if (IsTypeParam(x.type) && EveryTerm(x.type, [](const Type* u) { return IsComplex(u); }))
    Err(x.pos, Describe(x) + " not supported as argument to " + (real ? "real" : "imag") +
                   " for go1.18");
  r.type = rt;
  if (x.mode == Operand::Constant) {
    r.mode = Operand::Constant;
    // The chosen part is taken from the constant directly and then rounded if the result is typed,
    // so no node is needed.
    r.cval = Const::MakeFloat(real ? x.cval.Rat() : x.cval.Imag());
    if (!IsUntyped(rt)) r.cval = RoundToType(r.cval, rt);
    return r;
  }
  r.mode = Operand::Val;
  ExprNode* n = ValueOf(x);
  // Which part to read is decided while compiling, so the node does no test at run time. Both
  // nodes evaluate the whole operand and drop the other part.
  if (real)
    r.node = Ex(pos, [n](Frame& f) { return Value::Float(Cplx(n->Eval(f)).re); });
  else
    r.node = Ex(pos, [n](Frame& f) { return Value::Float(Cplx(n->Eval(f)).im); });
  return r;
}

}  // namespace drovan::gointerp
