// Error values with a cause chain.
//
// An Error is either empty (no error) or an immutable node holding its full
// text, an optional cause and an optional typed detail. Wrapping keeps the
// cause reachable, so callers can ask whether a given sentinel error, or a
// detail of a given type, sits anywhere in the chain.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace drovan {

// Base of typed details carried by an error (for instance a platform API
// failure). Callers take them back out with Error::As<T>().
struct ErrorDetail {
  virtual ~ErrorDetail() = default;
};

class Error {
 public:
  Error() = default;

  // A new error with the given text and no cause.
  static Error New(std::string text);
  // A new error whose text is `text` and whose cause is `cause` (the text
  // normally already contains the cause's text, as "step: cause").
  static Error WithCause(std::string text, Error cause);
  // "<description>: <cause text>", keeping the cause in the chain.
  static Error Wrap(const std::string& description, Error cause);
  // An error carrying a typed detail; its text is `text`.
  static Error WithDetail(std::string text, std::shared_ptr<const ErrorDetail> detail, Error cause = {});
  // Several errors joined by newlines (each stays findable by Is/As).
  static Error Join(const std::vector<Error>& errors);

  explicit operator bool() const { return node_ != nullptr; }
  bool ok() const { return node_ == nullptr; }

  // The full text; empty for the empty error.
  const std::string& Text() const;
  // The direct cause (empty when there is none).
  Error Cause() const;

  // True when `target` (compared by identity) is this error or one of its
  // causes at any depth. An error that merely has the same text is not it.
  bool Is(const Error& target) const;

  // The first detail of type T found along the chain, or nullptr.
  template <class T>
  const T* As() const {
    static_assert(std::is_base_of_v<ErrorDetail, T>);
    const T* found = nullptr;
    Visit([&](const Node& n) {
      if (n.detail) found = dynamic_cast<const T*>(n.detail.get());
      return found != nullptr;
    });
    return found;
  }

  bool operator==(const Error& other) const { return node_ == other.node_; }

 private:
  struct Node {
    std::string text;
    std::vector<Error> causes;
    std::shared_ptr<const ErrorDetail> detail;
  };
  explicit Error(std::shared_ptr<const Node> n) : node_(std::move(n)) {}
  // Depth-first over this node and its causes; stops when fn returns true.
  template <class Fn>
  bool Visit(Fn&& fn) const {
    if (!node_) return false;
    if (fn(*node_)) return true;
    for (const Error& c : node_->causes)
      if (c.Visit(fn)) return true;
    return false;
  }

  std::shared_ptr<const Node> node_;
};

// A value or an error.
template <class T>
class Result {
 public:
  Result(T value) : v_(std::move(value)) {}  // NOLINT(google-explicit-constructor)
  Result(Error err) : v_(std::move(err)) {}  // NOLINT(google-explicit-constructor)

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  // The error; empty when ok().
  Error error() const { return ok() ? Error() : std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

}  // namespace drovan
