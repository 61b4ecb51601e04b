// The small SQL scanner behind the output alias check. Positions are byte
// offsets into the masked text.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace drovan::runner::validation::sql {

// Aliases of every select list, in text order, without empty aliases and
// without those that begin with a backquote.
std::vector<std::string> FindSQLSelectAliases(std::string_view sql);
// Quoted literals and comments blanked, one space per character.
std::string MaskSQLLiteralsAndComments(std::string_view sql);
std::vector<std::string> FindSQLSelectLists(std::string_view masked);
// Outer-level positions of a keyword (first at or after `start`, or last), or -1.
long FindTopLevelSQLKeyword(std::string_view text, size_t start, std::string_view keyword);
long FindLastTopLevelSQLKeyword(std::string_view text, std::string_view keyword);
std::vector<std::string> SplitTopLevelSQLList(std::string_view list);
std::string ExtractSQLSelectItemAlias(std::string_view item);
// The token at or after `pos` and the position after it.
std::pair<std::string, size_t> NextSQLToken(std::string_view text, size_t pos);
std::string FirstSQLToken(std::string_view text);
// The last non-empty token and the text before the search for it began.
std::pair<std::string, std::string> LastTopLevelSQLToken(std::string_view text);
bool HasSQLKeywordAt(std::string_view text, long pos, std::string_view keyword);

}  // namespace drovan::runner::validation::sql
