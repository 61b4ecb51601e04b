// Regular expressions with Go's regexp semantics, over RE2 (whose syntax is
// Go's): UTF-8 text, leftmost-first matching, Go's rules for empty matches
// in FindAll, Split and ReplaceAll, and Go's $1 / ${name} templates. As in
// Go, each invalid byte of a text is matched as one U+FFFD; offsets always
// refer to the text as given.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/errors/errors.h"

namespace re2 {
class RE2;
}

namespace drovan::regex {

class Regexp {
 public:
  // Compiles a pattern; the error reads like Go's
  // "error parsing regexp: missing closing ): `(abc`".
  static Result<Regexp> Compile(std::string_view pattern);
  // For patterns written into the program: a pattern that does not compile
  // is a programming fault and aborts with its error.
  static Regexp MustCompile(std::string_view pattern);

  const std::string& String() const;
  // Number of parenthesised groups; names (index 0 is the whole match,
  // unnamed groups have "").
  int NumSubexp() const;
  const std::vector<std::string>& SubexpNames() const;
  // Index of the first group with this name, or -1.
  int SubexpIndex(std::string_view name) const;

  bool MatchString(std::string_view s) const;
  // The leftmost match; "" when there is none.
  std::string FindString(std::string_view s) const;
  // {start, end} of the leftmost match, or empty.
  std::vector<int> FindStringIndex(std::string_view s) const;
  // The match and its groups (a group that took no part is ""); empty when
  // nothing matches.
  std::vector<std::string> FindStringSubmatch(std::string_view s) const;
  // Pairs of offsets for the match and each group (-1 for a group that
  // took no part); empty when nothing matches.
  std::vector<int> FindStringSubmatchIndex(std::string_view s) const;

  // Successive matches, at most n (all when n < 0). An empty match right
  // after a previous match is skipped, as Go does.
  std::vector<std::string> FindAllString(std::string_view s, int n) const;
  std::vector<std::vector<int>> FindAllStringIndex(std::string_view s, int n) const;
  std::vector<std::vector<std::string>> FindAllStringSubmatch(std::string_view s, int n) const;
  std::vector<std::vector<int>> FindAllStringSubmatchIndex(std::string_view s, int n) const;

  // Every match replaced by the template `repl`, in which $1, ${1}, $name
  // and ${name} stand for groups and $$ for "$" (Go's Expand rules: "$1x"
  // names the group "1x").
  std::string ReplaceAllString(std::string_view src, std::string_view repl) const;
  std::string ReplaceAllLiteralString(std::string_view src, std::string_view repl) const;
  // Appends the template expanded for one match (offsets as from
  // FindStringSubmatchIndex).
  void Expand(std::string& dst, std::string_view tmpl, std::string_view src, const std::vector<int>& match) const;

  // The pieces between matches (Go's Split): n < 0 all, n == 0 none,
  // n > 0 at most n pieces with the last one holding the rest.
  std::vector<std::string> Split(std::string_view s, int n) const;

 private:
  struct Impl;
  struct Subject;
  explicit Regexp(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
  // Offsets of the leftmost match at or after `pos`, with `ngroups` groups
  // (0: only the whole match); empty when none.
  std::vector<int> Execute(const Subject& s, size_t pos, int ngroups) const;
  template <class Fn>
  void AllMatches(std::string_view s, int n, int ngroups, Fn&& deliver) const;
  template <class Fn>
  std::string ReplaceAll(std::string_view src, int ngroups, Fn&& repl) const;

  std::shared_ptr<const Impl> impl_;
};

// Escapes every regular-expression metacharacter of s (Go's QuoteMeta).
std::string QuoteMeta(std::string_view s);

}  // namespace drovan::regex
