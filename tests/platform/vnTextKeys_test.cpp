// Tests of the direct sort-key prefixes: read off a collator's table, they must be the bytes the
// collator itself gives, for every locale (contractions, expansions, tailored letters, numbers),
// every flag combination and texts whose special letters sit before, at and after the prefix's
// end; and a per-thread prefixer gives the same bytes as the shared path.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/vnText.h"
#include "platform/vnTextKeys.h"

namespace vantle {
namespace {

// Texts built around letter pairs and characters that some locale treats specially, placed so
// that they start before, at and past the prefix's last byte.
std::vector<std::string> TrickyTexts() {
  const char* specials[] = {"ch",   "CH",   "cH",   "ll",   "LL",   "Ll",    "aa",   "AA",   "Aa",   "dz",
                            "DZ",   "dzs",  "cs",   "gy",   "ly",   "ny",    "sz",   "ty",   "zs",   "nj",
                            "lj",   "d\x9E", "ng",  "dd",   "ff",   "ph",    "rh",   "th",   "l\xB7", "L\xB7l",
                            "ij",   "IJ",   "oe",   "ae",   "ss",   "i",     "I",    "\xFD", "w",    "v",
                            "rr",   "sh",   "xh",   "zh",   "gj",   "ie",    "gh",   "\xE4", "\xC5", "\xDF",
                            "12",   "0",    "99",   "-",    " ",    "'",     "\xF0", "\xFE", "q",    "y"};
  const char* before[] = {"", "x", "bbbbb", "bbbbbb", "Bbbbbbb"};
  const char* after[] = {"", "a", "zzzzzzz", "\xE9t\xE9"};
  std::vector<std::string> texts = {"", "a", "abcdef", "abcdefg", "abcdefgh", "ABCDEFGHIJ", "0123456789",
                                    "a1b2c3d4", "aAaAaAaAa", "zzzzzzzz", "Mississippi", "rhythm12"};
  for (const char* s : specials)
    for (const char* b : before)
      for (const char* a : after) texts.push_back(std::string(b) + s + a);
  return texts;
}

TEST(TextSortKeyPrefix, DirectPrefixesAreTheCollatorsBytes) {
  // Locales with contractions (Czech, Slovak, Danish, Norwegian, Spanish traditional, Hungarian,
  // Croatian, Welsh, Albanian, Maltese, Lithuanian, Catalan), tailored letters (Turkish,
  // Swedish, Finnish, Estonian, Latvian, Polish, Vietnamese), German phonebook (expansions) and
  // the process locale.
  const uint32_t lcids[] = {0x409, 0x400,  0x405, 0x41B, 0x406, 0x414, 0x40A, 0x40E, 0x41A, 0x452, 0x41C,
                            0x43A, 0x427,  0x403, 0x41F, 0x41D, 0x40B, 0x425, 0x426, 0x415, 0x42A, 0x10407,
                            0x407, 0x40C,  0x411, 0x804, 0x419, 0x408, 0x424, 0x418, 0x42C, 0x443};
  const uint32_t flagSets[] = {cmpStringSort, cmpStringSort | cmpIgnoreCase, 0, cmpIgnoreCase};
  const std::vector<std::string> texts = TrickyTexts();
  size_t direct = 0;
  for (uint32_t lcid : lcids)
    for (uint32_t flags : flagSets) {
      UCollator* collator = detail::SharedCollator(lcid, flags);
      const TSortKeyTable& table = SortKeyTableFor(lcid, flags);
      TSortKeyPrefixer worker(lcid, flags, 4, true);  // room for 4: longer texts make it grow
      for (const std::string& t : texts) {
        const std::u16string wide = CodePageToUtf16(t);
        for (size_t count : {size_t{1}, size_t{6}, size_t{7}, size_t{8}}) {
          std::string icu(count, '\x55'), shared(count, '\x66'), own(count, '\x77'), read(count, '\x88');
          detail::CollatorSortKeyPrefix(collator, wide.data(), wide.size(), reinterpret_cast<uint8_t*>(icu.data()),
                                        count);
          SortKeyPrefixA(lcid, flags, t, reinterpret_cast<uint8_t*>(shared.data()), count);
          worker.Prefix(t, reinterpret_cast<uint8_t*>(own.data()), count);
          EXPECT_EQ(shared, icu) << '"' << t << "\" lcid " << std::hex << lcid << " flags " << flags << " count "
                                 << count;
          EXPECT_EQ(own, icu) << '"' << t << "\" lcid " << std::hex << lcid << " flags " << flags;
          if (DirectSortKeyPrefix(table, t, reinterpret_cast<uint8_t*>(read.data()), count)) {
            ++direct;
            EXPECT_EQ(read, icu) << '"' << t << "\" lcid " << std::hex << lcid << " flags " << flags;
          }
        }
      }
    }
  EXPECT_GT(direct, texts.size());  // the direct path was taken, not only the collator's
}

TEST(TextSortKeyPrefix, TablesLeaveOutContractingLetters) {
  // The root order reads every ASCII letter and digit directly; a locale whose contraction starts
  // with a letter followed by a letter leaves that first letter out.
  const TSortKeyTable& root = SortKeyTableFor(0x409, cmpStringSort);
  for (int ch = 0; ch < 128; ++ch) {
    const bool alnum = (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z');
    EXPECT_EQ(root.weight[ch] != 0, alnum) << ch;
  }
  EXPECT_EQ(SortKeyTableFor(0x405, cmpStringSort).weight[static_cast<uint8_t>('c')], 0);  // Czech "ch"
  EXPECT_EQ(SortKeyTableFor(0x406, cmpStringSort).weight[static_cast<uint8_t>('a')], 0);  // Danish "aa"
  EXPECT_NE(SortKeyTableFor(0x405, cmpStringSort).weight[static_cast<uint8_t>('h')], 0);
  uint8_t out[7];
  EXPECT_TRUE(DirectSortKeyPrefix(root, "abcdefg", out, 7));
  EXPECT_TRUE(DirectSortKeyPrefix(root, "abcdefgh", out, 7));
  EXPECT_FALSE(DirectSortKeyPrefix(root, "abcdef", out, 7));     // too short: the level separator follows
  EXPECT_FALSE(DirectSortKeyPrefix(root, "abcdefg-", out, 7));   // the character after the prefix decides
  EXPECT_FALSE(DirectSortKeyPrefix(root, "abc\xE4" "efgh", out, 7));
}

}  // namespace
}  // namespace vantle
