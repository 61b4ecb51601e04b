// The canonical printer: a syntax tree (built by hand or parsed) to Go
// source text with tab indentation, one statement per line, no alignment
// and no line wrapping, ending with a line feed.
#pragma once

#include <string>

#include "golang/ast.h"

namespace drovan::golang {

// The text of a whole file.
std::string PrintFile(const File* file);
// The text of any node (an expression, statement, declaration...), without
// a final line feed; statements inside blocks are indented from level 0.
std::string PrintNode(const Node* node);

}  // namespace drovan::golang
