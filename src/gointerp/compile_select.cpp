// Checking and lowering of pointer indirection, selectors (fields,
// methods, qualified names) and of taking addresses.
#include "gointerp/compiler.h"

namespace drovan::gointerp {

using ast::Token;

[[noreturn]] void NilDeref(int32_t pos) { RuntimePanic("invalid memory address or nil pointer dereference", pos); }

namespace {

// The pointer `p` gives, checked: a nil one panics at `pos`.
Value NonNilPointer(ExprNode* p, Frame& f, int32_t pos) {
  Value v = p->Eval(f);
  if (!v.obj) NilDeref(pos);
  return v;
}

inline Value& Deref(const Value& p, int32_t pos) {
  if (!p.obj) NilDeref(pos);
  return Arr(p)->v[static_cast<size_t>(p.i)];
}

}  // namespace

Operand Compiler::Star(const ast::StarExpr* se) {
  Operand x = ExprOrType(se->x);
  if (x.mode == Operand::Bad) return x;
  if (x.mode == Operand::TypeX) {
    x.type = in.types.Pointer(x.type);
    x.expr = se;
    return x;
  }
  if (x.IsNil()) {
    Err(se->pos(), "invalid operation: cannot indirect nil");
    return Operand{};
  }
  if (x.mode == Operand::BuiltinX) {
    Err(se->x->pos(), "invalid operation: cannot indirect " + Source(se->x) + " (built-in)");
    return Operand{};
  }
  ExprNode* p = ValueOf(x);
  if (UKind(x.type) != Kind::Pointer) {
    Err(se->pos(), "invalid operation: cannot indirect " + Describe(x));
    return Operand{};
  }
  const Type* et = Under(x.type)->elem;
  if (et->opaque) {
    Err(se->pos(), "invalid operation: cannot indirect " + Describe(x) + " (opaque host type)");
    return Operand{};
  }
  int32_t pos = se->pos();
  Operand r;
  r.pos = pos;
  r.expr = se;
  r.mode = Operand::Val;
  r.type = et;
  r.addressable = true;
  struct DerefPlace : PlaceNode {
    ExprNode* p;
    Value Load(Frame& f) override { return Deref(p->Eval(f), pos); }
    void Store(Frame& f, Value v) override { Deref(p->Eval(f), pos) = std::move(v); }
    Value* Addr(Frame& f) override { return &Deref(p->Eval(f), pos); }
    Value Pointer(Frame& f) override { return NonNilPointer(p, f, pos); }
    void Bind(Frame& f, BoundPlace& b) override { b.ref = p->Eval(f); }
    Value* AddrBound(BoundPlace& b) override {
      if (!b.ref.obj) NilDeref(pos);
      return &Arr(b.ref)->v[static_cast<size_t>(b.ref.i)];
    }
  };
  if (ByteElemsOf(et) != ByteElems::No) {
    // The variable may be an element of a compact array.
    struct DerefBytePlace : PlaceNode {
      ExprNode* p;
      Value Load(Frame& f) override {
        Value v = NonNilPointer(p, f, pos);
        return Arr(v)->Get(static_cast<size_t>(v.i));
      }
      void Store(Frame& f, Value x) override {
        Value v = NonNilPointer(p, f, pos);
        Arr(v)->Set(static_cast<size_t>(v.i), std::move(x));
      }
      Value* Addr(Frame& f) override {
        Value v = NonNilPointer(p, f, pos);
        return Arr(v)->Slot(static_cast<size_t>(v.i));
      }
      Value Pointer(Frame& f) override { return NonNilPointer(p, f, pos); }
      void Bind(Frame& f, BoundPlace& b) override { b.ref = p->Eval(f); }
      Value* AddrBound(BoundPlace& b) override {
        if (!b.ref.obj) NilDeref(pos);
        return Arr(b.ref)->Slot(static_cast<size_t>(b.ref.i));
      }
      Value LoadBound(BoundPlace& b) override {
        if (!b.ref.obj) NilDeref(pos);
        return Arr(b.ref)->Get(static_cast<size_t>(b.ref.i));
      }
      void StoreBound(BoundPlace& b, Value x) override {
        if (!b.ref.obj) NilDeref(pos);
        Arr(b.ref)->Set(static_cast<size_t>(b.ref.i), std::move(x));
      }
    };
    auto* pl = Place(pos, NewNode<DerefBytePlace>());
    pl->p = p;
    r.place = pl;
    r.node = Ex(pos, [p, pos](Frame& f) {
      Value v = NonNilPointer(p, f, pos);
      return Arr(v)->Get(static_cast<size_t>(v.i));
    });
    return r;
  }
  auto* pl = Place(pos, NewNode<DerefPlace>());
  pl->p = p;
  r.place = pl;
  r.node = Ex(pos, [p, pos](Frame& f) { return Deref(p->Eval(f), pos); });
  return r;
}

// --- Selectors -------------------------------------------------------------

namespace {

// Follows embedded fields to the value holding the selected field or the
// receiver of a promoted method.
Value Follow(Value v, const std::vector<int>& path, const std::vector<bool>& deref, size_t steps, int32_t pos) {
  for (size_t i = 0; i < steps; ++i) {
    if (deref[i]) {
      if (!v.obj) NilDeref(pos);
      Value inner = Arr(v)->v[static_cast<size_t>(v.i)];
      v = std::move(inner);
    }
    Value next = Arr(v)->v[static_cast<size_t>(path[i])];
    v = std::move(next);
  }
  return v;
}

// A value method called through a nil pointer to its type (by an interface
// or a method expression): Go's wrapper for the pointer type says which.
[[noreturn]] void NilValueReceiver(const Type* named, const std::string& method, int32_t pos) {
  std::string full = TypeString(named);
  if (size_t open = full.find('['); open != std::string::npos) full = full.substr(0, open) + "[...]";
  size_t dot = full.rfind('.', full.find('['));
  std::string bare = dot == std::string::npos ? full : full.substr(dot + 1);
  PlainRuntimePanic("value method " + full + "." + method + " called using nil *" + bare + " pointer", pos);
}

// Whether binding method name of a value of dynamic type t follows a
// pointer (or an embedded interface) that may be nil.
bool BindsThroughPointers(const Type* t, const std::string& name) {
  Selection s = LookupFieldOrMethod(t, name);
  size_t n = s.path.size();
  if (s.kind == Selection::InterfaceMethodSel) return n > 0;
  if (s.kind != Selection::MethodSel) return false;
  for (size_t i = 0; i < n; ++i)
    if (s.deref[i]) return true;
  return !s.method->pointer_receiver && s.deref[n] && !s.recv_named->opaque;
}

}  // namespace

Operand Compiler::Selector(const ast::SelectorExpr* se) {
  const std::string name(se->sel->name);
  int32_t pos = se->sel->pos();
  // Qualified identifiers.
  if (auto* id = se->x->As<ast::Ident>()) {
    Entity* e = scope->Find(id->name);
    if (e && e->k == Entity::Package) {
      PackageInfo* p = e->pkg;
      auto it = p->scope.names.find(name);
      if (it == p->scope.names.end() || !(name[0] >= 'A' && name[0] <= 'Z')) {
        Err(pos, it == p->scope.names.end() ? "undefined: " + std::string(id->name) + "." + name
                                            : "name " + name + " not exported by package " + p->name);
        return Operand{};
      }
      Scope tmp;
      tmp.names[it->first] = it->second;
      Scope* saved = scope;
      scope = &tmp;
      ast::Ident fake;
      fake.name = name;
      fake.name_pos = se->x->pos();
      Operand x = Ident(&fake);
      scope = saved;
      x.expr = se;
      x.pos = se->x->pos();
      return x;
    }
  }
  Operand x = ExprOrType(se->x);
  if (x.mode == Operand::Bad) return x;
  if (x.mode == Operand::BuiltinX) {
    Err(se->x->pos(), "cannot select on " + Source(se->x) + " (built-in)");
    return Operand{};
  }
  if (x.mode == Operand::Constant) Materialize(x);
  if (x.mode == Operand::TypeX) {
    // Method expression T.M / (*T).M.
    Selection s = LookupFieldOrMethod(x.type, name);
    // A function value that selects the method on its first argument, as a
    // method value would, and calls it with the rest. An interface receiver
    // keeps its dynamic type (nil panics); any other receiver is given the
    // static type of the expression, so promotion follows that type.
    auto select_and_call = [&](bool interface_recv) {
      auto h = std::make_shared<HostFunction>();
      h->name = TypeString(x.type) + "." + name;
      Runtime* rt = &in.rt;
      const Type* recv_type = x.type;
      h->fn = [name, rt, recv_type, interface_recv](HostContext&,
                                                    std::vector<Value>& a) -> Result<std::vector<Value>> {
        if (a.empty() || (interface_recv && !a[0].type))
          RuntimePanic("invalid memory address or nil pointer dereference");
        Value recv = a[0];
        if (!interface_recv) recv.type = recv_type;
        Value fn = BindDynamic(recv, name, 0);
        std::vector<Value> rest(a.begin() + 1, a.end()), res;
        CallFunction(*rt, fn, rest, res, 0);
        return res;
      };
      auto* fo = new FuncObj;
      fo->host = h;
      return ConstNode(pos, Value::Obj(Ref<Object>(fo)));
    };
    if (s.kind == Selection::InterfaceMethodSel && IsInterface(x.type)) {
      // I.M: a function taking the interface value first.
      std::vector<const Type*> params{x.type};
      for (auto* p : s.type->params) params.push_back(p);
      Operand r;
      r.pos = x.pos;
      r.expr = se;
      r.mode = Operand::Val;
      r.type = in.types.Func(params, s.type->results, s.type->variadic);
      r.node = select_and_call(true);
      return r;
    }
    bool promoted_imethod = s.kind == Selection::InterfaceMethodSel && !s.path.empty();
    if (s.kind != Selection::MethodSel && !promoted_imethod) {
      Err(pos, TypeString(x.type) + "." + name + " undefined (type " + TypeString(x.type) + " has no method " + name + ")");
      return Operand{};
    }
    NoteMethod(s);
    const Method* m = s.method;
    bool recv_ptr = x.type->kind == Kind::Pointer;
    if (m && m->pointer_receiver) {
      bool have_ptr = false;
      for (bool d : s.deref) have_ptr |= d;
      if (!have_ptr) {
        Err(pos, "cannot call pointer method " + name + " on " + TypeString(x.type));
        return Operand{};
      }
    }
    const Type* sig = s.type;
    std::vector<const Type*> params{x.type};
    for (auto* p : sig->params) params.push_back(p);
    Operand r;
    r.pos = x.pos;
    r.expr = se;
    r.mode = Operand::Val;
    r.type = in.types.Func(params, sig->results, sig->variadic);
    if (m && s.path.empty() && recv_ptr == m->pointer_receiver) {
      // The method's own function, the receiver as first argument.
      r.node = Ex(pos, [m](Frame&) {
        auto* fo = new FuncObj;
        Value fv = Value::Obj(Ref<Object>(fo));
        if (m->host) {
          fo->host = m->host;
        } else {
          fo->code = m->code;
        }
        return fv;
      });
      return r;
    }
    // (*T).M of a value method, a promoted method, a method of an unnamed
    // struct type: the method is selected on the receiver as a method
    // value would select it, then called.
    r.node = select_and_call(false);
    return r;
  }
  if (x.mode != Operand::Val) {
    ValueOf(x);
    return Operand{};
  }
  if (x.IsNil()) {
    Err(x.pos, "use of untyped nil");
    return Operand{};
  }
  Selection s = LookupFieldOrMethod(x.type, name);
  // A type parameter has the methods of its constraint and no fields; a
  // pointer to one has neither.
  if (x.type->kind == Kind::Pointer && IsTypeParam(x.type->elem)) {
    Err(pos, Source(se) + " undefined (type " + TypeString(x.type) +
                 " is pointer to type parameter, not type parameter)");
    return Operand{};
  }
  if (IsTypeParam(x.type) && s.kind == Selection::FieldSel) s.kind = Selection::None;
  if (s.kind == Selection::None || s.kind == Selection::Ambiguous) {
    std::string what = s.kind == Selection::Ambiguous ? "ambiguous selector " + Source(se)
                                                      : Source(se) + " undefined (type " + TypeString(x.type) +
                                                            " has no field or method " + name + ")";
    Err(pos, what);
    return Operand{};
  }
  ExprNode* base = ValueOf(x);
  if (s.kind == Selection::FieldSel) {
    const Type* holder = x.type;
    // Opaque host types show no fields.
    (void)holder;
    Operand r;
    r.pos = x.pos;
    r.expr = se;
    r.mode = Operand::Val;
    r.type = s.type;
    bool through_ptr = false;
    for (bool d : s.deref) through_ptr |= d;
    r.addressable = x.addressable || through_ptr;
    auto path = s.path;
    auto deref = s.deref;
    size_t last = path.size() - 1;
    int idx = path[last];
    bool last_deref = deref[last];
    // The struct value holding the field.
    ExprNode* holder_node = Ex(pos, [base, path, deref, last, last_deref, pos](Frame& f) {
      Value v = Follow(base->Eval(f), path, deref, last, pos);
      if (last_deref) {
        if (!v.obj) NilDeref(pos);
        Value inner = Arr(v)->v[static_cast<size_t>(v.i)];
        return inner;
      }
      return v;
    });
    // A field one step through the base pointer needs no walk of the path.
    ExprNode* from = path.size() == 1 && !last_deref ? base : holder_node;
    r.node = Ex(pos, [from, idx, pos](Frame& f) { return Arr(NonNilPointer(from, f, pos))->v[idx]; });
    if (r.addressable) {
      struct FieldPlace final : PlaceNode {
        ExprNode* holder;
        int idx;
        // For assignments: the location is reached from the last pointer
        // on the path (`before` leads to it, `steps` are the fields after
        // it), or, without one, from the place of the operand itself.
        ExprNode* before = nullptr;
        PlaceNode* inner = nullptr;
        std::vector<int> steps;
        Value Load(Frame& f) override { return Arr(holder->Eval(f))->v[idx]; }
        void Store(Frame& f, Value v) override { Arr(holder->Eval(f))->v[idx] = std::move(v); }
        Value* Addr(Frame& f) override {
          Value h = holder->Eval(f);
          return &Arr(h)->v[idx];  // the holder is kept alive by its owner
        }
        Value Pointer(Frame& f) override { return Value::Obj(holder->Eval(f).obj, idx); }
        void Bind(Frame& f, BoundPlace& b) override {
          if (before) b.ref = before->Eval(f);
          else if (inner) inner->Bind(f, b);
          else PlaceNode::Bind(f, b);
        }
        Value* AddrBound(BoundPlace& b) override {
          Value* h;
          if (before) {
            if (!b.ref.obj) NilDeref(pos);
            h = &Arr(b.ref)->v[static_cast<size_t>(b.ref.i)];
          } else if (inner) {
            h = inner->AddrBound(b);
          } else {
            return b.addr;
          }
          for (int k : steps) h = &Arr(*h)->v[static_cast<size_t>(k)];
          return h;
        }
      };
      auto* pl = Place(pos, NewNode<FieldPlace>());
      pl->holder = holder_node;
      pl->idx = idx;
      size_t last_ptr = path.size();
      for (size_t k = 0; k < path.size(); ++k)
        if (deref[k]) last_ptr = k;
      size_t from = 0;
      if (last_ptr < path.size()) {
        pl->before = Ex(pos, [base, path, deref, last_ptr, pos](Frame& f) {
          return Follow(base->Eval(f), path, deref, last_ptr, pos);
        });
        from = last_ptr;
      } else {
        pl->inner = PlaceOf(x);
      }
      if (pl->before || pl->inner) pl->steps.assign(path.begin() + static_cast<std::ptrdiff_t>(from), path.end());
      r.place = pl;
    }
    return r;
  }
  // Method value.
  Operand r;
  r.pos = x.pos;
  r.expr = se;
  r.mode = Operand::Val;
  r.type = s.type;
  r.fresh = true;
  ExprNode* recv = MethodRecv(x, s, base, pos);
  if (!recv) return Operand{};
  if (s.kind == Selection::InterfaceMethodSel) {
    // Only a nil interface panics where the method value is made. A method
    // of the dynamic value reached through pointers (an embedded pointer, a
    // value method of a pointer) is bound when it is called, so a nil
    // pointer on the way panics then, as in Go.
    std::string mname = name;
    auto late = std::make_shared<HostFunction>();
    late->name = TypeString(x.type) + "." + name;
    Runtime* rt = &in.rt;
    late->fn = [mname, rt](HostContext&, std::vector<Value>& a) -> Result<std::vector<Value>> {
      Value fn = BindDynamic(a[0], mname, 0);
      std::vector<Value> rest(a.begin() + 1, a.end()), res;
      CallFunction(*rt, fn, rest, res, 0);
      return res;
    };
    r.node = Ex(pos, [recv, mname, late, pos](Frame& f) {
      Value iv = recv->Eval(f);
      if (!iv.type) NilDeref(pos);
      if (!BindsThroughPointers(iv.type, mname)) return BindDynamic(iv, mname, pos);
      auto* fo = new FuncObj;
      Value fv = Value::Obj(Ref<Object>(fo));
      fo->host = late;
      fo->bound = true;
      fo->recv = std::move(iv);
      return fv;
    });
    return r;
  }
  NoteMethod(s);
  const Method* m = s.method;
  r.node = Ex(pos, [recv, m](Frame& f) {
    auto* fo = new FuncObj;
    Value fv = Value::Obj(Ref<Object>(fo));
    fo->code = m->code;
    fo->host = m->host;
    fo->bound = true;
    fo->recv = recv->Eval(f);
    return fv;
  });
  return r;
}

// The receiver value to pass for a selected method: a pointer for pointer
// receivers (the address of an addressable operand), a copy otherwise.
ExprNode* Compiler::MethodRecv(Operand& x, const Selection& s, ExprNode* base, int32_t pos) {
  auto path = s.path;
  auto deref = s.deref;
  size_t n = path.size();
  bool at_ptr = deref[n];  // value reached is a pointer
  if (s.kind == Selection::InterfaceMethodSel) {
    if (n == 0) return base;
    return Ex(pos, [base, path, deref, n, pos](Frame& f) { return Follow(base->Eval(f), path, deref, n, pos); });
  }
  const Method* m = s.method;
  const Type* named = s.recv_named;
  if (m->pointer_receiver) {
    if (at_ptr) {
      if (n == 0) return base;
      return Ex(pos, [base, path, deref, n, pos](Frame& f) { return Follow(base->Eval(f), path, deref, n, pos); });
    }
    // Need the address of the receiver.
    if (n == 0) {
      if (!x.addressable || !PlaceOf(x)) {
        Err(pos, "cannot call pointer method " + m->name + " on " + TypeString(named));
        return nullptr;
      }
      MarkAddressed(x.expr);
      PlaceNode* p = x.place;
      return Ex(pos, [p](Frame& f) { return p->Pointer(f); });
    }
    bool through_ptr = false;
    for (size_t i = 0; i < n; ++i) through_ptr |= deref[i];
    if (!x.addressable && !through_ptr) {
      Err(pos, "cannot call pointer method " + m->name + " on " + TypeString(named));
      return nullptr;
    }
    if (x.addressable && !through_ptr) MarkAddressed(x.expr);
    int idx = path[n - 1];
    bool last_deref = deref[n - 1];
    return Ex(pos, [base, path, deref, n, idx, last_deref, pos](Frame& f) {
      Value h = Follow(base->Eval(f), path, deref, n - 1, pos);
      if (last_deref) {
        if (!h.obj) NilDeref(pos);
        Value inner = Arr(h)->v[static_cast<size_t>(h.i)];
        h = std::move(inner);
      }
      return Value::Obj(h.obj, idx);
    });
  }
  const Type* rt = named;
  return Ex(pos, [base, path, deref, n, at_ptr, rt, pos](Frame& f) {
    Value v = Follow(base->Eval(f), path, deref, n, pos);
    if (at_ptr) {
      if (!v.obj) NilDeref(pos);
      if (rt->opaque) return v;
      Value inner = Arr(v)->v[static_cast<size_t>(v.i)];
      v = std::move(inner);
    }
    return CopyIfAggregate(rt, v);
  });
}

// A bound method value for an interface value's dynamic method `name`.
Value BindDynamic(const Value& iv, const std::string& name, int32_t pos) {
  Selection s = LookupFieldOrMethod(iv.type, name);
  if (s.kind == Selection::InterfaceMethodSel && !s.path.empty()) {
    // Promoted from an embedded interface field.
    Value v = iv;
    v.type = nullptr;
    Value inner = Follow(v, s.path, s.deref, s.path.size(), pos);
    if (!inner.type) NilDeref(pos);
    return BindDynamic(inner, name, pos);
  }
  if (s.kind != Selection::MethodSel) RuntimePanic("method " + name + " not found", pos);
  const Method* m = s.method;
  size_t n = s.path.size();
  Value v = iv;
  v.type = nullptr;
  bool at_ptr = s.deref[n];
  if (m->pointer_receiver && !at_ptr && n > 0) {
    // A promoted pointer method of an embedded value: the receiver is the
    // address of that field (the method set put a pointer on the way).
    v = Follow(v, s.path, s.deref, n - 1, pos);
    if (s.deref[n - 1]) {
      if (!v.obj) NilDeref(pos);
      Value inner = Arr(v)->v[static_cast<size_t>(v.i)];
      v = std::move(inner);
    }
    v = Value::Obj(v.obj, s.path[n - 1]);
  } else {
    v = Follow(v, s.path, s.deref, n, pos);
  }
  if (m->pointer_receiver) {
    // Only reachable through a pointer (method sets).
  } else if (at_ptr && !s.recv_named->opaque) {
    if (!v.obj && n == 0) NilValueReceiver(s.recv_named, name, pos);
    if (!v.obj) NilDeref(pos);
    Value inner = Arr(v)->v[static_cast<size_t>(v.i)];
    v = std::move(inner);
  }
  auto* fo = new FuncObj;
  Value fv = Value::Obj(Ref<Object>(fo));
  fo->code = m->code;
  fo->host = m->host;
  fo->bound = true;
  fo->recv = std::move(v);
  return fv;
}

void Compiler::MarkAddressed(const ast::Expr* e) {
  NoteAddressed(e);
  while (e) {
    if (auto* p = e->As<ast::ParenExpr>()) {
      e = p->x;
      continue;
    }
    if (auto* id = e->As<ast::Ident>()) {
      Entity* en = scope->Find(id->name);
      if (en && en->local) en->local->boxed = true;
      return;
    }
    if (auto* s = e->As<ast::SelectorExpr>()) {
      // Fields of struct values live in the struct's own storage.
      (void)s;
      return;
    }
    return;
  }
}

}  // namespace drovan::gointerp
