// Readers of members of generic JSON objects. A member of another kind than
// the one asked for reads as absent, and so does any member of a value that
// is no object: no pointer, empty text, false. Only JSON strings count as
// text (a number or a boolean is never read as its spelling).
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "base/json/value.h"

namespace drovan::json {

// The member `key` of `obj`; nullptr when obj is no object or lacks it.
const Value* MemberOf(const Value& obj, std::string_view key);
// The member when it is an object / a list, else nullptr.
const Value* ObjectOf(const Value& obj, std::string_view key);
const Value* ListOf(const Value& obj, std::string_view key);
// The member's text as it stands when it is a string, else "". `obj` may
// be nullptr.
std::string TextOf(const Value& obj, std::string_view key);
std::string TextOf(const Value* obj, std::string_view key);
// True only for the boolean true.
bool FlagOf(const Value& obj, std::string_view key);

// How FirstTextOf treats white space around a text.
enum class Trim {
  kKeep,   // the text as it stands; one of white space only is not empty
  kSpace,  // white space trimmed at both ends first (Go's strings.TrimSpace)
};

// The text of the first of `keys`, in order, whose member is a string that
// is non-empty (after trimming, with Trim::kSpace); that text, trimmed with
// Trim::kSpace. "" when there is none. `obj` may be nullptr.
std::string FirstTextOf(const Value& obj, std::initializer_list<std::string_view> keys, Trim trim);
std::string FirstTextOf(const Value* obj, std::initializer_list<std::string_view> keys, Trim trim);

}  // namespace drovan::json
