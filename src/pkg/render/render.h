// Tabular output: one table of text cells rendered in one of six layouts.
#pragma once

#include <string>
#include <vector>

#include "base/json/json.h"

namespace drovan::pkg::render {

struct SummaryItem {
  std::string Key;
  std::string Value;
};

struct TabularData {
  std::string Title;
  std::vector<SummaryItem> Summary;
  std::vector<std::string> Headers;
  std::vector<std::vector<std::string>> HeaderRows;
  std::vector<std::string> HeaderAliases;  // not rendered
  std::vector<std::vector<std::string>> Rows;
  // The typed value behind each cell (numbers, texts, booleans, null), read
  // by the json and excel layouts.
  std::vector<std::vector<json::Value>> RawRows;
  std::vector<std::vector<json::Value>> SortRows;  // not rendered
  std::string Footer;
};

// "csv", "json", "excel", "table" and "expanded" select those layouts; any
// other mode selects the sampled terminal layout ("auto"). The terminal
// layouts ("auto", "table", "expanded") show control characters of headers
// and cells escaped (text::EscapeControls); csv keeps the bytes as they are,
// json writes them as JSON escapes and excel as XML allows.
std::string RenderTabular(const TabularData& data, const std::string& mode);

// Display columns of a text: 1 for ASCII, 2 for every other code point (an
// invalid byte counts as one replacement character).
size_t DisplayWidth(const std::string& s);

}  // namespace drovan::pkg::render
