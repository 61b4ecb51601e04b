#include "gointerp/interp.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <set>
#include <tuple>

#include "gointerp/compiler.h"
#include "golang/parser.h"
#include "golang/stack.h"

namespace drovan::gointerp {

// --- Host packages -------------------------------------------------------------

HostPackage::HostPackage(std::string path, std::string name) : path_(std::move(path)), name_(std::move(name)) {}

HostPackage& HostPackage::Declare(std::string go_source) {
  sources_.push_back(std::move(go_source));
  return *this;
}

HostPackage& HostPackage::Bind(std::string name, HostCallable fn) {
  auto h = std::make_shared<HostFunction>();
  h->name = name;
  h->pkg_key = Key();
  h->fn = std::move(fn);
  funcs_[std::move(name)] = std::move(h);
  return *this;
}

HostPackage& HostPackage::BindVar(std::string name, Ref<ArrObj> cell) {
  vars_[std::move(name)] = std::move(cell);
  return *this;
}

HostPackage& HostPackage::Opaque(std::string type_name) {
  opaque_.push_back(std::move(type_name));
  return *this;
}

HostPackage& HostPackage::Adapter(std::string iface, AdapterFactory make) {
  adapters_[std::move(iface)] = std::move(make);
  return *this;
}

Ref<ArrObj> NewCell(Value initial) {
  Ref<ArrObj> c(new ArrObj(1));
  c->v[0] = std::move(initial);
  return c;
}

// --- Errors -----------------------------------------------------------------------

std::string Interpreter::Impl::PosString(int32_t pos) const {
  golang::Position p = fset.PositionFor(pos);
  if (!p.IsValid()) return opts.filename;
  return (p.filename.empty() ? opts.filename : p.filename) + ":" + std::to_string(p.line) + ":" + std::to_string(p.column);
}

std::string PanicText(const GoPanic& p) {
  const Type* t = p.type;
  if (!t) return "nil";
  std::string out;
  if (UKind(t) == Kind::String) {
    if (t->kind == Kind::Named && t != RuntimeErrorType()) return TypeString(t) + "(\"" + std::string(Str(p.value)) + "\")";
    return std::string(Str(p.value));
  }
  if (IsConstType(t)) {
    PrintValue(out, t, p.value);
    // A complex number prints with its own parentheses.
    if (t->kind == Kind::Named) return IsComplex(t) ? TypeString(t) + out : TypeString(t) + "(" + out + ")";
    return out;
  }
  return "(" + TypeString(t) + ") " + (p.value.obj ? "{...}" : "nil");
}

RunScope::RunScope(Interpreter::Impl& in) : in_(in) {
  MemoryBudget& b = Budget();
  saved_limit_ = b.limit;
  saved_run_ = b.run;
  b.limit = in.opts.memory_limit;
  b.run = &in.rt;
  if (in.running++ == 0) in.alarm.Resume();
}

RunScope::~RunScope() {
  if (--in_.running == 0) in_.alarm.Pause();
  MemoryBudget& b = Budget();
  b.limit = saved_limit_;
  b.run = saved_run_;
}

Error Interpreter::Impl::PanicError(const GoPanic& p) {
  if (p.stopped) return Error::New(PosString(p.pos) + ": " + std::string(Str(p.value)));
  auto text_of = [this](const GoPanic& q) {
    std::string text = PanicText(q);
    // An error value panics with its Error() text.
    if (q.type && !q.runtime_error && Implements(q.type, ErrorType())) {
      try {
        Value iv = q.value;
        iv.type = q.type;
        Value fn = BindDynamic(iv, "Error", q.pos);
        std::vector<Value> args, res;
        CallFunction(rt, fn, args, res, q.pos);
        if (!res.empty()) text = std::string(Str(res[0]));
      } catch (GoPanic&) {
      }
    }
    return text;
  };
  // The panics a deferred call interrupted come first, as Go lists them:
  // "panic: a [recovered]\n\tpanic: b".
  std::vector<const GoPanic*> chain;
  for (const GoPanic* q = &p; q; q = q->interrupted.get()) chain.push_back(q);
  std::string text;
  for (size_t i = chain.size(); i-- > 0;) {
    if (i + 1 != chain.size()) text += "\n\tpanic: ";
    text += text_of(*chain[i]);
    if (chain[i]->recovered) text += " [recovered]";
  }
  return Error::New(PosString(p.pos) + ": panic: " + text);
}

// --- Interpreter ---------------------------------------------------------------

Interpreter::Interpreter(Options opts) : impl_(std::make_unique<Impl>()) {
  impl_->opts = std::move(opts);
  impl_->self = this;
  impl_->rt.err = impl_->opts.stderr_stream ? impl_->opts.stderr_stream : &std::cerr;
  impl_->rt.max_depth = impl_->opts.max_call_depth;
  impl_->rt.time_limit_ms = impl_->opts.time_limit.count();
  if (impl_->rt.time_limit_ms > 0) impl_->alarm.Start(&impl_->rt.interrupted, impl_->opts.time_limit);
  impl_->rt.interp = impl_.get();
  impl_->InitUniverse();
}

Interpreter::~Interpreter() {
  impl_.reset();
  // What only this interpreter's code held may still hold itself in cycles.
  CollectCycles();
}

namespace {

// Runs fn with the interpreter's memory budget, turning panics and
// allocation failures into errors. Once the outermost such call on this
// thread is done, dead cycles are collected when enough have piled up.
template <class F>
Error Guarded(Interpreter::Impl& in, F fn) {
  Error err;
  // The collection, too, works under the interpreter's budget.
  RunScope scope(in);
  {
    ScriptRunning running;
    try {
      fn();
    } catch (GoPanic& p) {
      err = in.PanicError(p);
    } catch (std::bad_alloc&) {
      err = Error::New(in.opts.filename + ": runtime error: out of memory");
    }
  }
  if (in.opts.collect_cycles) MaybeCollectCycles();
  return err;
}

}  // namespace

Error Interpreter::Use(std::shared_ptr<const HostPackage> pkg) {
  Impl& in = *impl_;
  std::string key = pkg->Key();
  if (in.packages.count(key)) return Error::New("package " + key + " is already registered");
  auto info = std::make_unique<PackageInfo>();
  info->key = key;
  info->path = pkg->path();
  info->name = pkg->name();
  info->host = pkg.get();
  std::vector<const golang::File*> files;
  std::vector<std::string_view> srcs;
  info->sources.reserve(pkg->sources_.size());
  for (const std::string& s : pkg->sources_) info->sources.push_back("package " + pkg->name() + "\n" + s);
  for (const std::string& s : info->sources) {
    auto arena = std::make_unique<golang::Arena>();
    auto parsed = golang::ParseFile(in.fset, *arena, pkg->name() + ".go", s, 0);
    if (!parsed.ok()) return Error::New("host package " + key + ": " + parsed.errors.String());
    files.push_back(parsed.file);
    srcs.push_back(s);
    info->arenas.push_back(std::move(arena));
  }
  PackageInfo* p = info.get();
  in.packages[key] = std::move(info);
  in.hosts[key] = pkg;
  if (Error e = CompilePackage(in, *p, files, srcs)) {
    in.packages.erase(key);
    return Error::Wrap("host package " + key, e);
  }
  return InitPackage(in, *p);
}

Error Interpreter::Eval(std::string source) {
  Impl& in = *impl_;
  if (in.main) return Error::New("a script has already been evaluated by this interpreter");
  RunScope scope(in);
  in.rt.phase = RunPhase::Checking;
  auto info = std::make_unique<PackageInfo>();
  info->sources.push_back(std::move(source));
  auto arena = std::make_unique<golang::Arena>();
  auto parsed = golang::ParseFile(in.fset, *arena, in.opts.filename, info->sources[0], golang::kParseComments);
  if (!parsed.ok()) {
    in.main_failed = true;
    in.rt.phase = RunPhase::Running;
    return Error::New(parsed.errors.String());
  }
  info->name = parsed.file->name ? parsed.file->name->name : "main";
  info->path = info->name;
  info->key = "script/" + info->name;
  info->arenas.push_back(std::move(arena));
  PackageInfo* p = info.get();
  in.packages[info->key] = std::move(info);
  in.main = p;
  std::vector<const golang::File*> files{parsed.file};
  std::vector<std::string_view> srcs{p->sources[0]};
  Error err;
  Error g = Guarded(in, [&] { err = CompilePackage(in, *p, files, srcs); });
  if (!err) err = g;
  in.rt.phase = RunPhase::Initialising;
  if (!err) err = InitPackage(in, *p);
  in.rt.phase = RunPhase::Running;
  in.main_failed = static_cast<bool>(err);
  // The lowered code no longer needs the script's syntax tree: what it
  // refers to was copied into entities, types and nodes. A large script's
  // tree is much larger than its text, so it goes before the run builds
  // its values and records, and so does the text the tree pointed into.
  p->arenas.clear();
  std::vector<std::string>().swap(p->sources);
  if (in.opts.collect_cycles) MaybeCollectCycles();
  return err;
}

Result<TypedValue> Interpreter::Lookup(std::string_view qualified) {
  Impl& in = *impl_;
  size_t dot = qualified.find('.');
  if (dot == std::string_view::npos) return Error::New("invalid qualified name " + std::string(qualified));
  std::string pname(qualified.substr(0, dot)), name(qualified.substr(dot + 1));
  PackageInfo* p = nullptr;
  if (in.main && in.main->name == pname) {
    if (in.main_failed) return Error::New("the script did not evaluate");
    p = in.main;
  }
  for (auto& [k, info] : in.packages)
    if (!p && info->host && info->name == pname) p = info.get();
  if (!p) return Error::New("undefined: " + std::string(qualified) + " (no package " + pname + ")");
  auto it = p->scope.names.find(name);
  if (it == p->scope.names.end()) return Error::New("undefined: " + std::string(qualified));
  Entity* e = it->second;
  TypedValue tv;
  tv.type = e->type;
  switch (e->k) {
    case Entity::FuncE: tv.value = e->fvalue; break;
    case Entity::Var: tv.value = e->cell->v[0]; break;
    case Entity::ConstE:
      tv.type = DefaultType(e->type);
      tv.value = ConstValue(e->cval, tv.type);
      break;
    default: return Error::New(std::string(qualified) + " is not a value");
  }
  return tv;
}

namespace {

// The body a released function is left with.
struct ReleasedBody final : StmtNode {
  Ctl Exec(Frame&) override { RuntimePanic("call of a function whose code was released"); }
};

}  // namespace

bool Interpreter::ReleaseFunction(std::string_view name) {
  Impl& in = *impl_;
  if (!in.main || in.running) return false;
  auto it = in.main->scope.names.find(std::string(name));
  if (it == in.main->scope.names.end()) return false;
  Entity* e = it->second;
  // A function that code refers to has the one node that reads its value.
  if (e->k != Entity::FuncE || !e->code || e->fvalue_node) return false;
  auto own = in.own_nodes.find(e->code);
  if (own == in.own_nodes.end()) return false;
  FuncCode* code = e->code;
  code->words.clear();
  in.own_nodes.erase(own);
  code->body = in.nodes.New<ReleasedBody>();
  code->block = nullptr;
  code->plain_frame = false;
  return true;
}

Result<const Type*> Interpreter::ParseType(std::string_view spelled, std::string_view pkg) {
  Impl& in = *impl_;
  PackageInfo* p = nullptr;
  if (in.main && (pkg == in.main->name || pkg == "main")) p = in.main;
  for (auto& [k, info] : in.packages)
    if (!p && (info->name == pkg || info->key == pkg)) p = info.get();
  if (!p) return Error::New("no package " + std::string(pkg));
  return ResolveTypeText(in, *p, spelled);
}

Result<HostFunc> Interpreter::ConvertFunc(const TypedValue& fn, std::string_view signature) {
  if (!fn.type || UKind(fn.type) != Kind::Func) return Error::New("value of type " + TypeString(fn.type) + " is not a function");
  auto t = ParseType(signature, "main");
  if (!t.ok()) return t.error();
  HostFunc h;
  h.in_ = this;
  h.fn_ = fn.value;
  h.type = fn.type;
  h.exact = Identical(fn.type, *t);
  return h;
}

Result<std::vector<Value>> HostFunc::operator()(std::vector<Value> args) const {
  if (!in_) return Error::New("no function");
  if (!exact) return Error::New("function type " + TypeString(type) + " does not match the requested signature");
  return in_->Call(fn_, std::move(args));
}

Result<std::vector<Value>> Interpreter::Call(const Value& fn, std::vector<Value> args) {
  Impl& in = *impl_;
  std::vector<Value> results;
  int saved_depth = in.rt.depth;
  Error err = Guarded(in, [&] { CallFunction(in.rt, fn, args, results, 0); });
  in.rt.depth = saved_depth;
  if (err) return err;
  return results;
}

Result<json::Value> Interpreter::ToJSON(const Value& v, const Type* t) { return ValueToJSON(v, t); }

// --- Host context -----------------------------------------------------------------

const Type* HostContext::TypeOf(std::string_view spelled) const {
  Interpreter::Impl& in = *in_->impl();
  bool ptr = !spelled.empty() && spelled[0] == '*';
  if (ptr) spelled.remove_prefix(1);
  if (!pkg_) return nullptr;
  auto it = in.packages.find(*pkg_);
  if (it == in.packages.end()) return nullptr;
  auto e = it->second->scope.names.find(std::string(spelled));
  if (e == it->second->scope.names.end() || e->second->k != Entity::TypeName) return nullptr;
  const Type* t = e->second->type;
  if (!ptr) return t;
  // One pointer type per named type, however often the host asks.
  const Type*& p = in.host_pointer_types[t];
  if (!p) p = in.types.Pointer(t);
  return p;
}

Value HostContext::HostPointer(std::string_view type_name, std::shared_ptr<void> object) const {
  Interpreter::Impl& in = *in_->impl();
  const Type* t = TypeOf("*" + std::string(type_name));
  void* raw = object.get();
  Value v = Value::Obj(Ref<Object>(new HostObj(std::move(object))));
  v.type = t;
  if (raw) in.host_types[raw] = t;
  return v;
}

std::shared_ptr<void> HostContext::ToHost(const Value& iface, std::string_view iface_name) const {
  Interpreter::Impl& in = *in_->impl();
  if (!iface.type) return nullptr;
  // Host objects refer to no other object: a container (a script struct,
  // say) needs no look at its dynamic type.
  if (iface.obj && !iface.obj->AsContainer())
    if (auto* h = dynamic_cast<HostObj*>(iface.obj.get())) return h->ptr;
  auto key = std::make_pair(static_cast<const void*>(iface.obj.get()), iface.i);
  size_t hash = decltype(in.adapters)::HashOf(key);
  if (iface.obj)
    if (std::shared_ptr<void>* found = in.adapters.Find(key, hash)) return *found;
  const HostPackage* hp = nullptr;
  if (pkg_) {
    auto it = in.hosts.find(*pkg_);
    if (it != in.hosts.end()) hp = it->second.get();
  }
  if (!hp) return nullptr;
  auto ad = hp->adapters_.find(iface_name);
  if (ad == hp->adapters_.end()) return nullptr;
  std::shared_ptr<void> made = ad->second(ScriptObject(in_, iface));
  if (!made) return nullptr;
  // The adapter may have looked the same object up meanwhile.
  if (iface.obj) in.adapters[key] = made;
  in.adapted[made.get()] = iface;
  return made;
}

Value HostContext::FromHost(const std::shared_ptr<void>& object) const {
  Interpreter::Impl& in = *in_->impl();
  if (!object) return Value();
  if (const Value* adapted = in.adapted.Find(object.get())) return *adapted;
  const Type* const* t = in.host_types.Find(object.get());
  Value v = Value::Obj(Ref<Object>(new HostObj(object)));
  v.type = t ? *t : nullptr;
  return v;
}

Result<json::Value> HostContext::ToJSON(const Value& v, const Type* t) const { return ValueToJSON(v, t); }

Result<std::vector<Value>> ScriptObject::Call(std::string_view method, std::vector<Value> args) const {
  if (!v_.type) return Error::New("nil interface value");
  Selection s = LookupFieldOrMethod(v_.type, method);
  // A method of the type itself, or promoted through embedded fields
  // (structs, pointers to structs, interfaces) at any depth.
  bool promoted_imethod = s.kind == Selection::InterfaceMethodSel && !s.path.empty();
  if (s.kind != Selection::MethodSel && !promoted_imethod)
    return Error::New("type " + TypeString(v_.type) + " has no method " + std::string(method));
  Value fn;
  // One scope for the binding and the call: the processor time is read
  // once for both.
  RunScope scope(*in_->impl());
  Error err = Guarded(*in_->impl(), [&] { fn = BindDynamic(v_, std::string(method), 0); });
  if (err) return err;
  return in_->Call(fn, std::move(args));
}

// --- JSON ---------------------------------------------------------------------------

namespace {

const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

bool IsEmptyValue(const Type* t, const Value& v) {
  const Type* u = Under(t);
  switch (u->kind) {
    case Kind::Bool: return !v.b();
    case Kind::Float32:
    case Kind::Float64: return v.f == 0;
    case Kind::Complex64:
    case Kind::Complex128: return false;  // never empty, as in encoding/json
    case Kind::String: return Str(v).empty();
    case Kind::Slice: return SliceLen(v) == 0;
    case Kind::Map: return !v.obj || MapOf(v)->count == 0;
    case Kind::Array: return u->len == 0;
    case Kind::Pointer:
    case Kind::Func: return !v.obj;
    case Kind::Interface: return !v.type;
    case Kind::Struct: return false;
    default: return v.i == 0;
  }
}

Error Unsupported(const Type* t) { return Error::New("json: unsupported type: " + TypeString(t)); }

// What the encoder keeps while it walks a value. As Go's encoding/json
// does, once pointers, maps and slices are nested more than 1000 deep it
// remembers the ones on the way down, so that only a real cycle is called
// one; a deep value that has none is written.
struct Encoder {
  int ref_depth = 0;  // pointers, maps and slices on the way down
  int depth = 0;      // JSON nesting
  // (object, element index, length) of the references on the way down.
  std::set<std::tuple<const void*, int64_t, int64_t>> on_path;
};

constexpr int kStartDetectingCyclesAfter = 1000;
// Kept free below the encoder for what runs after it.
constexpr size_t kEncoderStackReserve = size_t{256} << 10;

Error ToJSONInto(const Value& v, const Type* t, json::Value& out, Encoder& enc);

// Enters a pointer, map or slice: fails on a cycle.
class RefLevel {
 public:
  RefLevel(Encoder& enc, const Type* t, const void* obj, int64_t index, int64_t len) : enc_(enc) {
    if (++enc_.ref_depth <= kStartDetectingCyclesAfter) return;
    key_ = {obj, index, len};
    if (!enc_.on_path.insert(key_).second) {
      err_ = Error::New("json: unsupported value: encountered a cycle via " + TypeString(t));
      return;
    }
    added_ = true;
  }
  ~RefLevel() {
    --enc_.ref_depth;
    if (added_) enc_.on_path.erase(key_);
  }
  RefLevel(const RefLevel&) = delete;
  RefLevel& operator=(const RefLevel&) = delete;
  const Error& error() const { return err_; }

 private:
  Encoder& enc_;
  std::tuple<const void*, int64_t, int64_t> key_;
  bool added_ = false;
  Error err_;
};

// Enters a JSON array or object. The nesting is bounded by what the JSON
// reader takes back: a deeper document could not be read again, by Go's
// decoder either.
class Nesting {
 public:
  explicit Nesting(Encoder& enc) : enc_(enc) {
    if (++enc_.depth > json::kMaxDepth)
      err_ = Error::New("json: unsupported value: nested more than " + std::to_string(json::kMaxDepth) +
                        " levels deep");
  }
  ~Nesting() { --enc_.depth; }
  Nesting(const Nesting&) = delete;
  Nesting& operator=(const Nesting&) = delete;
  const Error& error() const { return err_; }

 private:
  Encoder& enc_;
  Error err_;
};

// `visited`: the struct types whose fields are already in `out`; as in
// Go, a type embedded again (also through a pointer to itself) adds
// nothing.
Error StructFields(const Value& v, const Type* u, json::Value& out, Encoder& enc, std::set<std::string>& seen,
                   std::set<const Type*>& visited) {
  if (!visited.insert(u).second) return {};
  const ArrObj* a = Arr(v);
  // Own fields first: they dominate promoted ones.
  for (size_t i = 0; i < u->fields.size(); ++i) {
    const Field& f = u->fields[i];
    if (f.json_skip) continue;
    bool inline_embedded = f.embedded && f.json_key == f.name && f.tag.find("json:") == std::string::npos &&
                           (UKind(f.type) == Kind::Struct ||
                            (UKind(f.type) == Kind::Pointer && UKind(Under(f.type)->elem) == Kind::Struct));
    if (inline_embedded) continue;
    const Value& fv = a->v[i];
    if (f.omit_empty && IsEmptyValue(f.type, fv)) {
      seen.insert(f.json_key);
      continue;
    }
    if (seen.count(f.json_key)) continue;
    json::Value x;
    if (Error e = ToJSONInto(fv, f.type, x, enc)) return e;
    out[f.json_key] = std::move(x);
    seen.insert(f.json_key);
  }
  for (size_t i = 0; i < u->fields.size(); ++i) {
    const Field& f = u->fields[i];
    if (!f.embedded || f.tag.find("json:") != std::string::npos) continue;
    const Value* fv = &a->v[i];
    const Type* ft = f.type;
    Value inner;
    if (UKind(ft) == Kind::Pointer) {
      if (!fv->obj) continue;
      inner = Arr(*fv)->v[static_cast<size_t>(fv->i)];
      fv = &inner;
      ft = Under(ft)->elem;
    }
    if (UKind(ft) != Kind::Struct) continue;
    if (Error e = StructFields(*fv, Under(ft), out, enc, seen, visited)) return e;
  }
  return {};
}

Error ToJSONInto(const Value& v, const Type* t, json::Value& out, Encoder& enc) {
  if (golang::StackShort(kEncoderStackReserve))
    return Error::New("json: unsupported value: nested too deeply for the stack left (" + std::to_string(enc.depth) +
                      " levels)");
  const Type* u = Under(t);
  switch (u->kind) {
    case Kind::Bool: out = v.b(); return {};
    case Kind::Int:
    case Kind::Int8:
    case Kind::Int16:
    case Kind::Int32:
    case Kind::Int64: out = v.i; return {};
    case Kind::Uint:
    case Kind::Uint8:
    case Kind::Uint16:
    case Kind::Uint32:
    case Kind::Uint64:
    case Kind::Uintptr: out = v.u; return {};
    case Kind::Float32:
    case Kind::Float64:
      if (std::isnan(v.f) || std::isinf(v.f)) return Error::New("json: unsupported value: " + std::string(std::isnan(v.f) ? "NaN" : (v.f > 0 ? "+Inf" : "-Inf")));
      if (u->kind == Kind::Float32) {
        // Written with the shortest digits that read back to the same
        // float32 (0.1, not 0.10000000149011612): the double nearest to
        // those digits prints as them.
        char buf[64];
        auto [end, ec] = std::to_chars(buf, buf + sizeof buf - 1, static_cast<float>(v.f));
        *end = 0;
        out = ec == std::errc() ? std::strtod(buf, nullptr) : v.f;
        return {};
      }
      out = v.f;
      return {};
    case Kind::String: out = std::string(Str(v)); return {};
    case Kind::Pointer: {
      if (!v.obj) {
        out = nullptr;
        return {};
      }
      if (u->elem->opaque || dynamic_cast<HostObj*>(v.obj.get())) return Unsupported(t);
      RefLevel level(enc, t, v.obj.get(), v.i, 0);
      if (level.error()) return level.error();
      return ToJSONInto(Arr(v)->Get(static_cast<size_t>(v.i)), u->elem, out, enc);
    }
    case Kind::Interface:
      if (!v.type) {
        out = nullptr;
        return {};
      }
      return ToJSONInto(v, v.type, out, enc);
    case Kind::Slice: {
      if (!v.obj) {
        out = nullptr;
        return {};
      }
      SliceObj* s = Slc(v);
      if (UKind(u->elem) == Kind::Uint8) {
        std::string bytes;
        for (int64_t i = 0; i < s->len; ++i) bytes += static_cast<char>(s->Get(i).i);
        std::string b64;
        size_t i = 0;
        for (; i + 2 < bytes.size(); i += 3) {
          uint32_t n = (static_cast<uint8_t>(bytes[i]) << 16) | (static_cast<uint8_t>(bytes[i + 1]) << 8) | static_cast<uint8_t>(bytes[i + 2]);
          b64 += kB64[n >> 18];
          b64 += kB64[(n >> 12) & 63];
          b64 += kB64[(n >> 6) & 63];
          b64 += kB64[n & 63];
        }
        if (i < bytes.size()) {
          uint32_t n = static_cast<uint8_t>(bytes[i]) << 16;
          if (i + 1 < bytes.size()) n |= static_cast<uint8_t>(bytes[i + 1]) << 8;
          b64 += kB64[n >> 18];
          b64 += kB64[(n >> 12) & 63];
          b64 += i + 1 < bytes.size() ? kB64[(n >> 6) & 63] : '=';
          b64 += '=';
        }
        out = b64;
        return {};
      }
      RefLevel level(enc, t, s->arr.get(), s->off, s->len);
      if (level.error()) return level.error();
      Nesting nest(enc);
      if (nest.error()) return nest.error();
      out = json::Value::array();
      bool byte_elems = ByteElemsOf(u->elem) != ByteElems::No;
      for (int64_t i = 0; i < s->len; ++i) {
        json::Value x;
        if (Error e = byte_elems ? ToJSONInto(s->Get(i), u->elem, x, enc) : ToJSONInto(s->Elem(i), u->elem, x, enc))
          return e;
        out.push_back(std::move(x));
      }
      return {};
    }
    case Kind::Array: {
      Nesting nest(enc);
      if (nest.error()) return nest.error();
      out = json::Value::array();
      for (int64_t i = 0; i < u->len; ++i) {
        json::Value x;
        if (Error e = ToJSONInto(Arr(v)->Get(ArrayStart(v) + static_cast<size_t>(i)), u->elem, x, enc)) return e;
        out.push_back(std::move(x));
      }
      return {};
    }
    case Kind::Map: {
      if (!v.obj) {
        out = nullptr;
        return {};
      }
      const Type* kt = u->key;
      if (!IsString(kt) && !IsInteger(kt)) return Unsupported(t);
      RefLevel level(enc, t, v.obj.get(), 0, 0);
      if (level.error()) return level.error();
      Nesting nest(enc);
      if (nest.error()) return nest.error();
      MapObj* m = MapOf(v);
      // The entries come in the order they were stored; the object keeps
      // its members sorted, so they go in sorted, each one appended. The
      // keys of a map are distinct, and so are their texts.
      std::vector<std::pair<std::string, json::Value>> members;
      members.reserve(m->entries.size());
      for (size_t i = 0; i < m->entries.size(); ++i) {
        if (!m->live[i]) continue;
        const auto& [k, val] = m->entries[i];
        std::string key = IsString(kt) ? std::string(Str(k)) : IsUnsigned(kt) ? std::to_string(k.u)
                                                                              : std::to_string(k.i);
        json::Value x;
        if (Error e = ToJSONInto(val, u->elem, x, enc)) return e;
        members.emplace_back(std::move(key), std::move(x));
      }
      std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
      out = json::Value::object();
      auto& obj = out.get_ref<json::Value::object_t&>();
      obj.reserve(members.size());
      for (auto& [key, x] : members) obj.emplace_hint(obj.end(), std::move(key), std::move(x));
      return {};
    }
    case Kind::Struct: {
      Nesting nest(enc);
      if (nest.error()) return nest.error();
      out = json::Value::object();
      std::set<std::string> seen;
      std::set<const Type*> visited;
      return StructFields(v, u, out, enc, seen, visited);
    }
    default: return Unsupported(t);
  }
}

}  // namespace

Result<json::Value> ValueToJSON(const Value& v, const Type* t) {
  // What Lookup gives for a generic function, which has no value before
  // it is instantiated.
  if (!t) return Error::New("json: unsupported value: a generic function without instantiation");
  json::Value out;
  Encoder enc;
  if (Error e = ToJSONInto(v, t, out, enc)) return e;
  return out;
}

}  // namespace drovan::gointerp
