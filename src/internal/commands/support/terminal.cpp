#include "internal/commands/support/terminal.h"

#include <string>

#include "base/text/strings.h"

namespace drovan::commands {

namespace {

// The lead byte of the C1 characters U+0080-U+009F (C2 80 .. C2 9F).
constexpr char kC1Lead = '\xC2';

bool WriteAll(std::streambuf* buf, const std::string& bytes) {
  const auto n = static_cast<std::streamsize>(bytes.size());
  return buf != nullptr && buf->sputn(bytes.data(), n) == n;
}

}  // namespace

TerminalStream::TerminalStream(std::ostream& target) : std::ostream(nullptr), buffer_(target) { rdbuf(&buffer_); }

TerminalStream::~TerminalStream() {
  buffer_.Release();
  buffer_.pubsync();
}

std::ostream& TerminalStream::Raw() {
  if (!buffer_.Release()) setstate(std::ios_base::badbit);
  return buffer_.target();
}

bool TerminalStream::Buffer::Release() {
  if (!held_) return true;
  held_ = false;
  return WriteAll(target_.rdbuf(), std::string(1, kC1Lead));
}

TerminalStream::Buffer::int_type TerminalStream::Buffer::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  const char ch = traits_type::to_char_type(c);
  return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
}

std::streamsize TerminalStream::Buffer::xsputn(const char* s, std::streamsize n) {
  if (n <= 0) return 0;
  std::string chunk;
  chunk.reserve(static_cast<size_t>(n) + 1);
  if (held_) chunk += kC1Lead;
  chunk.append(s, static_cast<size_t>(n));
  // A lead byte at the end may begin a C1 character whose second byte comes
  // with the next write. No byte before it can pair with it: a C1
  // character's second byte is never 0xC2.
  held_ = chunk.back() == kC1Lead;
  if (held_) chunk.pop_back();
  if (!WriteAll(target_.rdbuf(), text::EscapeControls(chunk))) return 0;
  return n;
}

int TerminalStream::Buffer::sync() {
  std::streambuf* buf = target_.rdbuf();
  return buf != nullptr && buf->pubsync() == 0 ? 0 : -1;
}

std::ostream& rawStream(std::ostream& out) {
  if (auto* terminal = dynamic_cast<TerminalStream*>(&out)) return terminal->Raw();
  return out;
}

}  // namespace drovan::commands
