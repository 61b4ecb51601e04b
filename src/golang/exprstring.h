// The short one-line form in which Go's type checker quotes an expression
// in its messages: every token from the tree, binary operators with one
// blank on each side whatever their precedence, lists as "a, b",
// parentheses as written, and the contents of a non-empty composite
// literal or function body replaced by "…" (T{…}, func(x int) int {…}).
//
// It differs from the canonical printer (printer.h), which lays out whole
// files as gofmt does, and leaves that printer's output alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "golang/ast.h"

namespace drovan::golang {

// The short form of an expression, a parameter list ("(a int, b string)")
// or a field. Printing stops soon after
// `max_bytes` bytes, so the text may end cut anywhere past that length; the
// caller shortens it for display. Other nodes give "".
std::string ExprString(const Node* node, size_t max_bytes = SIZE_MAX);
// The same for a list of type parameters: "[K comparable, V any]".
std::string TypeParamsString(const FieldList* list, size_t max_bytes = SIZE_MAX);

}  // namespace drovan::golang
