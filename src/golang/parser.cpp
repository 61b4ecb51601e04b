// A port of the structure of Go's go/parser: one small function per
// production, Go's error texts, Go's recovery points and its nesting limit.
#include "golang/parser.h"

#include <pthread.h>

#include <algorithm>
#include <exception>
#include <functional>

#include "base/text/strings.h"
#include "golang/scanner.h"
#include "golang/stack.h"
#include "golang/strconv.h"

namespace drovan::golang {

namespace {

constexpr int kMaxNestLev = 100000;

// Thrown to stop parsing (too many errors, nesting too deep); caught at the
// entry points and never seen outside this file.
struct Bailout {
  Pos pos = kNoPos;
  // Both throws in the parser leave this empty, since they go through Error first or stop because
  // of the error count. AddBailout adds an entry only when there is text.
  std::string msg;
};

// Restart points for Advance. Identifiers and "{" can begin statements too but are not in the set,
// so recovery runs past them to the next keyword listed here.
bool IsStmtStart(Token t) {
  switch (t) {
    case Token::BREAK:
    case Token::CONST:
    case Token::CONTINUE:
    case Token::DEFER:
    case Token::FALLTHROUGH:
    case Token::FOR:
    case Token::GO:
    case Token::GOTO:
    case Token::IF:
    case Token::RETURN:
    case Token::SELECT:
    case Token::SWITCH:
    case Token::TYPE:
    case Token::VAR:
      return true;
    default:
      return false;
  }
}

// "func" is not in the set, so recovery at the top level runs past function declarations until it
// meets const, type or var, or the end of the file.
bool IsDeclStart(Token t) { return t == Token::CONST || t == Token::TYPE || t == Token::VAR; }

// Tokens that let an enclosing list, index or block carry on. Advance leaves the one it stops at
// unconsumed, so the caller's own loop or Expect sees it.
bool IsExprEnd(Token t) {
  switch (t) {
    case Token::COMMA:
    case Token::COLON:
    case Token::SEMICOLON:
    case Token::RPAREN:
    case Token::RBRACK:
    case Token::RBRACE:
      return true;
    default:
      return false;
  }
}

enum class Sync { kStmtStart,
                  kDeclStart,
                  kExprEnd };

// Needs a non-null x at each layer. The parser ensures that by putting a BadExpr inside
// parentheses where nothing could be read.
Expr* Unparen(Expr* x) {
  while (auto* p = x->As<ParenExpr>()) x = p->x;
  return x;
}

bool IsGraphic(int32_t r) {
  if (IsPrint(r)) return true;
  // Unicode space separators other than U+0020 are graphic too.
  return r == 0xA0 || r == 0x1680 || (r >= 0x2000 && r <= 0x200A) || r == 0x202F || r == 0x205F || r == 0x3000;
}

// Takes the literal with its quotes. "a/b" passes; "a b", "a:b" and "" fail, as does a text that
// Unquote rejects.
bool IsValidImport(std::string_view lit) {
  static constexpr std::string_view kIllegal = "!\"#$%&'()*,:;<=>?[\\]^{|}`";
  auto s = Unquote(lit);
  if (!s) return false;
  size_t i = 0;
  while (i < s->size()) {
    int w = 1;
    int32_t r = DecodeRune(*s, i, &w);
    // A zero width would leave i where it is and the loop would not end.
    if (w == 0) break;
    i += w;
    // The r < 0x80 test has to come before the cast to char, which would fold a larger rune onto
    // an ASCII one: U+0121 would turn into "!" and be refused.
    if (!IsGraphic(r) || text::IsSpace(static_cast<char32_t>(r)) || r == kRuneError || (r < 0x80 && kIllegal.find(static_cast<char>(r)) != std::string_view::npos))
      return false;
  }
  return !s->empty();
}

// Recursive descent with one token of lookahead: cur_ is the token not yet consumed, and a
// production leaves it on the first token it does not take. The order of the members matters,
// since they are built in that order: file_ must exist before scanner_ takes it, and errors_
// before the scanner's callback can add to it. An object parses one source once.
class Parser {
 public:
  // The entry points refuse sources of 2^30 bytes or more, so the size fits an int. Texts in the
  // tree are views into src where possible, so src has to outlive the tree.
  Parser(FileSet& fset, Arena& arena, std::string filename, std::string_view src, unsigned mode)
      : arena_(arena),
        mode_(mode),
        src_(src),
        file_(fset.AddFile(std::move(filename), static_cast<int>(src.size()))),
        scanner_(
            file_, src, [this](const Position& pos, const std::string& msg) { errors_.Add(pos, msg); },
            (mode & kParseComments) ? unsigned{Scanner::kScanComments} : 0u) {
    // Loads the first token, so productions can look at cur_ at once. A scanning error there is
    // already in errors_ when ParseFileTop starts.
    Next();
  }

  ErrorList& errors() { return errors_; }
  SourceFile* file() { return file_; }

  File* ParseFileTop();
  Expr* ParseExprTop();

  void AddBailout(const Bailout& b) {
    if (!b.msg.empty()) errors_.Add(file_->PositionFor(b.pos), b.msg);
  }

 private:
  template <class T>
  [[gnu::always_inline]] T* N() {
    return arena_.New<T>();
  }
  template <class T>
  std::span<T> List(const std::vector<T>& items) {
    return arena_.List(items);
  }
  // A literal or comment text for the tree: the scanner's view into the
  // source, or a copy when the scanner had to change it (carriage returns
  // dropped) and holds the text only until it goes.
  std::string_view TreeText(std::string_view lit) {
    // The view must lie wholly inside the source to be kept. A text that the scanner built
    // elsewhere fails this test and is copied into the arena.
    if (lit.data() >= src_.data() && lit.data() + lit.size() <= src_.data() + src_.size()) return lit;
    return arena_.Text(lit);
  }

  // ---- tokens and errors ----
  // The scanner writes the token in place.
  [[gnu::always_inline]] void Next0() { scanner_.Scan(cur_); }
  int Line(Pos p) { return file_->PositionFor(p).line; }
  Comment* ConsumeComment(int* endline);
  CommentGroup* ConsumeCommentGroup(int n, int* endline);
  [[gnu::always_inline]] void Next() {
    // Both slots describe the current token alone. A production that wants its doc comment has to
    // save lead_comment_ before it consumes its first token, and to read line_comment_ right after
    // the ExpectSemi that ends it.
    lead_comment_ = nullptr;
    line_comment_ = nullptr;
    Pos prev = cur_.pos;
    Next0();
    if (cur_.tok == Token::COMMENT) [[unlikely]]
      ConsumeComments(prev);
  }
  // Groups the comments from the current token on (the previous token
  // starts at `prev`) and moves to the next other token.
  void ConsumeComments(Pos prev);
  void Error(Pos pos, const std::string& msg);
  void ErrorExpected(Pos pos, std::string msg);
  // Consumes the current token even if it is the wrong one, after reporting it. The position
  // returned is that of whatever token was there; Expect2 is the form that tells the two cases
  // apart.
  [[gnu::always_inline]] Pos Expect(Token tok) {
    Pos pos = cur_.pos;
    if (cur_.tok != tok) [[unlikely]]
      ExpectFailed(tok);
    Next();
    return pos;
  }
  void ExpectFailed(Token tok);
  Pos Expect2(Token tok);
  // A newline after a value reaches the parser as a semicolon with the text "\n". If a list
  // stopped at one, it is reported as a missing comma and skipped, so that the closing token on
  // the next line can match.
  Pos ExpectClosing(Token tok, std::string_view context) {
    if (cur_.tok != tok && cur_.tok == Token::SEMICOLON && cur_.lit == "\n") [[unlikely]]
      MissingCommaBeforeNewline(context);
    return Expect(tok);
  }
  void MissingCommaBeforeNewline(std::string_view context);
  void ExpectSemi();
  // Says whether the list goes on. A missing comma is reported and then treated as present, so the
  // caller's Next skips the token that stood in its place: in f(a b) the b is dropped and ")" ends
  // the list.
  bool AtComma(std::string_view context, Token follow) {
    if (cur_.tok == Token::COMMA) return true;
    if (cur_.tok == follow) return false;
    MissingComma(context);
    return true;
  }
  void MissingComma(std::string_view context);
  void Advance(Sync to);
  // The end of a node from a broken source may lie outside the file; such a position becomes the
  // end of the file. An offset equal to the size is kept, for a node that ends with the source.
  Pos SafePos(Pos pos) {
    int off = file_->Offset(pos);
    if (pos == kNoPos || off < 0 || off > file_->Size()) return file_->At(file_->Size());
    return pos;
  }
  // The increment comes first, so level kMaxNestLev is still allowed and the next one stops the
  // parse.
  void IncNestLev() {
    if (++nest_lev_ > kMaxNestLev) TooDeep();
  }
  // Error may drop the message when the line already has one, but the throw follows either way.
  // The level is not given back when this is thrown from NestGuard's constructor, which does not
  // matter as parsing ends here.
  [[noreturn]] void TooDeep() {
    Error(cur_.pos, "exceeded max nesting depth");
    PrepareStackForUnwind();
    throw Bailout{};
  }
  // Holds one level for the scope of a recursive production and gives it back on each way out,
  // including when an exception passes through.
  struct NestGuard {
    Parser* p;
    explicit NestGuard(Parser* p) : p(p) { p->IncNestLev(); }
    ~NestGuard() { --p->nest_lev_; }
  };

  // ---- identifiers and lists ----
  [[gnu::always_inline]] Ident* ParseIdent() {
    auto* id = N<Ident>();
    id->name_pos = cur_.pos;
    if (cur_.tok == Token::IDENT) [[likely]] {
      id->name = cur_.lit;
    } else {
      // The tree gets "_" in place of a missing name, so no identifier is null. The wrong token is
      // still consumed below.
      id->name = "_";
      ExpectFailed(Token::IDENT);
    }
    Next();
    return id;
  }
  std::span<Ident*> ParseIdentList();
  std::span<Expr*> ParseExprList();
  std::span<Expr*> ParseList(bool in_rhs);

  // ---- types ----
  Expr* ParseType();
  Expr* ParseQualifiedIdent(Ident* ident);
  Expr* ParseTypeName(Ident* ident);
  ArrayType* ParseArrayType(Pos lbrack, Expr* len);
  std::pair<Ident*, Expr*> ParseArrayFieldOrTypeInstance(Ident* x);
  Field* ParseFieldDecl();
  StructType* ParseStructType();
  StarExpr* ParsePointerType();
  Ellipsis* ParseDotsType();
  // One entry of a list before it is known whether lone identifiers are names or types. In (a, b
  // int) the first entry has just a name and the second has both; in (int, string) both words are
  // first stored as names, and ParseParameterList turns them into types.
  struct ParamField {
    Ident* name = nullptr;
    Expr* typ = nullptr;
  };
  ParamField ParseParamDecl(Ident* name, bool type_sets_ok);
  std::vector<Field*> ParseParameterList(Ident* name0, Expr* typ0, Token closing);
  std::pair<FieldList*, FieldList*> ParseParameters(bool accept_tparams);
  FieldList* ParseResult();
  FuncType* ParseFuncType();
  Field* ParseMethodSpec();
  Expr* EmbeddedElem(Expr* x);
  Expr* EmbeddedTerm();
  InterfaceType* ParseInterfaceType();
  MapType* ParseMapType();
  ChanType* ParseChanType();
  Expr* ParseTypeInstance(Expr* typ);
  Expr* TryIdentOrType();
  Expr* PackIndexExpr(Expr* x, Pos lbrack, const std::vector<Expr*>& exprs, Pos rbrack);

  // ---- blocks ----
  std::span<Stmt*> ParseStmtList();
  BlockStmt* ParseBody();
  BlockStmt* ParseBlockStmt();

  // ---- expressions ----
  Expr* ParseFuncTypeOrLit();
  Expr* ParseOperand();
  BasicLit* ParseBasicLit() {
    auto* x = N<BasicLit>();
    x->value_pos = cur_.pos;
    x->tok = cur_.tok;
    x->value = TreeText(cur_.lit);
    Next();
    return x;
  }
  // Tokens ParsePrimaryExpr continues an operand with.
  static bool IsPrimarySuffix(Token t) {
    // "{" counts because a name may open a composite literal. Whether it does is left to
    // ParsePrimaryExpr, which looks at expr_lev_.
    return t == Token::PERIOD || t == Token::LBRACK || t == Token::LPAREN || t == Token::LBRACE;
  }
  Expr* ParseSelector(Expr* x);
  Expr* ParseTypeAssertion(Expr* x);
  Expr* ParseIndexOrSliceOrInstance(Expr* x);
  CallExpr* ParseCallOrConversion(Expr* fun);
  Expr* ParseValue();
  Expr* ParseElement();
  std::span<Expr*> ParseElementList();
  Expr* ParseLiteralValue(Expr* typ);
  // Whether a node of this kind is an expression (not a type or a
  // parenthesized node).
  static bool IsExprKind(NodeKind k) {
    // Names, selectors, index and star forms may denote types as well. Syntax cannot tell, so they
    // pass as expressions.
    switch (k) {
      case NodeKind::BadExpr:
      case NodeKind::Ident:
      case NodeKind::BasicLit:
      case NodeKind::FuncLit:
      case NodeKind::CompositeLit:
      case NodeKind::SelectorExpr:
      case NodeKind::IndexExpr:
      case NodeKind::IndexListExpr:
      case NodeKind::SliceExpr:
      case NodeKind::TypeAssertExpr:
      case NodeKind::CallExpr:
      case NodeKind::StarExpr:
      case NodeKind::UnaryExpr:
      case NodeKind::BinaryExpr:
        return true;
      default:
        return false;
    }
  }
  // Callers must use the returned node: an unsuitable x is reported and replaced by a BadExpr.
  Expr* CheckExpr(Expr* x) { return IsExprKind(x->kind) ? x : CheckParenOrNonExpr(x); }
  Expr* CheckParenOrNonExpr(Expr* x);
  // The one thing refused is an array type with the length "...", and just an array type or
  // parentheses around one can hold it, so other kinds return at once.
  Expr* CheckExprOrType(Expr* x) {
    if (x->kind != NodeKind::ParenExpr && x->kind != NodeKind::ArrayType) return x;
    return CheckParenOrArrayType(x);
  }
  Expr* CheckParenOrArrayType(Expr* x);
  Expr* ParsePrimaryExpr(Expr* x);
  Expr* ParseUnaryExpr();
  std::pair<Token, int> TokPrec() {
    Token tok = cur_.tok;
    // Where a value is expected, "=" gets the precedence of "==". Expect in ParseBinaryExpr then
    // reports that "==" was expected and the right operand is still read, so the rest of the
    // expression is not lost.
    if (in_rhs_ && tok == Token::ASSIGN) tok = Token::EQL;
    return {tok, Precedence(tok)};
  }
  Expr* ParseBinaryExpr(Expr* x, int prec1, bool check);
  Expr* ParseExpr();
  Expr* ParseRhs();
  Expr* ParseRhsOrType();
  // Takes the place of an operand or type that could not be read, so required children of a node
  // are not null. The range covers the source that was given up.
  Expr* Bad(Pos from, Pos to) {
    auto* b = N<BadExpr>();
    b->from = from;
    b->to = to;
    return b;
  }

  // ---- statements ----
  enum SimpleMode { kBasic,
                    kLabelOk,
                    kRangeOk };
  std::pair<Stmt*, bool> ParseSimpleStmt(SimpleMode mode);
  void CheckAssignStmt(AssignStmt* as);
  CallExpr* ParseCallExpr(const std::string& call_type);
  template <class T>
  Stmt* ParseCallStmt(Token keyword, Pos T::*at);
  ReturnStmt* ParseReturnStmt();
  BranchStmt* ParseBranchStmt(Token tok);
  Expr* MakeExpr(Stmt* s, const std::string& want);
  std::pair<Stmt*, Expr*> ParseIfHeader();
  IfStmt* ParseIfStmt();
  std::span<Expr*> ParseTypeList();
  CaseClause* ParseCaseClause(bool type_switch);
  bool IsTypeSwitchGuard(Stmt* s);
  Stmt* ParseSwitchStmt();
  CommClause* ParseCommClause();
  SelectStmt* ParseSelectStmt();
  Stmt* ParseForStmt();
  Stmt* ParseStmt();
  Stmt* BadS(Pos from, Pos to) {
    auto* b = N<BadStmt>();
    b->from = from;
    b->to = to;
    return b;
  }

  // ---- declarations ----
  Spec* ParseImportSpec(CommentGroup* doc);
  Spec* ParseValueSpec(CommentGroup* doc, Token keyword, int iota);
  void ParseGenericType(TypeSpec* spec, Pos open, Ident* name0, Expr* typ0);
  Spec* ParseTypeSpec(CommentGroup* doc);
  std::pair<Ident*, Expr*> ExtractName(Expr* x, bool force);
  GenDecl* ParseGenDecl(Token keyword);
  FuncDecl* ParseFuncDecl();
  Decl* ParseDecl(Sync sync);

  Arena& arena_;
  unsigned mode_;
  std::string_view src_;
  SourceFile* file_ = nullptr;
  ErrorList errors_;
  Scanner scanner_;

  // Groups in source order, whether or not one is also attached to a node as its doc or trailing
  // comment.
  std::vector<CommentGroup*> comments_;
  // The group that ends on the line just above the current token, or null.
  CommentGroup* lead_comment_ = nullptr;
  // The group that follows the previous token on its line with no further token on that line, or
  // null.
  CommentGroup* line_comment_ = nullptr;

  // The current token.
  Scanner::Result cur_;

  // Where Advance last stopped, and with sync_cnt_ how often it has stopped there again. Together
  // they keep recovery from looping at one token.
  Pos sync_pos_ = kNoPos;
  int sync_cnt_ = 0;
  // Set to -1 in the header of an if, for or switch, where "{" after a name opens the body.
  // Brackets and function literals raise it, so inside one pair of parentheses it is 0 again and a
  // composite literal is allowed: if x == (T{}) {.
  int expr_lev_ = 0;
  // True while a value is being read, where "=" cannot start an assignment; see TokPrec. Whoever
  // sets it restores the old value.
  bool in_rhs_ = false;
  // Nodes of the lists being parsed, innermost last: a list is gathered
  // here and then copied into an arena array of its exact size.
  class NodeStack {
   public:
    size_t size() const { return size_; }
    Node* operator[](size_t i) const { return data_[i]; }
    void push_back(Node* n) {
      if (size_ == data_.size()) [[unlikely]]
        Grow();
      data_[size_++] = n;
    }
    // Drops the nodes from `n` on.
    void resize(size_t n) { size_ = n; }

   private:
    // data_.size() is the capacity and size_ the number of slots in use: 256 slots at first, then
    // 512, 1024 and so on. Dropping nodes just lowers size_, so the storage is reused by later
    // lists.
    [[gnu::noinline]] void Grow() { data_.resize(data_.empty() ? 256 : 2 * data_.size()); }
    std::vector<Node*> data_;
    size_t size_ = 0;
  };
  // A production notes size() on entry, pushes its nodes and then takes everything from that mark
  // on. Nested productions work above the mark and have taken their own nodes before they return,
  // so one stack serves lists within lists.
  NodeStack pending_;
  template <class T>
  std::span<T*> TakePending(size_t from) {
    std::span<T*> list = arena_.Array<T*>(pending_.size() - from);
    // The cast holds because a caller takes back just the nodes it pushed itself, which are of
    // type T or derived from it.
    for (size_t i = 0; i < list.size(); ++i) list[i] = static_cast<T*>(pending_[from + i]);
    pending_.resize(from);
    return list;
  }
  std::vector<ImportSpec*> imports_;
  // The levels currently held by NestGuard scopes and by the loops of ParsePrimaryExpr and
  // ParseBinaryExpr.
  int nest_lev_ = 0;
};

// ---------------------------------------------------------------------------
// Tokens, comments and errors.

Comment* Parser::ConsumeComment(int* endline) {
  *endline = Line(cur_.pos);
  if (cur_.lit.size() > 1 && cur_.lit[1] == '*')
    *endline += static_cast<int>(std::count(cur_.lit.begin(), cur_.lit.end(), '\n'));
  auto* c = N<Comment>();
  c->slash = cur_.pos;
  c->text = TreeText(cur_.lit);
  // Next0 and not Next, which would clear the comment slots and start gathering the following
  // comments from inside this call.
  Next0();
  return c;
}

CommentGroup* Parser::ConsumeCommentGroup(int n, int* endline) {
  auto* g = N<CommentGroup>();
  *endline = Line(cur_.pos);
  size_t from = pending_.size();
  while (cur_.tok == Token::COMMENT && Line(cur_.pos) <= *endline + n) pending_.push_back(ConsumeComment(endline));
  g->list = TakePending<Comment>(from);
  comments_.push_back(g);
  return g;
}

void Parser::ConsumeComments(Pos prev) {
  CommentGroup* comment = nullptr;
  int endline = 0;
  if (Line(cur_.pos) == Line(prev)) {
    comment = ConsumeCommentGroup(0, &endline);
    if (Line(cur_.pos) != endline || cur_.tok == Token::END_OF_FILE) line_comment_ = comment;
  }
  // Forgets the end of the trailing comment. Otherwise a declaration on the very next line would
  // take that comment as its doc.
  endline = -1;
  while (cur_.tok == Token::COMMENT) comment = ConsumeCommentGroup(1, &endline);
  if (endline + 1 == Line(cur_.pos)) lead_comment_ = comment;
}

void Parser::Error(Pos pos, const std::string& msg) {
  Position epos = file_->PositionFor(pos);
  if ((mode_ & kAllErrors) == 0) {
    size_t n = errors_.size();
    // One message per line, as later ones there tend to be after-effects of the first. Just the
    // last entry is compared, so this relies on errors arriving roughly in source order.
    if (n > 0 && errors_[n - 1].pos.line == epos.line) return;
    // The list may grow to 11 entries; the next error on a new line finds n == 11 and ends the
    // parse. Errors from the scanner are in the same list and count too. With kAllErrors neither
    // limit applies.
    if (n > 10) {
      PrepareStackForUnwind();
      throw Bailout{};
    }
  }
  errors_.Add(epos, msg);
}

void Parser::ErrorExpected(Pos pos, std::string msg) {
  msg = "expected " + msg;
  // What was found is named only if the error lies at the current token. For an earlier position
  // the current token says nothing about the cause.
  if (pos == cur_.pos) {
    // A semicolon with this text was put in at a line end, so the message speaks of a newline that
    // the reader can see.
    if (cur_.tok == Token::SEMICOLON && cur_.lit == "\n") {
      msg += ", found newline";
    } else if (IsLiteral(cur_.tok)) {
      msg += ", found ";
      msg += cur_.lit;
    } else {
      msg += ", found '";
      msg += TokenString(cur_.tok);
      msg += "'";
    }
  }
  Error(pos, msg);
}

void Parser::ExpectFailed(Token tok) { ErrorExpected(cur_.pos, "'" + std::string(TokenString(tok)) + "'"); }

// Returns kNoPos when the token is missing, so that ParseBody records no closing brace. The
// current token is consumed in both cases.
Pos Parser::Expect2(Token tok) {
  Pos pos = kNoPos;
  if (cur_.tok == tok) {
    pos = cur_.pos;
  } else {
    ErrorExpected(cur_.pos, "'" + std::string(TokenString(tok)) + "'");
  }
  Next();
  return pos;
}

void Parser::MissingCommaBeforeNewline(std::string_view context) {
  Error(cur_.pos, "missing ',' before newline in " + std::string(context));
  Next();
}

void Parser::ExpectSemi() {
  // A closing ")" or "}" may stand in for the semicolon and is left to the caller, which is what
  // allows struct{ x int } on one line.
  if (cur_.tok != Token::RPAREN && cur_.tok != Token::RBRACE) {
    switch (cur_.tok) {
      case Token::COMMA:
        ErrorExpected(cur_.pos, "';'");
        [[fallthrough]];
      case Token::SEMICOLON:
        // Reading past the semicolon is what fills line_comment_ with a comment at the end of the
        // line. That is why fields and specs read it straight after this call.
        Next();
        break;
      default:
        ErrorExpected(cur_.pos, "';'");
        Advance(Sync::kStmtStart);
    }
  }
}

void Parser::MissingComma(std::string_view context) {
  std::string msg = "missing ','";
  if (cur_.tok == Token::SEMICOLON && cur_.lit == "\n") msg += " before newline";
  Error(cur_.pos, msg + " in " + std::string(context));
}

void Parser::Advance(Sync to) {
  for (; cur_.tok != Token::END_OF_FILE; Next()) {
    bool hit = to == Sync::kStmtStart   ? IsStmtStart(cur_.tok)
               : to == Sync::kDeclStart ? IsDeclStart(cur_.tok)
                                        : IsExprEnd(cur_.tok);
    if (hit) {
      // A first stop at a token sets the count to 0, and ten more are allowed, so that several
      // productions up the stack can each recover there. After that the token is skipped and the
      // parse has to move on.
      if (cur_.pos == sync_pos_ && sync_cnt_ < 10) {
        ++sync_cnt_;
        return;
      }
      if (cur_.pos > sync_pos_) {
        sync_pos_ = cur_.pos;
        sync_cnt_ = 0;
        return;
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Identifiers and lists.

std::span<Ident*> Parser::ParseIdentList() {
  size_t from = pending_.size();
  pending_.push_back(ParseIdent());
  while (cur_.tok == Token::COMMA) {
    Next();
    pending_.push_back(ParseIdent());
  }
  return TakePending<Ident>(from);
}

std::span<Expr*> Parser::ParseExprList() {
  size_t from = pending_.size();
  // At least one node is pushed, a BadExpr if nothing could be read. ParseSimpleStmt and
  // ParseCommClause depend on this when they take element 0.
  pending_.push_back(CheckExpr(ParseExpr()));
  while (cur_.tok == Token::COMMA) {
    Next();
    Expr* x = CheckExpr(ParseExpr());
    pending_.push_back(x);
  }
  return TakePending<Expr>(from);
}

// Restores in_rhs_ afterwards, so a nested list does not change what "=" means in the code around
// it.
std::span<Expr*> Parser::ParseList(bool in_rhs) {
  bool old = in_rhs_;
  in_rhs_ = in_rhs;
  auto list = ParseExprList();
  in_rhs_ = old;
  return list;
}

// ---------------------------------------------------------------------------
// Types.

Expr* Parser::ParseType() {
  // A null result means that nothing was consumed. The skipped source then becomes a BadExpr, so
  // callers get a node in either case.
  Expr* typ = TryIdentOrType();
  if (!typ) {
    Pos pos = cur_.pos;
    ErrorExpected(pos, "type");
    Advance(Sync::kExprEnd);
    return Bad(pos, cur_.pos);
  }
  return typ;
}

Expr* Parser::ParseQualifiedIdent(Ident* ident) {
  Expr* typ = ParseTypeName(ident);
  if (cur_.tok == Token::LBRACK) typ = ParseTypeInstance(typ);
  return typ;
}

// A non-null ident was consumed by the caller. At most one dot is taken, since a type is T or
// pkg.T.
Expr* Parser::ParseTypeName(Ident* ident) {
  if (!ident) ident = ParseIdent();
  if (cur_.tok == Token::PERIOD) {
    Next();
    auto* sel = N<SelectorExpr>();
    sel->x = ident;
    sel->sel = ParseIdent();
    return sel;
  }
  return ident;
}

// The "[" is already consumed. A non-null len was read by ParseTypeSpec while it tried the
// brackets as type parameters. Otherwise "]" gives a null length, which means a slice, "..." an
// Ellipsis, and anything else is read as an expression.
ArrayType* Parser::ParseArrayType(Pos lbrack, Expr* len) {
  if (!len) {
    ++expr_lev_;
    if (cur_.tok == Token::ELLIPSIS) {
      auto* e = N<Ellipsis>();
      e->ellipsis = cur_.pos;
      len = e;
      Next();
    } else if (cur_.tok != Token::RBRACK) {
      len = ParseRhs();
    }
    --expr_lev_;
  }
  if (cur_.tok == Token::COMMA) {
    Error(cur_.pos, "unexpected comma; expecting ]");
    Next();
  }
  Expect(Token::RBRACK);
  auto* a = N<ArrayType>();
  a->lbrack = lbrack;
  a->len = len;
  a->elt = ParseType();
  return a;
}

// Handles a name followed by "[", which is either a field or parameter of array type, as in x
// [8]byte, or a generic type used without a name, as in x[int]. In the first case the name is
// returned with the type; in the second the first result is null and the name is part of the type.
std::pair<Ident*, Expr*> Parser::ParseArrayFieldOrTypeInstance(Ident* x) {
  Pos lbrack = Expect(Token::LBRACK);
  std::vector<Expr*> args;
  if (cur_.tok != Token::RBRACK) {
    ++expr_lev_;
    args.push_back(ParseRhsOrType());
    while (cur_.tok == Token::COMMA) {
      Next();
      args.push_back(ParseRhsOrType());
    }
    --expr_lev_;
  }
  Pos rbrack = Expect(Token::RBRACK);
  if (args.empty()) {
    auto* a = N<ArrayType>();
    a->lbrack = lbrack;
    a->elt = ParseType();
    return {x, a};
  }
  if (args.size() == 1) {
    // One argument alone does not decide it. In x [n]T a type follows the "]" and n is a length;
    // in x[T] none follows, the call consumes nothing and T is a type argument.
    if (Expr* elt = TryIdentOrType()) {
      auto* a = N<ArrayType>();
      a->lbrack = lbrack;
      a->len = args[0];
      a->elt = elt;
      return {x, a};
    }
  }
  return {nullptr, PackIndexExpr(x, lbrack, args, rbrack)};
}

Field* Parser::ParseFieldDecl() {
  // Saved now, because the first Next clears it.
  CommentGroup* doc = lead_comment_;
  std::vector<Ident*> names;
  Expr* typ = nullptr;
  if (cur_.tok == Token::IDENT) {
    Ident* name = ParseIdent();
    // A name before a dot, a tag, a semicolon or "}" has no type after it, so it is an embedded
    // type and not a field name.
    if (cur_.tok == Token::PERIOD || cur_.tok == Token::STRING || cur_.tok == Token::SEMICOLON || cur_.tok == Token::RBRACE) {
      typ = name;
      if (cur_.tok == Token::PERIOD) typ = ParseQualifiedIdent(name);
    } else {
      names.push_back(name);
      while (cur_.tok == Token::COMMA) {
        Next();
        names.push_back(ParseIdent());
      }
      // Just a single name is ambiguous before "[". After a, b the brackets can only start an
      // array or slice type.
      if (names.size() == 1 && cur_.tok == Token::LBRACK) {
        auto [n, t] = ParseArrayFieldOrTypeInstance(name);
        typ = t;
        if (!n) names.clear();
      } else {
        typ = ParseType();
      }
    }
  } else {
    typ = ParseType();
  }
  BasicLit* tag = nullptr;
  if (cur_.tok == Token::STRING) {
    tag = N<BasicLit>();
    tag->value_pos = cur_.pos;
    tag->tok = cur_.tok;
    tag->value = TreeText(cur_.lit);
    Next();
  }
  ExpectSemi();
  auto* f = N<Field>();
  f->doc = doc;
  f->names = List(names);
  f->type = typ;
  f->tag = tag;
  f->comment = line_comment_;
  return f;
}

StructType* Parser::ParseStructType() {
  Pos pos = Expect(Token::STRUCT);
  Pos lbrace = Expect(Token::LBRACE);
  auto* fl = N<FieldList>();
  fl->opening = lbrace;
  size_t from = pending_.size();
  while (cur_.tok == Token::IDENT || cur_.tok == Token::MUL || cur_.tok == Token::LPAREN) pending_.push_back(ParseFieldDecl());
  fl->list = TakePending<Field>(from);
  fl->closing = Expect(Token::RBRACE);
  auto* s = N<StructType>();
  s->struct_pos = pos;
  s->fields = fl;
  return s;
}

StarExpr* Parser::ParsePointerType() {
  auto* s = N<StarExpr>();
  s->star = Expect(Token::MUL);
  s->x = ParseType();
  return s;
}

Ellipsis* Parser::ParseDotsType() {
  auto* e = N<Ellipsis>();
  e->ellipsis = Expect(Token::ELLIPSIS);
  e->elt = ParseType();
  return e;
}

// Reads one entry and returns a lone identifier as a name, leaving its meaning to
// ParseParameterList. A non-null name was consumed by the caller, so cur_ is the token after it.
// type_sets_ok is set for type parameters, where ~T and A | B may appear.
Parser::ParamField Parser::ParseParamDecl(Ident* name, bool type_sets_ok) {
  ParamField f;
  Token ptok = cur_.tok;
  if (name) {
    // Pretends that the current token is an identifier so that both cases share the switch below.
    // The real kind is kept in ptok and put back before it is looked at.
    cur_.tok = Token::IDENT;
  } else if (type_sets_ok && cur_.tok == Token::TILDE) {
    f.typ = EmbeddedElem(nullptr);
    return f;
  }
  switch (cur_.tok) {
    case Token::IDENT:
      if (name) {
        f.name = name;
        cur_.tok = ptok;
      } else {
        f.name = ParseIdent();
      }
      switch (cur_.tok) {
        case Token::IDENT:
        case Token::MUL:
        case Token::ARROW:
        case Token::FUNC:
        case Token::CHAN:
        case Token::MAP:
        case Token::STRUCT:
        case Token::INTERFACE:
        case Token::LPAREN:
          f.typ = ParseType();
          break;
        case Token::LBRACK: {
          auto [n, t] = ParseArrayFieldOrTypeInstance(f.name);
          f.name = n;
          f.typ = t;
          break;
        }
        case Token::ELLIPSIS:
          f.typ = ParseDotsType();
          return f;
        case Token::PERIOD:
          f.typ = ParseQualifiedIdent(f.name);
          // In pkg.T the identifier was the package, so the entry has no name.
          f.name = nullptr;
          break;
        case Token::TILDE:
          if (type_sets_ok) {
            f.typ = EmbeddedElem(nullptr);
            return f;
          }
          break;
        case Token::OR:
          if (type_sets_ok) {
            // In A | B the identifier was the first term of the union and not a name, so it is
            // handed on as the start of the chain.
            f.typ = EmbeddedElem(f.name);
            f.name = nullptr;
            return f;
          }
          break;
        default:
          break;
      }
      break;
    case Token::MUL:
    case Token::ARROW:
    case Token::FUNC:
    case Token::LBRACK:
    case Token::CHAN:
    case Token::MAP:
    case Token::STRUCT:
    case Token::INTERFACE:
    case Token::LPAREN:
      f.typ = ParseType();
      break;
    case Token::ELLIPSIS:
      f.typ = ParseDotsType();
      return f;
    default:
      // Name and type both stay null here, and ParseParameterList leaves such an entry out.
      ErrorExpected(cur_.pos, "')'");
      Advance(Sync::kExprEnd);
  }
  // The type just read may be the first term of a union, as in P []int | string.
  if (type_sets_ok && cur_.tok == Token::OR && f.typ) f.typ = EmbeddedElem(f.typ);
  return f;
}

// Go names either every parameter or none, which shows only at the end, so the entries are
// gathered first and sorted out afterwards. A closing "]" means type parameters. name0 and typ0
// are a first entry that the caller has already read. The closing token is left for the caller.
std::vector<Field*> Parser::ParseParameterList(Ident* name0, Expr* typ0, Token closing) {
  bool tparams = closing == Token::RBRACK;
  bool type_sets_ok = tparams;
  Pos pos = cur_.pos;
  if (name0) pos = name0->pos();
  std::vector<ParamField> list;
  int named = 0;
  // name0 forces one round even when cur_ is already at the closing token, since its entry is
  // consumed but not yet in the list.
  while (name0 || (cur_.tok != closing && cur_.tok != Token::END_OF_FILE)) {
    ParamField par;
    if (typ0) {
      if (type_sets_ok) typ0 = EmbeddedElem(typ0);
      par = {name0, typ0};
    } else {
      par = ParseParamDecl(name0, type_sets_ok);
    }
    name0 = nullptr;
    typ0 = nullptr;
    if (par.name || par.typ) {
      list.push_back(par);
      if (par.name && par.typ) ++named;
    }
    if (!AtComma("parameter list", closing)) break;
    Next();
  }
  std::vector<Field*> params;
  if (list.empty()) return params;

  // No entry had both parts, so the lone identifiers were types, as in (int, string).
  if (named == 0) {
    for (auto& par : list) {
      if (par.name) {
        par.typ = par.name;
        par.name = nullptr;
      }
    }
    if (tparams) Error(pos, "all type parameters must be named");
  } else if (named != static_cast<int>(list.size())) {
    bool ok = true;
    Expr* typ = nullptr;
    Pos missing_name = pos;
    // Goes backwards so that a type reaches the names before it: in (a, b int, c string) the entry
    // b holds int and a then takes it. A type without a name gets "_". In (a int, string) the last
    // entry is a name with no type behind it and gets a BadExpr. Both of these count as mixing.
    for (int i = static_cast<int>(list.size()) - 1; i >= 0; --i) {
      ParamField& par = list[i];
      if (par.typ) {
        typ = par.typ;
        if (!par.name) {
          ok = false;
          missing_name = par.typ->pos();
          auto* n = N<Ident>();
          n->name = "_";
          n->name_pos = typ->pos();
          par.name = n;
        }
      } else if (typ) {
        par.typ = typ;
      } else {
        ok = false;
        missing_name = par.name->pos();
        par.typ = Bad(par.name->pos(), cur_.pos);
      }
    }
    if (!ok) {
      if (tparams) {
        // The loop ran backwards, so this is the first entry in the source with something missing.
        Error(missing_name, "all type parameters must be named");
      } else {
        Error(pos, "mixed named and unnamed parameters");
      }
    }
  }

  if (named == 0) {
    for (auto& par : list) {
      auto* f = N<Field>();
      f->type = par.typ;
      params.push_back(f);
    }
    return params;
  }
  std::vector<Ident*> names;
  Expr* typ = nullptr;
  auto add = [&] {
    auto* f = N<Field>();
    f->names = List(names);
    f->type = typ;
    params.push_back(f);
    names.clear();
  };
  for (auto& par : list) {
    // Names that were given one type share the same node, so comparing pointers finds the groups.
    // (a, b int, c int) gives two fields, a with b and then c, because the second int is a node of
    // its own.
    if (par.typ != typ) {
      if (!names.empty()) add();
      typ = par.typ;
    }
    names.push_back(par.name);
  }
  if (!names.empty()) add();
  return params;
}

// The first result is null when there are no type parameters; the second is never null, though its
// list may be empty.
std::pair<FieldList*, FieldList*> Parser::ParseParameters(bool accept_tparams) {
  FieldList* tparams = nullptr;
  if (accept_tparams && cur_.tok == Token::LBRACK) {
    Pos opening = cur_.pos;
    Next();
    auto list = ParseParameterList(nullptr, nullptr, Token::RBRACK);
    Pos rbrack = Expect(Token::RBRACK);
    tparams = N<FieldList>();
    tparams->opening = opening;
    tparams->list = List(list);
    tparams->closing = rbrack;
    // An empty [] is reported and dropped, so callers can take a non-null list as one with
    // entries.
    if (tparams->NumFields() == 0) {
      Error(tparams->closing, "empty type parameter list");
      tparams = nullptr;
    }
  }
  auto* params = N<FieldList>();
  params->opening = Expect(Token::LPAREN);
  if (cur_.tok != Token::RPAREN) params->list = List(ParseParameterList(nullptr, nullptr, Token::RPAREN));
  params->closing = Expect(Token::RPAREN);
  return {tparams, params};
}

// Null means no result, and then nothing was consumed. A bare type is wrapped in a list without
// bracket positions, which is how func() int differs from func() (int).
FieldList* Parser::ParseResult() {
  if (cur_.tok == Token::LPAREN) return ParseParameters(false).second;
  if (Expr* typ = TryIdentOrType()) {
    auto* fl = N<FieldList>();
    auto* f = N<Field>();
    f->type = typ;
    fl->list = arena_.List({f});
    return fl;
  }
  return nullptr;
}

FuncType* Parser::ParseFuncType() {
  Pos pos = Expect(Token::FUNC);
  auto [tparams, params] = ParseParameters(true);
  // The list is parsed so that it yields one clear message, and then left out of the node.
  if (tparams) Error(tparams->pos(), "function type must have no type parameters");
  auto* ft = N<FuncType>();
  ft->func_pos = pos;
  ft->params = params;
  ft->results = ParseResult();
  return ft;
}

// An element that starts with a name is a method m(), an embedded type T or pkg.T, or an instance
// T[A]. Names are filled in for a method alone; ParseInterfaceType relies on this to tell which
// elements may continue as a union.
Field* Parser::ParseMethodSpec() {
  CommentGroup* doc = lead_comment_;
  std::vector<Ident*> idents;
  Expr* typ = nullptr;
  Expr* x = ParseTypeName(nullptr);
  if (auto* ident = x->As<Ident>()) {
    if (cur_.tok == Token::LBRACK) {
      Pos lbrack = cur_.pos;
      Next();
      ++expr_lev_;
      Expr* x2 = ParseExpr();
      --expr_lev_;
      auto* name0 = x2->As<Ident>();
      // A name followed by neither "," nor "]" looks like m[P any](). The type parameters are
      // parsed and thrown away, and the element is kept as an ordinary method, so the rest of the
      // interface is read normally.
      if (name0 && cur_.tok != Token::COMMA && cur_.tok != Token::RBRACK) {
        ParseParameterList(name0, nullptr, Token::RBRACK);
        Expect(Token::RBRACK);
        Error(lbrack, "interface method must have no type parameters");
        auto [tp, params] = ParseParameters(false);
        (void)tp;
        auto* ft = N<FuncType>();
        ft->params = params;
        ft->results = ParseResult();
        idents = {ident};
        typ = ft;
      } else {
        std::vector<Expr*> list{x2};
        if (AtComma("type argument list", Token::RBRACK)) {
          ++expr_lev_;
          Next();
          while (cur_.tok != Token::RBRACK && cur_.tok != Token::END_OF_FILE) {
            list.push_back(ParseType());
            if (!AtComma("type argument list", Token::RBRACK)) break;
            Next();
          }
          --expr_lev_;
        }
        Pos rbrack = ExpectClosing(Token::RBRACK, "type argument list");
        typ = PackIndexExpr(ident, lbrack, list, rbrack);
      }
    } else if (cur_.tok == Token::LPAREN) {
      auto [tp, params] = ParseParameters(false);
      (void)tp;
      auto* ft = N<FuncType>();
      ft->params = params;
      ft->results = ParseResult();
      idents = {ident};
      typ = ft;
    } else {
      typ = x;
    }
  } else {
    typ = x;
    if (cur_.tok == Token::LBRACK) typ = ParseTypeInstance(typ);
  }
  auto* f = N<Field>();
  f->doc = doc;
  f->names = List(idents);
  f->type = typ;
  return f;
}

// A non-null x is a first term already read. The chain leans to the left, A | B | C becoming (A |
// B) | C, and without "|" x comes back unchanged.
Expr* Parser::EmbeddedElem(Expr* x) {
  if (!x) x = EmbeddedTerm();
  while (cur_.tok == Token::OR) {
    auto* t = N<BinaryExpr>();
    t->op_pos = cur_.pos;
    t->op = Token::OR;
    Next();
    t->x = x;
    t->y = EmbeddedTerm();
    x = t;
  }
  return x;
}

Expr* Parser::EmbeddedTerm() {
  if (cur_.tok == Token::TILDE) {
    auto* t = N<UnaryExpr>();
    t->op_pos = cur_.pos;
    t->op = Token::TILDE;
    Next();
    t->x = ParseType();
    return t;
  }
  Expr* t = TryIdentOrType();
  if (!t) {
    Pos pos = cur_.pos;
    ErrorExpected(pos, "~ term or type");
    Advance(Sync::kExprEnd);
    return Bad(pos, cur_.pos);
  }
  return t;
}

InterfaceType* Parser::ParseInterfaceType() {
  Pos pos = Expect(Token::INTERFACE);
  Pos lbrace = Expect(Token::LBRACE);
  auto* fl = N<FieldList>();
  fl->opening = lbrace;
  std::vector<Field*> list;
  while (true) {
    // Identifiers have to be tried first, as TryIdentOrType would take a method name for a type.
    if (cur_.tok == Token::IDENT) {
      Field* f = ParseMethodSpec();
      // Without a name the element is a type, which may be the first term of a union such as A |
      // ~B.
      if (f->names.empty()) f->type = EmbeddedElem(f->type);
      ExpectSemi();
      f->comment = line_comment_;
      list.push_back(f);
    } else if (cur_.tok == Token::TILDE) {
      Expr* typ = EmbeddedElem(nullptr);
      ExpectSemi();
      auto* f = N<Field>();
      f->type = typ;
      f->comment = line_comment_;
      list.push_back(f);
    } else if (Expr* t = TryIdentOrType()) {
      Expr* typ = EmbeddedElem(t);
      ExpectSemi();
      auto* f = N<Field>();
      f->type = typ;
      f->comment = line_comment_;
      list.push_back(f);
    } else {
      break;
    }
  }
  fl->list = List(list);
  fl->closing = Expect(Token::RBRACE);
  auto* it = N<InterfaceType>();
  it->interface_pos = pos;
  it->methods = fl;
  return it;
}

MapType* Parser::ParseMapType() {
  auto* m = N<MapType>();
  m->map_pos = Expect(Token::MAP);
  Expect(Token::LBRACK);
  m->key = ParseType();
  Expect(Token::RBRACK);
  m->value = ParseType();
  return m;
}

ChanType* Parser::ParseChanType() {
  auto* c = N<ChanType>();
  c->begin = cur_.pos;
  c->dir = kChanBoth;
  if (cur_.tok == Token::CHAN) {
    Next();
    // An arrow directly after "chan" belongs to that channel, so chan <-chan T is read as chan<-
    // (chan T).
    if (cur_.tok == Token::ARROW) {
      c->arrow = cur_.pos;
      Next();
      c->dir = kChanSend;
    }
  } else {
    c->arrow = Expect(Token::ARROW);
    Expect(Token::CHAN);
    c->dir = kChanRecv;
  }
  c->value = ParseType();
  return c;
}

// One argument gives the node that plain indexing uses too, as a[i] and T[A] look alike; more give
// an IndexListExpr. exprs must not be empty, and callers deal with that case beforehand.
Expr* Parser::PackIndexExpr(Expr* x, Pos lbrack, const std::vector<Expr*>& exprs, Pos rbrack) {
  if (exprs.size() == 1) {
    auto* ix = N<IndexExpr>();
    ix->x = x;
    ix->lbrack = lbrack;
    ix->index = exprs[0];
    ix->rbrack = rbrack;
    return ix;
  }
  auto* il = N<IndexListExpr>();
  il->x = x;
  il->lbrack = lbrack;
  il->indices = List(exprs);
  il->rbrack = rbrack;
  return il;
}

Expr* Parser::ParseTypeInstance(Expr* typ) {
  Pos opening = Expect(Token::LBRACK);
  ++expr_lev_;
  std::vector<Expr*> list;
  while (cur_.tok != Token::RBRACK && cur_.tok != Token::END_OF_FILE) {
    list.push_back(ParseType());
    if (!AtComma("type argument list", Token::RBRACK)) break;
    Next();
  }
  --expr_lev_;
  Pos closing = ExpectClosing(Token::RBRACK, "type argument list");
  // T[] is reported, and a BadExpr fills the index so that the node has its usual shape.
  if (list.empty()) {
    ErrorExpected(closing, "type argument list");
    auto* ix = N<IndexExpr>();
    ix->x = typ;
    ix->lbrack = opening;
    ix->index = Bad(opening + 1, closing);
    ix->rbrack = closing;
    return ix;
  }
  return PackIndexExpr(typ, opening, list, closing);
}

// Returns null and consumes nothing if the current token starts no type, so callers can use it as
// a test. Nested types come back through here, and the guard bounds chains such as [][][]T.
Expr* Parser::TryIdentOrType() {
  NestGuard guard(this);
  switch (cur_.tok) {
    case Token::IDENT: {
      Expr* typ = ParseTypeName(nullptr);
      if (cur_.tok == Token::LBRACK) typ = ParseTypeInstance(typ);
      return typ;
    }
    case Token::LBRACK: {
      Pos lbrack = Expect(Token::LBRACK);
      return ParseArrayType(lbrack, nullptr);
    }
    case Token::STRUCT: return ParseStructType();
    case Token::MUL: return ParsePointerType();
    case Token::FUNC: return ParseFuncType();
    case Token::INTERFACE: return ParseInterfaceType();
    case Token::MAP: return ParseMapType();
    case Token::CHAN:
    case Token::ARROW: return ParseChanType();
    case Token::LPAREN: {
      auto* p = N<ParenExpr>();
      p->lparen = cur_.pos;
      Next();
      p->x = ParseType();
      p->rparen = Expect(Token::RPAREN);
      return p;
    }
    default:
      return nullptr;
  }
}

// ---------------------------------------------------------------------------
// Blocks.

std::span<Stmt*> Parser::ParseStmtList() {
  size_t from = pending_.size();
  // Stopping at case and default as well as "}" lets blocks and clause bodies share this function.
  // The stopping token is left for the caller.
  while (cur_.tok != Token::CASE && cur_.tok != Token::DEFAULT && cur_.tok != Token::RBRACE && cur_.tok != Token::END_OF_FILE)
    pending_.push_back(ParseStmt());
  return TakePending<Stmt>(from);
}

BlockStmt* Parser::ParseBody() {
  auto* b = N<BlockStmt>();
  b->lbrace = Expect(Token::LBRACE);
  b->list = ParseStmtList();
  b->rbrace = Expect2(Token::RBRACE);
  return b;
}

BlockStmt* Parser::ParseBlockStmt() { return ParseBody(); }

// ---------------------------------------------------------------------------
// Expressions.

Expr* Parser::ParseFuncTypeOrLit() {
  FuncType* typ = ParseFuncType();
  if (cur_.tok != Token::LBRACE) return typ;
  // Raised so that composite literals are allowed in the body even when the function literal
  // stands in the header of an if, for or switch.
  ++expr_lev_;
  BlockStmt* body = ParseBody();
  --expr_lev_;
  auto* f = N<FuncLit>();
  f->type = typ;
  f->body = body;
  return f;
}

Expr* Parser::ParseOperand() {
  switch (cur_.tok) {
    case Token::IDENT:
      return ParseIdent();
    case Token::INT:
    case Token::FLOAT:
    case Token::IMAG:
    case Token::CHAR:
    case Token::STRING:
      return ParseBasicLit();
    case Token::LPAREN: {
      auto* p = N<ParenExpr>();
      p->lparen = cur_.pos;
      Next();
      ++expr_lev_;
      p->x = ParseRhsOrType();
      --expr_lev_;
      p->rparen = Expect(Token::RPAREN);
      return p;
    }
    case Token::FUNC:
      return ParseFuncTypeOrLit();
    default:
      break;
  }
  // A type is a valid operand in []int{1} or in a conversion. Where a value is required, CheckExpr
  // refuses it later.
  if (Expr* typ = TryIdentOrType()) return typ;
  Pos pos = cur_.pos;
  ErrorExpected(pos, "operand");
  Advance(Sync::kStmtStart);
  return Bad(pos, cur_.pos);
}

Expr* Parser::ParseSelector(Expr* x) {
  auto* s = N<SelectorExpr>();
  s->x = x;
  s->sel = ParseIdent();
  return s;
}

Expr* Parser::ParseTypeAssertion(Expr* x) {
  auto* t = N<TypeAssertExpr>();
  t->x = x;
  t->lparen = Expect(Token::LPAREN);
  // x.(type) leaves the type null, and IsTypeSwitchGuard looks for exactly that.
  if (cur_.tok == Token::TYPE) {
    Next();
  } else {
    t->type = ParseType();
  }
  t->rparen = Expect(Token::RPAREN);
  return t;
}

Expr* Parser::ParseIndexOrSliceOrInstance(Expr* x) {
  Pos lbrack = Expect(Token::LBRACK);
  if (cur_.tok == Token::RBRACK) {
    ErrorExpected(cur_.pos, "operand");
    Pos rbrack = cur_.pos;
    Next();
    auto* ix = N<IndexExpr>();
    ix->x = x;
    ix->lbrack = lbrack;
    ix->index = Bad(rbrack, rbrack);
    ix->rbrack = rbrack;
    return ix;
  }
  ++expr_lev_;
  std::vector<Expr*> args;
  // Slots for low, high and max. After a colon ncolons is the number of the slot that follows it:
  // a[1:2:3] fills 0, 1 and 2, while a[:5] fills just slot 1.
  Expr* index[3] = {nullptr, nullptr, nullptr};
  Pos colons[2] = {kNoPos, kNoPos};
  if (cur_.tok != Token::COLON) index[0] = ParseRhsOrType();
  int ncolons = 0;
  if (cur_.tok == Token::COLON) {
    while (cur_.tok == Token::COLON && ncolons < 2) {
      colons[ncolons] = cur_.pos;
      ++ncolons;
      Next();
      if (cur_.tok != Token::COLON && cur_.tok != Token::RBRACK && cur_.tok != Token::END_OF_FILE) index[ncolons] = ParseRhs();
    }
  } else if (cur_.tok == Token::COMMA) {
    args.push_back(index[0]);
    while (cur_.tok == Token::COMMA) {
      Next();
      if (cur_.tok != Token::RBRACK && cur_.tok != Token::END_OF_FILE) args.push_back(ParseType());
    }
  }
  --expr_lev_;
  Pos rbrack = Expect(Token::RBRACK);
  if (ncolons > 0) {
    auto* s = N<SliceExpr>();
    // With two colons the last two indexes are required, while low may still be left out: a[:2:3]
    // is accepted and a[1::3] is not.
    if (ncolons == 2) {
      s->slice3 = true;
      if (!index[1]) {
        Error(colons[0], "2nd index required in 3-index slice");
        index[1] = Bad(colons[0] + 1, colons[1]);
      }
      if (!index[2]) {
        Error(colons[1], "3rd index required in 3-index slice");
        index[2] = Bad(colons[1] + 1, rbrack);
      }
    }
    s->x = x;
    s->lbrack = lbrack;
    s->low = index[0];
    s->high = index[1];
    s->max = index[2];
    s->rbrack = rbrack;
    return s;
  }
  if (args.empty()) {
    auto* ix = N<IndexExpr>();
    ix->x = x;
    ix->lbrack = lbrack;
    ix->index = index[0];
    ix->rbrack = rbrack;
    return ix;
  }
  return PackIndexExpr(x, lbrack, args, rbrack);
}

CallExpr* Parser::ParseCallOrConversion(Expr* fun) {
  auto* c = N<CallExpr>();
  c->fun = fun;
  c->lparen = Expect(Token::LPAREN);
  ++expr_lev_;
  size_t from = pending_.size();
  // "..." ends the arguments. In f(a..., b) the loop stops before b, and ExpectClosing reports it.
  while (cur_.tok != Token::RPAREN && cur_.tok != Token::END_OF_FILE && !c->has_ellipsis) {
    Expr* arg = ParseRhsOrType();
    pending_.push_back(arg);
    if (cur_.tok == Token::ELLIPSIS) {
      c->ellipsis = cur_.pos;
      c->has_ellipsis = true;
      Next();
    }
    if (!AtComma("argument list", Token::RPAREN)) break;
    Next();
  }
  c->args = TakePending<Expr>(from);
  --expr_lev_;
  c->rparen = ExpectClosing(Token::RPAREN, "argument list");
  return c;
}

Expr* Parser::ParseValue() {
  // Within a composite literal an element may leave out its type, as in [][]int{{1}, {2}}. The
  // null type records that.
  if (cur_.tok == Token::LBRACE) return ParseLiteralValue(nullptr);
  return CheckExpr(ParseExpr());
}

Expr* Parser::ParseElement() {
  Expr* x = ParseValue();
  if (cur_.tok == Token::COLON) {
    auto* kv = N<KeyValueExpr>();
    kv->key = x;
    kv->colon = cur_.pos;
    Next();
    kv->value = ParseValue();
    x = kv;
  }
  return x;
}

std::span<Expr*> Parser::ParseElementList() {
  size_t from = pending_.size();
  while (cur_.tok != Token::RBRACE && cur_.tok != Token::END_OF_FILE) {
    Expr* el = ParseElement();
    pending_.push_back(el);
    if (!AtComma("composite literal", Token::RBRACE)) break;
    Next();
  }
  return TakePending<Expr>(from);
}

Expr* Parser::ParseLiteralValue(Expr* typ) {
  auto* c = N<CompositeLit>();
  c->type = typ;
  c->lbrace = Expect(Token::LBRACE);
  ++expr_lev_;
  if (cur_.tok != Token::RBRACE) c->elts = ParseElementList();
  --expr_lev_;
  c->rbrace = ExpectClosing(Token::RBRACE, "composite literal");
  return c;
}

// Looks through parentheses but returns x with them: (x) passes, (struct{}) does not. The BadExpr
// covers the whole of x.
Expr* Parser::CheckParenOrNonExpr(Expr* x) {
  if (IsExprKind(Unparen(x)->kind)) return x;
  ErrorExpected(x->pos(), "expression");
  return Bad(x->pos(), SafePos(x->end()));
}

Expr* Parser::CheckParenOrArrayType(Expr* x) {
  // [...]T may stand only as the type of a composite literal, which ParsePrimaryExpr builds
  // without coming through here.
  if (auto* t = Unparen(x)->As<ArrayType>()) {
    if (t->len && t->len->Is<Ellipsis>()) {
      Error(t->len->pos(), "expected array length, found '...'");
      return Bad(x->pos(), SafePos(x->end()));
    }
  }
  return x;
}

// A non-null x is an operand already read. Each round wraps what is there in the next suffix, so
// in a.b(c)[i] the index is the outermost node and a the innermost.
Expr* Parser::ParsePrimaryExpr(Expr* x) {
  if (!x) x = ParseOperand();
  int n = 0;
  // Gives back the levels of the whole loop at once, on return or throw. n is raised just before
  // IncNestLev, which counts even when it throws, so the two agree.
  struct Restore {
    int& lev;
    int& n;
    ~Restore() { lev -= n; }
  } restore{nest_lev_, n};
  for (;;) {
    ++n;
    IncNestLev();
    switch (cur_.tok) {
      case Token::PERIOD: {
        Next();
        if (cur_.tok == Token::IDENT) {
          x = ParseSelector(CheckExprOrType(x));
        } else if (cur_.tok == Token::LPAREN) {
          x = ParseTypeAssertion(CheckExpr(x));
        } else {
          Pos pos = cur_.pos;
          ErrorExpected(pos, "selector or type assertion");
          // A "}" is left alone so that the enclosing block can still close after an unfinished
          // "x.".
          if (cur_.tok != Token::RBRACE) Next();
          auto* sel = N<Ident>();
          sel->name_pos = pos;
          sel->name = "_";
          auto* s = N<SelectorExpr>();
          s->x = x;
          s->sel = sel;
          x = s;
        }
        break;
      }
      case Token::LBRACK:
        x = ParseIndexOrSliceOrInstance(CheckExpr(x));
        break;
      case Token::LPAREN:
        x = ParseCallOrConversion(CheckExprOrType(x));
        break;
      case Token::LBRACE: {
        Expr* t = Unparen(x);
        switch (t->kind) {
          case NodeKind::BadExpr:
          case NodeKind::Ident:
          case NodeKind::SelectorExpr:
          case NodeKind::IndexExpr:
          case NodeKind::IndexListExpr:
            // In a header the brace after a name opens the body, as in if x == T {. Array, struct
            // and map types below need no such test, because a brace after one of them belongs to
            // a literal.
            if (expr_lev_ < 0) return x;
            break;
          case NodeKind::ArrayType:
          case NodeKind::StructType:
          case NodeKind::MapType:
            break;
          default:
            return x;
        }
        // (T){} is reported but built all the same, so that its braces are consumed here and not
        // taken for a block.
        if (t != x) Error(t->pos(), "cannot parenthesize type in composite literal");
        x = ParseLiteralValue(x);
        break;
      }
      default:
        return x;
    }
  }
}

Expr* Parser::ParseUnaryExpr() {
  NestGuard guard(this);
  switch (cur_.tok) {
    // An identifier or literal operand with nothing after it that
    // ParsePrimaryExpr would take (which then gets the operand), when its
    // first step there would not be too deep.
    case Token::IDENT:
      if (nest_lev_ < kMaxNestLev) {
        Expr* x = ParseIdent();
        return IsPrimarySuffix(cur_.tok) ? ParsePrimaryExpr(x) : x;
      }
      return ParsePrimaryExpr(nullptr);
    case Token::INT:
    case Token::FLOAT:
    case Token::IMAG:
    case Token::CHAR:
    case Token::STRING:
      if (nest_lev_ < kMaxNestLev) {
        Expr* x = ParseBasicLit();
        return IsPrimarySuffix(cur_.tok) ? ParsePrimaryExpr(x) : x;
      }
      return ParsePrimaryExpr(nullptr);
    case Token::ADD:
    case Token::SUB:
    case Token::NOT:
    case Token::XOR:
    case Token::AND:
    case Token::TILDE: {
      auto* u = N<UnaryExpr>();
      u->op_pos = cur_.pos;
      u->op = cur_.tok;
      Next();
      u->x = CheckExpr(ParseUnaryExpr());
      return u;
    }
    case Token::ARROW: {
      Pos arrow = cur_.pos;
      Next();
      // The arrow is either a receive or the start of a <-chan type. The operand is parsed first,
      // and if it turns out to be a channel type the arrows are dealt out again below.
      Expr* x = ParseUnaryExpr();
      if (auto* typ = x->As<ChanType>()) {
        ChanDir dir = kChanSend;
        // Moves each arrow one channel inwards. <-chan<- chan T was read as an arrow before chan<-
        // (chan T). The first round makes the outer channel receive-only and frees its arrow, the
        // second gives that arrow to the inner one, and the result is <-chan (<-chan T). The loop
        // ends at a channel that had no send arrow to pass on.
        while (typ && dir == kChanSend) {
          if (typ->dir == kChanRecv) ErrorExpected(typ->arrow, "'chan'");
          Pos a = typ->arrow;
          typ->begin = arrow;
          typ->arrow = arrow;
          arrow = a;
          dir = typ->dir;
          typ->dir = kChanRecv;
          typ = typ->value->As<ChanType>();
        }
        // An arrow is left over with no channel to take it, as in <-chan<- int.
        if (dir == kChanSend) ErrorExpected(arrow, "channel type");
        return x;
      }
      auto* u = N<UnaryExpr>();
      u->op_pos = arrow;
      u->op = Token::ARROW;
      u->x = CheckExpr(x);
      return u;
    }
    case Token::MUL: {
      auto* s = N<StarExpr>();
      s->star = cur_.pos;
      Next();
      // *x is a dereference or a pointer type, so a type is let through here.
      s->x = CheckExprOrType(ParseUnaryExpr());
      return s;
    }
    default:
      return ParsePrimaryExpr(nullptr);
  }
}

// Precedence climbing: takes operators that bind at least as tightly as prec1 and leaves looser
// ones to the caller. The right operand is read at oprec + 1, so equal operators group to the
// left, a - b - c becoming (a - b) - c, while a + b * c gives b * c to the "+". ParseTypeSpec
// passes false for check, because there the operands may turn out to be parts of a type parameter
// list.
Expr* Parser::ParseBinaryExpr(Expr* x, int prec1, bool check) {
  if (!x) x = ParseUnaryExpr();
  int n = 0;
  struct Restore {
    int& lev;
    int& n;
    ~Restore() { lev -= n; }
  } restore{nest_lev_, n};
  for (;;) {
    ++n;
    IncNestLev();
    auto [op, oprec] = TokPrec();
    if (oprec < prec1) return x;
    Pos pos = Expect(op);
    Expr* y = ParseBinaryExpr(nullptr, oprec + 1, check);
    if (check) {
      x = CheckExpr(x);
      y = CheckExpr(y);
    }
    auto* b = N<BinaryExpr>();
    b->x = x;
    b->op_pos = pos;
    b->op = op;
    b->y = y;
    x = b;
  }
}

// Most operands are not followed by a binary operator: that is one step of
// ParseBinaryExpr's loop, taken here without the call.
Expr* Parser::ParseExpr() {
  Expr* x = ParseUnaryExpr();
  // At the nesting limit the shortcut is not taken, so that the loop's own IncNestLev reports the
  // depth.
  if (nest_lev_ < kMaxNestLev && TokPrec().second < kLowestPrec + 1) return x;
  return ParseBinaryExpr(x, kLowestPrec + 1, true);
}

// For places where just a value can stand. ParseRhsOrType is the variant for call arguments,
// indexes and parentheses, where a type may stand too, as in make([]int, 3).
Expr* Parser::ParseRhs() {
  bool old = in_rhs_;
  in_rhs_ = true;
  Expr* x = CheckExpr(ParseExpr());
  in_rhs_ = old;
  return x;
}

Expr* Parser::ParseRhsOrType() {
  bool old = in_rhs_;
  in_rhs_ = true;
  Expr* x = CheckExprOrType(ParseExpr());
  in_rhs_ = old;
  return x;
}

// ---------------------------------------------------------------------------
// Statements.

std::pair<Stmt*, bool> Parser::ParseSimpleStmt(SimpleMode mode) {
  // The left side is read as a list before the kind of statement is known; the token after it
  // decides. The bool in the result is true just for a range clause.
  std::span<Expr*> x = ParseList(false);
  switch (cur_.tok) {
    case Token::DEFINE:
    case Token::ASSIGN:
    case Token::ADD_ASSIGN:
    case Token::SUB_ASSIGN:
    case Token::MUL_ASSIGN:
    case Token::QUO_ASSIGN:
    case Token::REM_ASSIGN:
    case Token::AND_ASSIGN:
    case Token::OR_ASSIGN:
    case Token::XOR_ASSIGN:
    case Token::SHL_ASSIGN:
    case Token::SHR_ASSIGN:
    case Token::AND_NOT_ASSIGN: {
      Pos pos = cur_.pos;
      Token tok = cur_.tok;
      Next();
      std::span<Expr*> y;
      bool is_range = false;
      // A range clause is stored as an assignment whose one right operand is a unary RANGE node,
      // which ParseForStmt later takes apart. With an operator such as += "range" is not accepted
      // and ends up as a missing operand.
      if (mode == kRangeOk && cur_.tok == Token::RANGE && (tok == Token::DEFINE || tok == Token::ASSIGN)) {
        auto* u = N<UnaryExpr>();
        u->op_pos = cur_.pos;
        u->op = Token::RANGE;
        Next();
        u->x = ParseRhs();
        y = arena_.List<Expr*>({u});
        is_range = true;
      } else {
        y = ParseList(true);
      }
      auto* as = N<AssignStmt>();
      as->lhs = x;
      as->tok_pos = pos;
      as->tok = tok;
      as->rhs = y;
      if (tok == Token::DEFINE) CheckAssignStmt(as);
      return {as, is_range};
    }
    default:
      break;
  }
  // The remaining forms take one expression. Extra ones are reported, and the statement is built
  // from the first.
  if (x.size() > 1) ErrorExpected(x[0]->pos(), "1 expression");
  switch (cur_.tok) {
    case Token::COLON: {
      Pos colon = cur_.pos;
      Next();
      // A label has to be a lone identifier, and the mode has to allow it; case x: in a switch
      // does not come this way.
      if (auto* label = x[0]->As<Ident>(); mode == kLabelOk && label) {
        auto* s = N<LabeledStmt>();
        s->label = label;
        s->colon = colon;
        s->stmt = ParseStmt();
        return {s, false};
      }
      Error(colon, "illegal label declaration");
      return {BadS(x[0]->pos(), colon + 1), false};
    }
    case Token::ARROW: {
      auto* s = N<SendStmt>();
      s->chan = x[0];
      s->arrow = cur_.pos;
      Next();
      s->value = ParseRhs();
      return {s, false};
    }
    case Token::INC:
    case Token::DEC: {
      auto* s = N<IncDecStmt>();
      s->x = x[0];
      s->tok_pos = cur_.pos;
      s->tok = cur_.tok;
      Next();
      return {s, false};
    }
    default: {
      auto* s = N<ExprStmt>();
      s->x = x[0];
      return {s, false};
    }
  }
}

// Reports and changes nothing: a.b := 1 keeps its selector on the left side of the node.
void Parser::CheckAssignStmt(AssignStmt* as) {
  for (Expr* x : as->lhs)
    if (!x->Is<Ident>()) ErrorExpected(x->pos(), "identifier on left side of :=");
}

// Null tells the caller to build a BadStmt. A BadExpr was reported when it was made, so it gets no
// second message. Parentheses are not looked through, so (f()) does not count as a call.
CallExpr* Parser::ParseCallExpr(const std::string& call_type) {
  Expr* x = ParseRhsOrType();
  if (auto* call = x->As<CallExpr>()) return call;
  if (!x->Is<BadExpr>()) Error(SafePos(x->end()), "function must be invoked in " + call_type + " statement");
  return nullptr;
}

// go f(x) / defer f(x): `at` is the statement's keyword position member.
template <class T>
Stmt* Parser::ParseCallStmt(Token keyword, Pos T::*at) {
  Pos pos = Expect(keyword);
  CallExpr* call = ParseCallExpr(std::string(TokenString(keyword)));
  // Taken before the null test, so that a statement without a call does not leave its semicolon
  // behind.
  ExpectSemi();
  // The bad range covers just the keyword: for "go" at position 10 it is 10 to 12.
  if (!call) return BadS(pos, pos + static_cast<Pos>(TokenString(keyword).size()));
  auto* s = N<T>();
  s->*at = pos;
  s->call = call;
  return s;
}

ReturnStmt* Parser::ParseReturnStmt() {
  auto* s = N<ReturnStmt>();
  s->return_pos = cur_.pos;
  Expect(Token::RETURN);
  if (cur_.tok != Token::SEMICOLON && cur_.tok != Token::RBRACE) s->results = ParseList(true);
  ExpectSemi();
  return s;
}

BranchStmt* Parser::ParseBranchStmt(Token tok) {
  auto* s = N<BranchStmt>();
  s->tok_pos = Expect(tok);
  s->tok = tok;
  // fallthrough has no label, so a name after it is left for ExpectSemi to report.
  if (tok != Token::FALLTHROUGH && cur_.tok == Token::IDENT) s->label = ParseIdent();
  ExpectSemi();
  return s;
}

// Turns the statement read in a header into the expression it should hold. Null stays null, for a
// part left out. if x = 1 arrives as an assignment, is reported and becomes a BadExpr.
Expr* Parser::MakeExpr(Stmt* s, const std::string& want) {
  if (!s) return nullptr;
  if (auto* es = s->As<ExprStmt>()) return CheckExpr(es->x);
  std::string found = s->Is<AssignStmt>() ? "assignment" : "simple statement";
  Error(s->pos(), "expected " + want + ", found " + found + " (missing parentheses around composite literal?)");
  return Bad(s->pos(), SafePos(s->end()));
}

std::pair<Stmt*, Expr*> Parser::ParseIfHeader() {
  Stmt* init = nullptr;
  Expr* cond = nullptr;
  if (cur_.tok == Token::LBRACE) {
    Error(cur_.pos, "missing condition in if statement");
    return {nullptr, Bad(cur_.pos, cur_.pos)};
  }
  int prev_lev = expr_lev_;
  // Set to -1 and not merely lowered, because the header may stand in a function literal inside
  // brackets, where the level is positive. The old value comes back before the body is parsed.
  expr_lev_ = -1;
  if (cur_.tok != Token::SEMICOLON) {
    if (cur_.tok == Token::VAR) {
      Next();
      Error(cur_.pos, "var declaration not allowed in 'IF' initializer");
    }
    init = ParseSimpleStmt(kBasic).first;
  }
  Stmt* cond_stmt = nullptr;
  Pos semi_pos = kNoPos;
  std::string semi_lit;
  // With "{" next, the one statement read was the condition and moves over below. Otherwise it was
  // the initializer, and the condition follows the semicolon.
  if (cur_.tok != Token::LBRACE) {
    if (cur_.tok == Token::SEMICOLON) {
      semi_pos = cur_.pos;
      semi_lit = std::string(cur_.lit);
      Next();
    } else {
      Expect(Token::SEMICOLON);
    }
    if (cur_.tok != Token::LBRACE) cond_stmt = ParseSimpleStmt(kBasic).first;
  } else {
    cond_stmt = init;
    init = nullptr;
  }
  if (cond_stmt) {
    cond = MakeExpr(cond_stmt, "boolean expression");
  } else if (semi_pos != kNoPos) {
    // The text was saved because cur_ has moved on. A newline here means that the "{" was put on
    // the line below the condition.
    if (semi_lit == "\n") {
      Error(semi_pos, "unexpected newline, expecting { after if clause");
    } else {
      Error(semi_pos, "missing condition in if statement");
    }
  }
  if (!cond) cond = Bad(cur_.pos, cur_.pos);
  expr_lev_ = prev_lev;
  return {init, cond};
}

IfStmt* Parser::ParseIfStmt() {
  // An else if is a nested call, so a long chain of them deepens the stack like nested blocks do.
  NestGuard guard(this);
  auto* s = N<IfStmt>();
  s->if_pos = Expect(Token::IF);
  auto [init, cond] = ParseIfHeader();
  s->init = init;
  s->cond = cond;
  s->body = ParseBlockStmt();
  if (cur_.tok == Token::ELSE) {
    Next();
    if (cur_.tok == Token::IF) {
      // The nested if takes the semicolon at the end of the chain itself, whereas a final else
      // block needs the ExpectSemi below.
      s->else_ = ParseIfStmt();
    } else if (cur_.tok == Token::LBRACE) {
      s->else_ = ParseBlockStmt();
      ExpectSemi();
    } else {
      ErrorExpected(cur_.pos, "if statement or block");
      s->else_ = BadS(cur_.pos, cur_.pos);
    }
  } else {
    ExpectSemi();
  }
  return s;
}

std::span<Expr*> Parser::ParseTypeList() {
  size_t from = pending_.size();
  pending_.push_back(ParseType());
  while (cur_.tok == Token::COMMA) {
    Next();
    pending_.push_back(ParseType());
  }
  return TakePending<Expr>(from);
}

CaseClause* Parser::ParseCaseClause(bool type_switch) {
  auto* c = N<CaseClause>();
  c->case_pos = cur_.pos;
  if (cur_.tok == Token::CASE) {
    Next();
    // In a type switch the entries are types. ParseList would refuse one such as []int, because
    // CheckExpr does.
    c->list = type_switch ? ParseTypeList() : ParseList(true);
  } else {
    Expect(Token::DEFAULT);
  }
  c->colon = Expect(Token::COLON);
  c->body = ParseStmtList();
  return c;
}

// True for x.(type) and v := x.(type). The form with "=" is reported but counts as well, so that
// its cases are still read as types.
bool Parser::IsTypeSwitchGuard(Stmt* s) {
  if (!s) return false;
  auto is_assert = [](Expr* x) {
    auto* a = x->As<TypeAssertExpr>();
    return a && !a->type;
  };
  if (auto* es = s->As<ExprStmt>()) return is_assert(es->x);
  if (auto* as = s->As<AssignStmt>()) {
    if (as->lhs.size() == 1 && as->rhs.size() == 1 && is_assert(as->rhs[0])) {
      if (as->tok == Token::ASSIGN) {
        Error(as->tok_pos, "expected ':=', found '='");
        return true;
      }
      if (as->tok == Token::DEFINE) return true;
    }
  }
  return false;
}

Stmt* Parser::ParseSwitchStmt() {
  Pos pos = Expect(Token::SWITCH);
  Stmt* s1 = nullptr;
  Stmt* s2 = nullptr;
  if (cur_.tok != Token::LBRACE) {
    int prev_lev = expr_lev_;
    expr_lev_ = -1;
    if (cur_.tok != Token::SEMICOLON) s2 = ParseSimpleStmt(kBasic).first;
    // A semicolon shows that the first statement was the initializer. s2 ends up as the tag or the
    // type switch guard, or null if there is none.
    if (cur_.tok == Token::SEMICOLON) {
      Next();
      s1 = s2;
      s2 = nullptr;
      if (cur_.tok != Token::LBRACE) s2 = ParseSimpleStmt(kBasic).first;
    }
    expr_lev_ = prev_lev;
  }
  // Has to be known before the body, since the clauses are read differently for the two kinds of
  // switch.
  bool type_switch = IsTypeSwitchGuard(s2);
  auto* body = N<BlockStmt>();
  body->lbrace = Expect(Token::LBRACE);
  size_t from = pending_.size();
  while (cur_.tok == Token::CASE || cur_.tok == Token::DEFAULT) pending_.push_back(ParseCaseClause(type_switch));
  body->list = TakePending<Stmt>(from);
  body->rbrace = Expect(Token::RBRACE);
  ExpectSemi();
  if (type_switch) {
    auto* ts = N<TypeSwitchStmt>();
    ts->switch_pos = pos;
    ts->init = s1;
    ts->assign = s2;
    ts->body = body;
    return ts;
  }
  auto* sw = N<SwitchStmt>();
  sw->switch_pos = pos;
  sw->init = s1;
  // A switch without a tag passes null and gets a null tag.
  sw->tag = MakeExpr(s2, "switch expression");
  sw->body = body;
  return sw;
}

CommClause* Parser::ParseCommClause() {
  auto* c = N<CommClause>();
  c->case_pos = cur_.pos;
  if (cur_.tok == Token::CASE) {
    Next();
    std::span<Expr*> lhs = ParseList(false);
    if (cur_.tok == Token::ARROW) {
      if (lhs.size() > 1) ErrorExpected(lhs[0]->pos(), "1 expression");
      auto* s = N<SendStmt>();
      s->chan = lhs[0];
      s->arrow = cur_.pos;
      Next();
      s->value = ParseRhs();
      c->comm = s;
    } else if (cur_.tok == Token::ASSIGN || cur_.tok == Token::DEFINE) {
      Token tok = cur_.tok;
      // At most v, ok may receive. Further expressions are reported and cut off, so the node has
      // no more than two.
      if (lhs.size() > 2) {
        ErrorExpected(lhs[0]->pos(), "1 or 2 expressions");
        lhs = lhs.first(2);
      }
      auto* as = N<AssignStmt>();
      as->tok_pos = cur_.pos;
      Next();
      as->lhs = lhs;
      as->tok = tok;
      as->rhs = arena_.List({ParseRhs()});
      if (tok == Token::DEFINE) CheckAssignStmt(as);
      c->comm = as;
    } else {
      if (lhs.size() > 1) ErrorExpected(lhs[0]->pos(), "1 expression");
      auto* es = N<ExprStmt>();
      es->x = lhs[0];
      c->comm = es;
    }
  } else {
    Expect(Token::DEFAULT);
  }
  c->colon = Expect(Token::COLON);
  c->body = ParseStmtList();
  return c;
}

SelectStmt* Parser::ParseSelectStmt() {
  auto* s = N<SelectStmt>();
  s->select_pos = Expect(Token::SELECT);
  auto* body = N<BlockStmt>();
  body->lbrace = Expect(Token::LBRACE);
  size_t from = pending_.size();
  while (cur_.tok == Token::CASE || cur_.tok == Token::DEFAULT) pending_.push_back(ParseCommClause());
  body->list = TakePending<Stmt>(from);
  body->rbrace = Expect(Token::RBRACE);
  ExpectSemi();
  s->body = body;
  return s;
}

Stmt* Parser::ParseForStmt() {
  Pos pos = Expect(Token::FOR);
  Stmt* s1 = nullptr;
  Stmt* s2 = nullptr;
  Stmt* s3 = nullptr;
  bool is_range = false;
  if (cur_.tok != Token::LBRACE) {
    int prev_lev = expr_lev_;
    expr_lev_ = -1;
    if (cur_.tok != Token::SEMICOLON) {
      if (cur_.tok == Token::RANGE) {
        auto* u = N<UnaryExpr>();
        u->op_pos = cur_.pos;
        u->op = Token::RANGE;
        Next();
        u->x = ParseRhs();
        auto* as = N<AssignStmt>();
        // for range x has no operator. ILLEGAL and an empty left side let it go through the same
        // unpacking below as k := range x.
        as->tok = Token::ILLEGAL;
        as->rhs = arena_.List<Expr*>({u});
        s2 = as;
        is_range = true;
      } else {
        std::tie(s2, is_range) = ParseSimpleStmt(kRangeOk);
      }
    }
    // The first statement becomes the initializer of the three-part form. Each part may be
    // missing, down to for ;; {.
    if (!is_range && cur_.tok == Token::SEMICOLON) {
      Next();
      s1 = s2;
      s2 = nullptr;
      if (cur_.tok != Token::SEMICOLON) s2 = ParseSimpleStmt(kBasic).first;
      ExpectSemi();
      if (cur_.tok != Token::LBRACE) s3 = ParseSimpleStmt(kBasic).first;
    }
    expr_lev_ = prev_lev;
  }
  BlockStmt* body = ParseBlockStmt();
  ExpectSemi();
  if (is_range) {
    // is_range is set only with an assignment whose sole right operand is a RANGE node, built
    // above or in ParseSimpleStmt, so neither this cast nor the one below gives null.
    auto* as = s2->As<AssignStmt>();
    Expr* key = nullptr;
    Expr* value = nullptr;
    switch (as->lhs.size()) {
      case 0:
        break;
      case 1:
        key = as->lhs[0];
        break;
      case 2:
        key = as->lhs[0];
        value = as->lhs[1];
        break;
      // The body is already consumed at this point, so parsing goes on after the loop.
      default:
        ErrorExpected(as->lhs.back()->pos(), "at most 2 expressions");
        return BadS(pos, SafePos(body->end()));
    }
    auto* r = N<RangeStmt>();
    r->for_pos = pos;
    r->key = key;
    r->value = value;
    r->tok_pos = as->tok_pos;
    r->tok = as->tok;
    auto* u = as->rhs[0]->As<UnaryExpr>();
    r->range_pos = u->op_pos;
    r->x = u->x;
    r->body = body;
    return r;
  }
  auto* f = N<ForStmt>();
  f->for_pos = pos;
  f->init = s1;
  f->cond = MakeExpr(s2, "boolean or range expression");
  f->post = s3;
  f->body = body;
  return f;
}

Stmt* Parser::ParseStmt() {
  // Covers nested blocks and chains of labels, which come back through here for the statement
  // inside.
  NestGuard guard(this);
  switch (cur_.tok) {
    case Token::CONST:
    case Token::TYPE:
    case Token::VAR: {
      auto* s = N<DeclStmt>();
      // ParseDecl makes a GenDecl for these three keywords, so the cast holds.
      s->decl = static_cast<GenDecl*>(ParseDecl(Sync::kStmtStart));
      return s;
    }
    case Token::IDENT:
    case Token::INT:
    case Token::FLOAT:
    case Token::IMAG:
    case Token::CHAR:
    case Token::STRING:
    case Token::FUNC:
    case Token::LPAREN:
    case Token::LBRACK:
    case Token::STRUCT:
    case Token::MAP:
    case Token::CHAN:
    case Token::INTERFACE:
    case Token::ADD:
    case Token::SUB:
    case Token::MUL:
    case Token::AND:
    case Token::XOR:
    case Token::ARROW:
    case Token::NOT: {
      Stmt* s = ParseSimpleStmt(kLabelOk).first;
      // A labeled statement contains one parsed by this function, which has already taken the
      // semicolon. Asking for another would report a false error.
      if (!s->Is<LabeledStmt>()) ExpectSemi();
      return s;
    }
    case Token::GO: return ParseCallStmt(Token::GO, &GoStmt::go);
    case Token::DEFER: return ParseCallStmt(Token::DEFER, &DeferStmt::defer);
    case Token::RETURN: return ParseReturnStmt();
    case Token::BREAK:
    case Token::CONTINUE:
    case Token::GOTO:
    case Token::FALLTHROUGH:
      return ParseBranchStmt(cur_.tok);
    case Token::LBRACE: {
      Stmt* s = ParseBlockStmt();
      ExpectSemi();
      return s;
    }
    case Token::IF: return ParseIfStmt();
    case Token::SWITCH: return ParseSwitchStmt();
    case Token::SELECT: return ParseSelectStmt();
    case Token::FOR: return ParseForStmt();
    case Token::SEMICOLON: {
      auto* s = N<EmptyStmt>();
      s->semicolon = cur_.pos;
      // Marks a semicolon that stands for a line end and is not in the source.
      s->implicit = cur_.lit == "\n";
      Next();
      return s;
    }
    // Reached after a label at the end of a block, as in { L: }. The brace is not consumed, since
    // it closes the block.
    case Token::RBRACE: {
      auto* s = N<EmptyStmt>();
      s->semicolon = cur_.pos;
      s->implicit = true;
      return s;
    }
    default: {
      Pos pos = cur_.pos;
      ErrorExpected(pos, "statement");
      Advance(Sync::kStmtStart);
      return BadS(pos, cur_.pos);
    }
  }
}

// ---------------------------------------------------------------------------
// Declarations.

Spec* Parser::ParseImportSpec(CommentGroup* doc) {
  Ident* ident = nullptr;
  if (cur_.tok == Token::PERIOD) {
    // The dot of a dot import is kept as an identifier named ".", so the name is null just when
    // none was written.
    ident = N<Ident>();
    ident->name_pos = cur_.pos;
    ident->name = ".";
    Next();
  } else if (cur_.tok == Token::IDENT) {
    ident = ParseIdent();
  }
  Pos pos = cur_.pos;
  std::string_view path;
  if (cur_.tok == Token::STRING) {
    path = TreeText(cur_.lit);
    // A bad path is reported but stays in the tree as written.
    if (!IsValidImport(path)) Error(pos, "invalid import path: " + std::string(path));
    Next();
  } else {
    // Reports the missing string and consumes the token found instead; path stays empty.
    Expect(Token::STRING);
  }
  ExpectSemi();
  auto* spec = N<ImportSpec>();
  spec->doc = doc;
  spec->name = ident;
  spec->path = N<BasicLit>();
  spec->path->value_pos = pos;
  spec->path->tok = Token::STRING;
  spec->path->value = path;
  spec->comment = line_comment_;
  imports_.push_back(spec);
  return spec;
}

Spec* Parser::ParseValueSpec(CommentGroup* doc, Token keyword, int iota) {
  Pos pos = cur_.pos;
  auto* spec = N<ValueSpec>();
  spec->doc = doc;
  spec->names = ParseIdentList();
  spec->type = TryIdentOrType();
  if (cur_.tok == Token::ASSIGN) {
    Next();
    spec->values = ParseList(true);
  }
  ExpectSemi();
  if (keyword == Token::VAR) {
    // Reported at the start of the spec, since the thing that is missing has no position of its
    // own.
    if (!spec->type && spec->values.empty()) Error(pos, "missing variable type or initialization");
  } else if (keyword == Token::CONST) {
    // Within a const group a spec may leave out its values and repeat the ones above: const ( A =
    // iota; B ). The first spec, with iota 0, has nothing to repeat, and a spec with a type must
    // have values.
    if (spec->values.empty() && (iota == 0 || spec->type)) Error(pos, "missing constant value");
  }
  spec->comment = line_comment_;
  return spec;
}

// Called after "[" and the first name were consumed. typ0 is that name's constraint if it was read
// along with it as an expression, or else null.
void Parser::ParseGenericType(TypeSpec* spec, Pos open, Ident* name0, Expr* typ0) {
  auto list = ParseParameterList(name0, typ0, Token::RBRACK);
  Pos close = Expect(Token::RBRACK);
  spec->type_params = N<FieldList>();
  spec->type_params->opening = open;
  spec->type_params->list = List(list);
  spec->type_params->closing = close;
  if (cur_.tok == Token::ASSIGN) {
    spec->assign = cur_.pos;
    spec->is_alias = true;
    Next();
  }
  spec->type = ParseType();
}

Spec* Parser::ParseTypeSpec(CommentGroup* doc) {
  auto* spec = N<TypeSpec>();
  spec->doc = doc;
  spec->name = ParseIdent();
  if (cur_.tok == Token::LBRACK) {
    Pos lbrack = cur_.pos;
    Next();
    // type T [N]int and type T [P any] struct{} begin alike. What follows is read as an
    // expression, and ExtractName then tries to split it into a parameter name and a constraint.
    if (cur_.tok == Token::IDENT) {
      Expr* x = ParseIdent();
      // After a further "[" the name is left by itself. In [P []int] the bracket starts the
      // constraint, and reading on would take it for an index.
      if (cur_.tok != Token::LBRACK) {
        ++expr_lev_;
        Expr* lhs = ParsePrimaryExpr(x);
        x = ParseBinaryExpr(lhs, kLowestPrec + 1, false);
        --expr_lev_;
      }
      // A comma cannot follow an array length, so it forces the split: [P *T, Q any] declares
      // parameters even though P *T alone could be a product.
      auto [pname, ptype] = ExtractName(x, cur_.tok == Token::COMMA);
      // A bare name before "]" is an array length, as in [N]int. A bare name before anything else,
      // as in [P any], is a parameter whose constraint is still to be read.
      if (pname && (ptype || cur_.tok != Token::RBRACK)) {
        ParseGenericType(spec, lbrack, pname, ptype);
      } else {
        spec->type = ParseArrayType(lbrack, x);
      }
    } else {
      spec->type = ParseArrayType(lbrack, nullptr);
    }
  } else {
    if (cur_.tok == Token::ASSIGN) {
      spec->assign = cur_.pos;
      spec->is_alias = true;
      Next();
    }
    spec->type = ParseType();
  }
  ExpectSemi();
  spec->comment = line_comment_;
  return spec;
}

// Undoes the reading as an expression: P * C splits into P and *C, P (C), seen as a call, into P
// and C, and P *A | B into P and *A | B. If no split is justified the name is null and x comes
// back as it was. New nodes are built for the constraint, so x itself is not changed.
std::pair<Ident*, Expr*> Parser::ExtractName(Expr* x, bool force) {
  switch (x->kind) {
    case NodeKind::Ident:
      return {x->As<Ident>(), nullptr};
    case NodeKind::BinaryExpr: {
      auto* b = x->As<BinaryExpr>();
      if (b->op == Token::MUL) {
        if (auto* name = b->x->As<Ident>(); name && (force || IsTypeElem(b->y))) {
          auto* s = N<StarExpr>();
          s->star = b->op_pos;
          s->x = b->y;
          return {name, s};
        }
      } else if (b->op == Token::OR) {
        // The name can only be at the far left of the chain. A type element on the right shows
        // that the whole is a constraint, so it forces the split on the left.
        auto [name, lhs] = ExtractName(b->x, force || IsTypeElem(b->y));
        if (name && lhs) {
          auto* op = N<BinaryExpr>();
          op->x = lhs;
          op->op_pos = b->op_pos;
          op->op = b->op;
          op->y = b->y;
          return {name, op};
        }
      }
      break;
    }
    case NodeKind::CallExpr: {
      auto* c = x->As<CallExpr>();
      if (auto* name = c->fun->As<Ident>()) {
        if (c->args.size() == 1 && !c->has_ellipsis && (force || IsTypeElem(c->args[0]))) return {name, c->args[0]};
      }
      break;
    }
    default:
      break;
  }
  return {nullptr, x};
}

GenDecl* Parser::ParseGenDecl(Token keyword) {
  auto* d = N<GenDecl>();
  // Saved before Expect, which would clear it.
  d->doc = lead_comment_;
  d->tok_pos = Expect(keyword);
  d->tok = keyword;
  auto spec = [&](CommentGroup* doc, int iota) -> Spec* {
    switch (keyword) {
      case Token::IMPORT: return ParseImportSpec(doc);
      case Token::TYPE: return ParseTypeSpec(doc);
      default: return ParseValueSpec(doc, keyword, iota);
    }
  };
  if (cur_.tok == Token::LPAREN) {
    d->lparen = cur_.pos;
    d->parenthesized = true;
    Next();
    size_t from = pending_.size();
    // iota numbers the specs of the group from 0, and ParseValueSpec uses it to spot the first
    // one. Each spec gets the comment above it as its doc.
    for (int iota = 0; cur_.tok != Token::RPAREN && cur_.tok != Token::END_OF_FILE; ++iota)
      pending_.push_back(spec(lead_comment_, iota));
    d->specs = TakePending<Spec>(from);
    d->rparen = Expect(Token::RPAREN);
    ExpectSemi();
  } else {
    // Without parentheses the comment above belongs to the declaration, so the spec gets none.
    d->specs = arena_.List({spec(nullptr, 0)});
  }
  return d;
}

FuncDecl* Parser::ParseFuncDecl() {
  auto* d = N<FuncDecl>();
  d->doc = lead_comment_;
  Pos pos = Expect(Token::FUNC);
  if (cur_.tok == Token::LPAREN) d->recv = ParseParameters(false).second;
  d->name = ParseIdent();
  auto [tparams, params] = ParseParameters(true);
  if (d->recv && tparams) {
    Error(tparams->opening, "method must have no type parameters");
    // Reported once and dropped, so a method's type carries no type parameters.
    tparams = nullptr;
  }
  FieldList* results = ParseResult();
  if (cur_.tok == Token::LBRACE) {
    d->body = ParseBody();
    ExpectSemi();
  } else if (cur_.tok == Token::SEMICOLON) {
    Next();
    // A brace after the semicolon is a body placed on the next line. It is reported but parsed as
    // the body, since it would otherwise set off errors as a broken declaration.
    if (cur_.tok == Token::LBRACE) {
      Error(cur_.pos, "unexpected semicolon or newline before {");
      d->body = ParseBody();
      ExpectSemi();
    }
  } else {
    ExpectSemi();
  }
  auto* ft = N<FuncType>();
  ft->func_pos = pos;
  ft->type_params = tparams;
  ft->params = params;
  ft->results = results;
  d->type = ft;
  return d;
}

Decl* Parser::ParseDecl(Sync sync) {
  switch (cur_.tok) {
    case Token::CONST:
    case Token::VAR:
    case Token::TYPE:
      return ParseGenDecl(cur_.tok);
    case Token::FUNC:
      return ParseFuncDecl();
    // An import after other declarations lands here too, because ParseFileTop accepts imports just
    // before them.
    default: {
      Pos pos = cur_.pos;
      ErrorExpected(pos, "declaration");
      Advance(sync);
      auto* b = N<BadDecl>();
      b->from = pos;
      b->to = cur_.pos;
      return b;
    }
  }
}

File* Parser::ParseFileTop() {
  // With an error in the first token or, below, in the package clause the source is probably not
  // Go at all. Giving up avoids a flood of follow-up errors, and ParseFile supplies an empty File.
  if (!errors_.empty()) return nullptr;
  auto* f = N<File>();
  f->doc = lead_comment_;
  f->package = Expect(Token::PACKAGE);
  f->name = ParseIdent();
  ExpectSemi();
  if (!errors_.empty()) return nullptr;
  if ((mode_ & kPackageClauseOnly) == 0) {
    size_t from = pending_.size();
    while (cur_.tok == Token::IMPORT) pending_.push_back(ParseGenDecl(Token::IMPORT));
    if ((mode_ & kImportsOnly) == 0) {
      while (cur_.tok != Token::END_OF_FILE) pending_.push_back(ParseDecl(Sync::kDeclStart));
    }
    f->decls = TakePending<Decl>(from);
  }
  f->imports = List(imports_);
  f->comments = List(comments_);
  f->file_start = file_->At(0);
  f->file_end = file_->At(file_->Size());
  return f;
}

Expr* Parser::ParseExprTop() {
  Expr* x = ParseRhsOrType();
  // The scanner ends the last line with a newline semicolon, which has to go before the end of the
  // file can match. Anything else after the expression is an error.
  if (cur_.tok == Token::SEMICOLON && cur_.lit == "\n") Next();
  Expect(Token::END_OF_FILE);
  return x;
}

// Stack the parser may need per byte of source, measured on the worst
// cases (each "(" one level deeper) with room to spare.
constexpr size_t kStackPerSourceByte = 1024;

// Sources larger than this are refused: positions are 32-bit.
constexpr size_t kMaxSourceSize = size_t{1} << 30;

}  // namespace

std::string SyntaxError::String() const {
  // The position is left out only when there is neither a file name nor a valid place.
  if (!pos.filename.empty() || pos.IsValid()) return pos.String() + ": " + msg;
  return msg;
}

void ErrorList::Add(Position pos, std::string msg) { list_.push_back({std::move(pos), std::move(msg)}); }

// Needed because the list is not in source order: the scanner reports while it reads ahead, and
// the parser may report at the start of a construct it has just finished. Errors at one place are
// ordered by text.
void ErrorList::Sort() {
  std::stable_sort(list_.begin(), list_.end(), [](const SyntaxError& a, const SyntaxError& b) {
    if (a.pos.filename != b.pos.filename) return a.pos.filename < b.pos.filename;
    if (a.pos.line != b.pos.line) return a.pos.line < b.pos.line;
    if (a.pos.column != b.pos.column) return a.pos.column < b.pos.column;
    return a.msg < b.msg;
  });
}

std::string ErrorList::String() const {
  if (list_.empty()) return "no errors";
  if (list_.size() == 1) return list_[0].String();
  // Three errors give the text of the first followed by "(and 2 more errors)". It is the first in
  // source order only after Sort.
  return list_[0].String() + " (and " + std::to_string(list_.size() - 1) + " more errors)";
}

// The file in the result is never null. When the source could not be read far enough it is an
// empty File with an empty name, and the errors tell why.
ParseResult ParseFile(FileSet& fset, Arena& arena, std::string filename, std::string_view src, unsigned mode) {
  ParseResult result;
  if (src.size() >= kMaxSourceSize) {
    result.errors.Add(Position{filename, 0, 0, 0}, "file too large");
    result.file = arena.New<File>();
    result.file->name = arena.New<Ident>();
    return result;
  }
  // Nesting can grow with the length of the source, so the stack asked for does too: 1024 bytes of
  // source ask for 1 MiB. The catch is inside the callback, so a Bailout does not pass through
  // RunWithStack.
  RunWithStack(src.size() * kStackPerSourceByte, [&] {
    Parser p(fset, arena, std::move(filename), src, mode);
    try {
      result.file = p.ParseFileTop();
    } catch (const Bailout& b) {
      p.AddBailout(b);
    }
    // Moved out here because the parser ends with the callback. The nodes are in the arena and
    // stay.
    result.errors = std::move(p.errors());
  });
  // Also reached after a Bailout, which skips the assignment of the file, so a tree that was cut
  // short is not returned.
  if (!result.file) {
    result.file = arena.New<File>();
    result.file->name = arena.New<Ident>();
  }
  result.errors.Sort();
  return result;
}

Result<File*> ParseFileOrError(FileSet& fset, Arena& arena, std::string filename, std::string_view src,
                               unsigned mode) {
  ParseResult r = ParseFile(fset, arena, std::move(filename), src, mode);
  // One error is enough to withhold the tree, even if ParseFile made one.
  if (!r.ok()) return Error::New(r.errors.String());
  return r.file;
}

Result<Expr*> ParseExpr(FileSet& fset, Arena& arena, std::string filename, std::string_view src) {
  if (src.size() >= kMaxSourceSize) return Error::New("file too large");
  Expr* x = nullptr;
  ErrorList errors;
  RunWithStack(src.size() * kStackPerSourceByte, [&] {
    // Mode 0 means that comments are not asked for and that the limits in Error apply.
    Parser p(fset, arena, std::move(filename), src, 0);
    try {
      x = p.ParseExprTop();
    } catch (const Bailout& b) {
      p.AddBailout(b);
    }
    errors = std::move(p.errors());
  });
  errors.Sort();
  // x is set even when errors were found, and stays null after a Bailout. Testing the errors keeps
  // both from the caller.
  if (!errors.empty()) return Error::New(errors.String());
  return x;
}

}  // namespace drovan::golang
