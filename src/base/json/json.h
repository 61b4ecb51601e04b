// JSON values, parsing and writing in the platform's form.
//
// Generic documents are nlohmann values: `Value` keeps object keys in byte
// order, `OrderedValue` keeps them in insertion order (typed records written
// in declared member order). Integers stay integers; only numbers with a
// fraction or an exponent become doubles.
//
// The writer produces what Go's encoding/json produces: "<", ">" and "&" as
// \u003c \u003e \u0026, U+2028/U+2029 escaped, invalid UTF-8 as \ufffd,
// floats in the shortest form that reads back to the same double (exponent
// form below 1e-6 and from 1e21 on), "{}" and "[]" for empties, no final
// newline.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/errors.h"
#include "base/json/value.h"

namespace drovan::json {

// The deepest nesting accepted by Parse (as Go's decoder).
inline constexpr int kMaxDepth = 10000;

// Makes `v` null, freeing what it held. A value of many small members goes
// much faster than through its destructor, which first moves every nested
// value onto a stack of its own.
void Release(Value& v);

// Parses one JSON document (surrounding white space allowed). Invalid UTF-8
// inside strings becomes U+FFFD, as Go does; integers that fit int64 or
// uint64 stay integers ("-0" is the double -0). Errors read like
// "invalid character 'x' looking for beginning of value (line 1, column 3)";
// a cut-off document gives Go's "unexpected end of JSON input".
Result<Value> Parse(std::string_view text);
Result<OrderedValue> ParseOrdered(std::string_view text);

// Makes every integer of `v` a double: the numbers of a document read the
// way Go reads one into interface{}, which keeps every JSON number as a
// float64 (9007199254740993 is then 9007199254740992, and is written so).
// With `max_depth`, fails (leaving `v` converted in part) on an array or
// object nested deeper than that, the root being at depth 1, as Go's
// encoder refuses such a value on its way into interface{}.
Error AsFloat64Numbers(Value& v, int max_depth = 0);

// Takes the elements of one array of a document as Parse reads them.
class ElementSink {
 public:
  virtual ~ElementSink() = default;
  // The array begins. A key that the document repeats begins a new one
  // each time: only the elements after the last Begin are those of the
  // array that Parse would keep.
  virtual void Begin() {}
  // Whether a member of that name of an object element is read into the
  // value handed to Element; the others are only checked.
  virtual bool Keep(std::string_view key) const = 0;
  // One element, in document order, with the text it was read from (from
  // its first byte to its last, surrounding white space left out).
  virtual void Element(Value&& element, std::string_view text) = 0;
};

// Reads a document as Parse does, but the elements of the array that is
// the value of the top-level object's member `key` go to `sink` one by one
// as they are read, holding only the members that the sink keeps; that
// array is left empty in the document returned. A failure is Parse's,
// whatever the sink was handed before it.
Result<Value> ParseSplit(std::string_view text, std::string_view key, ElementSink& sink);

// Appends a valid JSON text without the white space between its tokens:
// the same document in fewer bytes.
void AppendCompact(std::string& out, std::string_view text);

// Compact form.
std::string Marshal(const Value& v);
std::string Marshal(const OrderedValue& v);
// Indented form: every element on its own line, `prefix` before each new
// line and `indent` per level (Go's MarshalIndent).
std::string MarshalIndent(const Value& v, std::string_view prefix = "", std::string_view indent = "  ");
std::string MarshalIndent(const OrderedValue& v, std::string_view prefix = "", std::string_view indent = "  ");

// Where an encoder that streams its text puts it, a buffer at a time.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void Write(std::string_view bytes) = 0;
};

// Writes one document piece by piece, in the form of Marshal (`pretty`
// false) or MarshalIndent, for a caller that holds the values in structures
// of its own or puts a document together from several. Members are written
// in the order given (an object's keys in byte order are the caller's
// part); an object or array with nothing in it comes out as "{}" / "[]".
class Encoder {
 public:
  Encoder(std::string_view prefix, std::string_view indent, bool pretty);
  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;

  // Room for `bytes` more of output, so a text of known size is not grown
  // by doubling.
  void Reserve(size_t bytes);
  // About how many bytes `v` takes when written `depth` containers deep.
  size_t SizeOf(const Value& v, size_t depth) const;
  // Continues `text`: what follows is appended to it.
  void Adopt(std::string text);
  // From now on the text goes to `sink` whenever a buffer of about
  // `buffer` bytes has filled, and the rest on Finish, instead of being
  // kept whole. A single piece longer than the buffer grows it.
  void Stream(Sink& sink, size_t buffer);
  // What is written is a value that stands `depth` containers deep in a
  // document that another encoder of the same form writes, which puts
  // the text there with Raw. Call it before writing anything.
  void Nest(size_t depth);

  // A value: the whole document, the next element of the innermost open
  // array, or the value of the member named last.
  void BeginObject();
  void BeginArray();
  void Null();
  void Bool(bool b);
  void Int(int64_t i);
  void Uint(uint64_t u);
  void Float(double d);
  void String(std::string_view s);
  void Write(const Value& v);
  void Write(const OrderedValue& v);
  // A value that an encoder of the same form wrote, nested (Nest) as deep
  // as this one is here; its text is copied as it stands.
  void Raw(std::string_view text);
  // In the innermost open object: the name of the next member.
  void Key(std::string_view key);
  // Closes the innermost open object or array.
  void End();

  // The text written (empty when streamed: the rest goes to the sink
  // now); the encoder is done with it.
  std::string Finish();

 private:
  using value_t = Value::value_t;
  struct Frame {
    bool object;
    bool empty;
  };

  size_t Size() const { return static_cast<size_t>(pos_ - out_.data()); }
  void Grow(size_t more);
  void Put(char c) {
    if (pos_ == end_) Grow(1);
    *pos_++ = c;
  }
  void Put(const char* p, size_t n) {
    if (static_cast<size_t>(end_ - pos_) < n) Grow(n);
    std::memcpy(pos_, p, n);
    pos_ += n;
  }
  void NewLine(size_t level);
  void BeforeValue();
  void Quoted(std::string_view s);
  template <class N>
  void Number(N x);
  void FloatText(double d);
  template <class J>
  void Tree(const J& root);

  // out_ is sized past what is written; [pos_, end_) is free room.
  std::string out_;
  char* pos_ = out_.data();
  char* end_ = out_.data();
  bool adopted_ = false;
  Sink* sink_ = nullptr;
  std::string_view prefix_;
  std::string_view indent_;
  bool pretty_;
  bool after_key_ = false;
  size_t depth_ = 0;  // containers around the text (Nest)
  std::string pad_;
  std::vector<Frame> open_;
};

// Appends `s` as a JSON string literal, escaped as above.
void AppendQuoted(std::string& out, std::string_view s);
std::string Quote(std::string_view s);
// The JSON text of a double (Go's float64 encoding). NaN and infinities,
// which JSON cannot hold, are written as null.
std::string FormatFloat(double d);

}  // namespace drovan::json
