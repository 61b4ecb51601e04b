/*
 * Checks NormalizeType against a table of raw type spellings and the canonical name wanted for
 * each. Input is trimmed of ASCII and Unicode white space, upper-cased and matched as a whole, so
 * "Bigint" gives INTEGER while "VARCHAR(20)", whose length suffix is not stripped, gives UNKNOWN,
 * as the empty string does.
 */
#include "internal/runner/fields/fields.h"

#include <gtest/gtest.h>

namespace drovan::runner::fields {
namespace {

TEST(NormalizeTypeTest, MapsSpellingsToCanonicalTypes) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"  varchar ", "STRING"},
      {"Bigint", "INTEGER"},
      {"datetime", "TIMESTAMP"},
      {"list", "ARRAY"},
      {"number", "DECIMAL"},
      {"SHORT", "UNKNOWN"},
      {"", "UNKNOWN"},
      {"int", "INTEGER"},
      {"LONG", "INTEGER"},
      {"tinyint", "INTEGER"},
      {"smallint", "INTEGER"},
      {"integer", "INTEGER"},
      {"float", "DECIMAL"},
      {"double", "DECIMAL"},
      {"numeric", "DECIMAL"},
      {"decimal", "DECIMAL"},
      {"text", "STRING"},
      {"char", "STRING"},
      {"string", "STRING"},
      {"longtext", "STRING"},
      {"bool", "BOOLEAN"},
      {"boolean", "BOOLEAN"},
      {"date", "DATE"},
      {"timestamp", "TIMESTAMP"},
      {"array", "ARRAY"},
      {"VARCHAR(20)", "UNKNOWN"},
      {"DECIMAL(10,2)", "UNKNOWN"},
      {"\t\n DATE\r", "DATE"},
      {"\u3000string\u00a0", "STRING"},  // Unicode white space is trimmed
      {"\xc4\xb1nt", "INTEGER"},         // dotless i upper-cases to I, as Go's strings.ToUpper does
      {"in t", "UNKNOWN"},
      {"BYTE", "UNKNOWN"},
  };
  // EXPECT_EQ lets the remaining rows run after a mismatch, and the printed input tells which row
  // failed.
  for (const Case& c : cases) EXPECT_EQ(NormalizeType(c.in), c.want) << "input: " << c.in;
}

}  // namespace
}  // namespace drovan::runner::fields
