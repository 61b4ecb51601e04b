// Conversion between interpreter values and the framework's C++ values,
// driven by the C++ types (records through their field tables), and the
// generic binding of a C++ function to its bodiless Go declaration.
#pragma once

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "gointerp/interp.h"
#include "internal/runner/framework/node.h"
#include "internal/runner/framework/records.h"

namespace drovan::runner::symbols::bridge {

namespace gi = gointerp;
namespace fw = framework;

template <class T>
struct IsList : std::false_type {};
template <class T>
struct IsList<fw::List<T>> : std::true_type {};
template <class T>
struct IsRef : std::false_type {};
template <class T>
struct IsRef<fw::Ref<T>> : std::true_type {};

// A Generic whose value has no JSON form: the NaN makes the framework's
// StructToMap give the empty object, as a configuration that cannot be
// written as JSON does.
inline json::Value NoJSONForm() { return json::Value(std::numeric_limits<double>::quiet_NaN()); }

// A Go interface{} value as JSON.
inline json::Value GenericFrom(gi::HostContext& ctx, const gi::Value& v) {
  if (!v.type) return nullptr;
  auto j = ctx.ToJSON(v, gi::AnyType());
  return j.ok() ? std::move(j).value() : NoJSONForm();
}

// The host node behind a Node interface value; nullptr for nil.
fw::NodePtr NodeFrom(gi::HostContext& ctx, const gi::Value& v);
// The Node interface value of a host node (nil for nullptr).
gi::Value NodeValue(gi::HostContext& ctx, const fw::NodePtr& n);
// A JSON value as a Go value of map[string]interface{} (objects), of
// []interface{} (arrays) or held in an interface{} (everything else).
// An object becomes a map that is filled from `j` when the script first
// uses it.
gi::Value JSONValue(gi::HostContext& ctx, const json::Value& j, bool as_interface);
gi::Value JSONValue(gi::HostContext& ctx, json::Value&& j, bool as_interface);
// A Go value of map[string]interface{} standing for the JSON form of a
// configuration record, made when the script first uses the map.
gi::Value ConfigValue(gi::HostContext& ctx, std::shared_ptr<const fw::NodeConfig> config);
// The JSON object, made afresh, that a map made by JSONValue or ConfigValue
// still stands for: the map has not been used since, so it holds just that.
// Nothing for any other map.
std::optional<json::Value> UnfilledJSONObject(const gi::Value& map);
// The configuration record that a map made by ConfigValue, and not used
// since, stands for; nullptr for any other map.
std::shared_ptr<const fw::NodeConfig> UnfilledConfig(const gi::Value& map);

// The texts of the arguments of the host call whose results are being
// converted. Go strings cannot change, so a result text equal to one of
// them shares its storage: a record or node that hands back what it was
// given makes no new strings.
class ArgumentTexts {
 public:
  ArgumentTexts(const gi::Value* const* texts, size_t n) : texts_(texts), n_(n), previous_(current_) {
    current_ = this;
  }
  ~ArgumentTexts() { current_ = previous_; }
  ArgumentTexts(const ArgumentTexts&) = delete;
  ArgumentTexts& operator=(const ArgumentTexts&) = delete;

  // The Go string of `s`: an argument's when one holds the same text.
  template <class S>
  static gi::Value Of(S&& s) {
    if (current_ && !s.empty())
      for (size_t i = 0; i < current_->n_; ++i)
        if (gi::Str(*current_->texts_[i]) == s) return *current_->texts_[i];
    return gi::MakeString(std::forward<S>(s));
  }

 private:
  const gi::Value* const* texts_;
  size_t n_;
  ArgumentTexts* previous_;
  static inline thread_local ArgumentTexts* current_ = nullptr;
};

template <class T>
T From(gi::HostContext& ctx, const gi::Value& v);

template <class T>
void FromInto(gi::HostContext& ctx, const gi::Value& v, T& out) {
  if constexpr (std::is_same_v<T, std::string>) {
    out = std::string(gi::Str(v));
  } else if constexpr (std::is_same_v<T, std::string_view>) {
    out = gi::Str(v);  // the argument outlives the call
  } else if constexpr (std::is_same_v<T, int64_t>) {
    out = v.i;
  } else if constexpr (std::is_same_v<T, bool>) {
    out = v.b();
  } else if constexpr (std::is_same_v<T, fw::NodePtr>) {
    out = NodeFrom(ctx, v);
  } else if constexpr (std::is_same_v<T, std::vector<fw::NodePtr>>) {
    out.clear();
    out.reserve(static_cast<size_t>(gi::SliceLen(v)));
    for (int64_t i = 0; i < gi::SliceLen(v); ++i) out.push_back(NodeFrom(ctx, gi::Slc(v)->Elem(i)));
  } else if constexpr (std::is_same_v<T, fw::Generic>) {
    out = GenericFrom(ctx, v);
  } else if constexpr (std::is_same_v<T, fw::GenericObject>) {
    if (!v.obj) {
      out.reset();
      return;
    }
    // The object keeps its members sorted: they go in sorted, each one
    // appended, however the script ordered the map's entries.
    gi::MapObj* m = gi::MapOf(v);
    std::vector<size_t> order;
    order.reserve(m->entries.size());
    for (size_t i = 0; i < m->entries.size(); ++i)
      if (m->live[i]) order.push_back(i);
    std::sort(order.begin(), order.end(),
              [m](size_t a, size_t b) { return gi::Str(m->entries[a].first) < gi::Str(m->entries[b].first); });
    out.emplace();
    out->reserve(order.size());
    for (size_t i : order)
      out->emplace_hint(out->end(), std::string(gi::Str(m->entries[i].first)), GenericFrom(ctx, m->entries[i].second));
  } else if constexpr (IsList<T>::value) {
    if (!v.obj) {
      out.reset();
      return;
    }
    using E = typename T::value_type::value_type;
    out.emplace();
    out->reserve(static_cast<size_t>(gi::SliceLen(v)));
    for (int64_t i = 0; i < gi::SliceLen(v); ++i) {
      if constexpr (std::is_same_v<E, bool>)
        out->push_back(From<E>(ctx, gi::Slc(v)->Get(i)));
      else
        out->push_back(From<E>(ctx, gi::Slc(v)->Elem(i)));
    }
  } else if constexpr (IsRef<T>::value) {
    // A pointer is (container, index); nil has no container.
    if (!v.obj) {
      out.reset();
      return;
    }
    out = std::make_shared<typename T::element_type>(
        From<typename T::element_type>(ctx, gi::Arr(v)->v[static_cast<size_t>(v.i)]));
  } else {
    static_assert(fw::kIsRecord<T>, "no conversion for this type");
    const gi::ArrObj* a = gi::Arr(v);
    if (!a || a->v.size() != fw::RecordTraits<T>::fields.size()) return;
    size_t i = 0;
    fw::RecordTraits<T>::Visit(out, [&](const fw::FieldDescriptor&, auto& member) { FromInto(ctx, a->v[i++], member); });
  }
}

template <class T>
T From(gi::HostContext& ctx, const gi::Value& v) {
  T out{};
  FromInto(ctx, v, out);
  return out;
}

// The Go value of a C++ value; a value passed as an rvalue gives its texts
// up instead of having them copied.
template <class X>
gi::Value To(gi::HostContext& ctx, X&& x) {
  using T = std::remove_cvref_t<X>;
  constexpr bool kMove = !std::is_lvalue_reference_v<X>;
  [[maybe_unused]] auto elem = [&ctx](auto& e) {
    if constexpr (kMove)
      return To(ctx, std::move(e));
    else
      return To(ctx, std::as_const(e));
  };
  if constexpr (std::is_same_v<T, std::string>) {
    return ArgumentTexts::Of(std::forward<X>(x));
  } else if constexpr (std::is_same_v<T, int64_t>) {
    return gi::Value::Int(x);
  } else if constexpr (std::is_same_v<T, bool>) {
    return gi::Value::Bool(x);
  } else if constexpr (std::is_same_v<T, fw::NodePtr>) {
    return NodeValue(ctx, x);
  } else if constexpr (std::is_same_v<T, std::vector<fw::NodePtr>> || std::is_same_v<T, std::vector<std::string>>) {
    std::vector<gi::Value> out;
    out.reserve(x.size());
    for (auto& e : x) out.push_back(elem(e));
    return gi::MakeSlice(std::move(out));
  } else if constexpr (std::is_same_v<T, json::Value>) {
    return JSONValue(ctx, std::forward<X>(x), false);
  } else if constexpr (IsList<T>::value) {
    if (!x) return gi::Value();
    std::vector<gi::Value> out;
    out.reserve(x->size());
    for (auto& e : *x) out.push_back(elem(e));
    return gi::MakeSlice(std::move(out));
  } else if constexpr (IsRef<T>::value) {
    if (!x) return gi::Value();
    return gi::Value::Obj(gi::Ref<gi::Object>(gi::NewCell(To(ctx, std::as_const(*x))).get()), 0);
  } else if constexpr (std::is_same_v<T, std::map<fw::EnumKind, fw::EnumSpec>>) {
    auto* m = new gi::MapObj(ctx.TypeOf("EnumKind"));
    gi::Value mv = gi::Value::Obj(gi::Ref<gi::Object>(m));
    for (const auto& [k, spec] : x) m->Insert(gi::MakeString(k), gi::Value()) = To(ctx, spec);
    return mv;
  } else {
    static_assert(fw::kIsRecord<T>, "no conversion for this type");
    auto* a = new gi::ArrObj(fw::RecordTraits<T>::fields.size());
    gi::Value out = gi::Value::Obj(gi::Ref<gi::Object>(a));
    size_t i = 0;
    fw::RecordTraits<T>::Visit(x, [&](const fw::FieldDescriptor&, auto& member) { a->v[i++] = elem(member); });
    return out;
  }
}

template <class R>
std::vector<gi::Value> Results(gi::HostContext& ctx, R&& r) {
  using D = std::decay_t<R>;
  std::vector<gi::Value> out;
  if constexpr (std::is_same_v<D, std::pair<std::string, bool>>) {
    out.reserve(2);
    out.push_back(To(ctx, std::forward<R>(r).first));
    out.push_back(To(ctx, r.second));
  } else {
    out.reserve(1);
    out.push_back(To(ctx, std::forward<R>(r)));
  }
  return out;
}

template <class R, class... A, size_t... I>
std::vector<gi::Value> Invoke(gi::HostContext& ctx, R (*fn)(A...), std::vector<gi::Value>& args,
                              std::index_sequence<I...>) {
  std::tuple<std::decay_t<A>...> converted{From<std::decay_t<A>>(ctx, args[I])...};
  auto result = std::apply(fn, std::move(converted));
  // The texts among the arguments, for the results to share.
  const gi::Value* texts[sizeof...(A) + 1] = {};
  size_t n = 0;
  ((std::is_same_v<std::decay_t<A>, std::string> ? void(texts[n++] = &args[I]) : void()), ...);
  ArgumentTexts shared(texts, n);
  return Results(ctx, std::move(result));
}

// Hooks the bindings run around every call: the value lists are read from
// the script's variables first (for a function that reads them), and a
// failure of a script node's methods met during the call becomes the
// call's error.
int BeforeCall(bool readsValueLists = true);
Error AfterCall(int before);

// A host callable for a C++ function whose parameters and result the
// converters above know; string_view parameters are read as texts.
// `readsValueLists` says whether the function reads the framework's value
// lists: only then are they brought up to date with the script's first.
template <class R, class... A>
gi::HostCallable Bind(R (*fn)(A...), bool readsValueLists = true) {
  return [fn, readsValueLists](gi::HostContext& ctx, std::vector<gi::Value>& args) -> Result<std::vector<gi::Value>> {
    if (args.size() != sizeof...(A)) return Error::New("wrong number of arguments");
    int before = BeforeCall(readsValueLists);
    std::vector<gi::Value> out = Invoke(ctx, fn, args, std::index_sequence_for<A...>{});
    if (Error e = AfterCall(before)) return e;
    return out;
  };
}

}  // namespace drovan::runner::symbols::bridge
