/*
 * Builds the type objects of a Go interpreter and answers questions about them: identity, size,
 * comparability, spelling, member selection and interface satisfaction. Types refer to one another
 * by raw pointer; those made by a TypeArena live as long as the arena, while the basic, error and
 * any types are static. Interfaces and named types go through Complete, which sorts their methods,
 * and identity tests and interface method indices depend on that order. Implements rests on
 * LookupFieldOrMethod and Identical; field lookups in large structs share a name index cached on
 * the type. TypeString takes its spelling from thread-local state that a LocalPackageScope sets
 * and restores.
 */
#include "gointerp/types.h"

#include <algorithm>
#include <set>

namespace drovan::gointerp {

// Constant-initialised, so that any static initialiser may use it. Clang 14
// cannot evaluate libstdc++'s std::string constructor at compile time: built
// with it, the table is made before every other static initialiser instead.
#if defined(__clang__)
[[gnu::init_priority(101)]] BasicTypes g_basic_types;
#else
constinit BasicTypes g_basic_types;
#endif

namespace {

// The predeclared error and any types. The members point at each other (error_named to error_iface
// to error_sig), so a Universe must stay at one address and must not be copied.
struct Universe {
  Type error_iface;
  Type error_named;
  Type error_sig;
  Type any;
  Universe() {
    error_sig.kind = Kind::Func;
    error_sig.results.push_back(Basic(Kind::String));
    error_iface.kind = Kind::Interface;
    // The one method needs no sorting by Complete: FindMember scans lists this short whatever
    // sorted_members says.
    error_iface.imethods.push_back({"Error", &error_sig});
    error_named.kind = Kind::Named;
    error_named.name = "error";
    error_named.under = &error_iface;
    any.kind = Kind::Interface;
  }
};

// Built on the first call, so static initialisers elsewhere may ask for these types without
// depending on the order of initialisation.
Universe& U() {
  static Universe u;
  return u;
}

}  // namespace

const Type* ErrorType() { return &U().error_named; }
const Type* AnyType() { return &U().any; }

// The default covers the 64-bit integer kinds, but also every kind that is no integer, so the
// caller must know that k is one.
int IntBits(Kind k) {
  switch (k) {
    case Kind::Int8:
    case Kind::Uint8: return 8;
    case Kind::Int16:
    case Kind::Uint16: return 16;
    case Kind::Int32:
    case Kind::Uint32: return 32;
    default: return 64;
  }
}

// Typed types come back unchanged, and so does untyped nil, which has no default type: a caller
// has to deal with nil itself.
const Type* DefaultType(const Type* t) {
  switch (t->kind) {
    case Kind::UntypedBool: return Basic(Kind::Bool);
    case Kind::UntypedInt: return Basic(Kind::Int);
    case Kind::UntypedRune: return Basic(Kind::Int32);
    case Kind::UntypedFloat: return Basic(Kind::Float64);
    case Kind::UntypedComplex: return Basic(Kind::Complex128);
    case Kind::UntypedString: return Basic(Kind::String);
    default: return t;
  }
}

namespace {

// Interface types can hold themselves through their methods' signatures
// (`interface{ I }` where I's method returns `interface{ I }`). A pair of
// interfaces whose comparison is already under way further up counts as
// identical, as in Go's own checker; that ends the descent.
struct IfacePair {
  const Type* a;
  const Type* b;
  const IfacePair* outer;
};

// Compares structurally, descending both types in step. `tags` is handed down, so it also governs
// structs nested deep inside. `seen` is a linked list of the interface pairs being compared, kept
// in the stack frames of the calls above.
bool IdenticalTypes(const Type* a, const Type* b, bool tags, const IfacePair* seen = nullptr) {
  if (a == b) return true;
  if (!a || !b) return false;
  if (a->kind != b->kind) {
    // byte and rune are aliases and share the basic object, so nothing here.
    return false;
  }
  switch (a->kind) {
    // Equal pointers were accepted at the top, so two named types that get here are different
    // declarations or instances. One instance of a generic type must therefore be one object for
    // its uses to match.
    case Kind::Named: return false;  // identity only
    case Kind::Array: return a->len == b->len && IdenticalTypes(a->elem, b->elem, tags, seen);
    case Kind::Slice:
    case Kind::Pointer: return IdenticalTypes(a->elem, b->elem, tags, seen);
    case Kind::Map: return IdenticalTypes(a->key, b->key, tags, seen) && IdenticalTypes(a->elem, b->elem, tags, seen);
    case Kind::Struct:
      if (a->fields.size() != b->fields.size()) return false;
      for (size_t i = 0; i < a->fields.size(); ++i) {
        const Field& x = a->fields[i];
        const Field& y = b->fields[i];
        if (x.name != y.name || x.embedded != y.embedded || (tags && x.tag != y.tag) ||
            !IdenticalTypes(x.type, y.type, tags, seen))
          return false;
      }
      return true;
    case Kind::Func:
    case Kind::Tuple:
      // A tuple keeps its members in `results` and leaves `params` empty, so both kinds share this
      // case. Parameter names play no part in identity.
      if (a->variadic != b->variadic || a->params.size() != b->params.size() ||
          a->results.size() != b->results.size())
        return false;
      for (size_t i = 0; i < a->params.size(); ++i)
        if (!IdenticalTypes(a->params[i], b->params[i], tags, seen)) return false;
      for (size_t i = 0; i < a->results.size(); ++i)
        if (!IdenticalTypes(a->results[i], b->results[i], tags, seen)) return false;
      return true;
    case Kind::Interface: {
      if (a->imethods.size() != b->imethods.size() || a->comparable != b->comparable ||
          a->has_terms != b->has_terms || a->terms.size() != b->terms.size())
        return false;
      // The pair is looked for in both orders, because a nested comparison may meet the two
      // interfaces swapped.
      for (const IfacePair* p = seen; p; p = p->outer)
        if ((p->a == a && p->b == b) || (p->a == b && p->b == a)) return true;
      // `here` lives in this call's frame and is seen only by the calls below it, so the list
      // needs no allocation and unwinds by itself. It must be linked in before the descent into
      // terms and methods, or a self-referring interface would recurse without end.
      const IfacePair here{a, b, seen};
      seen = &here;
      for (size_t i = 0; i < a->terms.size(); ++i)
        if (a->terms[i].tilde != b->terms[i].tilde || !IdenticalTypes(a->terms[i].type, b->terms[i].type, tags, seen))
          return false;
      // Methods are compared position by position, which works because Complete has sorted both
      // lists by name. An unsorted interface would look different from an equal one.
      for (size_t i = 0; i < a->imethods.size(); ++i)
        if (a->imethods[i].name != b->imethods[i].name || !IdenticalTypes(a->imethods[i].sig, b->imethods[i].sig, tags, seen))
          return false;
      return true;
    }
    default: return true;  // basic kinds
  }
}

}  // namespace

// Struct tags count here: `struct{A int "x"}` and `struct{A int}` differ, while
// IdenticalIgnoreTags calls them the same.
bool Identical(const Type* a, const Type* b) { return IdenticalTypes(a, b, true); }
bool IdenticalIgnoreTags(const Type* a, const Type* b) { return IdenticalTypes(a, b, false); }

namespace {

// These helpers expect operands that are not negative, and stick at INT64_MAX instead of
// overflowing, so a huge array type gets a huge size rather than a wrapped one. SatMul(2^62, 4)
// finds 2^62 > INT64_MAX / 4 and gives INT64_MAX.
int64_t SatAdd(int64_t a, int64_t b) { return a > INT64_MAX - b ? INT64_MAX : a + b; }
int64_t SatMul(int64_t a, int64_t b) { return b != 0 && a > INT64_MAX / b ? INT64_MAX : a * b; }
// Rounds n up to a multiple of a, where a > 0: RoundUp(9, 8) is 16 / 8 * 8 = 16, and RoundUp(16,
// 8) is 23 / 8 * 8 = 16. A saturated n stays INT64_MAX, which is then no multiple of a.
int64_t RoundUp(int64_t n, int64_t a) { return n > INT64_MAX - a ? INT64_MAX : (n + a - 1) / a * a; }

}  // namespace

// Alignments are those of a 64-bit Go target. A complex64 is aligned as its float32 halves, a
// struct as its strictest field, and an empty struct gets 1.
int64_t AlignOf(const Type* t) {
  const Type* u = Under(t);
  switch (u->kind) {
    case Kind::Bool:
    case Kind::Int8:
    case Kind::Uint8: return 1;
    case Kind::Int16:
    case Kind::Uint16: return 2;
    case Kind::Int32:
    case Kind::Uint32:
    case Kind::Float32:
    case Kind::Complex64: return 4;
    case Kind::Array: return AlignOf(u->elem);
    case Kind::Struct: {
      int64_t a = 1;
      for (const Field& f : u->fields) a = std::max(a, AlignOf(f.type));
      return a;
    }
    default: return 8;
  }
}

// Lays types out as a 64-bit Go target does. It recurses through array elements and struct fields,
// so a type that contains itself by value must have been rejected before; a pointer to itself is
// fine, since the default case does not look behind it.
int64_t SizeOf(const Type* t) {
  const Type* u = Under(t);
  switch (u->kind) {
    case Kind::Invalid: return 0;
    case Kind::Bool:
    case Kind::Int8:
    case Kind::Uint8:
    case Kind::Int16:
    case Kind::Uint16:
    case Kind::Int32:
    case Kind::Uint32:
    // For these kinds size and alignment agree, so the sizes are kept in one place.
    case Kind::Float32: return AlignOf(u);
    case Kind::String:
    case Kind::Interface:
    case Kind::Complex128: return 16;
    case Kind::Slice: return 24;
    case Kind::Array: return SatMul(SizeOf(u->elem), u->len);
    case Kind::Struct: {
      int64_t off = 0;
      // Pads to the field's alignment, then adds its size. For `struct{a int8; b int64; c int8}`
      // off goes 1, 16 (8 + 8), 17, and the final rounding to alignment 8 gives 24.
      for (const Field& f : u->fields) off = SatAdd(RoundUp(off, AlignOf(f.type)), SizeOf(f.type));
      // A final zero-size field gets a byte, so that its address stays
      // inside the struct.
      if (!u->fields.empty() && off > 0 && SizeOf(u->fields.back().type) == 0) off = SatAdd(off, 1);
      return RoundUp(off, AlignOf(u));
    }
    default: return 8;
  }
}

// Tells whether == compiles for the type. Interfaces count as comparable, although in Go comparing
// two of them can still panic at run time when they hold, say, slices.
bool Comparable(const Type* t) {
  const Type* u = Under(t);
  switch (u->kind) {
    case Kind::Slice:
    case Kind::Map:
    case Kind::Func: return false;
    case Kind::Array: return Comparable(u->elem);
    case Kind::Struct:
      for (const Field& f : u->fields)
        if (!Comparable(f.type)) return false;
      return true;
    default: return true;
  }
}

namespace {

// The package whose types are written without a prefix, or null to qualify them. The string is not
// owned: it must outlive the LocalPackageScope that set it.
thread_local const std::string* g_local_pkg = nullptr;
// Chooses the type checker's spelling, with parameter names and tight interface braces, over the
// run time's.
thread_local bool g_checker_spelling = false;
// The interface literals whose text TypeString is writing, outermost first.
thread_local std::vector<const Type*> g_writing_interfaces;

// Appends a signature from its opening parenthesis on, without "func" or a name, so that function
// types and interface methods can share it.
void WriteSig(std::string& out, const Type* f) {
  // The name of parameter or result i, when spelled.
  auto name = [f](size_t i) -> const std::string* {
    // param_names holds the parameters' names followed by the results', so result i is found at
    // params.size() + i. The list may be empty, hence the range test.
    if (!g_checker_spelling || i >= f->param_names.size() || f->param_names[i].empty()) return nullptr;
    return &f->param_names[i];
  };
  out += "(";
  for (size_t i = 0; i < f->params.size(); ++i) {
    if (i) out += ", ";
    if (const std::string* n = name(i)) out += *n + " ";
    // A variadic parameter is stored as a slice: with a last parameter of type []string this
    // writes "...string".
    if (f->variadic && i + 1 == f->params.size()) {
      out += "...";
      out += TypeString(f->params[i]->elem);
    } else {
      out += TypeString(f->params[i]);
    }
  }
  out += ")";
  size_t np = f->params.size();
  // One unnamed result stands bare, as in "() error"; a named one needs parentheses, as in "()
  // (err error)", and takes the branch below.
  if (f->results.size() == 1 && !name(np)) {
    out += " " + TypeString(f->results[0]);
  } else if (!f->results.empty()) {
    out += " (";
    for (size_t i = 0; i < f->results.size(); ++i) {
      if (i) out += ", ";
      if (const std::string* n = name(np + i)) out += *n + " ";
      out += TypeString(f->results[i]);
    }
    out += ")";
  }
}

}  // namespace

// Saves both settings and replaces both, so scopes nest: each one puts back what it found,
// provided they end in reverse order on the thread that opened them.
LocalPackageScope::LocalPackageScope(const std::string* pkg, bool checker_spelling)
    : saved_(g_local_pkg), saved_spelling_(g_checker_spelling) {
  g_local_pkg = pkg;
  g_checker_spelling = checker_spelling;
}
LocalPackageScope::~LocalPackageScope() {
  g_local_pkg = saved_;
  g_checker_spelling = saved_spelling_;
}

// Spells a type by recursion. Named types end the descent, since their name is written and not
// what they stand for; interface literals that hold themselves need the guard further down.
std::string TypeString(const Type* t) {
  if (!t) return "<nil>";
  switch (t->kind) {
    case Kind::Invalid: return "invalid type";
    case Kind::Bool: return "bool";
    case Kind::Int: return "int";
    case Kind::Int8: return "int8";
    case Kind::Int16: return "int16";
    case Kind::Int32: return "int32";
    case Kind::Int64: return "int64";
    case Kind::Uint: return "uint";
    case Kind::Uint8: return "uint8";
    case Kind::Uint16: return "uint16";
    case Kind::Uint32: return "uint32";
    case Kind::Uint64: return "uint64";
    case Kind::Uintptr: return "uintptr";
    case Kind::Float32: return "float32";
    case Kind::Float64: return "float64";
    case Kind::Complex64: return "complex64";
    case Kind::Complex128: return "complex128";
    case Kind::String: return "string";
    case Kind::UntypedBool: return "untyped bool";
    case Kind::UntypedInt: return "untyped int";
    case Kind::UntypedRune: return "untyped rune";
    case Kind::UntypedFloat: return "untyped float";
    case Kind::UntypedComplex: return "untyped complex";
    case Kind::UntypedString: return "untyped string";
    case Kind::UntypedNil: return "untyped nil";
    case Kind::Array: return "[" + std::to_string(t->len) + "]" + TypeString(t->elem);
    case Kind::Slice: return "[]" + TypeString(t->elem);
    case Kind::Pointer: return "*" + TypeString(t->elem);
    case Kind::Map: return "map[" + TypeString(t->key) + "]" + TypeString(t->elem);
    case Kind::Func: {
      std::string s = "func";
      WriteSig(s, t);
      return s;
    }
    case Kind::Tuple: {
      std::string s = "(";
      for (size_t i = 0; i < t->results.size(); ++i) {
        if (i) s += ", ";
        s += TypeString(t->results[i]);
      }
      return s + ")";
    }
    case Kind::Struct: {
      std::string s = "struct{";
      for (size_t i = 0; i < t->fields.size(); ++i) {
        if (i) s += "; ";
        const Field& f = t->fields[i];
        // An embedded field has no name of its own in the source, so its type alone is written.
        if (!f.embedded) s += f.name + " ";
        s += TypeString(f.type);
        if (!f.tag.empty()) s += " \"" + f.tag + "\"";
      }
      return s + "}";
    }
    case Kind::Interface: {
      if (t->has_terms || t->comparable) {
        // The checker writes "interface{comparable; ~int}", as for methods.
        std::string s = g_checker_spelling ? "interface{" : "interface {";
        // `sep` starts as the padding after the brace and turns into "; " once something is
        // written, so whichever part comes first is spaced rightly: "interface { comparable; ~int
        // | ~string }" at run time.
        const char* sep = g_checker_spelling ? "" : " ";
        if (t->comparable) {
          s += sep;
          s += "comparable";
          sep = "; ";
        }
        if (t->has_terms) {
          s += sep;
          sep = "; ";
          for (size_t i = 0; i < t->terms.size(); ++i) {
            if (i) s += " | ";
            if (t->terms[i].tilde) s += "~";
            s += TypeString(t->terms[i].type);
          }
        }
        for (const InterfaceMethod& m : t->imethods) {
          s += sep;
          sep = "; ";
          s += m.name;
          WriteSig(s, m.sig);
        }
        return s + (g_checker_spelling ? "}" : " }");
      }
      // The run time writes "interface { M() }", the checker "interface{M()}".
      const char* pad = g_checker_spelling ? "" : " ";
      if (t->imethods.empty()) return g_checker_spelling ? "interface{}" : "interface {}";
      // An interface literal that embeds a named interface whose methods
      // give that literal back holds itself once its methods are spelled
      // out: met again inside its own text, it is written elided.
      for (const Type* open : g_writing_interfaces)
        if (open == t) return g_checker_spelling ? "interface{...}" : "interface { ... }";
      g_writing_interfaces.push_back(t);
      // Pops the entry however the block is left, by return or by exception. A stale entry would
      // make later spellings of the same interface come out elided.
      struct Done {
        ~Done() { g_writing_interfaces.pop_back(); }
      } done;
      std::string s = g_checker_spelling ? "interface{" : "interface {";
      for (size_t i = 0; i < t->imethods.size(); ++i) {
        s += i ? "; " : pad;
        s += t->imethods[i].name;
        WriteSig(s, t->imethods[i].sig);
      }
      return s + pad + "}";
    }
    case Kind::Named: {
      // Types without a package, such as error, are written bare, and so are those of the local
      // package.
      std::string s =
          t->pkg.empty() || (g_local_pkg && *g_local_pkg == t->pkg) ? t->name : t->pkg + "." + t->name;
      if (!t->targs.empty()) {
        s += "[";
        for (size_t i = 0; i < t->targs.size(); ++i) {
          // The separator follows g_local_pkg, not the checker flag: "Pair[int, string]" inside a
          // package scope, "Pair[int,string]" without one.
          if (i) s += g_local_pkg ? ", " : ",";
          s += TypeString(t->targs[i]);
        }
        s += "]";
      }
      return s;
    }
  }
  return "?";
}

// --- Selection ---------------------------------------------------------

namespace {

// The member of `list` named `name`; by binary search while the list is
// as it was sorted, else by a scan.
template <class M>
const M* FindMember(const std::vector<M>& list, size_t sorted, std::string_view name) {
  // A member appended after Complete makes the counts differ, which falls back to the scan. A
  // member renamed or replaced in place would go unnoticed, so such a change needs another
  // Complete.
  if (sorted == list.size() && list.size() > 8) {
    auto it = std::lower_bound(list.begin(), list.end(), name,
                               [](const M& m, std::string_view n) { return std::string_view(m.name) < n; });
    // lower_bound gives the first name not less than the one sought, which may be another name or
    // the end.
    return it != list.end() && it->name == name ? &*it : nullptr;
  }
  for (const M& m : list)
    if (m.name == name) return &m;
  return nullptr;
}

// The name index of a struct type with many fields (nullptr for few,
// which are scanned).
const FieldNames* NamesOf(const Type* st) {
  // This threshold decides between scan and index for LookupFieldOrMethod and FieldIndex alike;
  // both must cope with nullptr.
  if (st->fields.size() <= 16) return nullptr;
  const FieldNames* names = st->field_names.get();
  // The count tells whether fields were added since the index was made; if so it is rebuilt.
  // Renaming a field without changing the count would leave a stale index.
  if (names && names->count == st->fields.size()) return names;
  auto made = std::make_shared<FieldNames>();
  made->count = st->fields.size();
  made->index.reserve(st->fields.size());
  for (size_t i = 0; i < st->fields.size(); ++i) {
    const Field& f = st->fields[i];
    // Blank fields are left out, since several may share the name "_" and none can be selected by
    // it.
    if (f.name != "_") made->index.emplace(f.name, static_cast<int>(i));
    if (f.embedded) made->embedded.push_back(static_cast<int>(i));
  }
  st->field_names = made;
  return made.get();
}

// Finds methods declared on the type itself, not promoted ones; a null or unnamed type has none.
const Method* OwnMethod(const Type* named, std::string_view name) {
  if (!named || named->kind != Kind::Named) return nullptr;
  return FindMember(named->methods, named->sorted_members, name);
}

}  // namespace

// Resolves x.name by searching embedded types breadth first, one depth at a time, so the
// shallowest match wins as in Go. The result's `path` lists the field indices to follow, and
// deref[k] says whether the value before step k is a pointer. For a field both have the same
// length; for a method `deref` has one entry more, for the receiver the path arrives at.
Selection LookupFieldOrMethod(const Type* t, std::string_view name) {
  Selection out;
  bool outer_ptr = false;
  bool fields_only = false;
  // The receiver is the type parameter itself, so the path stays empty and the single deref flag
  // is false.
  if (t->kind == Kind::Named && t->constraint) {
    // A type parameter has its constraint's methods.
    if (const Method* m = OwnMethod(t, name)) {
      out.kind = Selection::MethodSel;
      out.deref.push_back(false);
      out.type = m->sig;
      out.method = m;
      out.recv_named = t;
      return out;
    }
  }
  if (t->kind == Kind::Pointer) {
    t = t->elem;
    outer_ptr = true;
  } else if (t->kind == Kind::Named && Under(t)->kind == Kind::Pointer) {
    // A named pointer type reaches the fields of what it points to, no methods.
    t = Under(t)->elem;
    outer_ptr = true;
    fields_only = true;
  }
  // Each entry: a type reached, the field path to it, the deref flags of
  // the steps taken, and whether the value there is a pointer to `type`.
  struct Entry {
    const Type* type;
    std::vector<int> path;
    std::vector<bool> deref;
    bool ptr;
  };
  std::vector<Entry> current{{t, {}, {}, outer_ptr}};
  // Named types already searched. Without it a type that embeds a pointer to itself, `type T
  // struct{ *T }`, would be queued for ever when the name is not found.
  std::set<const Type*> seen;
  while (!current.empty()) {
    std::vector<Entry> next;
    int found = 0;
    Selection cand;
    for (const Entry& e : current) {
      const Type* ty = e.type;
      if (ty->kind == Kind::Named) {
        if (seen.count(ty)) continue;
        seen.insert(ty);
        // A type's own methods come before its fields. On a hit its embedded fields need not be
        // queued, because anything found in them would lie deeper and be hidden.
        if (const Method* m = fields_only ? nullptr : OwnMethod(ty, name)) {
          ++found;
          cand = {};
          cand.kind = Selection::MethodSel;
          cand.path = e.path;
          cand.deref = e.deref;
          cand.deref.push_back(e.ptr);
          cand.type = m->sig;
          cand.method = m;
          cand.recv_named = ty;
          continue;
        }
      }
      const Type* u = Under(ty);
      const FieldNames* names = u->kind == Kind::Struct && name != "_" ? NamesOf(u) : nullptr;
      if (names) {
        // The same as the scan below, by the index: the field of that
        // name, and every other embedded field for the next depth.
        int match = -1;
        if (auto it = names->index.find(name); it != names->index.end()) match = it->second;
        if (match >= 0) {
          ++found;
          cand = {};
          cand.kind = Selection::FieldSel;
          cand.path = e.path;
          cand.path.push_back(match);
          cand.deref = e.deref;
          cand.deref.push_back(e.ptr);
          cand.type = u->fields[static_cast<size_t>(match)].type;
        }
        for (int i : names->embedded) {
          if (i == match) continue;
          const Type* ft = u->fields[static_cast<size_t>(i)].type;
          bool p = false;
          // An embedded *E is queued as E with the pointer flag set, so that E's members are found
          // and the next step records the dereference.
          if (ft->kind == Kind::Pointer) {
            ft = ft->elem;
            p = true;
          }
          // With `T struct{ *E }` and `E struct{ X int }`, selecting X from a T value queues E
          // with path {0}, deref {false} and ptr true; the next round gives path {0, 0} and deref
          // {false, true}.
          Entry ne{ft, e.path, e.deref, p};
          ne.path.push_back(i);
          ne.deref.push_back(e.ptr);
          next.push_back(std::move(ne));
        }
      } else if (u->kind == Kind::Struct) {
        for (size_t i = 0; i < u->fields.size(); ++i) {
          const Field& f = u->fields[i];
          if (f.name == name) {
            ++found;
            cand = {};
            cand.kind = Selection::FieldSel;
            cand.path = e.path;
            cand.path.push_back(static_cast<int>(i));
            cand.deref = e.deref;
            cand.deref.push_back(e.ptr);
            cand.type = f.type;
            continue;
          }
          if (f.embedded) {
            const Type* ft = f.type;
            bool p = false;
            if (ft->kind == Kind::Pointer) {
              ft = ft->elem;
              p = true;
            }
            Entry ne{ft, e.path, e.deref, p};
            ne.path.push_back(static_cast<int>(i));
            ne.deref.push_back(e.ptr);
            next.push_back(std::move(ne));
          }
        }
      } else if (u->kind == Kind::Interface && !fields_only) {
        // Reached for an interface value and for an interface embedded in a struct, where `path`
        // leads to the field that holds it.
        if (const InterfaceMethod* im = FindMember(u->imethods, u->sorted_members, name)) {
          ++found;
          cand = {};
          cand.kind = Selection::InterfaceMethodSel;
          cand.path = e.path;
          cand.deref = e.deref;
          cand.deref.push_back(e.ptr);
          cand.type = im->sig;
          // The index refers to the sorted method list, so Complete must have run before
          // selections are made and the order must not change afterwards.
          cand.imethod_index = static_cast<int>(im - u->imethods.data());
        }
      }
    }
    // Two matches at the same depth hide each other, and deeper levels are not consulted. Just the
    // kind is set on the result.
    if (found > 1) {
      out.kind = Selection::Ambiguous;
      return out;
    }
    if (found == 1) return cand;
    current = std::move(next);
  }
  return out;
}

// Looks at the struct's direct fields, not at promoted ones. st must be the struct type itself,
// since a named type is not unwrapped here.
int FieldIndex(const Type* st, std::string_view name) {
  if (name == "_") return -1;
  if (const FieldNames* names = NamesOf(st)) {
    auto it = names->index.find(name);
    return it == names->index.end() ? -1 : it->second;
  }
  for (size_t i = 0; i < st->fields.size(); ++i)
    if (st->fields[i].name == name) return static_cast<int>(i);
  return -1;
}

// Looks through at most one pointer and ignores promoted methods. *via_pointer is written only
// when a method is found, so the caller should set it beforehand.
const Method* FindMethod(const Type* t, std::string_view name, bool* via_pointer) {
  bool ptr = false;
  if (t->kind == Kind::Pointer) {
    t = t->elem;
    ptr = true;
  }
  const Method* m = OwnMethod(t, name);
  if (m && via_pointer) *via_pointer = ptr;
  return m;
}

// Checks the methods in name order and reports the first that fails in *missing. *wrong_recv is
// set when the method exists with the right signature but needs a pointer receiver; it is never
// cleared, so the caller must start it at false. An `iface` that is no interface gives false with
// neither written.
bool Implements(const Type* t, const Type* iface, std::string* missing, bool* wrong_recv) {
  const Type* iu = Under(iface);
  if (iu->kind != Kind::Interface) return false;
  // For an interface it is enough that its method list covers the other's; an empty target is
  // satisfied at once.
  if (IsInterface(t)) {
    const Type* tu = Under(t);
    for (const InterfaceMethod& m : iu->imethods) {
      const InterfaceMethod* n = FindMember(tu->imethods, tu->sorted_members, m.name);
      bool ok = n && Identical(n->sig, m.sig);
      if (!ok) {
        if (missing) *missing = m.name;
        return false;
      }
    }
    return true;
  }
  for (const InterfaceMethod& m : iu->imethods) {
    // A field of that name, or an ambiguous selection, matches neither branch below and counts as
    // a missing method.
    Selection s = LookupFieldOrMethod(t, m.name);
    bool ok = false;
    if (s.kind == Selection::MethodSel && Identical(s.type, m.sig)) {
      ok = true;
      // A pointer-receiver method is in the method set of *T only: the
      // receiver must be reached through a pointer, the outer one or an
      // embedded one on the way.
      if (s.method->pointer_receiver) {
        // With M declared on *E, a value of `struct{ *E }` has deref {false, true} and passes,
        // while `struct{ E }` has {false, false} and fails. A pointer to the latter gives {true,
        // false} and passes.
        bool have_ptr = false;
        for (bool d : s.deref) have_ptr |= d;
        if (!have_ptr) {
          if (wrong_recv) *wrong_recv = true;
          ok = false;
        }
      }
    } else if (s.kind == Selection::InterfaceMethodSel && Identical(s.type, m.sig)) {
      ok = true;
    }
    if (!ok) {
      if (missing) *missing = m.name;
      return false;
    }
  }
  return true;
}

// --- Arena ---------------------------------------------------------------

Type* TypeArena::New(Kind k) {
  // Each type has its own allocation, so growing the vector moves no type and the pointers handed
  // out stay valid for the arena's life.
  types_.push_back(std::make_unique<Type>());
  types_.back()->kind = k;
  return types_.back().get();
}

// A pointer, slice, array or map type is made once per element (and key or
// length) type: scripts and host values spell `*T` and `[]T` over and over.
const Type* TypeArena::Pointer(const Type* elem) {
  // A new key starts as null, which means not made yet. The reference stays good across New, which
  // touches types_ and not this map. Keys are compared by address, so two identical but separate
  // element types get separate pointer types, and Identical has to match those.
  const Type*& known = pointers_[elem];
  if (!known) {
    Type* t = New(Kind::Pointer);
    t->elem = elem;
    known = t;
  }
  return known;
}
const Type* TypeArena::Slice(const Type* elem) {
  const Type*& known = slices_[elem];
  if (!known) {
    Type* t = New(Kind::Slice);
    t->elem = elem;
    known = t;
  }
  return known;
}
const Type* TypeArena::Array(const Type* elem, int64_t len) {
  // The length is part of the key: [3]int and [4]int are different types.
  const Type*& known = arrays_[{elem, len}];
  if (!known) {
    Type* t = New(Kind::Array);
    t->elem = elem;
    t->len = len;
    t->aggregate = true;
    known = t;
  }
  return known;
}
const Type* TypeArena::Map(const Type* key, const Type* elem) {
  const Type*& known = maps_[{key, elem}];
  if (!known) {
    Type* t = New(Kind::Map);
    t->key = key;
    t->elem = elem;
    known = t;
  }
  return known;
}
// Makes a new type on every call, so equal signatures must be compared with Identical and not by
// pointer.
const Type* TypeArena::Func(std::vector<const Type*> params, std::vector<const Type*> results, bool variadic,
                            std::vector<std::string> param_names) {
  Type* t = New(Kind::Func);
  t->params = std::move(params);
  t->results = std::move(results);
  t->variadic = variadic;
  // Names are kept only when there is one entry, possibly empty, for each parameter and result;
  // otherwise WriteSig writes the types alone. The sizes come from t because the arguments have
  // been moved from.
  if (param_names.size() == t->params.size() + t->results.size()) t->param_names = std::move(param_names);
  return t;
}
const Type* TypeArena::Tuple(std::vector<const Type*> members) {
  // The empty tuple is made once and shared. Both tests of `members` must come before it is moved
  // away below.
  if (members.empty() && empty_tuple_) return empty_tuple_;
  Type* t = New(Kind::Tuple);
  if (members.empty()) empty_tuple_ = t;
  t->results = std::move(members);
  return t;
}
const Type* TypeArena::Struct(std::vector<Field> fields) {
  Type* t = New(Kind::Struct);
  t->fields = std::move(fields);
  t->aggregate = true;
  // Walks t->fields, since `fields` itself was moved from above.
  for (const Field& f : t->fields)
    if (IsBlankField(f)) t->blank_fields = true;
  return t;
}
const Type* TypeArena::Interface(std::vector<InterfaceMethod> methods) {
  Type* t = New(Kind::Interface);
  t->imethods = std::move(methods);
  Complete(t);
  return t;
}
// Starts with the invalid type underneath, so that a declaration can refer to its own name while
// its body is being resolved. The caller then sets `under` and the methods and calls Complete.
Type* TypeArena::Named(std::string pkg, std::string name) {
  Type* t = New(Kind::Named);
  t->pkg = std::move(pkg);
  t->name = std::move(name);
  t->under = InvalidType();
  return t;
}

// Finishes a type whose parts were filled in by hand, and has to run again after methods are
// added. Sorting moves the entries, so Method pointers and method indices taken earlier no longer
// refer to the same method.
void TypeArena::Complete(Type* t) {
  if (t->kind == Kind::Interface) {
    std::sort(t->imethods.begin(), t->imethods.end(),
              [](const InterfaceMethod& a, const InterfaceMethod& b) { return a.name < b.name; });
    t->sorted_members = t->imethods.size();
  }
  if (t->kind == Kind::Named) {
    // The flag is copied rather than looked up later, so `under` must be final, with its own flag
    // set, before this runs.
    t->aggregate = t->under->aggregate;
    std::sort(t->methods.begin(), t->methods.end(), [](const Method& a, const Method& b) { return a.name < b.name; });
    t->sorted_members = t->methods.size();
  }
  if (t->kind == Kind::Struct || t->kind == Kind::Array) t->aggregate = true;
}

// Works out a field's JSON settings from its name and then its tag. A missing or malformed tag
// leaves the defaults: the field's own name as key, and unexported fields skipped unless embedded.
void ParseJSONTag(Field& f) {
  bool exported = !f.name.empty() && f.name[0] >= 'A' && f.name[0] <= 'Z';
  f.json_key = f.name;
  f.json_skip = !exported && !f.embedded;
  // Look for json:"..." in the tag.
  std::string_view tag = f.tag;
  while (!tag.empty()) {
    size_t i = 0;
    while (i < tag.size() && tag[i] == ' ') ++i;
    tag.remove_prefix(i);
    size_t colon = tag.find(':');
    // A tag is a run of key:"value" pairs; at the first text that does not fit, parsing stops and
    // the settings made so far stand.
    if (colon == std::string_view::npos || colon + 1 >= tag.size() || tag[colon + 1] != '"') break;
    std::string_view key = tag.substr(0, colon);
    size_t end = colon + 2;
    while (end < tag.size() && tag[end] != '"') {
      // A backslash takes the next character with it, so an escaped quote does not end the value.
      // At the end of the tag this can push `end` past the size, which is why the test below is
      // >=.
      if (tag[end] == '\\') ++end;
      ++end;
    }
    if (end >= tag.size()) break;
    std::string_view val = tag.substr(colon + 2, end - colon - 2);
    tag.remove_prefix(end + 1);
    if (key != "json") continue;
    // Only a bare "-" skips the field. The value "-," goes on below and names the key "-".
    if (val == "-") {
      f.json_skip = true;
      return;
    }
    size_t comma = val.find(',');
    // Without a comma this takes the whole value. With ",omitempty" the name is empty and the key
    // keeps the field's name.
    std::string_view name = val.substr(0, comma);
    if (!name.empty()) f.json_key = std::string(name);
    while (comma != std::string_view::npos) {
      // `comma` counts from the start of the shortened view, so it is searched anew after each
      // cut. "id,omitempty,string" becomes "omitempty,string" with comma at 9, then "string" with
      // none, which ends the loop; other options are ignored.
      val.remove_prefix(comma + 1);
      comma = val.find(',');
      if (val.substr(0, comma) == "omitempty") f.omit_empty = true;
    }
    return;
  }
}

}  // namespace drovan::gointerp
