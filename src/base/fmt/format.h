// Go's fmt.Sprintf for the verbs that this program's messages use, so that a
// message format can be written exactly as quoted:
//   Sprintf("CLI %s 失败 (%s %s): %s", name, method, path, err)
//   Sprintf("%-52s %v", name, value)   Sprintf("%.200s", text)   Sprintf("%q", id)
//
// Verbs: %v %s %q %d %t %x %X %c %e %f %g %w (as %v) and %%, with the flags
// "-", "+", "0", " ", "#" (as far as listed below), a width and a precision.
// Widths count code points. A JSON value prints in its default text form
// (see value.h); an Error prints its text. A wrong verb, a missing or an
// extra argument prints Go's markers: "%!d(string=x)", "%!s(MISSING)",
// "%!(EXTRA int=1)".
#pragma once

#include "base/json/value.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/errors/errors.h"

namespace drovan::fmt {

// One argument; it refers to the caller's value, which must outlive the call.
class FormatArg {
 public:
  enum class Kind { kString,
                    kInt,
                    kUint,
                    kFloat,
                    kBool,
                    kJson,
                    kOrderedJson,
                    kError };

  FormatArg(const char* s) : kind_(Kind::kString), s_(s ? s : "") {}  // NOLINT
  FormatArg(std::string_view s) : kind_(Kind::kString), s_(s) {}      // NOLINT
  FormatArg(const std::string& s) : kind_(Kind::kString), s_(s) {}    // NOLINT
  FormatArg(bool b) : kind_(Kind::kBool), b_(b) {}                    // NOLINT
  template <class T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool> && std::is_signed_v<T>, int> = 0>
  FormatArg(T v) : kind_(Kind::kInt), i_(v) {}  // NOLINT
  template <class T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool> && std::is_unsigned_v<T>, int> = 0>
  FormatArg(T v) : kind_(Kind::kUint), u_(v) {}                                             // NOLINT
  FormatArg(double d) : kind_(Kind::kFloat), d_(d) {}                                       // NOLINT
  FormatArg(const ::drovan::json::Value& j) : kind_(Kind::kJson), j_(&j) {}                 // NOLINT
  FormatArg(const ::drovan::json::OrderedValue& j) : kind_(Kind::kOrderedJson), oj_(&j) {}  // NOLINT
  FormatArg(const Error& e) : kind_(Kind::kError), s_(e.Text()) {}                          // NOLINT

  Kind kind() const { return kind_; }
  std::string_view str() const { return s_; }
  int64_t int_value() const { return i_; }
  uint64_t uint_value() const { return u_; }
  double float_value() const { return d_; }
  bool bool_value() const { return b_; }
  const ::drovan::json::Value* json() const { return j_; }
  const ::drovan::json::OrderedValue* ordered_json() const { return oj_; }

 private:
  Kind kind_;
  std::string_view s_;
  int64_t i_ = 0;
  uint64_t u_ = 0;
  double d_ = 0;
  bool b_ = false;
  const ::drovan::json::Value* j_ = nullptr;
  const ::drovan::json::OrderedValue* oj_ = nullptr;
};

// `wrapped`, when given, receives the position of the argument of the first
// %w verb (-1 when there is none).
std::string SprintfArgs(std::string_view format, std::span<const FormatArg> args, int* wrapped = nullptr);

template <class... Args>
std::string Sprintf(std::string_view format, const Args&... args) {
  const std::array<FormatArg, sizeof...(Args)> list{FormatArg(args)...};
  return SprintfArgs(format, list);
}

// Go's fmt.Errorf: the text is formatted as by Sprintf, and the Error given
// to the first %w stays findable as the cause (Error::Is, Error::As).
template <class... Args>
Error Errorf(std::string_view format, const Args&... args) {
  int wrapped = -1;
  const std::array<FormatArg, sizeof...(Args)> list{FormatArg(args)...};
  std::string text = SprintfArgs(format, list, &wrapped);
  Error cause;
  int i = 0;
  (
      [&] {
        if constexpr (std::is_same_v<Args, Error>) {
          if (i == wrapped) cause = args;
        }
        i++;
      }(),
      ...);
  (void)i;
  return Error::WithCause(std::move(text), std::move(cause));
}

}  // namespace drovan::fmt
