// Tests of the locale text services: locale identifier mapping, collation under a locale with
// the string-sort and ignore-case flags, default-locale comparison, case mapping and the
// Windows-1252 conversion.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/vnText.h"
#include "platform/vnLocaleEnv.h"

namespace vantle {

TEST(TextLocale, LcidMapsThroughIcuTable) {
  struct TCase {
    uint32_t lcid;
    const char* locale;
  } cases[] = {
      {0x0409, "en_US"},
      {0x0407, "de_DE"},
      {0x10407, "de_DE@collation=phonebook"},
      {0x041D, "sv_SE"},
      {0x1234, "en_US"},  // not in the table
  };
  for (const TCase& c : cases) EXPECT_EQ(LocaleNameForLcid(c.lcid), c.locale) << std::hex << c.lcid;
}

TEST(TextLocale, ProcessLocaleFromEnvironment) {
  TLocaleEnv env;
  struct TCase {
    const char *lcAll, *lcCollate, *lcNumeric, *lang;
    const char *collate, *numeric;
  } cases[] = {
      {nullptr, nullptr, nullptr, nullptr, "en_US", "en_US"},
      {"de_DE.UTF-8", "sv_SE", "fr_FR", "it_IT", "de_DE", "de_DE"},  // LC_ALL wins
      {nullptr, "sv_SE.UTF-8", "fr_FR@euro", "it_IT", "sv_SE", "fr_FR"},
      {nullptr, nullptr, nullptr, "it_IT.ISO-8859-1", "it_IT", "it_IT"},
      {"", "", "", "nl_NL", "nl_NL", "nl_NL"},  // empty counts as unset
      {"C", nullptr, nullptr, "de_DE", "en_US", "en_US"},
      {"C.UTF-8", nullptr, nullptr, nullptr, "en_US", "en_US"},
      {nullptr, "POSIX", "C", "de_DE", "en_US", "en_US"},
  };
  for (const TCase& c : cases) {
    env.Set(c.lcAll, c.lcCollate, c.lcNumeric, c.lang);
    for (uint32_t lcid : {lcidNeutral, lcidUserDefault, lcidSystemDefault}) {
      EXPECT_EQ(LocaleNameForLcid(lcid, TLocaleCategory::Collate), c.collate) << c.collate;
      EXPECT_EQ(LocaleNameForLcid(lcid, TLocaleCategory::Numeric), c.numeric) << c.numeric;
    }
  }
}

struct TTextCollationCase {
  uint32_t lcid;
  uint32_t flags;
  const char* a;  // Windows-1252
  const char* b;
  int expected;
};

// Each case also runs swapped, expecting the opposite answer.
const TTextCollationCase kCollationCases[] = {
    {0x409, 0x1000, "a", "B", -1},           // alphabetic, not byte order
    {0x409, 0x1000, "", "a", -1},
    {0x409, 0x1000, "abc", "abc", 0},
    {0x409, 0x1000, "abc", "ABC", -1},       // case decides at the last level
    {0x409, 0x1001, "abc", "ABC", 0},        // ...unless it is ignored
    {0x409, 0x1001, "abc", "ABD", -1},
    {0x409, 0x1001, "resume", "r\xE9sum\xE9", -1},  // accents still count when case does not
    {0x409, 0x1000, "co-op", "coop", -1},    // string sort: the hyphen is a character
    {0x409, 0x1000, "can't", "cant", -1},    // ... and so is the apostrophe
    {0x409, 0x1000, "co-op", "coo", -1},
    {0x409, 0x0000, "co-op", "coo", 1},      // word sort looks past it...
    {0x409, 0x0000, "co-op", "coop", -1},    // ...and lets it break the tie
    {0x409, 0x0001, "co-op", "coop", 0},     // ignoring case, it does not count at all
    {0x409, 0x1000, "co-op", "cop", -1},
    {0x407, 0x1000, "\xC4rger", "Zebra", -1},  // German: A-umlaut sorts with A
    {0x41D, 0x1000, "\xC4rger", "Zebra", 1},   // Swedish: after Z
    {0x407, 0x1000, "M\xFCr", "Muf", 1},        // u-umlaut ~ u
    {0x10407, 0x1000, "M\xFCr", "Muf", -1},     // phone book: u-umlaut = ue
    {0x409, 0x1000, "\x8A" "a", "Sb", -1},      // 0x8A is S-caron, a kind of S
};

TEST(TextCollation, SingleByteTable) {
  for (const TTextCollationCase& c : kCollationCases) {
    EXPECT_EQ(CompareTextA(c.lcid, c.flags, c.a, c.b), c.expected) << c.a << " vs " << c.b << " lcid " << std::hex << c.lcid;
    EXPECT_EQ(CompareTextA(c.lcid, c.flags, c.b, c.a), -c.expected) << c.b << " vs " << c.a;
  }
}

TEST(TextCollation, Utf16TableAndLengths) {
  for (const TTextCollationCase& c : kCollationCases) {
    std::u16string a = CodePageToUtf16(c.a), b = CodePageToUtf16(c.b);
    EXPECT_EQ(CompareTextW(c.lcid, c.flags, a.data(), a.size(), b.data(), b.size()), c.expected) << c.a << " vs " << c.b;
  }
  // Only the given lengths count: no terminator is looked for.
  std::u16string a = u"abcX", b = u"abcY";
  EXPECT_EQ(CompareTextW(0x409, 0x1000, a.data(), 3, b.data(), 3), 0);
  EXPECT_EQ(CompareTextW(0x409, 0x1000, a.data(), 4, b.data(), 4), -1);
  EXPECT_EQ(CompareTextW(0x409, 0x1000, a.data(), 0, b.data(), 1), -1);
}

// Sign of the bytewise order of two byte strings (a proper prefix first).
int ByteOrder(const std::string& a, const std::string& b) {
  int c = a.compare(b);
  return (c > 0) - (c < 0);
}

// Sort keys and their prefixes order every pair of a list of tricky texts exactly as the
// comparison does, under each locale and flag combination: punctuation, case, accents, code-page
// letters, locale specials, spaces, empty texts and texts that are prefixes of each other.
TEST(TextCollation, SortKeysOrderAsComparison) {
  const char* texts[] = {"",       "a",        "A",         "ab",         "abc",      "ABC",    "abcd",
                         "co-op",  "coop",     "coo",       "cop",        "can't",    "cant",   "a b",
                         "ab ",    "-",        " ",         "resume",     "r\xE9sum\xE9", "R\xC9SUM\xC9",
                         "\xC4rger", "Arger",  "Zebra",     "M\xFCr",     "Mur",      "Muf",    "Muer",
                         ("\x8A" "a"), "Sb",    "\xDF",      "ss",         "\xC6on",    "aeon",   "1",
                         "10",     "9",        "\x93q\x94", "\xFF",       "y",        "z",      "x-y-z"};
  struct TCombo {
    uint32_t lcid, flags;
  } combos[] = {{0x409, 0x1000}, {0x409, 0x1001}, {0x409, 0x0000}, {0x409, 0x0001},
                {0x407, 0x1000}, {0x10407, 0x1000}, {0x41D, 0x1000}, {0x41D, 0x1001}};
  for (const TCombo& m : combos) {
    std::vector<std::string> keys, prefixes[3];
    const size_t counts[3] = {1, 7, 40};
    for (const char* t : texts) {
      keys.push_back(SortKeyA(m.lcid, m.flags, t));
      EXPECT_EQ(keys.back().find('\0'), std::string::npos) << t;
      for (int p = 0; p < 3; ++p) {
        std::string out(counts[p], '\x55');
        SortKeyPrefixA(m.lcid, m.flags, t, reinterpret_cast<uint8_t*>(out.data()), counts[p]);
        prefixes[p].push_back(out);
      }
    }
    for (size_t i = 0; i < std::size(texts); ++i)
      for (size_t j = 0; j < std::size(texts); ++j) {
        int c = CompareTextA(m.lcid, m.flags, texts[i], texts[j]);
        EXPECT_EQ(ByteOrder(keys[i], keys[j]), c) << texts[i] << " vs " << texts[j] << std::hex << " " << m.lcid
                                                  << " " << m.flags;
        for (int p = 0; p < 3; ++p) {
          int b = ByteOrder(prefixes[p][i], prefixes[p][j]);
          // Unequal prefixes decide as the comparison does; equal texts have equal prefixes.
          EXPECT_TRUE(b == 0 || b == c) << texts[i] << " vs " << texts[j] << " prefix " << counts[p];
          EXPECT_TRUE(c != 0 || b == 0) << texts[i] << " vs " << texts[j] << " prefix " << counts[p];
        }
      }
  }
  // A prefix long enough for the whole key tells every unequal pair apart, the zero fill too.
  std::string a(40, '\x55'), b(40, '\x55');
  SortKeyPrefixA(0x409, 0x1000, "abc", reinterpret_cast<uint8_t*>(a.data()), 40);
  SortKeyPrefixA(0x409, 0x1000, "abcd", reinterpret_cast<uint8_t*>(b.data()), 40);
  EXPECT_EQ(ByteOrder(a, b), -1);
  EXPECT_EQ(a.back(), '\0');
  // Long texts: the key grows past any first buffer; the prefix stays cheap and agrees.
  std::string longA(3000, 'q'), longB(3000, 'q');
  longA += "a";
  longB += "B";
  EXPECT_EQ(ByteOrder(SortKeyA(0x409, 0x1000, longA), SortKeyA(0x409, 0x1000, longB)), -1);
}

TEST(TextCollation, ManyLocalesAndFlagsInOneThread) {
  // More (locale, flags) pairs than a thread remembers: answers must not mix up.
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(CompareTextA(0x407, 0x1000, "\xC4", "Z"), -1);
    EXPECT_EQ(CompareTextA(0x41D, 0x1000, "\xC4", "Z"), 1);
    EXPECT_EQ(CompareTextA(0x409, 0x1001, "a", "A"), 0);
    EXPECT_EQ(CompareTextA(0x409, 0x1000, "a", "A"), -1);
    EXPECT_EQ(CompareTextA(0x409, 0x0001, "a-b", "ab"), 0);
    EXPECT_EQ(CompareTextA(0x41D, 0x1001, "\xC4", "\xE4"), 0);
  }
}

TEST(TextCollation, ThreadsCompareAtOnce) {
  std::vector<std::thread> threads;
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &failures] {
      uint32_t lcid = (t % 2 == 0) ? 0x407 : 0x41D;
      int expected = (t % 2 == 0) ? -1 : 1;
      for (int i = 0; i < 2000; ++i)
        if (CompareTextA(lcid, 0x1000 | (i % 2), "\xC4rger", "Zebra") != expected) ++failures[t];
    });
  }
  for (auto& th : threads) th.join();
  for (int f : failures) EXPECT_EQ(f, 0);
}

TEST(TextCollation, LongTextsAndEmbeddedPunctuation) {
  std::string a(5000, 'x'), b(5000, 'x');
  a += "-a";
  b += "a";
  EXPECT_EQ(CompareTextA(0x409, 0x1000, a, b), -1);
  EXPECT_EQ(CompareTextA(0x409, 0x0000, a, b), -1);
  EXPECT_EQ(CompareTextA(0x409, 0x0001, a, b), 0);
}

TEST(TextCollation, DefaultLocaleFollowsReload) {
  TLocaleEnv env;
  env.Set("sv_SE.UTF-8");
  EXPECT_EQ(CompareTextA(lcidUserDefault, 0x1000, "\xC4rger", "Zebra"), 1);
  env.Set("de_DE.UTF-8");
  EXPECT_EQ(CompareTextA(lcidUserDefault, 0x1000, "\xC4rger", "Zebra"), -1);
  EXPECT_EQ(CompareTextDefault("\xC4rger", "Zebra", false, 0), -1);
  env.Set(nullptr, "sv_SE");
  EXPECT_EQ(CompareTextDefault("\xC4rger", "Zebra", false, 0), 1);
}

TEST(TextDefaultCompare, PartialLengthAndIgnoreCase) {
  TLocaleEnv env;
  env.Set("en_US.UTF-8");
  struct TCase {
    const char *a, *b;
    bool ignoreCase;
    size_t n;
    int expected;
  } cases[] = {
      {"abcdef", "abcxyz", false, 3, 0},
      {"abcdef", "abcxyz", false, 4, -1},
      {"abcdef", "abcxyz", false, 0, -1},
      {"ABCdef", "abcXYZ", true, 3, 0},
      {"ABCdef", "abcXYZ", false, 3, 1},
      {"ABC", "abc", true, 0, 0},
      {"ABC", "abc", false, 0, 1},
      {"ab", "abc", false, 10, -1},  // n beyond both texts: whole texts
      {"ab", "abc", false, 2, 0},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(CompareTextDefault(c.a, c.b, c.ignoreCase, c.n), c.expected) << c.a << " vs " << c.b << " n=" << c.n;
}

TEST(TextCase, OneToOneMappingInCodePage) {
  TLocaleEnv env;
  env.Set("en_US.UTF-8");
  struct TCase {
    const char* in;
    const char* upper;
    const char* lower;
  } cases[] = {
      {"abc XYZ 123", "ABC XYZ 123", "abc xyz 123"},
      {"\xE4\xF6\xFC\xC4", "\xC4\xD6\xDC\xC4", "\xE4\xF6\xFC\xE4"},  // umlauts
      {"\xFF\x9A\x9E\x9C", "\x9F\x8A\x8E\x8C", "\xFF\x9A\x9E\x9C"},  // y-diaeresis -> 0x9F, s/z-caron, oe
      {"\x9F\x8A", "\x9F\x8A", "\xFF\x9A"},
      {"\xDF\xB5", "\xDF\xB5", "\xDF\xB5"},  // sharp s (needs two letters) and micro (no partner) stay
      {"\x80\x81", "\x80\x81", "\x80\x81"},  // euro and an undefined byte
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(UpperCaseText(c.in), c.upper) << c.in;
    EXPECT_EQ(LowerCaseText(c.in), c.lower) << c.in;
  }
  std::string buffer = "mixed Case";
  UpperCaseInPlace(buffer.data(), 5);  // only the given length
  EXPECT_EQ(buffer, "MIXED Case");
  LowerCaseInPlace(buffer.data(), buffer.size());
  EXPECT_EQ(buffer, "mixed case");
}

TEST(TextCase, TurkishLocaleKeepsLengthAndCodePage) {
  TLocaleEnv env;
  env.Set("tr_TR.UTF-8");
  // The Turkish partners of i and I are not in the code page: the plain partners are used.
  EXPECT_EQ(UpperCaseText("i"), "I");
  EXPECT_EQ(LowerCaseText("I"), "i");
  EXPECT_EQ(UpperCaseText("\xE7"), "\xC7");  // c-cedilla
}

TEST(TextCodePage, HighControlRangeRoundTrips) {
  // The 0x80-0x9F bytes are where Windows-1252 differs from Latin-1.
  const char16_t expected[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  std::string bytes;
  for (int b = 0x80; b < 0xA0; ++b) bytes.push_back(static_cast<char>(b));
  std::u16string wide = CodePageToUtf16(bytes);
  ASSERT_EQ(wide.size(), 32u);
  for (int i = 0; i < 32; ++i) {
    EXPECT_EQ(wide[i], expected[i]) << std::hex << (0x80 + i);
    EXPECT_EQ(CodePageCharToUtf16(static_cast<uint8_t>(0x80 + i)), expected[i]);
    EXPECT_EQ(Utf16CharToCodePage(expected[i]), 0x80 + i);
  }
  EXPECT_EQ(Utf16ToCodePage(wide), bytes);
}

TEST(TextCodePage, EveryByteRoundTripsAndUnmappableBecomesQuestionMark) {
  std::string all;
  for (int b = 1; b < 256; ++b) all.push_back(static_cast<char>(b));
  all.push_back('\0');  // an embedded NUL is a character like any other
  all += "end";
  EXPECT_EQ(Utf16ToCodePage(CodePageToUtf16(all)), all);
  EXPECT_EQ(CodePageToUtf16(""), u"");
  EXPECT_EQ(Utf16ToCodePage(u""), "");
  EXPECT_EQ(Utf16ToCodePage(u"a\u0100b"), "a?b");            // A-macron: not in the code page
  EXPECT_EQ(Utf16ToCodePage(u"a\U0001F600b"), "a?b");        // one character, one question mark
  EXPECT_EQ(Utf16ToCodePage(std::u16string(u"a") + char16_t(0xD800) + u"b"), "a?b");  // lone surrogate
  EXPECT_EQ(Utf16CharToCodePage(0x0100), -1);
  EXPECT_EQ(Utf16CharToCodePage(0x0080), -1);  // U+0080 has no byte: 0x80 is the euro sign
}

}  // namespace vantle
