#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/text/strconv.h"
#include "internal/commands/support/terminal.h"

namespace drovan::commands {
namespace {

// What reaches the stream beneath when the pieces are written one after
// the other and the stream then ends.
std::string Shown(const std::vector<std::string>& pieces) {
  std::ostringstream target;
  {
    TerminalStream out(target);
    for (const std::string& p : pieces) out << p;
  }
  return target.str();
}

TEST(TerminalStream, EscapesControlCharactersHoweverTheTextIsSplit) {
  struct Case {
    std::vector<std::string> pieces;
    std::string want;
  };
  const Case cases[] = {
      {{"名称: 日报\tok\n"}, "名称: 日报\tok\n"},
      {{"ETL: evil\x1b]0;pwned\x07\x1b[2J (f1)\n"}, "ETL: evil\\x1b]0;pwned\\x07\\x1b[2J (f1)\n"},
      {{"crlf\r\n", "del\x7f", std::string("nul\0", 4)}, "crlf\\r\ndel\\x7fnul\\x00"},
      {{"\xc2\x9b"
        "31m红"},
       "\\u009b31m红"},
      // A C1 character split between two writes is still one character.
      {{"a\xc2",
        "\x9b"
        "b"},
       "a\\u009bb"},
      {{"a\xc2", "", "\x85"}, "a\\u0085"},
      {{"\xc2", "\xc2", "\x9b"}, "\xc2\\u009b"},
      // A lead byte not followed by a C1 byte is written as it is.
      {{"\xc2", "\xa0x"}, "\xc2\xa0x"},
      {{"end\xc2"}, "end\xc2"},
      {{"already \\x1b"}, "already \\x1b"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Shown(c.pieces), c.want) << text::Quote(c.want);
  }
  // Single characters (operator<< of a char) take the same path.
  std::ostringstream target;
  TerminalStream out(target);
  for (char ch : std::string("x\x1b\xc2\x9b\n")) out << ch;
  out.flush();
  EXPECT_EQ(target.str(), "x\\x1b\\u009b\n");
}

TEST(TerminalStream, RawStreamWritesBytesAsTheyAre) {
  std::ostringstream target;
  TerminalStream out(target);
  out << "held \xc2";
  rawStream(out) << "{\"name\":\"a\x7f\xc2\x9b\"}";
  EXPECT_EQ(target.str(), "held \xc2{\"name\":\"a\x7f\xc2\x9b\"}");
  std::ostringstream plain;
  EXPECT_EQ(&rawStream(plain), &plain);
}

TEST(TerminalStream, AFailedWriteFailsTheStream) {
  // A buffer that takes nothing, as a closed pipe does.
  struct Refusing : std::streambuf {};
  Refusing refusing;
  std::ostream broken(&refusing);
  TerminalStream out(broken);
  out << "text\n";
  EXPECT_TRUE(out.bad());
}

}  // namespace
}  // namespace drovan::commands
