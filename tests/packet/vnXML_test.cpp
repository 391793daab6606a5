// Tests of the XML text layer: the writer's exact layout, the tokenizer's tokens, expectations,
// look-ahead and mark, and the text functions with their edge cases (the mended ones among
// them: dates before 1899-12-30, four-byte UTF-8 for surrogate pairs, numeric references to
// any code point, decoding that stays within its bytes).
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <cstdio>
#include <random>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "frame/vnErrors.h"
#include "platform/vnLocaleEnv.h"
#include "packet/vnXML.h"
#include "platform/vnDateTime.h"

using namespace vantle;

namespace {

// Takes the length from the stream, so a zero byte would count as text and no terminator is
// needed.
std::string StreamText(const TvnMemoryStream& s) { return {reinterpret_cast<const char*>(s.Memory()), s.Size()}; }

// Runs the function under MethodGuard, which turns a thrown error into its numeric code and gives
// 0 when nothing is thrown. Tests can so compare the exact code and not just the exception's type.
uint32_t CodeOf(const std::function<void()>& f) {
  return MethodGuard([&] { f(); });
}

TEST(XMLWriter, LayoutOfNestedAndEmptyElements) {
  TvnMemoryStream s;
  TXMLWriter w(s);
  // The result is the depth before the element was opened, 0 for the outermost. It is also the
  // number CloseToDepth takes to close the element again.
  EXPECT_EQ(w.OpenElement("A"), 0);
  w.WriteAttribute("x", "1");
  EXPECT_EQ(w.OpenElement("B"), 1);
  EXPECT_EQ(w.InnermostName(), "B");
  EXPECT_EQ(w.OuterName(), "A");
  w.CloseElement();
  // B has closed itself, but A's start tag was already ended when B opened. So C goes in as a
  // second child on a line of its own, with no second closing bracket for A.
  w.OpenElement("C");
  w.OpenElement("D");
  w.WriteAttribute("y", "");
  w.CloseAll();
  EXPECT_EQ(StreamText(s), "\r\n<A x=\"1\">\r\n  <B/>\r\n  <C>\r\n    <D y=\"\"/>\r\n  </C>\r\n</A>");
  EXPECT_EQ(w.InnermostName(), "");
  EXPECT_EQ(w.OuterName(), "");
  w.CloseElement();  // nothing open: nothing written
  EXPECT_EQ(s.Size(), StreamText(s).size());
}

TEST(XMLWriter, DeepNestingKeepsItsIndentation) {
  TvnMemoryStream s;
  TXMLWriter w(s);
  std::string expected, closing;
  for (int d = 0; d < 30; ++d) {
    w.OpenElement("E" + std::to_string(d));
    // A start tag is left unfinished until something follows. Opening a child first writes the
    // closing bracket of its parent, which is why the outermost element has none in front of it.
    expected += (d ? ">" : "") + std::string("\r\n") + std::string(2 * d, ' ') + "<E" + std::to_string(d);
  }
  w.CloseAll();
  expected += "/>";
  // The innermost element, number 29, has no content and closes itself, so the end tags begin with
  // number 28. The deepest line is indented by 58 blanks.
  for (int d = 28; d >= 0; --d) expected += "\r\n" + std::string(2 * d, ' ') + "</E" + std::to_string(d) + ">";
  EXPECT_EQ(StreamText(s), expected);
}

TEST(XMLWriter, ClearElementsForgetsWithoutWriting) {
  TvnMemoryStream s;
  TXMLWriter w(s);
  w.WriteRaw("<?x?>");
  w.OpenElement("A");
  w.OpenElement("B");
  // Closes B but leaves A open, as A is the one element within depth 1.
  w.CloseToDepth(1);
  // A is dropped from the list of open elements without its end tag, so CloseAll finds nothing to
  // write.
  w.ClearElements();
  w.CloseAll();
  EXPECT_EQ(StreamText(s), "<?x?>\r\n<A>\r\n  <B/>");
}

struct TTok {
  TXMLToken kind;
  const char* text;
};

TEST(XMLParser, TokensOfADocument) {
  // Blanks, line breaks and tabs between tokens are skipped. Quoted text comes without its quotes
  // but with its references as they stand, so unescaping is left to the caller. Hyphens, dots and
  // underscores are part of a name.
  const std::string doc = " <ROW a=\"x &amp; y\" b-c.d_e=\"\"/>\r\n\t</ROWDATA> ";
  TXMLParser p(doc.data(), doc.size());
  const TTok expected[] = {{TXMLToken::LessThan, "<"}, {TXMLToken::Name, "ROW"},      {TXMLToken::Name, "a"},
                           {TXMLToken::Equals, "="},   {TXMLToken::Quoted, "x &amp; y"}, {TXMLToken::Name, "b-c.d_e"},
                           {TXMLToken::Equals, "="},   {TXMLToken::Quoted, ""},       {TXMLToken::Slash, "/"},
                           {TXMLToken::GreaterThan, ">"}, {TXMLToken::LessThan, "<"}, {TXMLToken::Slash, "/"},
                           {TXMLToken::Name, "ROWDATA"}, {TXMLToken::GreaterThan, ">"}, {TXMLToken::End, ""}};
  for (const TTok& t : expected) {
    EXPECT_EQ(p.NextToken(), t.kind) << t.text;
    EXPECT_EQ(p.Text(), t.text);
  }
  EXPECT_EQ(p.NextToken(), TXMLToken::End);  // stays at the end
}

TEST(XMLParser, InvalidTokens) {
  // A quoted text must close, and may hold no tab or line break as such; these have to be written
  // as numeric references. The question mark is no token, so a declaration cannot be read as
  // ordinary tokens.
  const char* cases[] = {"\"", "\"abc", "\"a\nb\"", "\"a\tb\"", "\"a\rb\"", "?", "&", "\x80"};
  for (const char* c : cases) {
    TXMLParser p(c, std::strlen(c));
    EXPECT_EQ(p.NextToken(), TXMLToken::Invalid) << c;
  }
}

TEST(XMLParser, ExpectationsAndLookAhead) {
  const std::string doc = "<A x=\"1\"/><B></B>";
  TXMLParser p(doc.data(), doc.size());
  // A look-ahead that fails goes back to where it started. One that succeeds keeps what it has
  // read, so after the next match the parser already stands behind the name A.
  EXPECT_FALSE(p.PeekStartTag("B"));
  EXPECT_EQ(p.Position(), 0u);
  EXPECT_TRUE(p.PeekStartTag("A"));
  EXPECT_EQ(p.Text(), "A");
  EXPECT_TRUE(p.PeekName());
  EXPECT_EQ(p.Text(), "x");
  EXPECT_FALSE(p.PeekName());  // = is next
  EXPECT_EQ(p.Text(), "x");    // the current token comes back too
  p.ExpectNext(TXMLToken::Equals);
  p.ExpectNext(TXMLToken::Quoted, "1");
  // Without a name this takes the slash and bracket of an element that closes itself. With a name,
  // as for C below, it takes a whole end tag and compares the name.
  p.ExpectEndTag();
  p.ExpectStartTag("B");
  p.ExpectNext(TXMLToken::GreaterThan);
  EXPECT_EQ(CodeOf([&] { p.ExpectEndTag("C"); }), DBERR_DATAPACKETMISMATCH);
  TXMLParser q(doc.data(), doc.size());
  EXPECT_EQ(CodeOf([&] { q.ExpectStartTag("a"); }), DBERR_DATAPACKETMISMATCH);  // names are case-sensitive
  // Expect looks at the current token without reading on. The failed call above has left the name
  // A current, so the right spelling now matches.
  EXPECT_EQ(CodeOf([&] { q.Expect(TXMLToken::Name, "A"); }), 0u);
}

TEST(XMLParser, OneMarkAtATime) {
  const std::string doc = "<A>";
  TXMLParser p(doc.data(), doc.size());
  p.Mark();
  p.NextToken();
  // A second mark is refused, and the first one stays in force: the Unmark after it still returns
  // to position 0.
  EXPECT_EQ(CodeOf([&] { p.Mark(); }), 0x2107u);
  p.Unmark(true);
  EXPECT_EQ(p.Position(), 0u);
  // The kind of the current token is restored along with the position. Before the first token is
  // read it is End.
  EXPECT_EQ(p.Kind(), TXMLToken::End);
  p.Unmark(true);  // no mark: nothing happens
  p.Mark();
  p.NextToken();
  // With false the mark is dropped and the parser stays where it is, just behind the opening
  // bracket.
  p.Unmark(false);
  EXPECT_EQ(p.Position(), 1u);
}

TEST(XMLText, EscapeAndUnescape) {
  // Control characters become decimal references of at least two digits. The byte E9 passes
  // unchanged, as this step knows nothing of encodings.
  EXPECT_EQ(EscapeText("<>\"&'\t\n\r\x01 \xE9"), "&lt;&gt;&quot;&amp;&apos;&#09;&#10;&#13;&#01; \xE9");
  EXPECT_EQ(UnescapeText("&lt;&gt;&quot;&amp;&apos;&#09;&#10;&#13;&#01; \xE9"), "<>\"&'\t\n\r\x01 \xE9");
  // Reference names are matched in either case, and a missing semicolon is tolerated: the
  // reference ends where its name or digits end, and what follows is kept, blank included. Hex
  // references, unknown names and numbers that are no code point stay as they were written.
  struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"&LT;", "<"},         {"&#65;", "A"},          {"&&x", "&&x"},       {"&foo;", "&foo;"},
      {"a&apos", "a'"},      {"&Amp;&quot", "&\""},    {"&#x41;", "&#x41;"}, {"&# x", "&# x"},
      {"&lt", "<"},          {"&amp ;", "& ;"},       {"&#65 ", "A "},      {"&#65", "A"},
      {"&#321;", "\xC5\x81"},  // U+0141, no longer the low byte of the number
      {"&#128512;", "\xF0\x9F\x98\x80"},
      {"&#55357;", "&#55357;"},             // a surrogate is no code point: unchanged
      {"&#1114112;", "&#1114112;"},         // above U+10FFFF: unchanged
      {"&#99999999999999999999;", "&#99999999999999999999;"},
      {"plain", "plain"},    {"", ""},                {"&", "&"},
  };
  for (const auto& c : cases) EXPECT_EQ(UnescapeText(c.in), c.out) << c.in;
}

TEST(XMLText, Utf8EncodeAndDecode) {
  EXPECT_EQ(EncodeUtf8(u"\u00E9"), "\xC3\xA9");
  EXPECT_EQ(EncodeUtf8(u"\u20AC"), "\xE2\x82\xAC");
  EXPECT_EQ(EncodeUtf8(u"A"), "A");
  EXPECT_EQ(EncodeUtf8(u""), "");
  EXPECT_EQ(EncodeUtf8(u"\U0001F600"), "\xF0\x9F\x98\x80");  // a pair: one four-byte sequence
  const char16_t lone[] = {0xD83D, 'x', 0};
  EXPECT_EQ(EncodeUtf8(lone), "\xED\xA0\xBDx");  // an unpaired half keeps its own three bytes
  EXPECT_EQ(DecodeUtf8("\xF0\x9F\x98\x80"), u"\U0001F600");
  EXPECT_EQ(DecodeUtf8("\xED\xA0\xBD\xED\xB8\x80"), u"\U0001F600");  // the old two-sequence form
  EXPECT_EQ(DecodeUtf8("\xC3\xA9\xE2\x82\xAC"), u"\u00E9\u20AC");
  EXPECT_EQ(DecodeUtf8("\xF4\x90\x80\x80"), u"\uFFFD");     // above U+10FFFF
  // The six-byte form counts as one sequence, so it gives one replacement character and not six.
  EXPECT_EQ(DecodeUtf8("\xFC\x84\x80\x80\x80\x80"), u"\uFFFD");
  // Cut sequences: the lead byte promises more than there is; nothing past the end is read.
  for (const char* cut : {"\xC3", "\xE2\x82", "\xF0\x9F\x98", "\xFC\x80"}) {
    const std::string bytes(cut);
    // The block is exactly as long as the bytes, with no terminator behind them, so that a memory
    // checker can catch a read past the end.
    auto heap = std::make_unique<char[]>(bytes.size());
    std::memcpy(heap.get(), bytes.data(), bytes.size());
    EXPECT_EQ(DecodeUtf8(std::string_view(heap.get(), bytes.size())), u"\uFFFD") << cut;
  }
  // What stands before a cut sequence is kept.
  EXPECT_EQ(DecodeUtf8(std::string_view("a\xE2", 2)), u"a\uFFFD");
}

TEST(XMLText, DateTimeText) {
  // Days count from 1899-12-30 as 0, and the fraction is the time of the day. Day 0 is not
  // written, so 0 gives an empty text and 0.5 only a time. Below zero the fraction still counts
  // forward: -1.25 is the day before, 1899-12-29, at a quarter of the day, 06:00.
  struct {
    double days;
    const char* text;
  } cases[] = {
      {0, ""},
      {1.5, "18991231T12:00:00000"},
      {0.5, "12:00:00000"},
      {-1, "18991229"},                      // on or before 1899-12-30: the date is written
      {-1.25, "18991229T06:00:00000"},
      {-693593, "00010101"},
      {36925.170217465278, "20010203T04:05:06789"},
      {2958465, "99991231"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DateTimeToText(c.days), c.text) << c.days;
    // The tolerance of 1e-9 days is about 0.09 milliseconds, less than the smallest step the text
    // can hold.
    EXPECT_NEAR(TextToDateTime(c.text), c.days, 1e-9) << c.text;
  }
  EXPECT_DOUBLE_EQ(TextToDateTime(" 18991231t12:00:00000 "), 1.5);
  EXPECT_DOUBLE_EQ(TextToDateTime("12:00:00000"), 0.5);
  // Beyond 2958465, the last day of the year 9999, a date no longer fits four digits for the year.
  EXPECT_THROW(DateTimeToText(3e6), EConvertError);
  // Each text breaks one rule: too few digits, month 13, the 30th of February, an hour, minute or
  // second one past its end, a stray character, or an hour of one digit.
  for (const char* bad : {"2001023", "20011301", "20010230", "24:00:00000", "12:60:00000", "12:00:60000",
                          "x", "2001020aT", "20010203T1:00:00000", "12:0a:00000"})
    EXPECT_THROW(TextToDateTime(bad), EConvertError) << bad;
}

TEST(XMLText, StoredTimeForms) {
  std::string s;
  // The day that stands for 0 in a date-time is written as an empty text, and this still counts as
  // success. Reading the empty text gives the same day back.
  EXPECT_TRUE(AppendDateText(s, dtDay1899));
  EXPECT_EQ(s, "");
  EXPECT_TRUE(AppendDateText(s, 1));
  EXPECT_EQ(s, "00010101");
  EXPECT_FALSE(AppendDateText(s, 0));
  // The functions append to what is there, so the text is emptied between checks.
  s.clear();
  EXPECT_TRUE(AppendTimeText(s, 3723004));
  EXPECT_EQ(s, "01:02:03004");
  // The number of milliseconds in a day is already one past the last valid time.
  EXPECT_FALSE(AppendTimeText(s, dtMsPerDay));
  EXPECT_EQ(TextToDayNumber(""), dtDay1899);
  EXPECT_EQ(TextToDayNumber("00010101"), 1);
  EXPECT_EQ(TextToMsOfDay("01:02:03004"), 3723004u);
  s.clear();
  const double ms = DateTimeMsFromParts(730000, 1234);
  EXPECT_TRUE(AppendDateTimeMsText(s, ms));
  // Exact equality is right here: the value is a whole number of about 6.3e13 milliseconds, which
  // a double holds without rounding.
  EXPECT_EQ(TextToDateTimeMs(s), ms);
}

TEST(XMLText, Booleans) {
  // Words must match as a whole but in either case. Otherwise the text is read as a number, with
  // blanks around it allowed, and anything but zero is true.
  for (const char* t : {"TRUE", "true", "True", "1", "-1", " 2.5 "}) EXPECT_TRUE(TextToBool(t)) << t;
  for (const char* f : {"false", "FALSE", "0", "0.0"}) EXPECT_FALSE(TextToBool(f)) << f;
  for (const char* bad : {"yes", "", "T", "truex"}) EXPECT_THROW(TextToBool(bad), EConvertError) << bad;
}

// Integer digits are counted from the bit length with one correction: each side of every power
// of ten, and the ends of the ranges, against the library's text.
TEST(XMLText, IntegerTextAtEveryPowerOfTen) {
  std::vector<uint64_t> values = {0, 1, std::numeric_limits<uint64_t>::max()};
  // The bound keeps p * 10 within 64 bits: the last p is 10 to the 18th, and ten times that still
  // fits.
  for (uint64_t p = 1; p <= std::numeric_limits<uint64_t>::max() / 10; p *= 10)
    for (uint64_t v : {p * 10 - 1, p * 10, p * 10 + 1, p * 2 - 1, p * 8}) values.push_back(v);
  for (int bit = 0; bit < 64; ++bit) values.push_back(uint64_t{1} << bit);
  for (const uint64_t v : values) {
    char expected[24], got[24];
    const std::string_view want(expected, static_cast<size_t>(std::to_chars(expected, expected + 24, v).ptr - expected));
    // The writer returns the end of what it wrote and sets no terminator, so the length is the
    // difference of the pointers.
    ASSERT_EQ(std::string_view(got, static_cast<size_t>(WriteUnsignedText(got, v) - got)), want) << v;
    // The largest unsigned value becomes -1 here, and the highest single bit becomes the lowest
    // signed number, whose positive counterpart does not fit the signed type.
    const auto s = static_cast<int64_t>(v);  // every bit pattern as a signed value too
    const std::string_view signedWant(expected, static_cast<size_t>(std::to_chars(expected, expected + 24, s).ptr - expected));
    ASSERT_EQ(std::string_view(got, static_cast<size_t>(WriteSignedText(got, s) - got)), signedWant) << s;
  }
}

TEST(XMLText, FloatTextIgnoresTheLocale) {
  TLocaleEnv env;
  // The decimal separator of this locale is a comma. Numbers must still be written with a full
  // stop, and the check of 1,5 near the end needs the comma.
  env.Set("de_DE.UTF-8");
  struct {
    double v;
    const char* text;
  } cases[] = {{1.5, "1.5"}, {-0.25, "-0.25"}, {1e20, "1e+20"}, {0.1, "0.1"}, {123456789012345678.0, "1.23456789012346e+17"},
               {1.0 / 3, "0.333333333333333"}, {0, "0"}};
  for (const auto& c : cases) {
    std::string s;
    AppendFloatText(s, c.v);
    EXPECT_EQ(s, c.text);
    // The text holds 15 significant digits, so the value comes back only to about that precision.
    // For 0 the tolerance is 0, and the match must be exact.
    EXPECT_NEAR(TextToFloat(c.text), c.v, std::abs(c.v) * 1e-14) << c.text;
  }
  // The short path for values with few decimals gives what the general form with 15 digits gives.
  std::mt19937_64 random(7);
  for (int i = 0; i < 200000; ++i) {
    // The scales give whole numbers, values of few decimals, and values so small or so large that
    // the text changes to the form with an exponent.
    const double scales[] = {1, 0.5, 0.25, 0.1, 0.01, 1e-4, 1e-5, 1e6, 1e14, 1e15};
    double v = static_cast<double>(static_cast<int64_t>(random() % 2000001) - 1000000) * scales[i % 10];
    // Every seventh value is a random 53-bit number scaled by a power of two between -60 and 59.
    // Such values mostly have far more digits than 15 and must be rounded.
    if (i % 7 == 0) v = std::ldexp(static_cast<double>(random() >> 11), static_cast<int>(random() % 120) - 60);
    char expected[40];
    std::snprintf(expected, sizeof expected, "%.15g", v);
    std::string s;
    AppendFloatText(s, v);
    ASSERT_EQ(s, expected) << v;
  }
  EXPECT_DOUBLE_EQ(TextToFloat("1,5"), 1.5);  // the locale's separator, where no full stop stands
  // The comma is not accepted where the text has a full stop as well, and no characters may be
  // left over behind the number.
  for (const char* bad : {"", "1.5x", "abc", "1,5.2"}) EXPECT_THROW(TextToFloat(bad), EConvertError) << bad;
}

}  // namespace
