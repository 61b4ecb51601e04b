/*
 * Compares the text that RenderTabular gives for hand-built tables with the output expected in the
 * auto, table, expanded, csv, json and excel layouts. Grid makes tables whose cells tell their own
 * position, and SplitLines lets a test look at a single row. The auto tests pin down the size
 * limits and the display width, in which a Chinese character counts as two columns. The last test
 * sends control characters through the terminal layouts, which must escape them, and through csv
 * and json, which must keep the data.
 */
#include "pkg/render/render.h"

#include <gtest/gtest.h>

namespace drovan::pkg::render {
namespace {

// Cell text is row.column, so "1.0" can only come from row 1, column 0.
TabularData Grid(size_t cols, size_t rows) {
  TabularData d;
  for (size_t c = 0; c < cols; c++) d.Headers.push_back("c" + std::to_string(c));
  for (size_t r = 0; r < rows; r++) {
    std::vector<std::string> row;
    for (size_t c = 0; c < cols; c++) row.push_back(std::to_string(r) + "." + std::to_string(c));
    d.Rows.push_back(row);
  }
  return d;
}

std::vector<std::string> SplitLines(const std::string& s) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t i = 0; i < s.size(); i++)
    if (s[i] == '\n') {
      out.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  if (start < s.size()) out.push_back(s.substr(start));
  return out;
}

TEST(Auto, SmallTableIsShownWhole) {
  TabularData d = Grid(2, 2);
  d.Summary = {{"节点", "a"}, {"行数", "2"}};
  d.Footer = "done";
  EXPECT_EQ(RenderTabular(d, "auto"),
            "c0   c1 \n"
            "0.0  0.1\n"
            "1.0  1.1\n"
            "\n---\n"
            "节点: a  行数: 2  \n"
            "[2 rows x 2 columns]\n"
            "\ndone\n");
}

TEST(Auto, ElisionOfColumnsAndRows) {
  std::string ten = RenderTabular(Grid(10, 20), "auto");
  EXPECT_NE(ten.find("[20 rows x 10 columns]\n"), std::string::npos);
  EXPECT_EQ(ten.find("..."), std::string::npos);

  // Ten columns are the most shown whole. Of eleven, the first five and the last five stay and c5
  // gives way to "...", which counts as one column omitted.
  std::vector<std::string> eleven = SplitLines(RenderTabular(Grid(11, 1), "auto"));
  EXPECT_EQ(eleven[0], "c0   c1   c2   c3   c4   ...  c6   c7   c8   c9   c10 ");
  EXPECT_EQ(eleven.back(), "[1 rows x 11 columns] (已精简, 省略 1 列)");

  // Twenty-one rows keep ten at each end: entry 0 is the header, entries 1 to 10 are rows 0 to 9,
  // entry 11 is the elision and entry 12 is row 11. Row 10 is the one omitted. The case of the
  // mode does not matter.
  std::vector<std::string> big = SplitLines(RenderTabular(Grid(12, 21), "AUTO"));
  ASSERT_GE(big.size(), 22u);
  EXPECT_EQ(big[10].substr(0, 10), "9.0   9.1 ");
  EXPECT_EQ(big[11].substr(0, 8), "...   ..");
  EXPECT_EQ(big[12].substr(0, 10), "11.0  11.1");
  EXPECT_EQ(big.back(), "[21 rows x 12 columns] (已精简, 省略 2 列, 省略 1 行)");
}

TEST(Auto, EmptyTableAndCells) {
  TabularData d;
  d.Headers = {"a"};
  d.Summary = {{"k", "v"}, {"n", "0"}};
  EXPECT_EQ(RenderTabular(d, ""), "k: v  n: 0  \n(no data)\n");

  TabularData c;
  c.Headers = {"名称", "x", "y"};
  // The limit is 40 columns: 41 letters become 37 and "...", while 40 stay whole. The first row
  // has no third cell and is padded with a blank.
  c.Rows = {{"中文", std::string(41, 'a')}, {"a\nb", std::string(40, 'b'), "z"}};
  std::vector<std::string> lines = SplitLines(RenderTabular(c, "auto"));
  EXPECT_EQ(lines[0], "名称  x" + std::string(39, ' ') + "  y");
  EXPECT_EQ(lines[1], "中文  " + std::string(37, 'a') + "...  " + " ");
  EXPECT_EQ(lines[2], "a\\nb  " + std::string(40, 'b') + "  z");
}

TEST(Auto, LongChineseCellIsCutByWidth) {
  TabularData d;
  d.Headers = {"h"};
  std::string thirty;
  // Each character is two columns wide, so the 37 columns beside the dots hold 18 of them, 36
  // columns; a nineteenth would need 38.
  for (int i = 0; i < 30; i++) thirty += "字";
  d.Rows = {{thirty}};
  std::string eighteen;
  for (int i = 0; i < 18; i++) eighteen += "字";
  EXPECT_EQ(SplitLines(RenderTabular(d, "auto"))[1], eighteen + "...");
}

TEST(OtherLayouts, CSVQuoting) {
  TabularData d;
  d.Headers = {"a", "b"};
  // A comma, a quote, a line break, a leading space and the text \. each bring quotes; an empty or
  // missing cell leaves an empty field.
  d.Rows = {{"x,y", "say \"hi\""}, {"line\nbreak", " lead"}, {"\\.", ""}, {"short"}};
  EXPECT_EQ(RenderTabular(d, "csv"),
            "a,b\n"
            "\"x,y\",\"say \"\"hi\"\"\"\n"
            "\"line\nbreak\",\" lead\"\n"
            "\"\\.\",\n"
            "short,\n");
  EXPECT_EQ(RenderTabular(TabularData{}, "csv"), "");
}

TEST(OtherLayouts, JSONUsesRawValuesAndShortRows) {
  TabularData d;
  d.Headers = {"n", "t<"};
  d.Rows = {{"1", "x"}, {"2"}};
  // Raw values exist for the first row only, so it gives a number and a null in place of "x",
  // while the second falls back to its text and omits the missing member.
  d.RawRows = {{json::Value(1), json::Value(nullptr)}};
  EXPECT_EQ(RenderTabular(d, "json"),
            "[\n  {\n    \"n\": 1,\n    \"t\\u003c\": null\n  },\n  {\n    \"n\": \"2\"\n  }\n]");
  EXPECT_EQ(RenderTabular(TabularData{}, "json"), "[]");
}

TEST(OtherLayouts, ExcelCellsAndEscapes) {
  TabularData d;
  d.Headers = {"a", "b"};
  d.Rows = {{"1e21", "NaN"}, {"<&>"}};
  d.RawRows = {{json::Value(1e21), json::Value("NaN")}};
  std::string x = RenderTabular(d, "excel");
  EXPECT_NE(x.find("<Row><Cell><Data ss:Type=\"String\">a</Data></Cell><Cell><Data ss:Type=\"String\">b</Data></Cell></Row>\n"),
            std::string::npos);
  EXPECT_NE(x.find("<Data ss:Type=\"Number\">1000000000000000000000</Data>"), std::string::npos);
  EXPECT_NE(x.find("<Data ss:Type=\"String\">NaN</Data>"), std::string::npos);
  EXPECT_NE(x.find("<Data ss:Type=\"String\">&lt;&amp;&gt;</Data></Cell><Cell><Data ss:Type=\"String\"></Data>"),
            std::string::npos);
  EXPECT_EQ(x.substr(x.size() - 32), "</Table></Worksheet></Workbook>\n");
}

TEST(OtherLayouts, TableAndExpanded) {
  TabularData d;
  d.Title = "T";
  d.Headers = {"id", "名称"};
  d.Rows = {{"1", "甲"}, {"22"}};
  // Padding follows display width: 甲 takes two columns, so two blanks fill it up to the four of
  // 名称.
  EXPECT_EQ(RenderTabular(d, "table"),
            "T\n" + std::string(60, '=') +
                "\n"
                "id | 名称\n"
                "---+-----\n"
                "1  | 甲  \n"
                "22 |     \n");
  EXPECT_EQ(RenderTabular(d, "expanded"),
            "T\n"
            "-[ RECORD 1 ]" +
                std::string(40, '-') +
                "\n"
                "id   | 1\n"
                "名称 | 甲\n"
                "-[ RECORD 2 ]" +
                std::string(40, '-') +
                "\n"
                "id   | 22\n"
                "名称 | \n");
}

TEST(TerminalLayouts, PlatformControlCharactersAreShownEscaped) {
  // A column name that sets the window title and a cell that clears the
  // screen, as a dataset may hold them.
  TabularData d;
  d.Headers = {"k\x1b]0;pwned\x07", "v"};
  // The bytes c2 9b are U+009B in UTF-8, a one-character form of ESC [. The literal is split
  // because 31 would otherwise be read as more hex digits of the escape.
  d.Rows = {{"1", "\x1b[2J\x1b[Hgone\rx"}, {"2",
                                            "\xc2\x9b"
                                            "31m"}};
  struct Case {
    std::string mode;
    std::vector<std::string> shown;  // what the output must hold
  };
  const Case cases[] = {
      {"auto", {"k\\x1b]0;pwned\\x07", "\\x1b[2J\\x1b[Hgone\\rx", "\\u009b31m"}},
      {"table", {"k\\x1b]0;pwned\\x07", "\\x1b[2J\\x1b[Hgone\\rx", "\\u009b31m"}},
      {"expanded", {"k\\x1b]0;pwned\\x07 | 1", "v", "\\x1b[2J\\x1b[Hgone\\rx", "\\u009b31m"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    const std::string out = RenderTabular(d, c.mode);
    // Without the cast, UTF-8 bytes would be negative where char is signed and fail the
    // comparison.
    for (char ch : out) EXPECT_TRUE(static_cast<unsigned char>(ch) >= 0x20 || ch == '\n') << int(ch);
    // The loop cannot catch this pair, since both bytes are above 0x20.
    EXPECT_EQ(out.find("\xc2\x9b"), std::string::npos);
    for (const std::string& part : c.shown) EXPECT_NE(out.find(part), std::string::npos) << part << "\n"
                                                                                         << out;
  }
  // The table layout measures the escaped text: the rule is as wide as it.
  const std::string table = RenderTabular(d, "table");
  // The escaped name is 1 + 4 + 8 + 4 = 17 columns wide and the longest escaped cell 20, so v is
  // followed by 19 blanks.
  EXPECT_EQ(SplitLines(table)[0], "k\\x1b]0;pwned\\x07 | v" + std::string(19, ' '));
  EXPECT_EQ(SplitLines(table)[1], std::string(17, '-') + "-+-" + std::string(20, '-'));

  // Data layouts keep the bytes: CSV as they are, JSON in its own escapes.
  const std::string csv = RenderTabular(d, "csv");
  EXPECT_NE(csv.find("k\x1b]0;pwned\x07,v\n"), std::string::npos) << csv;
  EXPECT_NE(csv.find("\x1b[2J\x1b[Hgone\rx"), std::string::npos);
  EXPECT_NE(RenderTabular(d, "json").find("\"k\\u001b]0;pwned\\u0007\": \"1\""), std::string::npos);
}

}  // namespace
}  // namespace drovan::pkg::render
