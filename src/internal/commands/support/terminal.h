// The streams through which the commands write to standard output and
// standard error. Everything a command prints passes one rule there: texts
// of the platform and of the companion client (names, paths, messages,
// errors) are kept raw inside the program and made harmless only on their
// way to the terminal.
#pragma once

#include <ostream>
#include <streambuf>

namespace drovan::commands {

// Writes to another stream with every control character escaped as
// text::EscapeControls escapes it ("\x1b", "\r", "\u009b"); line feed, tab
// and all other bytes, Chinese text included, pass unchanged. The escaping
// does not depend on how the text is split into writes: a C1 character
// split between two writes is still escaped. Nothing is buffered but the
// lead byte of such a split, which is written on the next write or when the
// stream ends. A failed write of the target fails this stream.
class TerminalStream : public std::ostream {
 public:
  explicit TerminalStream(std::ostream& target);
  ~TerminalStream() override;
  TerminalStream(const TerminalStream&) = delete;
  TerminalStream& operator=(const TerminalStream&) = delete;

  // The stream beneath, after whatever this one still holds is written to
  // it.
  std::ostream& Raw();

 private:
  class Buffer : public std::streambuf {
   public:
    explicit Buffer(std::ostream& target) : target_(target) {}
    // Writes the held lead byte as it is; false when the target failed.
    bool Release();
    std::ostream& target() { return target_; }

   protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;
    int sync() override;

   private:
    std::ostream& target_;
    bool held_ = false;  // a lead byte 0xC2 waits for the byte after it
  };
  Buffer buffer_;
};

// The stream beneath `out` when `out` is a TerminalStream, else `out`
// itself. For documents that must reach standard output byte for byte,
// such as the flow JSON of go2json: JSON has its own escapes, and the
// terminal form of DEL ("\x7f") would make it invalid.
std::ostream& rawStream(std::ostream& out);

}  // namespace drovan::commands
