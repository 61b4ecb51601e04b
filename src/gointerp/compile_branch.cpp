// Checking of labels and branch statements (break, continue, goto) of a
// function body, before the body is lowered. The checks follow the Go
// compiler's: labels are function-wide, a goto may not jump into a block
// nor forward over a variable declaration of the label's block, every
// label must be used, and labelled break and continue statements name an
// enclosing statement of the right kind. Valid gotos are recorded with
// their target for the lowering, and the statements that labelled breaks
// end for the terminating statement rules.
#include <algorithm>

#include "gointerp/compiler.h"

namespace drovan::gointerp {

using ast::Token;

namespace {

struct BranchChecker {
  Compiler& c;
  struct Problem {
    int32_t pos;
    std::string msg;
  };
  std::vector<Problem> problems;

  struct Block {
    const Block* parent;
    int32_t start;                   // where the block starts, for messages
    const ast::LabeledStmt* lstmt;  // the labelled statement the block belongs to
  };
  struct Label {
    const Block* parent;  // the block declaring the label
    const ast::LabeledStmt* lstmt;
    bool used;
  };
  std::map<std::string, Label> labels;  // all labels of the function
  // Blocks outlive their walk: unresolved gotos refer to the blocks of
  // their labels when they are reported.
  std::vector<std::unique_ptr<Block>> blocks;
  bool too_deep = false;

  // The statements an unlabelled break or continue refers to.
  struct Targets {
    bool breaks = false;
    bool continues = false;
  };

  explicit BranchChecker(Compiler& comp) : c(comp) {}

  void Report(int32_t pos, std::string msg) { problems.push_back({pos, std::move(msg)}); }

  Label* Declare(const Block* b, const ast::LabeledStmt* s) {
    const std::string name(s->label->name);
    auto it = labels.find(name);
    if (it != labels.end()) {
      Report(s->label->pos(), "label " + name + " already defined at " + c.in.PosString(it->second.lstmt->label->pos()));
      return &it->second;
    }
    return &labels.emplace(name, Label{b, s, false}).first->second;
  }

  // The labelled statement named `name` declared in b or a block around
  // it; nullptr when there is none.
  const ast::LabeledStmt* GotoTarget(const Block* b, const std::string& name) {
    auto it = labels.find(name);
    if (it == labels.end()) return nullptr;
    it->second.used = true;  // even if the goto turns out invalid
    for (; b; b = b->parent)
      if (it->second.parent == b) return it->second.lstmt;
    return nullptr;
  }

  // The statement labelled `name` that encloses b: *found is false when no
  // such label exists, the result nullptr when it does not enclose b.
  const ast::Stmt* EnclosingTarget(const Block* b, const std::string& name, bool* found) {
    auto it = labels.find(name);
    *found = it != labels.end();
    if (!*found) return nullptr;
    it->second.used = true;
    for (; b; b = b->parent)
      if (b->lstmt == it->second.lstmt) return it->second.lstmt->stmt;
    return nullptr;
  }

  static std::string DeclaredNames(Compiler& c, const ast::AssignStmt* a) {
    std::string out;
    for (const ast::Expr* e : a->lhs) {
      if (!out.empty()) out += ", ";
      auto* id = e->As<ast::Ident>();
      out += id ? id->name : c.Source(e);
    }
    return out;
  }

  // Walks one statement list; returns its gotos whose label is not (yet)
  // found in the list or around it.
  std::vector<const ast::BranchStmt*> Walk(const Block* parent, Targets ctx, const ast::LabeledStmt* owner,
                                           int32_t start, std::span<ast::Stmt* const> body) {
    // Blocks nested very deep would exhaust the stack: they are refused,
    // and what is known about the labels then is not complete.
    Compiler::NestGuard depth(c.expr_depth);
    if (c.TooDeep(start, "statement")) {
      too_deep = true;
      return {};
    }
    blocks.push_back(std::make_unique<Block>(Block{parent, start, owner}));
    const Block* b = blocks.back().get();
    // The last variable declared so far in this list, and the forward
    // gotos pending when it was declared: if one of them lands on a
    // label of this list further on, it jumps over the declaration.
    int32_t var_pos = -1;
    std::string var_name;
    std::vector<const ast::BranchStmt*> fwd, over_var;
    auto declared = [&](int32_t pos, std::string name) {
      var_pos = pos;
      var_name = std::move(name);
      over_var = fwd;
    };
    for (const ast::Stmt* stmt : body) {
      const ast::LabeledStmt* lstmt = nullptr;
      while (auto* ls = stmt->As<ast::LabeledStmt>()) {
        const std::string name(ls->label->name);
        if (name != "_") {
          Label* l = Declare(b, ls);
          size_t keep = 0;
          for (const ast::BranchStmt* g : fwd) {
            if (g->label->name != name) {
              fwd[keep++] = g;
              continue;
            }
            c.goto_targets[g] = ls;
            c.goto_labels.insert(ls);
            l->used = true;
            if (var_pos >= 0 && std::find(over_var.begin(), over_var.end(), g) != over_var.end())
              Report(g->label->pos(), "goto " + name + " jumps over declaration of " + var_name + " at " +
                                          c.in.PosString(var_pos));
          }
          fwd.resize(keep);
          lstmt = ls;
        }
        stmt = ls->stmt;
      }
      auto inner = [&](Targets t, int32_t at, std::span<ast::Stmt* const> list) {
        auto pending = Walk(b, t, lstmt, at, list);
        fwd.insert(fwd.end(), pending.begin(), pending.end());
      };
      switch (stmt->kind) {
        case ast::NodeKind::DeclStmt: {
          const ast::GenDecl* d = stmt->As<ast::DeclStmt>()->decl;
          if (d->tok != Token::VAR) break;
          for (const ast::Spec* sp : d->specs)
            if (auto* vs = sp->As<ast::ValueSpec>(); vs && !vs->names.empty()) {
              declared(vs->names[0]->pos(), std::string(vs->names[0]->name));
              break;
            }
          break;
        }
        case ast::NodeKind::AssignStmt: {
          auto* a = stmt->As<ast::AssignStmt>();
          if (a->tok == Token::DEFINE) declared(a->tok_pos, DeclaredNames(c, a));
          break;
        }
        case ast::NodeKind::BranchStmt: Branch(b, ctx, stmt->As<ast::BranchStmt>(), &fwd); break;
        case ast::NodeKind::BlockStmt: {
          auto* bs = stmt->As<ast::BlockStmt>();
          inner(ctx, bs->lbrace, bs->list);
          break;
        }
        case ast::NodeKind::IfStmt: {
          auto* is = stmt->As<ast::IfStmt>();
          inner(ctx, is->body->lbrace, is->body->list);
          if (is->else_) {
            std::vector<ast::Stmt*> one{is->else_};
            inner(ctx, is->else_->pos(), one);
          }
          break;
        }
        case ast::NodeKind::ForStmt: {
          auto* fs = stmt->As<ast::ForStmt>();
          inner({true, true}, fs->body->lbrace, fs->body->list);
          break;
        }
        case ast::NodeKind::RangeStmt: {
          auto* rs = stmt->As<ast::RangeStmt>();
          inner({true, true}, rs->body->lbrace, rs->body->list);
          break;
        }
        case ast::NodeKind::SwitchStmt:
        case ast::NodeKind::TypeSwitchStmt: {
          const ast::BlockStmt* clauses = stmt->Is<ast::SwitchStmt>() ? stmt->As<ast::SwitchStmt>()->body
                                                                      : stmt->As<ast::TypeSwitchStmt>()->body;
          for (const ast::Stmt* cs : clauses->list)
            if (auto* cc = cs->As<ast::CaseClause>()) inner({true, ctx.continues}, cc->case_pos, cc->body);
          break;
        }
        case ast::NodeKind::SelectStmt:
          for (const ast::Stmt* cs : stmt->As<ast::SelectStmt>()->body->list)
            if (auto* cc = cs->As<ast::CommClause>()) inner({true, ctx.continues}, cc->case_pos, cc->body);
          break;
        default: break;
      }
    }
    return fwd;
  }

  void Branch(const Block* b, Targets ctx, const ast::BranchStmt* s, std::vector<const ast::BranchStmt*>* fwd) {
    if (s->tok == Token::FALLTHROUGH) return;  // checked where switch clauses are lowered
    if (!s->label) {
      if (s->tok == Token::BREAK && !ctx.breaks) Report(s->pos(), "break is not in a loop, switch, or select");
      if (s->tok == Token::CONTINUE && !ctx.continues) Report(s->pos(), "continue is not in a loop");
      return;
    }
    const std::string name(s->label->name);
    if (s->tok == Token::GOTO) {
      if (const ast::LabeledStmt* t = GotoTarget(b, name)) {
        c.goto_targets[s] = t;
        c.goto_labels.insert(t);
      } else {
        fwd->push_back(s);  // the label may come later
      }
      return;
    }
    bool brk = s->tok == Token::BREAK;
    bool found = false;
    const ast::Stmt* t = EnclosingTarget(b, name, &found);
    if (!found) {
      Report(s->label->pos(), std::string(brk ? "break" : "continue") + " label not defined: " + name);
      return;
    }
    bool loop = t && (t->Is<ast::ForStmt>() || t->Is<ast::RangeStmt>());
    bool ok = loop || (brk && t && (t->Is<ast::SwitchStmt>() || t->Is<ast::TypeSwitchStmt>() || t->Is<ast::SelectStmt>()));
    if (!ok) Report(s->label->pos(), std::string("invalid ") + (brk ? "break" : "continue") + " label " + name);
    else if (brk) c.labelled_breaks.insert(t);
  }
};

}  // namespace

void Compiler::CheckBranches(const ast::BlockStmt* body) {
  if (!body) return;
  BranchChecker k(*this);
  auto pending = k.Walk(nullptr, {}, nullptr, body->lbrace, body->list);
  if (k.too_deep) return;
  // Gotos still unresolved: their label is not declared, or is declared
  // in a block they are not in.
  for (const ast::BranchStmt* g : pending) {
    const std::string name(g->label->name);
    auto it = k.labels.find(name);
    if (it != k.labels.end()) {
      it->second.used = true;
      k.Report(g->label->pos(), "goto " + name + " jumps into block starting at " + in.PosString(it->second.parent->start));
    } else {
      k.Report(g->label->pos(), "label " + name + " not defined");
    }
  }
  for (const auto& [name, l] : k.labels)
    if (!l.used) k.Report(l.lstmt->label->pos(), "label " + name + " defined and not used");
  // In source order, as Go reports them.
  std::stable_sort(k.problems.begin(), k.problems.end(),
                   [](const BranchChecker::Problem& a, const BranchChecker::Problem& b) { return a.pos < b.pos; });
  for (auto& p : k.problems) Err(p.pos, std::move(p.msg));
}

}  // namespace drovan::gointerp
