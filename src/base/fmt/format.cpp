/*
 * Expands a printf-style format in one pass, appending to a single output string. SprintfArgs
 * parses each directive into a Spec and hands it with the next argument to FormatOne, which picks
 * a formatter by the argument's kind; the string, integer and float formatters end in Pad for the
 * width. JSON values are walked by FormatJson, which sends strings, booleans and numbers back to
 * FormatOne, so verb and width apply to the elements and not to the whole. Mistakes in the format
 * do not fail the call: they become "%!" markers in the text.
 */
#include "base/fmt/format.h"

#include <algorithm>
#include <vector>

#include "base/fmt/value.h"
#include "base/text/strconv.h"
#include "base/text/strings.h"
#include "base/text/utf8.h"

namespace drovan::fmt {

namespace {

using Kind = FormatArg::Kind;

struct Spec {
  bool minus = false, plus = false, sharp = false, space = false, zero = false;
  int width = -1;
  int prec = -1;
  char verb = 'v';
  bool wrapping = false;  // formatting for Errorf, where %w takes an error
};

// Pads to the width: blanks on the left, blanks on the right for "-", zeros
// on the left for "0" (after a sign when `sign_aware`).
void Pad(std::string& out, std::string_view s, const Spec& spec, bool sign_aware = false) {
  // Width counts runes, not bytes: "é" at width 3 gets two blanks although it takes two bytes.
  size_t n = text::RuneCount(s);
  if (spec.width < 0 || n >= static_cast<size_t>(spec.width)) {
    out.append(s);
    return;
  }
  size_t fill = static_cast<size_t>(spec.width) - n;
  if (spec.minus) {
    out.append(s);
    out.append(fill, ' ');
  } else if (spec.zero) {
    // The sign moves ahead of the zeros: -42 under "%05d" has a fill of 2 and becomes "-0042", not
    // "00-42".
    if (sign_aware && !s.empty() && (s[0] == '-' || s[0] == '+' || s[0] == ' ')) {
      out += s[0];
      s.remove_prefix(1);
    }
    out.append(fill, '0');
    out.append(s);
  } else {
    out.append(fill, ' ');
    out.append(s);
  }
}

void FormatString(std::string& out, std::string_view s, const Spec& spec) {
  // The precision cuts the source text before the verb is applied, so "%.2x" of "abc" is "6162",
  // and the quotes added by 'q' are not counted.
  if (spec.prec >= 0) s = s.substr(0, text::RuneOffset(s, static_cast<size_t>(spec.prec)));
  switch (spec.verb) {
    case 'q':
      Pad(out, text::Quote(s), spec);
      return;
    case 'x':
    case 'X': {
      const char* digits = spec.verb == 'x' ? "0123456789abcdef" : "0123456789ABCDEF";
      std::string hex;
      const char* prefix = spec.verb == 'x' ? "0x" : "0X";
      for (size_t k = 0; k < s.size(); k++) {
        unsigned char c = static_cast<unsigned char>(s[k]);
        if (spec.space && k > 0) hex += ' ';
        // With the space flag the prefix is repeated for each byte, otherwise it stands once in
        // front: "hi" gives "0x68 0x69" under "%# x" and "0x6869" under "%#x".
        if (spec.sharp && (spec.space || k == 0)) hex += prefix;
        hex += digits[c >> 4];
        hex += digits[c & 0xF];
      }
      Pad(out, hex, spec);
      return;
    }
    default:
      Pad(out, s, spec);
  }
}

void FormatInteger(std::string& out, bool negative, uint64_t magnitude, const Spec& spec) {
  int base = 10;
  const char* digits = "0123456789abcdef";
  switch (spec.verb) {
    case 'x': base = 16; break;
    case 'X':
      base = 16;
      digits = "0123456789ABCDEF";
      break;
    case 'o': base = 8; break;
    case 'b': base = 2; break;
    default: break;
  }
  std::string num;
  if (spec.verb == 'c') {
    Pad(out, text::EncodeRune(static_cast<char32_t>(magnitude)), spec);
    return;
  }
  if (spec.verb == 'U') {
    num = "U+";
    std::string hex;
    for (uint64_t m = magnitude; m > 0; m /= 16) hex += "0123456789ABCDEF"[m % 16];
    while (hex.size() < 4) hex += '0';
    std::reverse(hex.begin(), hex.end());
    Pad(out, num + hex, spec);
    return;
  }
  for (uint64_t m = magnitude; m > 0; m /= static_cast<uint64_t>(base)) num += digits[m % static_cast<uint64_t>(base)];
  // The loop yields no digit for zero, so "0" is put in here, except under an explicit precision
  // of 0: "%.0d" of 0 prints nothing.
  if (magnitude == 0 && spec.prec != 0) num = "0";
  while (spec.prec > 0 && num.size() < static_cast<size_t>(spec.prec)) num += '0';
  if (spec.sharp) {
    // The prefix is written backwards because the whole number is reversed below: 255 under "%#x"
    // goes from "ffx0" to "0xff".
    if (base == 16) num += spec.verb == 'x' ? "x0" : "X0";
    if (base == 8 && num.back() != '0') num += '0';
  }
  if (negative) num += '-';
  else if (spec.plus) num += '+';
  else if (spec.space) num += ' ';
  std::reverse(num.begin(), num.end());
  Spec pad = spec;
  // An explicit precision has already set the zeros, so the width is filled with blanks: 7 under
  // "%06.3d" gives three blanks and "007".
  if (spec.prec >= 0) pad.zero = false;
  Pad(out, num, pad, true);
}

void FormatFloatVerb(std::string& out, double d, const Spec& spec) {
  char fmt = spec.verb == 'v' ? 'g' : spec.verb;
  bool upper = fmt == 'E' || fmt == 'G';
  if (upper) fmt = static_cast<char>(fmt - 'A' + 'a');
  if (fmt == 'F') fmt = 'f';
  int prec = spec.prec;
  // The default of 6 is for 'e' and 'f'; for 'g' a negative precision goes on to FormatFloat as it
  // is.
  if (prec < 0 && (fmt == 'e' || fmt == 'f')) prec = 6;
  std::string num = text::FormatFloat(d, fmt, prec);
  if (upper) std::replace(num.begin(), num.end(), 'e', 'E');
  if (num == "+Inf" || num == "-Inf" || num == "NaN") {
    if (num == "+Inf" && !spec.plus) num = spec.space ? " Inf" : "+Inf";
    if (num == "NaN" && spec.plus) num = "+NaN";
    Spec pad = spec;
    // Infinity and NaN take no zeros: NaN under "%06f" is padded with three blanks.
    pad.zero = false;
    Pad(out, num, pad);
    return;
  }
  if (num[0] != '-') {
    if (spec.plus) num.insert(0, "+");
    else if (spec.space) num.insert(0, " ");
  }
  Pad(out, num, spec, true);
}

std::string TypeName(const FormatArg& a);

template <class J>
std::string JsonTypeName(const J& j) {
  switch (j.type()) {
    case nlohmann::detail::value_t::string: return "string";
    case nlohmann::detail::value_t::boolean: return "bool";
    case nlohmann::detail::value_t::number_integer:
    case nlohmann::detail::value_t::number_unsigned:
    case nlohmann::detail::value_t::number_float: return "float64";
    case nlohmann::detail::value_t::array: return "[]interface {}";
    case nlohmann::detail::value_t::object: return "map[string]interface {}";
    default: return "";
  }
}

// Declared ahead because the calls are circular: FormatOne calls BadVerb, which shows the value
// through PlainValue and so through FormatOne again. It ends there, since PlainValue asks for 'v',
// which each kind accepts.
void BadVerb(std::string& out, const FormatArg& a, char verb);

template <class J>
void FormatJson(std::string& out, const J& j, const Spec& spec);

// One argument under one verb, as Go's fmt prints it.
void FormatOne(std::string& out, const FormatArg& a, const Spec& spec) {
  char v = spec.verb;
  switch (a.kind()) {
    case Kind::kString:
      if (v == 'v' || v == 's' || v == 'q' || v == 'x' || v == 'X') return FormatString(out, a.str(), spec);
      break;
    case Kind::kError:
      // For an error 'w' acts as 'v', provided the caller collects wrapped errors; otherwise it
      // ends in the bad-verb marker at the bottom.
      if (v == 'v' || v == 's' || v == 'q' || v == 'x' || v == 'X' || (v == 'w' && spec.wrapping)) {
        Spec s = spec;
        if (v == 'w') s.verb = 'v';
        return FormatString(out, a.str(), s);
      }
      if (v != 'w') {
        // Go prints the error's struct, whose one field is the text.
        out += "&{";
        // An error "boom" under "%d" gives "&{%!d(string=boom)}".
        BadVerb(out, FormatArg(a.str()), v);
        out += '}';
        return;
      }
      break;
    case Kind::kBool:
      if (v == 'v' || v == 't') return Pad(out, a.bool_value() ? "true" : "false", spec);
      break;
    case Kind::kInt:
    case Kind::kUint: {
      if (v == 'v' || v == 'd' || v == 'x' || v == 'X' || v == 'o' || v == 'b' || v == 'c' || v == 'U') {
        bool neg = a.kind() == Kind::kInt && a.int_value() < 0;
        // Negating as unsigned lets the lowest int64_t yield 2^63 without signed overflow.
        uint64_t mag = a.kind() == Kind::kUint ? a.uint_value()
                       : neg                   ? 0 - static_cast<uint64_t>(a.int_value())
                                               : static_cast<uint64_t>(a.int_value());
        return FormatInteger(out, neg, mag, spec);
      }
      break;
    }
    case Kind::kFloat:
      if (v == 'v' || v == 'e' || v == 'E' || v == 'f' || v == 'F' || v == 'g' || v == 'G')
        return FormatFloatVerb(out, a.float_value(), spec);
      break;
    case Kind::kJson:
      return FormatJson(out, *a.json(), spec);
    case Kind::kOrderedJson:
      return FormatJson(out, *a.ordered_json(), spec);
  }
  BadVerb(out, a, v);
}

template <class J>
void FormatJson(std::string& out, const J& j, const Spec& spec) {
  using T = nlohmann::detail::value_t;
  char v = spec.verb;
  switch (j.type()) {
    case T::string:
      return FormatOne(out, FormatArg(j.template get_ref<const std::string&>()), spec);
    case T::boolean:
      return FormatOne(out, FormatArg(j.template get<bool>()), spec);
    case T::number_integer:
    case T::number_unsigned:
    case T::number_float:
      // Decoded JSON numbers are float64 values, as in Go.
      return FormatOne(out, FormatArg(j.template get<double>()), spec);
    case T::array: {
      out += '[';
      bool first = true;
      for (const auto& el : j) {
        if (!first) out += ' ';
        first = false;
        // The brackets stay outside the padding, which each element gets for itself: [1,2] under
        // "%3v" gives "[  1   2]".
        FormatJson(out, el, spec);
      }
      out += ']';
      return;
    }
    case T::object: {
      // Iterators are sorted instead of members, so no member is copied and the value keeps its
      // own order. The output is ascending by key: {"b":1,"a":2} gives map[a:2 b:1].
      std::vector<typename J::const_iterator> members;
      for (auto it = j.begin(); it != j.end(); ++it) members.push_back(it);
      std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.key() < b.key(); });
      out += "map[";
      bool first = true;
      for (const auto& it : members) {
        if (!first) out += ' ';
        first = false;
        // The key goes through the same verb as the value: {"a":1} under "%q" gives
        // map["a":%!q(float64=1)].
        FormatOne(out, FormatArg(it.key()), spec);
        out += ':';
        FormatJson(out, it.value(), spec);
      }
      out += ']';
      return;
    }
    default:
      // A nil interface value.
      if (v == 'v') return Pad(out, "<nil>", spec);
      out += "%!";
      out += v;
      out += "(<nil>)";
      return;
  }
}

std::string TypeName(const FormatArg& a) {
  switch (a.kind()) {
    case Kind::kString: return "string";
    case Kind::kInt: return "int";
    case Kind::kUint: return "uint";
    case Kind::kFloat: return "float64";
    case Kind::kBool: return "bool";
    case Kind::kError: return "*errors.errorString";
    case Kind::kJson: return JsonTypeName(*a.json());
    case Kind::kOrderedJson: return JsonTypeName(*a.ordered_json());
  }
  return "";
}

// Go's %v of the value inside a marker; an error inside a bad-verb marker
// shows as its struct.
void PlainValue(std::string& out, const FormatArg& a, bool error_struct = true) {
  if (a.kind() == Kind::kError && error_struct) {
    out += "&{";
    out += a.str();
    out += '}';
    return;
  }
  // A fresh Spec drops the flags and width of the failed verb: "a" under "%5d" gives
  // "%!d(string=a)" without padding.
  Spec plain;
  FormatOne(out, a, plain);
}

void BadVerb(std::string& out, const FormatArg& a, char verb) {
  out += "%!";
  out += verb;
  out += '(';
  out += TypeName(a);
  out += '=';
  PlainValue(out, a);
  out += ')';
}

}  // namespace

// The default text form is Go's %v.
void AppendValue(std::string& out, const json::Value& v) { FormatJson(out, v, Spec{}); }
void AppendValue(std::string& out, const json::OrderedValue& v) { FormatJson(out, v, Spec{}); }

std::string FormatValue(const json::Value& v) {
  std::string out;
  AppendValue(out, v);
  return out;
}

std::string FormatValue(const json::OrderedValue& v) {
  std::string out;
  AppendValue(out, v);
  return out;
}

std::string SprintfArgs(std::string_view format, std::span<const FormatArg> args, int* wrapped) {
  // `wrapped` is both switch and result: when non-null it allows %w for errors and receives the
  // index of the argument of the first %w, or -1 when there is none.
  if (wrapped) *wrapped = -1;
  std::string out;
  out.reserve(format.size() + 16 * args.size());
  auto next = args.begin();
  size_t i = 0;
  while (i < format.size()) {
    size_t pct = format.find('%', i);
    if (pct == std::string_view::npos) {
      out.append(format.substr(i));
      break;
    }
    out.append(format.substr(i, pct - i));
    i = pct + 1;
    Spec spec;
    spec.wrapping = wrapped != nullptr;
    for (; i < format.size(); i++) {
      char c = format[i];
      // '-' clears a zero flag given before it and blocks one that follows, so "%-05d" and "%0-5d"
      // both pad with blanks on the right.
      if (c == '-') spec.minus = true, spec.zero = false;
      else if (c == '+') spec.plus = true;
      else if (c == '#') spec.sharp = true;
      else if (c == ' ') spec.space = true;
      else if (c == '0') spec.zero = !spec.minus;
      else break;
    }
    // Leaves `into` untouched when no digit follows, so a missing width stays -1, while "%.f"
    // keeps the 0 set after the point.
    auto number = [&](int& into) {
      if (i < format.size() && format[i] >= '0' && format[i] <= '9') {
        into = 0;
        while (i < format.size() && format[i] >= '0' && format[i] <= '9') into = into * 10 + (format[i++] - '0');
      }
    };
    number(spec.width);
    if (i < format.size() && format[i] == '.') {
      i++;
      spec.prec = 0;
      number(spec.prec);
    }
    // The format ended inside a directive: "100%" gives "100%!(NOVERB)". Arguments left over are
    // still listed after it.
    if (i >= format.size()) {
      out += "%!(NOVERB)";
      break;
    }
    text::Rune verb = text::DecodeRune(format, i);
    i += verb.width;
    if (verb.value == '%') {
      out += '%';
      continue;
    }
    // Spec::verb holds one char, so a verb outside ASCII is answered here. It still uses up an
    // argument if there is one, which keeps later directives in step.
    if (verb.value >= 0x80) {
      out += "%!";
      text::AppendRune(out, verb.value);
      out += next == args.end() ? "(MISSING)" : "(BADVERB)";
      if (next != args.end()) next++;
      continue;
    }
    spec.verb = static_cast<char>(verb.value);
    // Parsing goes on, so the text after the marker is kept: "%d %d" with the one argument 1 gives
    // "1 %!d(MISSING)".
    if (next == args.end()) {
      out += "%!";
      out += spec.verb;
      out += "(MISSING)";
      continue;
    }
    if (spec.verb == 'w' && wrapped && *wrapped < 0) *wrapped = static_cast<int>(next - args.begin());
    FormatOne(out, *next, spec);
    next++;
  }
  // Leftover arguments are listed with their types: "%d" with 1 and "x" gives "1%!(EXTRA
  // string=x)".
  if (next != args.end()) {
    out += "%!(EXTRA ";
    for (auto a = next; a != args.end(); a++) {
      if (a != next) out += ", ";
      const json::Value* j = a->kind() == Kind::kJson ? a->json() : nullptr;
      if (j && j->is_null()) {
        out += "<nil>";
        continue;
      }
      out += TypeName(*a);
      out += '=';
      // The false makes a leftover error show its bare text instead of the &{...} form used in
      // bad-verb markers.
      PlainValue(out, *a, false);
    }
    out += ')';
  }
  return out;
}

}  // namespace drovan::fmt
