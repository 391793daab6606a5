// Packet: the XML text layer of XML data packets. TXMLWriter writes elements and attributes to a
// memory stream with a fixed layout of line breaks and indentation; TXMLParser is a tokenizer
// over bytes in memory with the few expectation and look-ahead operations the packet reader is
// built on; beside them the text functions every value text goes through (escaping, UTF-8,
// date and time text, booleans, number text with a full stop as decimal point).
//
// This is not a general XML processor: there are no tokens for text content, comments or
// processing instructions, and a document is read token by token in the order its reader
// expects. Names are runs of A-Z a-z 0-9 - . _; a quoted text runs from one quotation mark to
// the next and may hold no tab, line feed or carriage return (values are escaped first).
//
// Layout of the writer: every start tag begins on a new line (CR LF) indented by two spaces per
// open element; an element that receives a child ends its start tag with > and closes with its
// end tag on a line of its own, one without children closes with />.
//
// Costs: every writer call is O(bytes written) and allocates nothing once its element stack has
// grown to the document's depth; NextToken is O(token length) and never allocates (token texts
// are views into the input); the text functions are O(text length).
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "packet/vnMemStream.h"

namespace vantle {

// A text that a conversion (boolean, number, date or time text) does not accept. Outside any
// EVDBError, so a method frame reports it as any foreign failure; the packet reader turns it
// into DBERR_DATAPACKETMISMATCH for the document it belongs to.
class EConvertError : public std::exception {
 public:
  explicit EConvertError(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;  // "'<text>' is not a valid <kind>"
};

// ---- writer ----

// The start of an attribute written again and again (a column's value in every row): a space,
// the name, = and the opening quotation mark, kept ready to be copied whole.
struct TXMLAttributeStart {
  char text[40];       // the start, then unspecified bytes
  uint8_t length = 0;  // bytes of the start in text
  // REQUIRES: name has at most sizeof text - 3 bytes.
  explicit TXMLAttributeStart(std::string_view name) : text() {
    text[0] = ' ';
    std::memcpy(text + 1, name.data(), name.size());
    text[1 + name.size()] = '=';
    text[2 + name.size()] = '"';
    length = static_cast<uint8_t>(3 + name.size());
  }
};

class TXMLWriter {
 public:
  // Writes to stream, which must outlive the writer.
  explicit TXMLWriter(TvnMemoryStream& stream) : stream_(stream) {}
  TXMLWriter(const TXMLWriter&) = delete;
  TXMLWriter& operator=(const TXMLWriter&) = delete;

  // The bytes of text, unchanged.
  void WriteRaw(std::string_view text) { Put(text); }
  // Ends the start tag of the innermost element if it has no content yet (>), then CR LF, two
  // spaces per open element, < and name. Returns the new element's depth (0 for the root).
  int32_t OpenElement(std::string_view name);
  // A space, name, =, and value in quotation marks. value is written unchanged: callers escape.
  void WriteAttribute(std::string_view name, std::string_view value);
  // Writes an attribute whose value text write(char* out) puts at out, with room for bound
  // bytes, returning its end, or null to write nothing at all. Returns whether it wrote.
  template <class F>
  bool WriteAttributeWith(const TXMLAttributeStart& start, size_t bound, F&& write) {
    const size_t need = sizeof start.text + bound + 1;
    if (static_cast<size_t>(stream_.WriteEnd() - stream_.WriteCursor()) < need) Reserve(need);
    char* q = reinterpret_cast<char*>(stream_.WriteCursor());
    // Fixed-size copies: the first 16 bytes, which hold most starts, then the rest when needed.
    std::memcpy(q, start.text, 16);
    if (start.length > 16) std::memcpy(q + 16, start.text + 16, sizeof start.text - 16);
    char* end = write(q + start.length);
    if (end == nullptr) return false;
    *end++ = '"';
    stream_.CommitWrite(reinterpret_cast<uint8_t*>(end));
    return true;
  }
  // OpenElement for a name that is a constant array (the same bytes), in fewer steps when the
  // element is the one last opened at that depth again (a ROW after a ROW): the entry the stack
  // keeps there holds the name already, and the name is copied as a block of fixed size.
  template <size_t N>
  int32_t OpenElementAgain(const char (&name)[N]) {
    constexpr size_t n = N - 1;
    static_assert(n <= 16);
    const size_t room = 1 + (sizeof lineStart - 1) + 1 + 16;
    if (depth_ > 0 && depth_ <= lineStartDepth && static_cast<size_t>(depth_) < stack_.size() &&
        static_cast<size_t>(stream_.WriteEnd() - stream_.WriteCursor()) >= room) {
      TOpenElement& e = stack_[static_cast<size_t>(depth_)];
      // The names with their terminating NUL: a compare of fixed size.
      if (e.name.size() == n && std::memcmp(e.name.c_str(), name, N) == 0) {
        TOpenElement& inner = stack_[static_cast<size_t>(depth_ - 1)];
        char* q = reinterpret_cast<char*>(stream_.WriteCursor());
        *q = '>';
        q += !inner.hasContent;
        inner.hasContent = true;
        CopyLineStart(q, depth_);
        q += 2 + 2 * static_cast<size_t>(depth_);
        *q++ = '<';
        std::memcpy(q, name, n);
        stream_.CommitWrite(reinterpret_cast<uint8_t*>(q + n));
        e.hasContent = false;
        innermostHasContent_ = false;
        return depth_++;
      }
    }
    return OpenElement(std::string_view(name, n));
  }
  // Closes the innermost element: its end tag on a new line when it has content, else />.
  // Does nothing when no element is open.
  void CloseElement() {
    if (depth_ > 0 && !innermostHasContent_ && stream_.WriteEnd() - stream_.WriteCursor() >= 2) {
      uint8_t* p = stream_.WriteCursor();
      p[0] = '/';
      p[1] = '>';
      stream_.CommitWrite(p + 2);
      --depth_;
      innermostHasContent_ = depth_ > 0;  // the element closed was a child of the one around it
      return;
    }
    CloseElementSlow();
  }
  // Closes elements while more than depth are open; CloseAll closes them all.
  void CloseToDepth(int32_t depth);
  void CloseAll() { CloseToDepth(0); }
  // Forgets the open elements without writing anything.
  void ClearElements() {
    depth_ = 0;
    innermostHasContent_ = false;
  }

  int32_t Depth() const { return depth_; }
  // The innermost open element's name; empty when none is open.
  std::string_view InnermostName() const { return depth_ > 0 ? NameAt(depth_ - 1) : std::string_view(); }
  // The name of the element around the innermost one; empty when fewer than two are open.
  std::string_view OuterName() const { return depth_ > 1 ? NameAt(depth_ - 2) : std::string_view(); }
  // Whether the innermost open element has received a child (its start tag is ended).
  bool InnermostHasContent() const { return innermostHasContent_; }

  // Room for n bytes at the end of the stream; the caller fills all of them.
  uint8_t* Extend(size_t n) { return stream_.Extend(n); }

 private:
  struct TOpenElement {
    std::string name;  // element name (its capacity is kept when the entry is reused)
    bool hasContent;   // a child element was opened inside it
  };
  std::string_view NameAt(int32_t i) const { return stack_[static_cast<size_t>(i)].name; }
  void Put(std::string_view s) {
    if (!s.empty()) std::memcpy(stream_.Extend(s.size()), s.data(), s.size());
  }
  // A line break and the indentation of up to 23 levels, copied whole (a fixed-size copy that
  // the compiler inlines) and cut by the length taken.
  static constexpr char lineStart[49] = "\r\n                                              ";
  static constexpr int32_t lineStartDepth = 23;
  // Copies lineStart to q: 16 bytes where they hold the depth's indentation (depth 7 and less),
  // else all 48, in 16-byte moves (a copy of 48 at once compiles to a string instruction,
  // slow to start).
  static void CopyLineStart(char* q, int32_t depth) {
    std::memcpy(q, lineStart, 16);
    if (depth > 7) {
      std::memcpy(q + 16, lineStart + 16, 16);
      std::memcpy(q + 32, lineStart + 32, 16);
    }
  }
  void CloseElementSlow();
  void NewLine(int32_t depth);
  // Grows the stream's capacity so that n bytes can be written in place at its end.
  void Reserve(size_t n);

  TvnMemoryStream& stream_;          // the document (not owned)
  std::vector<TOpenElement> stack_;  // open elements; entries past depth_ are kept for reuse
  int32_t depth_ = 0;                // number of open elements
  bool innermostHasContent_ = false; // the innermost open element's hasContent (false when none)
};

// ---- parser ----

enum class TXMLToken : uint8_t {
  LessThan,     // <
  GreaterThan,  // >
  Slash,        // /
  Equals,       // =
  Name,         // a run of name characters
  Quoted,       // "...": the text between the quotation marks
  End,          // no more input after white space
  Invalid,      // any other character; an unterminated quoted text; a tab, LF or CR inside one
};

class TXMLParser {
 public:
  // Reads size bytes at data, which must remain live and unchanged while the parser is used.
  TXMLParser(const void* data, size_t size) : data_(static_cast<const uint8_t*>(data)), size_(data ? size : 0) {}
  // Reads a stream's bytes from its current position.
  explicit TXMLParser(const TvnMemoryStream& stream) : TXMLParser(stream.Memory(), stream.Size()) {
    position_ = stream.Position() < size_ ? stream.Position() : size_;
  }

  // Skips white space and reads one token; the kind is End at the end of the input.
  TXMLToken NextToken();
  TXMLToken Kind() const { return kind_; }
  // The current token's text: the character of a one-character token, the name, or the text
  // between the quotation marks (not unescaped). A view into the input.
  std::string_view Text() const { return text_; }
  size_t Position() const { return position_; }
  void SetPosition(size_t position) { position_ = position < size_ ? position : size_; }

  // Raises DBERR_DATAPACKETMISMATCH unless the current token has this kind (and, when text is given, exactly
  // this text).
  void Expect(TXMLToken kind) const;
  void Expect(TXMLToken kind, std::string_view text) const;
  void ExpectNext(TXMLToken kind) {
    NextToken();
    Expect(kind);
  }
  void ExpectNext(TXMLToken kind, std::string_view text) {
    NextToken();
    Expect(kind, text);
  }
  // < then the name.
  void ExpectStartTag(std::string_view name);
  // < / name >; without a name (empty) the end of an empty element: / >.
  void ExpectEndTag(std::string_view name = {});
  // True, consuming both tokens, when the next two are < and a name (equal to name when one is
  // given); false leaves the input where it was.
  bool PeekStartTag(std::string_view name = {});
  // True, consuming it, when the next token is a name; false leaves the input where it was.
  bool PeekName();
  // Remembers the position and the current token; a second Mark while one is active raises
  // 0x2107.
  void Mark();
  // Ends the mark; with goBack, restores what Mark remembered. Without a mark: nothing.
  void Unmark(bool goBack);

 private:
  const uint8_t* data_;      // the document (not owned)
  size_t size_;              // its length
  size_t position_ = 0;      // next byte
  TXMLToken kind_ = TXMLToken::End;  // current token
  std::string_view text_;    // current token's text (into data_)
  bool marked_ = false;      // a mark is active
  size_t markPosition_ = 0;  // the mark: position, token kind and text
  TXMLToken markKind_ = TXMLToken::End;
  std::string_view markText_;
};

// ---- text functions ----

// < > " & ' become &lt; &gt; &quot; &amp; &apos;; a byte below 32 the reference &#NN; (at least
// two decimal digits); every other byte, 128-255 included, is copied.
std::string EscapeText(std::string_view text);
void AppendEscapedText(std::string& out, std::string_view text);

// The five named references in any ASCII case, with or without their ;, and decimal numeric
// references, which give the UTF-8 bytes of their code point; a reference to a code point that
// is not valid (a surrogate, above U+10FFFF), an unknown name or a # without digits stays as it
// was written.
std::string UnescapeText(std::string_view text);
void UnescapeTextTo(std::string& out, std::string_view text);

// UTF-16 -> UTF-8: a surrogate pair becomes one four-byte sequence; an unpaired surrogate is
// encoded as a three-byte sequence of its own.
std::string EncodeUtf8(std::u16string_view text);
void AppendUtf8(std::string& out, std::u16string_view text);

// UTF-8 -> UTF-16. The lead byte gives the length of a sequence (1 to 6 bytes); the following
// bytes give six bits each, unchecked, so three-byte encodings of surrogate halves read as the
// halves. A sequence cut short by the end of the bytes, or a value above U+10FFFF, gives U+FFFD;
// nothing beyond the given bytes is read.
std::u16string DecodeUtf8(std::string_view bytes);
void DecodeUtf8To(std::u16string& out, std::string_view bytes);

// Days since 1899-12-30 as text: yyyymmdd for every whole-day part other than 0 (negative ones
// too), hh:mm:sssss (seconds x 1000 + milliseconds) when the time of day is not 0, joined by T.
// Raises EConvertError for a value outside 0001-01-01 .. 9999-12-31 and for NaN.
std::string DateTimeToText(double days);
// The reverse; an empty text gives 0. Raises EConvertError for a field that is not a decimal
// integer or a date or time that does not exist.
double TextToDateTime(std::string_view text);

// Text of a day number (day 1 = 0001-01-01), of milliseconds of the day, and of a stored
// date-time (milliseconds since the start of day 0), in the forms of DateTimeToText; the empty
// text for 1899-12-30, for midnight, and for 1899-12-30 00:00. Append to out; false (nothing
// appended) for a value that has no text.
bool AppendDateText(std::string& out, int32_t dayNumber);
bool AppendTimeText(std::string& out, uint32_t msOfDay);
bool AppendDateTimeMsText(std::string& out, double ms);
// The reverse of the three; raise EConvertError as TextToDateTime.
int32_t TextToDayNumber(std::string_view text);
uint32_t TextToMsOfDay(std::string_view text);
double TextToDateTimeMs(std::string_view text);

// A number gives true when it is not 0; otherwise True or False in any case. Raises
// EConvertError for anything else.
bool TextToBool(std::string_view text);

// The digits of 00 to 99, two bytes each.
inline constexpr char decimalPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// The decimal digits of v at out, which has room for 20 bytes, as std::to_chars writes them;
// returns their end. Inline: integers are the commonest values of a document.
inline char* WriteUnsignedText(char* out, uint64_t v) {
  static constexpr uint64_t powers[20] = {1,
                                          10,
                                          100,
                                          1000,
                                          10000,
                                          100000,
                                          1000000,
                                          10000000,
                                          100000000,
                                          1000000000,
                                          10000000000ull,
                                          100000000000ull,
                                          1000000000000ull,
                                          10000000000000ull,
                                          100000000000000ull,
                                          1000000000000000ull,
                                          10000000000000000ull,
                                          100000000000000000ull,
                                          1000000000000000000ull,
                                          10000000000000000000ull};
  if (v < 10) {
    *out = static_cast<char>('0' + v);
    return out + 1;
  }
  // The digit count: below 10^8 by comparisons (their outcome repeats along a column, so the
  // branches are predicted); above from the bit length (log10 2 ~ 1233 / 4096), corrected by one
  // comparison.
  char* end;
  if (v < 100000000) {
    end = out + (v < 10000 ? (v < 100 ? 2 : 3 + (v >= 1000)) : (v < 1000000 ? 5 + (v >= 100000) : 7 + (v >= 10000000)));
  } else {
    const int estimate = ((64 - __builtin_clzll(v)) * 1233) >> 12;
    end = out + estimate + (v >= powers[estimate]);
  }
  char* q = end;
  while (v >= 100) {
    q -= 2;
    std::memcpy(q, decimalPairs + 2 * (v % 100), 2);
    v /= 100;
  }
  if (v >= 10) {
    std::memcpy(q - 2, decimalPairs + 2 * v, 2);
  } else {
    q[-1] = static_cast<char>('0' + v);
  }
  return end;
}
// The same for a signed value: a minus sign, then the digits of its magnitude.
inline char* WriteSignedText(char* out, int64_t v) {
  *out = '-';
  return v < 0 ? WriteUnsignedText(out + 1, 0 - static_cast<uint64_t>(v)) : WriteUnsignedText(out, static_cast<uint64_t>(v));
}

// The shortest general form of a double with at most 15 significant digits (as %.15g), with a
// full stop as decimal point whatever the locale.
void AppendFloatText(std::string& out, double value);
// The same text at out, which has room for 32 bytes; returns its end.
char* WriteFloatText(char* out, double value);
// The reverse: the last full stop is the decimal point; a text without one may use the locale's
// decimal separator. Raises EConvertError for anything that is not a whole number text.
double TextToFloat(std::string_view text);

}  // namespace vantle
