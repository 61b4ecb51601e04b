/*
 * Lists the direct children of a Go syntax tree node in source order and builds whole-tree walks
 * on that one list. EachChild holds the knowledge of node shapes: it switches on the node's kind
 * and passes the non-null children to a callback without going deeper. Children exposes this
 * single step, while Inspect and TreeDepth repeat it over explicit stacks of their own. A new node
 * kind or child field therefore has to be added to EachChild for these walks to reach it. The
 * walks borrow the nodes, which must stay alive until the walk ends.
 */
#include "golang/walk.h"

#include <utility>
#include <vector>

namespace drovan::golang {

namespace {

// `node` must not be null, because its kind is read at once. As<T> is applied only in the case for
// T's own kind. The switch has no default, so a kind without a case would be treated as a leaf.
template <class Fn>
void EachChild(Node* node, Fn&& fn) {
  // Optional parts may be null pointers; this check keeps them from the callback.
  auto one = [&](Node* n) {
    if (n) fn(n);
  };
  // The generic parameter takes lists of different node types, as long as each element converts to
  // Node*. An empty list calls nothing.
  auto all = [&](const auto& v) {
    for (Node* n : v) one(n);
  };
  switch (node->kind) {
    case NodeKind::Comment:
    case NodeKind::BadExpr:
    case NodeKind::Ident:
    case NodeKind::BasicLit:
    case NodeKind::BadStmt:
    case NodeKind::EmptyStmt:
    case NodeKind::BadDecl:
      break;
    case NodeKind::CommentGroup: all(node->As<CommentGroup>()->list); break;
    case NodeKind::Field: {
      auto* n = node->As<Field>();
      one(n->doc);
      all(n->names);
      one(n->type);
      one(n->tag);
      one(n->comment);
      break;
    }
    case NodeKind::FieldList: all(node->As<FieldList>()->list); break;
    case NodeKind::Ellipsis: one(node->As<Ellipsis>()->elt); break;
    case NodeKind::FuncLit: {
      auto* n = node->As<FuncLit>();
      one(n->type);
      one(n->body);
      break;
    }
    case NodeKind::CompositeLit: {
      auto* n = node->As<CompositeLit>();
      one(n->type);
      all(n->elts);
      break;
    }
    case NodeKind::ParenExpr: one(node->As<ParenExpr>()->x); break;
    case NodeKind::SelectorExpr: {
      auto* n = node->As<SelectorExpr>();
      one(n->x);
      one(n->sel);
      break;
    }
    case NodeKind::IndexExpr: {
      auto* n = node->As<IndexExpr>();
      one(n->x);
      one(n->index);
      break;
    }
    case NodeKind::IndexListExpr: {
      auto* n = node->As<IndexListExpr>();
      one(n->x);
      all(n->indices);
      break;
    }
    // For a[1:] the parts are x = a and low = 1; high and max are null, so the callback sees two
    // children.
    case NodeKind::SliceExpr: {
      auto* n = node->As<SliceExpr>();
      one(n->x);
      one(n->low);
      one(n->high);
      one(n->max);
      break;
    }
    case NodeKind::TypeAssertExpr: {
      auto* n = node->As<TypeAssertExpr>();
      one(n->x);
      one(n->type);
      break;
    }
    case NodeKind::CallExpr: {
      auto* n = node->As<CallExpr>();
      one(n->fun);
      all(n->args);
      break;
    }
    case NodeKind::StarExpr: one(node->As<StarExpr>()->x); break;
    case NodeKind::UnaryExpr: one(node->As<UnaryExpr>()->x); break;
    case NodeKind::BinaryExpr: {
      auto* n = node->As<BinaryExpr>();
      one(n->x);
      one(n->y);
      break;
    }
    case NodeKind::KeyValueExpr: {
      auto* n = node->As<KeyValueExpr>();
      one(n->key);
      one(n->value);
      break;
    }
    case NodeKind::ArrayType: {
      auto* n = node->As<ArrayType>();
      one(n->len);
      one(n->elt);
      break;
    }
    case NodeKind::StructType: one(node->As<StructType>()->fields); break;
    // type_params come first here, so for a generic function they are visited after the receiver
    // and name, which FuncDecl passes before the type.
    case NodeKind::FuncType: {
      auto* n = node->As<FuncType>();
      one(n->type_params);
      one(n->params);
      one(n->results);
      break;
    }
    case NodeKind::InterfaceType: one(node->As<InterfaceType>()->methods); break;
    case NodeKind::MapType: {
      auto* n = node->As<MapType>();
      one(n->key);
      one(n->value);
      break;
    }
    case NodeKind::ChanType: one(node->As<ChanType>()->value); break;
    case NodeKind::DeclStmt: one(node->As<DeclStmt>()->decl); break;
    case NodeKind::LabeledStmt: {
      auto* n = node->As<LabeledStmt>();
      one(n->label);
      one(n->stmt);
      break;
    }
    case NodeKind::ExprStmt: one(node->As<ExprStmt>()->x); break;
    case NodeKind::SendStmt: {
      auto* n = node->As<SendStmt>();
      one(n->chan);
      one(n->value);
      break;
    }
    case NodeKind::IncDecStmt: one(node->As<IncDecStmt>()->x); break;
    case NodeKind::AssignStmt: {
      auto* n = node->As<AssignStmt>();
      all(n->lhs);
      all(n->rhs);
      break;
    }
    case NodeKind::GoStmt: one(node->As<GoStmt>()->call); break;
    case NodeKind::DeferStmt: one(node->As<DeferStmt>()->call); break;
    case NodeKind::ReturnStmt: all(node->As<ReturnStmt>()->results); break;
    case NodeKind::BranchStmt: one(node->As<BranchStmt>()->label); break;
    case NodeKind::BlockStmt: all(node->As<BlockStmt>()->list); break;
    // An else-if hangs from else_ as another IfStmt, so a long chain nests one level deeper per
    // branch.
    case NodeKind::IfStmt: {
      auto* n = node->As<IfStmt>();
      one(n->init);
      one(n->cond);
      one(n->body);
      one(n->else_);
      break;
    }
    case NodeKind::CaseClause: {
      auto* n = node->As<CaseClause>();
      all(n->list);
      all(n->body);
      break;
    }
    case NodeKind::SwitchStmt: {
      auto* n = node->As<SwitchStmt>();
      one(n->init);
      one(n->tag);
      one(n->body);
      break;
    }
    case NodeKind::TypeSwitchStmt: {
      auto* n = node->As<TypeSwitchStmt>();
      one(n->init);
      one(n->assign);
      one(n->body);
      break;
    }
    case NodeKind::CommClause: {
      auto* n = node->As<CommClause>();
      one(n->comm);
      all(n->body);
      break;
    }
    case NodeKind::SelectStmt: one(node->As<SelectStmt>()->body); break;
    case NodeKind::ForStmt: {
      auto* n = node->As<ForStmt>();
      one(n->init);
      one(n->cond);
      one(n->post);
      one(n->body);
      break;
    }
    case NodeKind::RangeStmt: {
      auto* n = node->As<RangeStmt>();
      one(n->key);
      one(n->value);
      one(n->x);
      one(n->body);
      break;
    }
    case NodeKind::ImportSpec: {
      auto* n = node->As<ImportSpec>();
      one(n->doc);
      one(n->name);
      one(n->path);
      one(n->comment);
      break;
    }
    case NodeKind::ValueSpec: {
      auto* n = node->As<ValueSpec>();
      one(n->doc);
      all(n->names);
      one(n->type);
      all(n->values);
      one(n->comment);
      break;
    }
    case NodeKind::TypeSpec: {
      auto* n = node->As<TypeSpec>();
      one(n->doc);
      one(n->name);
      one(n->type_params);
      one(n->type);
      one(n->comment);
      break;
    }
    case NodeKind::GenDecl: {
      auto* n = node->As<GenDecl>();
      one(n->doc);
      all(n->specs);
      break;
    }
    case NodeKind::FuncDecl: {
      auto* n = node->As<FuncDecl>();
      one(n->doc);
      one(n->recv);
      one(n->name);
      one(n->type);
      one(n->body);
      break;
    }
    case NodeKind::File: {
      auto* n = node->As<File>();
      one(n->doc);
      one(n->name);
      all(n->decls);
      break;
    }
  }
}

}  // namespace

void Children(Node* node, const std::function<void(Node*)>& fn) {
  // EachChild would dereference a null node, so null ends here with no calls.
  if (node) EachChild(node, fn);
}

void Inspect(Node* node, const std::function<bool(Node*)>& fn) {
  if (!node) return;
  // An explicit stack: deep trees cannot exhaust the call stack.
  struct Item {
    Node* node;
    bool post;
  };
  // A node is pushed once with post = false to be visited and, if fn accepts it, again with post =
  // true to close it. For the call f(a), fn receives the call, f, nullptr, a, nullptr, nullptr.
  std::vector<Item> stack{{node, false}};
  std::vector<Node*> kids;
  while (!stack.empty()) {
    Item it = stack.back();
    stack.pop_back();
    if (it.post) {
      fn(nullptr);
      continue;
    }
    // A false result drops the whole subtree, and no closing nullptr follows for that node. fn
    // runs before the children are read, so child links it changes in this node are the ones
    // followed.
    if (!fn(it.node)) continue;
    // The closing entry goes below the children, so it is popped after their subtrees are done.
    stack.push_back({it.node, true});
    kids.clear();
    EachChild(it.node, [&](Node* c) { kids.push_back(c); });
    // Pushing in reverse leaves the first child on top, which gives source order.
    for (auto k = kids.rbegin(); k != kids.rend(); ++k) stack.push_back({*k, false});
  }
}

size_t TreeDepth(const Node* node) {
  if (!node) return 0;
  // Each entry pairs a node with its depth, the root counting as 1. The cast only satisfies
  // EachChild's parameter type; nothing here writes to the node. For a + b both operands are
  // stored with 2, and 2 is returned.
  std::vector<std::pair<Node*, size_t>> stack{{const_cast<Node*>(node), 1}};
  size_t max = 0;
  while (!stack.empty()) {
    auto [n, depth] = stack.back();
    stack.pop_back();
    if (depth > max) max = depth;
    // depth is captured through an initializer because C++17 lambdas cannot capture a structured
    // binding directly. Children come off the stack last first, which does not matter for a
    // maximum.
    EachChild(n, [&, depth = depth](Node* c) { stack.emplace_back(c, depth + 1); });
  }
  return max;
}

}  // namespace drovan::golang
