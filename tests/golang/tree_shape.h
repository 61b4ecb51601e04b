// A syntax tree's shape as text, for checking that printed source parses
// back to the tree it was printed from.
#pragma once

#include <string>
#include <vector>

#include "golang/ast.h"
#include "golang/token.h"
#include "golang/walk.h"

namespace drovan::golang {

// The tree's node kinds and texts in walk order; parentheses and empty
// statements are left out since printing may drop redundant ones, and
// comments, which the printer does not write.
inline std::string TreeShape(Node* root) {
  std::string s;
  std::vector<bool> skipped;
  Inspect(root, [&](Node* n) {
    if (!n) {
      if (!skipped.back()) s += ')';
      skipped.pop_back();
      return true;
    }
    bool skip = n->Is<ParenExpr>() || n->Is<EmptyStmt>() || n->Is<CommentGroup>() || n->Is<Comment>();
    skipped.push_back(skip);
    if (skip) return true;
    s += '(';
    s += NodeKindName(n->kind);
    if (auto* i = n->As<Ident>()) (s += ' ') += i->name;
    if (auto* l = n->As<BasicLit>()) (s += ' ') += l->value;
    if (auto* b = n->As<BinaryExpr>()) s += ' ' + std::string(TokenString(b->op));
    if (auto* u = n->As<UnaryExpr>()) s += ' ' + std::string(TokenString(u->op));
    if (auto* a = n->As<AssignStmt>()) s += ' ' + std::string(TokenString(a->tok));
    return true;
  });
  return s;
}

}  // namespace drovan::golang
