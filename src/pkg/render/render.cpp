/*
 * Lays out a table of text cells in one of several formats, chosen by name in RenderTabular. Each
 * renderer builds and returns a single string. The auto layout shows only a sample of a large
 * table, while the others go through every row. Alignment in the text layouts rests on
 * DisplayWidth, which estimates terminal columns. The JSON and Excel renderers look up RawRows by
 * the same row and column as the text cell and fall back on that text.
 */
#include "pkg/render/render.h"

#include <charconv>
#include <cmath>

#include "base/text/strings.h"
#include "base/text/utf8.h"

namespace drovan::pkg::render {

namespace {

// Marks the place in an index list where entries are left out; the largest size_t cannot be a real
// row or column number.
constexpr size_t kGap = static_cast<size_t>(-1);
constexpr size_t kCellLimit = 40;

// Non-ASCII characters count as two columns, accented letters included, so the result is an
// estimate.
size_t RuneWidth(char32_t r) { return r < 128 ? 1 : 2; }

// The longest leading part of s whose display width is at most `width`.
std::string Prefix(const std::string& s, size_t width) {
  size_t used = 0, end = 0;
  text::ForEachRune(s, [&](size_t pos, text::Rune r) {
    // Each accepted rune moves `end` to the start of the next one. After a refusal `end` stays
    // behind every later position, so a narrower rune further on is not picked up.
    if (end != pos) return;  // already stopped
    size_t w = RuneWidth(r.value);
    if (used + w > width) return;
    used += w;
    end = pos + r.width;
  });
  return s.substr(0, end);
}

std::string Cut(const std::string& s, size_t limit) {
  if (DisplayWidth(s) <= limit) return s;
  // A limit of 40 leaves 37 columns for text before the dots. A two-column character that would
  // cross that edge is left out, so the result can be one column short.
  return Prefix(s, limit >= 3 ? limit - 3 : 0) + "...";
}

std::string truncateCell(const std::string& cell, size_t limit) {
  std::string out;
  out.reserve(cell.size());
  // Line breaks and tabs become two visible characters each, which keeps a cell on one line.
  for (char c : cell) {
    if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\t') out += "\\t";
    else out += c;
  }
  // Cutting comes last, so the characters added by escaping count towards the limit.
  return Cut(text::EscapeControls(out), limit);
}

void padRight(std::string& out, const std::string& s, size_t width) {
  out += s;
  // A text already wider than `width` is written whole and gets no padding.
  for (size_t w = DisplayWidth(s); w < width; w++) out += ' ';
}

// With count 25 and limit 10 the list is 0 to 4, the gap mark, then 20 to 24. `exceeds` must be
// false when count is below limit, or the two ends would overlap.
std::vector<size_t> buildDisplayIndices(size_t count, size_t limit, bool exceeds) {
  std::vector<size_t> out;
  if (exceeds) {
    for (size_t i = 0; i < limit / 2; i++) out.push_back(i);
    out.push_back(kGap);
    for (size_t i = count - (limit - limit / 2); i < count; i++) out.push_back(i);
  } else {
    for (size_t i = 0; i < count; i++) out.push_back(i);
  }
  return out;
}

void writeSummaryBlock(std::string& out, const TabularData& d) {
  if (d.Summary.empty()) return;
  for (const SummaryItem& s : d.Summary) out += s.Key + ": " + s.Value + "  ";
  out += '\n';
}

void writeFooter(std::string& out, const TabularData& d) {
  if (!d.Footer.empty()) out += "\n" + d.Footer + "\n";
}

using Line = std::vector<std::string>;

std::vector<size_t> computeColWidths(const std::vector<Line>& lines, size_t k) {
  std::vector<size_t> widths(k, 0);
  // Lines may differ in length; a short one adds nothing to the widths of later columns.
  for (const Line& l : lines)
    for (size_t i = 0; i < l.size() && i < k; i++) widths[i] = std::max(widths[i], DisplayWidth(l[i]));
  return widths;
}

std::string renderTabularAuto(const TabularData& d) {
  std::string out;
  // Without headers or rows the layout ends early, so neither the count line nor the footer is
  // written.
  if (d.Headers.empty() || d.Rows.empty()) {
    writeSummaryBlock(out, d);
    out += "(no data)\n";
    return out;
  }
  size_t ncols = d.Headers.size(), nrows = d.Rows.size();
  std::vector<size_t> cols = buildDisplayIndices(ncols, 10, ncols > 10);
  // With 21 rows the table shows 10, a line of dots and 10 more, and the closing line reports 1
  // row left out.
  std::vector<size_t> rows = buildDisplayIndices(nrows, 20, nrows > 20);
  size_t k = cols.size();

  std::vector<Line> headerLines;
  // HeaderRows replace Headers in the display, but the number of columns still comes from Headers.
  if (!d.HeaderRows.empty()) {
    for (const auto& hr : d.HeaderRows) {
      Line l;
      for (size_t c : cols) {
        if (c == kGap) l.push_back("...");
        else if (c < hr.size()) l.push_back(truncateCell(hr[c], kCellLimit));
      }
      headerLines.push_back(std::move(l));
    }
  } else {
    Line l;
    for (size_t c : cols) l.push_back(c == kGap ? "..." : truncateCell(d.Headers[c], kCellLimit));
    headerLines.push_back(std::move(l));
  }
  std::vector<Line> dataLines;
  for (size_t r : rows) {
    Line l;
    if (r == kGap) {
      l.assign(k, "...");
    } else {
      const auto& row = d.Rows[r];
      for (size_t c : cols) {
        // A missing data cell becomes an empty one, so the columns after it keep their place.
        if (c == kGap) l.push_back("...");
        else l.push_back(c < row.size() ? truncateCell(row[c], kCellLimit) : "");
      }
    }
    dataLines.push_back(std::move(l));
  }
  // Widths are taken over header and data lines together, so all cells must be ready before the
  // first line is written.
  std::vector<Line> all = headerLines;
  all.insert(all.end(), dataLines.begin(), dataLines.end());
  std::vector<size_t> widths = computeColWidths(all, k);
  for (const Line& l : all) {
    for (size_t i = 0; i < l.size(); i++) {
      if (i > 0) out += "  ";
      padRight(out, l[i], widths[i]);
    }
    out += '\n';
  }
  out += "\n---\n";
  writeSummaryBlock(out, d);
  // These are the totals of the data, not of the sample shown.
  out += "[" + std::to_string(nrows) + " rows x " + std::to_string(ncols) + " columns]";
  if (ncols > 10 || nrows > 20) {
    std::string parts;
    if (ncols > 10) parts += "省略 " + std::to_string(ncols - 10) + " 列";
    if (nrows > 20) parts += (parts.empty() ? "" : ", ") + std::string("省略 ") + std::to_string(nrows - 20) + " 行";
    out += " (已精简, " + parts + ")";
  }
  out += '\n';
  writeFooter(out, d);
  return out;
}

// One cell per header: missing cells empty, extra cells dropped.
Line Fit(const std::vector<std::string>& row, size_t n) {
  Line l(n);
  for (size_t i = 0; i < n && i < row.size(); i++) l[i] = row[i];
  return l;
}

// Fit with the cells made safe for a terminal (the table layout keeps line
// breaks and tabs as they are).
Line FitShown(const std::vector<std::string>& row, size_t n) {
  Line l = Fit(row, n);
  for (std::string& cell : l) cell = text::EscapeControls(cell);
  return l;
}

void writeSummaryLines(std::string& out, const TabularData& d) {
  for (const SummaryItem& s : d.Summary) out += "  " + s.Key + ": " + s.Value + "\n";
  if (!d.Summary.empty()) out += '\n';
}

std::string renderTabularTable(const TabularData& d) {
  std::string out;
  if (!d.Title.empty()) out += d.Title + "\n" + std::string(60, '=') + "\n";
  writeSummaryLines(out, d);
  if (d.Headers.empty() || d.Rows.empty()) return out + "(no data)\n";
  size_t n = d.Headers.size();
  std::vector<Line> header;
  if (!d.HeaderRows.empty()) {
    for (const auto& hr : d.HeaderRows) header.push_back(FitShown(hr, n));
  } else {
    header.push_back(FitShown(d.Headers, n));
  }
  std::vector<Line> data;
  for (const auto& r : d.Rows) data.push_back(FitShown(r, n));
  // A column is as wide as its widest cell, header included, but never wider than kCellLimit.
  std::vector<size_t> widths(n, 0);
  for (const auto* group : {&header, &data})
    for (const Line& l : *group)
      for (size_t i = 0; i < n; i++) widths[i] = std::min(kCellLimit, std::max(widths[i], DisplayWidth(l[i])));
  auto writeLine = [&](const Line& l) {
    for (size_t i = 0; i < n; i++) {
      if (i > 0) out += " | ";
      // Only a column held at the limit can contain a wider cell, so the cut leaves the other
      // columns alone.
      padRight(out, Cut(l[i], widths[i]), widths[i]);
    }
    out += '\n';
  };
  for (const Line& l : header) writeLine(l);
  for (size_t i = 0; i < n; i++) {
    // The joint is three characters long like " | ", so the crossings line up with the bars.
    if (i > 0) out += "-+-";
    out += std::string(widths[i], '-');
  }
  out += '\n';
  for (const Line& l : data) writeLine(l);
  writeFooter(out, d);
  return out;
}

std::string renderTabularExpanded(const TabularData& d) {
  std::string out;
  if (!d.Title.empty()) out += d.Title + "\n";
  writeSummaryLines(out, d);
  if (d.Headers.empty() || d.Rows.empty()) return out + "(no data)\n";
  Line headers;
  // Headers are escaped before they are measured, and the widest one sets a single label column
  // for all records.
  for (const auto& h : d.Headers) headers.push_back(text::EscapeControls(h));
  size_t hw = 0;
  for (const auto& h : headers) hw = std::max(hw, DisplayWidth(h));
  for (size_t r = 0; r < d.Rows.size(); r++) {
    out += "-[ RECORD " + std::to_string(r + 1) + " ]" + std::string(40, '-') + "\n";
    for (size_t i = 0; i < headers.size(); i++) {
      padRight(out, headers[i], hw);
      out += " | ";
      // A short row still prints every label with an empty value; values may take 80 columns here.
      out += i < d.Rows[r].size() ? truncateCell(d.Rows[r][i], 80) : "";
      out += '\n';
    }
  }
  writeFooter(out, d);
  return out;
}

void writeCSVField(std::string& out, const std::string& f) {
  // A lone "\." would end a PostgreSQL COPY block, so it is quoted too.
  bool quote = f == "\\." || f.find_first_of(",\"\r\n") != std::string::npos;
  if (!quote && !f.empty()) {
    // Leading white space also forces quotes. Only the first rune is looked at, so " a" is quoted
    // and "a " is not.
    text::Rune r = text::DecodeRune(f, 0);
    quote = r.value == ' ' || r.value == '\t' || r.value == '\n' || r.value == '\v' || r.value == '\f' ||
            r.value == '\r' || r.value == 0x85 || r.value == 0xA0 || r.value == 0x1680 ||
            (r.value >= 0x2000 && r.value <= 0x200A) || r.value == 0x2028 || r.value == 0x2029 || r.value == 0x202F ||
            r.value == 0x205F || r.value == 0x3000;
  }
  if (!quote) {
    out += f;
    return;
  }
  out += '"';
  // Inner quotes are doubled, so a"b is written as "a""b".
  for (char c : f) {
    if (c == '"') out += "\"\"";
    else out += c;
  }
  out += '"';
}

void writeCSVLine(std::string& out, const Line& l) {
  for (size_t i = 0; i < l.size(); i++) {
    if (i > 0) out += ',';
    writeCSVField(out, l[i]);
  }
  out += '\n';
}

std::string renderTabularCSV(const TabularData& d) {
  if (d.Headers.empty() || d.Rows.empty()) return "";
  std::string out;
  writeCSVLine(out, d.Headers);
  // CSV takes the cells without the escaping of the text layouts; Fit gives each line as many
  // fields as there are headers.
  for (const auto& r : d.Rows) writeCSVLine(out, Fit(r, d.Headers.size()));
  return out;
}

// Returns null when there is no raw value at that place, so RawRows may be shorter than Rows or
// empty. The pointer refers into `d` and is valid only as long as its rows are.
const json::Value* RawAt(const TabularData& d, size_t r, size_t c) {
  if (r >= d.RawRows.size() || c >= d.RawRows[r].size()) return nullptr;
  return &d.RawRows[r][c];
}

std::string renderTabularJSON(const TabularData& d) {
  if (d.Rows.empty()) return "[]";
  std::string out = "[\n";
  for (size_t r = 0; r < d.Rows.size(); r++) {
    if (r > 0) out += ",\n";
    out += "  {\n";
    bool first = true;
    // The shorter of header list and row decides, so a short row yields fewer members rather than
    // empty ones.
    for (size_t c = 0; c < d.Headers.size() && c < d.Rows[r].size(); c++) {
      if (!first) out += ",\n";
      first = false;
      out += "    ";
      json::AppendQuoted(out, d.Headers[c]);
      out += ": ";
      const json::Value* raw = RawAt(d, r, c);
      // A raw value keeps its JSON type: the number 5 is written as 5, whereas the cell text alone
      // would give "5".
      if (raw) out += json::Marshal(*raw);
      else json::AppendQuoted(out, d.Rows[r][c]);
    }
    out += "\n  }";
  }
  out += "\n]";
  return out;
}

std::string replaceInvalidXMLChars(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  text::ForEachRune(s, [&](size_t pos, text::Rune r) {
    char32_t c = r.value;
    // These ranges are the characters XML 1.0 allows; most control characters are not among them,
    // even in escaped form.
    bool ok = c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
              (c >= 0x10000 && c <= 0x10FFFF);
    // The error rune with a width of one byte marks a byte that could not be decoded; the same
    // character really present in the text is wider and is copied.
    bool invalidByte = c == text::kRuneError && r.width == 1;
    if (ok && !invalidByte) out.append(s, pos, r.width);
    else text::AppendRune(out, text::kRuneError);
  });
  return out;
}

std::string escapeExcelXML(const std::string& s) {
  std::string out;
  // Going byte by byte is enough, because the five special characters are ASCII and never occur
  // inside a multi-byte UTF-8 sequence.
  for (char c : replaceInvalidXMLChars(s)) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

// The number text of a raw value when the cell is numeric.
bool excelNumberCell(const json::Value* raw, std::string& out) {
  if (!raw) return false;
  if (raw->is_number_integer() && !raw->is_number_unsigned()) {
    out = std::to_string(raw->get<int64_t>());
    return true;
  }
  if (raw->is_number_float()) {
    double v = raw->get<double>();
    // Infinity and NaN have no decimal form, so such a cell falls back on its text.
    if (!std::isfinite(v)) return false;
    char buf[512];
    // Fixed notation avoids exponents: 1e21 becomes 1 followed by 21 zeros. The shortest exact
    // form of any double stays below 400 characters, so the buffer is large enough.
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    out.assign(buf, r.ptr);
    return true;
  }
  return false;
}

// A null `d` makes every cell text, which is how the header row is written; otherwise `row` is the
// index into RawRows.
void writeExcelRow(std::string& out, const Line& cells, const TabularData* d, size_t row) {
  out += "<Row>";
  for (size_t c = 0; c < cells.size(); c++) {
    std::string num;
    if (d && excelNumberCell(RawAt(*d, row, c), num)) {
      out += "<Cell><Data ss:Type=\"Number\">" + num + "</Data></Cell>";
    } else {
      out += "<Cell><Data ss:Type=\"String\">" + escapeExcelXML(cells[c]) + "</Data></Cell>";
    }
  }
  out += "</Row>\n";
}

std::string renderTabularExcel(const TabularData& d) {
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<?mso-application progid=\"Excel.Sheet\"?>\n"
      "<Workbook xmlns=\"urn:schemas-microsoft-com:office:spreadsheet\" "
      "xmlns:ss=\"urn:schemas-microsoft-com:office:spreadsheet\">\n"
      "<Worksheet ss:Name=\"Data\"><Table>\n";
  if (!d.Headers.empty()) writeExcelRow(out, d.Headers, nullptr, 0);
  // The index `r` counts data rows without the header line, matching RawRows.
  for (size_t r = 0; r < d.Rows.size(); r++) writeExcelRow(out, Fit(d.Rows[r], d.Headers.size()), &d, r);
  out += "</Table></Worksheet></Workbook>\n";
  return out;
}

}  // namespace

size_t DisplayWidth(const std::string& s) {
  size_t w = 0;
  // Runes are counted, not bytes: one ASCII letter and one Chinese character give 1 + 2 = 3.
  text::ForEachRune(s, [&](size_t, text::Rune r) { w += RuneWidth(r.value); });
  return w;
}

std::string RenderTabular(const TabularData& data, const std::string& mode) {
  if (mode == "csv") return renderTabularCSV(data);
  if (mode == "json") return renderTabularJSON(data);
  if (mode == "excel") return renderTabularExcel(data);
  if (mode == "table") return renderTabularTable(data);
  if (mode == "expanded") return renderTabularExpanded(data);
  // An unknown or empty mode gets the auto layout instead of an error.
  return renderTabularAuto(data);
}

}  // namespace drovan::pkg::render
