// Visiting a syntax tree in Go's order (go/ast.Walk / ast.Inspect).
#pragma once

#include <cstddef>
#include <functional>

#include "golang/ast.h"

namespace drovan::golang {

// Calls fn(node) for `node`; when it returns true, visits the children in
// source order (a call: function, then arguments; a composite literal: type,
// then elements; a key-value pair: key, then value), then calls
// fn(nullptr) after the last child, as ast.Inspect does. nullptr children
// are skipped.
void Inspect(Node* node, const std::function<bool(Node*)>& fn);

// The direct children of `node`, in the order Inspect visits them.
void Children(Node* node, const std::function<void(Node*)>& fn);

// The number of nodes on the longest path from `node` down to a leaf (1
// for a node without children, 0 for nullptr), found without recursion.
size_t TreeDepth(const Node* node);

}  // namespace drovan::golang
