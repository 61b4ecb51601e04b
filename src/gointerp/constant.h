// Exact constant values for Go's constant expressions.
//
// Integers are 128-bit (enough for every constant that a typed context can
// hold, with room for intermediate results); an operation that would leave
// that range is reported as a constant overflow. Floats are long doubles.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "gointerp/types.h"
#include "gointerp/value.h"

namespace drovan::gointerp {

struct Const {
  enum K : uint8_t { None, Bool, Int, Float, String } k = None;
  bool b = false;
  __int128 i = 0;
  long double f = 0;
  std::string s;

  static Const MakeBool(bool v) {
    Const c;
    c.k = Bool;
    c.b = v;
    return c;
  }
  static Const MakeInt(__int128 v) {
    Const c;
    c.k = Int;
    c.i = v;
    return c;
  }
  static Const MakeFloat(long double v) {
    Const c;
    c.k = Float;
    c.f = v;
    return c;
  }
  static Const MakeString(std::string v) {
    Const c;
    c.k = String;
    c.s = std::move(v);
    return c;
  }
  long double AsFloat() const { return k == Int ? static_cast<long double>(i) : f; }
  // An integer value of a float constant that has no fraction.
  std::optional<__int128> AsExactInt() const;
  std::string Text() const;  // as Go prints it in messages
};

// Parses an INT, FLOAT or CHAR literal's text.
std::optional<Const> ParseNumberLiteral(const std::string& text, bool is_char);

// Whether c fits type t (a basic type or a named type over one); for
// floats an int constant is always representable, a float is rounded.
bool Representable(const Const& c, const Type* t);
// The run-time value of constant c as type t.
Value ConstValue(const Const& c, const Type* t);

}  // namespace drovan::gointerp
