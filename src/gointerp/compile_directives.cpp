// Compiler directives (//go:... comments).
//
// The Go toolchain refuses directives that are misplaced or that only its
// runtime, its standard library or cgo-generated code may use. A script is
// held to the same rules: a directive the toolchain refuses is refused here,
// one it accepts has no effect on how the script runs.
//
// A directive applies to the declaration that follows it: it is collected
// until the next declaration takes it, or until the end of a statement, of
// a top-level declaration, the "(" of a grouped declaration or the end of
// the file drops it. Only the directives the toolchain knows are checked
// for their place; others are ignored, as the toolchain ignores them.
#include <algorithm>

#include "gointerp/compiler.h"
#include "golang/walk.h"

namespace drovan::gointerp {

using ast::Token;

namespace {

enum : uint32_t {
  kGoBuild = 1u << 0,
  kNoescape = 1u << 1,
  kNorace = 1u << 2,
  kNosplit = 1u << 3,
  kNoinline = 1u << 4,
  kNoCheckPtr = 1u << 5,
  kSystemstack = 1u << 6,
  kNowritebarrier = 1u << 7,
  kNowritebarrierrec = 1u << 8,
  kYeswritebarrierrec = 1u << 9,
  kCgoUnsafeArgs = 1u << 10,
  kUintptrKeepAlive = 1u << 11,
  kUintptrEscapes = 1u << 12,
  kRegisterParams = 1u << 13,
  kNotInHeap = 1u << 14,
};

constexpr uint32_t kFuncFlags = kNoescape | kNorace | kNosplit | kNoinline | kNoCheckPtr | kRegisterParams |
                                kCgoUnsafeArgs | kUintptrKeepAlive | kUintptrEscapes | kSystemstack |
                                kNowritebarrier | kNowritebarrierrec | kYeswritebarrierrec;
constexpr uint32_t kTypeFlags = kNotInHeap;
constexpr uint32_t kRuntimeFlags = kSystemstack | kNowritebarrier | kNowritebarrierrec | kYeswritebarrierrec;

uint32_t FlagOf(std::string_view verb) {
  static const std::pair<std::string_view, uint32_t> table[] = {
      {"go:build", kGoBuild},
      {"go:noescape", kNoescape},
      {"go:norace", kNorace},
      {"go:nosplit", kNosplit | kNoCheckPtr},
      {"go:noinline", kNoinline},
      {"go:nocheckptr", kNoCheckPtr},
      {"go:systemstack", kSystemstack},
      {"go:nowritebarrier", kNowritebarrier},
      {"go:nowritebarrierrec", kNowritebarrierrec | kNowritebarrier},
      {"go:yeswritebarrierrec", kYeswritebarrierrec},
      {"go:cgo_unsafe_args", kCgoUnsafeArgs | kNoCheckPtr},
      {"go:uintptrkeepalive", kUintptrKeepAlive},
      {"go:uintptrescapes", kUintptrEscapes | kUintptrKeepAlive},
      {"go:registerparams", kRegisterParams},
      {"go:notinheap", kNotInHeap},
  };
  for (const auto& [name, flag] : table)
    if (name == verb) return flag;
  return 0;
}

// What takes the directives before it, or drops them.
struct Point {
  enum What { Drop,
              File,
              Func,
              Type,
              Var,
              Other } what = Drop;
  int32_t pos = 0;
  const ast::FuncDecl* fd = nullptr;
  const ast::TypeSpec* ts = nullptr;
};

// A directive collected for the next declaration.
struct Directive {
  int32_t pos = 0;  // of the text after "//"
  uint32_t flag = 0;
  bool embed = false;
};

}  // namespace

void Compiler::Directives(const ast::File* file, std::string_view src) {
  if (file->comments.empty()) return;
  const golang::SourceFile* sf = in.fset.File(file->pos());
  if (!sf) return;
  std::vector<Directive> found;
  for (const ast::CommentGroup* g : file->comments) {
    for (const ast::Comment* c : g->list) {
      std::string_view text = c->text;
      if (text.substr(0, 5) != "//go:") continue;
      text.remove_prefix(2);
      if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
      int32_t pos = c->slash + 2;
      // A directive stands on a line of its own.
      int off = sf->Offset(c->slash);
      bool blank = true;
      for (int i = off - 1; i >= 0 && i < static_cast<int>(src.size()) && src[i] != '\n'; --i)
        if (src[i] != ' ' && src[i] != '\t' && src[i] != '\r') blank = false;
      if (!blank) {
        Err(pos, "misplaced compiler directive");
        continue;
      }
      std::string_view verb = text.substr(0, text.find(' '));
      auto count_fields = [](std::string_view t) {
        size_t n = 0;
        for (size_t i = 0; i < t.size();) {
          while (i < t.size() && (t[i] == ' ' || t[i] == '\t')) ++i;
          if (i == t.size()) break;
          ++n;
          while (i < t.size() && t[i] != ' ' && t[i] != '\t') ++i;
        }
        return n;
      };
      if (text.substr(0, 12) == "go:linkname ") {
        size_t n = count_fields(text);
        Err(pos, n < 2 || n > 3 ? "usage: //go:linkname localname [linkname]"
                                : "//go:linkname only allowed in Go files that import \"unsafe\"");
        continue;
      }
      if (text == "go:embed" || text.substr(0, 9) == "go:embed ") {
        if (text.find_first_not_of(" \t", 8) == std::string_view::npos) {
          Err(pos, "usage: //go:embed pattern...");
          continue;
        }
        found.push_back({pos, 0, true});
        continue;
      }
      if (text.substr(0, 7) == "go:cgo_") {
        // cgo_import_dynamic with a library is allowed everywhere.
        size_t fields = count_fields(text);
        if (!(text.substr(0, 23) == "go:cgo_import_dynamic " && fields >= 4)) {
          Err(pos, "//" + std::string(text) + " only allowed in cgo-generated code");
          continue;
        }
      }
      uint32_t flag = FlagOf(verb);
      if (flag & kRuntimeFlags) Err(pos, "//" + std::string(verb) + " only allowed in runtime");
      if (flag == kUintptrKeepAlive) Err(pos, "//" + std::string(verb) + " is only allowed in the standard library");
      if (flag) found.push_back({pos, flag, false});
    }
  }
  if (found.empty()) return;

  std::vector<Point> points;
  auto take = [&](Point::What what, int32_t pos, const ast::FuncDecl* fd = nullptr, const ast::TypeSpec* ts = nullptr) {
    points.push_back({what, pos, fd, ts});
  };
  auto drop = [&](int32_t pos) { points.push_back({Point::Drop, pos, nullptr, nullptr}); };
  auto gen_decl = [&](const ast::GenDecl* gd) {
    if (gd->parenthesized) drop(gd->lparen);
    for (const ast::Spec* sp : gd->specs) {
      Point::What what = Point::Other;
      auto* ts = sp->As<ast::TypeSpec>();
      if (ts) what = ts->is_alias ? Point::Other : Point::Type;
      else if (gd->tok == Token::VAR) what = Point::Var;
      take(what, sp->pos(), nullptr, ts);
    }
  };
  take(Point::File, file->package);
  for (const ast::Decl* d : file->decls) {
    if (auto* fd = d->As<ast::FuncDecl>()) take(Point::Func, fd->recv ? fd->recv->pos() : fd->name->pos(), fd);
    golang::Inspect(const_cast<ast::Decl*>(d), [&](ast::Node* n) {
      if (!n) return true;
      if (auto* b = n->As<ast::BlockStmt>())
        for (const ast::Stmt* s : b->list) drop(s->end());
      if (auto* cc = n->As<ast::CaseClause>())
        for (const ast::Stmt* s : cc->body) drop(s->end());
      if (auto* cc = n->As<ast::CommClause>())
        for (const ast::Stmt* s : cc->body) drop(s->end());
      if (auto* gd = n->As<ast::GenDecl>()) gen_decl(gd);
      return true;
    });
    drop(d->end());
  }
  std::stable_sort(points.begin(), points.end(), [](const Point& a, const Point& b) { return a.pos < b.pos; });

  // The directives each point takes, in order.
  std::map<size_t, std::vector<const Directive*>> taken;
  for (const Directive& dv : found) {
    auto it = std::upper_bound(points.begin(), points.end(), dv.pos,
                               [](int32_t p, const Point& pt) { return p < pt.pos; });
    size_t at = it == points.end() ? points.size() : static_cast<size_t>(it - points.begin());
    taken[at].push_back(&dv);
  }
  for (auto& [at, list] : taken) {
    const Point* pt = at < points.size() ? &points[at] : nullptr;
    Point::What what = pt ? pt->what : Point::Drop;
    uint32_t allowed = what == Point::File ? kGoBuild : what == Point::Func ? kFuncFlags
                                                    : what == Point::Type   ? kTypeFlags
                                                                            : 0;
    uint32_t all = 0;
    for (const Directive* dv : list) all |= dv->flag;
    uint32_t left = all & ~allowed;
    for (const Directive* dv : list) {
      if (dv->embed) {
        Err(dv->pos, what == Point::Var ? "go:embed only allowed in Go files that import \"embed\""
                                        : "misplaced go:embed directive");
      } else if (dv->flag & left) {
        Err(dv->pos, "misplaced compiler directive");
      }
    }
    if (what == Point::Type && (all & kNotInHeap)) not_in_heap_specs.insert(pt->ts);
    if (what == Point::Func && pt->fd->body) {
      uint32_t f = all & allowed;
      int32_t fpos = pt->fd->recv ? pt->fd->recv->pos() : pt->fd->name->pos();
      if (f & kNoescape) Err(fpos, "can only use //go:noescape with external func implementations");
      if ((f & kUintptrKeepAlive) && !(f & kUintptrEscapes) && !(f & kNosplit))
        Err(fpos, "go:uintptrkeepalive requires go:nosplit");
    }
  }
}

bool Compiler::NotInHeap(const Type* t, int depth) {
  if (not_in_heap.empty() || !t || depth > 64) return false;
  switch (t->kind) {
    case Kind::Named: return not_in_heap.count(t) || NotInHeap(t->under, depth + 1);
    case Kind::Array: return NotInHeap(t->elem, depth + 1);
    case Kind::Struct:
      for (const Field& f : t->fields)
        if (NotInHeap(f.type, depth + 1)) return true;
      return false;
    default: return false;
  }
}

std::string Compiler::NotInHeapConversion(const Type* from, const Type* to) {
  if (not_in_heap.empty()) return "";
  const Type *fu = Under(from), *tu = Under(to);
  // A pointer to a type that lives outside Go's heap comes only from
  // another such pointer (or unsafe.Pointer), and no string converts to
  // a slice of such bytes or runes.
  if (fu->kind == Kind::Pointer && tu->kind == Kind::Pointer && Identical(Under(fu->elem), Under(tu->elem)) &&
      NotInHeap(tu->elem) && !NotInHeap(fu->elem))
    return TypeString(tu->elem) + " is incomplete (or unallocatable), but " + TypeString(fu->elem) + " is not";
  if (IsString(fu) && tu->kind == Kind::Slice && NotInHeap(tu->elem) &&
      (UKind(tu->elem) == Kind::Uint8 || UKind(tu->elem) == Kind::Int32))
    return TypeString(tu->elem) + " is incomplete (or unallocatable)";
  return "";
}

}  // namespace drovan::gointerp
