// Tests of the decimal record arithmetic: byte layout, text in both directions (with the
// failure message and the locale's separator), add/subtract/multiply/divide with rounding,
// comparison, normalising, currency, integer and double helpers, malformed records.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "platform/vnBcd.h"
#include "platform/vnLocaleEnv.h"

namespace vantle {

static DSBcd B(const std::string& text) { return BcdFromText(text, '.'); }
static std::string T(const DSBcd& v) { return BcdToText(v, '.'); }

TEST(Bcd, RecordLayout) {
  DSBcd v = B("-12.50");
  EXPECT_EQ(v.precision, 4);
  EXPECT_EQ(v.signPlaces, 0x82);  // sign bit and 2 places
  EXPECT_EQ(v.fraction[0], 0x12);
  EXPECT_EQ(v.fraction[1], 0x50);
  for (int i = 2; i < 32; ++i) EXPECT_EQ(v.fraction[i], 0) << i;

  DSBcd odd = B("123");  // odd precision: the last digit fills a high nibble
  EXPECT_EQ(odd.precision, 3);
  EXPECT_EQ(odd.fraction[0], 0x12);
  EXPECT_EQ(odd.fraction[1], 0x30);

  DSBcd zero = BcdZero();
  uint32_t firstWord;
  std::memcpy(&firstWord, &zero, 4);
  EXPECT_EQ(firstWord, 1u);  // the blank value of a decimal field
  EXPECT_EQ(BcdPlaces(B("1.2345")), 4u);
}

TEST(Bcd, TextRoundTripAndCanonicalForm) {
  struct TCase {
    std::string in;
    std::string out;
    int precision;
    int places;
  } cases[] = {
      {"12.50", "12.50", 4, 2},
      {"-0.05", "-0.05", 2, 2},
      {"0", "0", 1, 0},
      {"-0", "0", 1, 0},  // no negative zero
      {"-0.00", "0.00", 2, 2},
      {"+7", "7", 1, 0},
      {" \t3.14 ", "3.14", 3, 2},
      {".5", "0.5", 1, 1},
      {"5.", "5", 1, 0},
      {"000123.4500", "123.4500", 7, 4},
      {"1234567890123456789012345678901234567890123456789012345678901234",
       "1234567890123456789012345678901234567890123456789012345678901234", 64, 0},
      // 64 digits and more in the fraction: rounded half away from zero to fit.
      {"1.2345678901234567890123456789012345678901234567890123456789012345",
       "1.234567890123456789012345678901234567890123456789012345678901235", 64, 63},
      {"-9.9999999999999999999999999999999999999999999999999999999999999999",
       "-10." + std::string(62, '0'), 64, 62},
      {"0.00000000000000000000000000000000000000000000000000000000000000049", "0."
       "000000000000000000000000000000000000000000000000000000000000000", 63, 63},
      {"0." + std::string(62, '0') + "15" + std::string(10000, '9'), "0." + std::string(62, '0') + "2", 63, 63},
      {"-7." + std::string(62, '0') + "45" + std::string(100, '0'), "-7." + std::string(62, '0') + "5", 64, 63},
  };
  for (const TCase& c : cases) {
    DSBcd v = B(c.in);
    EXPECT_EQ(T(v), c.out) << c.in;
    EXPECT_EQ(v.precision, c.precision) << c.in;
    EXPECT_EQ(static_cast<int>(BcdPlaces(v)), c.places) << c.in;
    EXPECT_TRUE(BcdIsValid(v)) << c.in;
    EXPECT_EQ(T(B(T(v))), T(v)) << c.in;
  }
}

TEST(Bcd, InvalidTextFailsWithMessage) {
  for (const char* bad : {"", "   ", "abc", "1.2.3", "1,5", "--1", "+-1", "1e5", "-", ".", "12a", "1 000", "0x10"}) {
    try {
      B(bad);
      ADD_FAILURE() << "accepted '" << bad << "'";
    } catch (const EBcdError& e) {
      EXPECT_EQ(e.Failure(), TBcdFailure::InvalidText) << bad;
      EXPECT_EQ(std::string(e.what()), std::string(bad) + " is not a valid BCD value");
    }
  }
  EXPECT_THROW(B(std::string(70, '9') + "x"), EBcdError);
  try {
    B(std::string(70, '9') + "x");
  } catch (const EBcdError& e) {
    EXPECT_EQ(e.Failure(), TBcdFailure::InvalidText);  // a bad character outranks the overflow
  }
  try {
    B(std::string(65, '9'));
    ADD_FAILURE() << "65 integer digits accepted";
  } catch (const EBcdError& e) {
    EXPECT_EQ(e.Failure(), TBcdFailure::Overflow);
  }
}

TEST(Bcd, LocaleDecimalSeparator) {
  TLocaleEnv env;
  env.Set("de_DE.UTF-8");
  EXPECT_EQ(NumberDecimalSeparator(), ',');
  EXPECT_EQ(BcdToText(B("-1.5")), "-1,5");
  EXPECT_EQ(T(BcdFromText("2,25")), "2.25");
  EXPECT_THROW(BcdFromText("2.25"), EBcdError);
  env.Set(nullptr, "de_DE", "en_US", "fr_FR");  // LC_NUMERIC decides for numbers
  EXPECT_EQ(NumberDecimalSeparator(), '.');
  env.Set(nullptr, nullptr, nullptr, "fr_FR.UTF-8");
  EXPECT_EQ(NumberDecimalSeparator(), ',');
  env.Set("ar_SA");  // the locale's separator has no byte in the code page
  EXPECT_EQ(NumberDecimalSeparator(), '.');
  env.Set("C");
  EXPECT_EQ(BcdToText(B("0.25")), "0.25");
}

TEST(Bcd, Arithmetic) {
  const std::string nines63(63, '9');
  struct TCase {
    char op;
    std::string a, b, expected;
  } cases[] = {
      {'+', "1.5", "2.25", "3.75"},
      {'+', "0.1", "0.2", "0.3"},
      {'+', "-1.5", "1.5", "0.0"},
      {'+', "-10", "3.5", "-6.5"},
      {'+', nines63 + ".9", "0.1", "1" + std::string(63, '0')},  // the fraction gives way to the integer
      {'-', "1", "1.01", "-0.01"},
      {'-', "-1", "-1", "0"},
      {'-', "5", "-2.5", "7.5"},
      {'*', "1.5", "-2.5", "-3.75"},
      {'*', "-0.1", "-0.1", "0.01"},
      {'*', "0", "-3.5", "0.0"},
      {'*', "12345678901234567890123456789012", "98765432109876543210987654321098",
       "1219326311370217952261850327338624295040014144182876585886175176"},
      {'/', "1", "3", "0.33333333333333333333333333333333"},
      {'/', "2", "3", "0.66666666666666666666666666666667"},
      {'/', "-2", "3", "-0.66666666666666666666666666666667"},
      {'/', "10.00", "4", "2.50"},  // keeps the dividend's places
      {'/', "1", "8", "0.125"},
      {'/', "-7", "2", "-3.5"},
      {'/', "6", "0.5", "12"},
      {'/', "0.00", "7", "0.00"},
      {'/', "30.00", "4", "7.50"},
      {'/', "100", "3", "33.333333333333333333333333333333"},
      // The 33rd significant digit is exactly 5: half away from zero.
      {'/', "1.00000000000000000000000000000005", "1", "1.0000000000000000000000000000001"},
      {'/', "-1.00000000000000000000000000000005", "1", "-1.0000000000000000000000000000001"},
      {'/', "1.00000000000000000000000000000004", "1", "1.0000000000000000000000000000000"},
      {'/', "123456789012345678901234567890123456", "1", "123456789012345678901234567890120000"},
  };
  for (const TCase& c : cases) {
    DSBcd a = B(c.a), b = B(c.b), r{};
    switch (c.op) {
      case '+': r = BcdAdd(a, b); break;
      case '-': r = BcdSubtract(a, b); break;
      case '*': r = BcdMultiply(a, b); break;
      default: r = BcdDivide(a, b); break;
    }
    EXPECT_EQ(T(r), c.expected) << c.a << ' ' << c.op << ' ' << c.b;
    EXPECT_TRUE(BcdIsValid(r)) << c.a << ' ' << c.op << ' ' << c.b;
    if (BcdIsZero(r)) {
      EXPECT_FALSE(BcdIsNegative(r)) << c.a << ' ' << c.op << ' ' << c.b;
    }
  }
}

TEST(Bcd, ArithmeticFailures) {
  const std::string nines64(64, '9');
  struct TCase {
    char op;
    std::string a, b;
    TBcdFailure failure;
  } cases[] = {
      {'+', nines64, "1", TBcdFailure::Overflow},
      {'-', "-" + nines64, "1", TBcdFailure::Overflow},
      {'*', "1" + std::string(40, '0'), "1" + std::string(30, '0'), TBcdFailure::Overflow},
      {'/', "1", "0", TBcdFailure::DivideByZero},
      {'/', "1", "-0.000", TBcdFailure::DivideByZero},
      {'/', nines64, "0.1", TBcdFailure::Overflow},
  };
  for (const TCase& c : cases) {
    DSBcd a = B(c.a), b = B(c.b);
    try {
      switch (c.op) {
        case '+': BcdAdd(a, b); break;
        case '-': BcdSubtract(a, b); break;
        case '*': BcdMultiply(a, b); break;
        default: BcdDivide(a, b); break;
      }
      ADD_FAILURE() << c.a << ' ' << c.op << ' ' << c.b << " did not fail";
    } catch (const EBcdError& e) {
      EXPECT_EQ(e.Failure(), c.failure) << c.a << ' ' << c.op << ' ' << c.b;
    }
  }
}

TEST(Bcd, CompareByValue) {
  const std::string big41 = "1" + std::string(40, '0');  // beyond the 128-bit path
  struct TCase {
    std::string a, b;
    int expected;
  } cases[] = {
      {"1.50", "1.5", 0},
      {"-0", "0.000", 0},
      {"-1", "0.5", -1},
      {"-2", "-1", -1},
      {"10", "9.99", 1},
      {"0.001", "0", 1},
      {"-0.001", "0", -1},
      {"123456789012345678901234567890.12345678", "123456789012345678901234567890.12345679", -1},
      {big41, std::string(40, '9') + ".9", 1},
      {big41 + ".000", big41, 0},
      {"0." + std::string(62, '0') + "1", "0", 1},  // tiny but not zero
      {"-" + big41, "1", -1},
      // Same precision and places, as in one column.
      {"12.34", "12.35", -1},
      {"-12.34", "-12.35", 1},
      {"-1.50", "-1.25", -1},
      {"123", "124", -1},
  };
  for (const TCase& c : cases) {
    DSBcd a = B(c.a), b = B(c.b);
    EXPECT_EQ(BcdCompare(a, b), c.expected) << c.a << " vs " << c.b;
    EXPECT_EQ(BcdCompare(b, a), -c.expected) << c.b << " vs " << c.a;
    DSBcd diff = BcdSubtract(a, b);
    int sign = BcdIsZero(diff) ? 0 : (BcdIsNegative(diff) ? -1 : 1);
    EXPECT_EQ(sign, c.expected) << "difference of " << c.a << " and " << c.b;
  }
}

TEST(Bcd, Normalise) {
  struct TCase {
    const char* in;
    uint32_t precision, places;
    bool ok;
    const char* out;
  } cases[] = {
      {"12.5", 6, 2, true, "12.50"},
      {"-0.5", 2, 1, true, "-0.5"},
      {"1.20", 4, 1, true, "1.2"},   // only zeros leave the fraction
      {"0", 1, 0, true, "0"},
      {"123.45", 4, 2, false, ""},   // integer part does not fit
      {"1.25", 4, 1, false, ""},     // would lose a digit: no rounding
      {"99", 2, 0, true, "99"},
      {"100", 2, 0, false, ""},
      {"1", 0, 0, false, ""},        // precision must be 1..64
      {"1", 65, 0, false, ""},
      {"1", 2, 3, false, ""},        // places above precision
  };
  for (const TCase& c : cases) {
    DSBcd in = B(c.in);
    DSBcd out;
    std::memset(&out, 0xEE, sizeof out);
    ASSERT_EQ(BcdNormalise(in, c.precision, c.places, out), c.ok) << c.in << " to " << c.precision << "," << c.places;
    if (!c.ok) {
      EXPECT_EQ(out.precision, 0xEE) << "out changed for " << c.in;
      continue;
    }
    EXPECT_EQ(T(out), c.out);
    EXPECT_EQ(out.precision, c.precision);
    EXPECT_EQ(BcdPlaces(out), c.places);
    EXPECT_EQ(BcdCompare(out, in), 0);
  }
  // The digits are the leading nibbles: 12.5 as 6 digits with 2 places is 0012.50.
  DSBcd out{};
  ASSERT_TRUE(BcdNormalise(B("12.5"), 6, 2, out));
  EXPECT_EQ(out.fraction[0], 0x00);
  EXPECT_EQ(out.fraction[1], 0x12);
  EXPECT_EQ(out.fraction[2], 0x50);
  EXPECT_EQ(out.fraction[3], 0x00);
}

TEST(Bcd, Currency) {
  DSBcd c = BcdFromCurrency(12345);
  EXPECT_EQ(c.precision, 32);
  EXPECT_EQ(BcdPlaces(c), 4u);
  EXPECT_EQ(T(c), "1.2345");
  EXPECT_TRUE(BcdIsValid(c));
  EXPECT_EQ(T(BcdFromCurrency(-5)), "-0.0005");
  EXPECT_EQ(T(BcdFromCurrency(0)), "0.0000");
  EXPECT_FALSE(BcdIsNegative(BcdFromCurrency(0)));
  const int64_t extremes[] = {std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(), -1, 1, 0};
  for (int64_t v : extremes) EXPECT_EQ(BcdToCurrency(BcdFromCurrency(v)), v) << v;
  EXPECT_EQ(T(BcdFromCurrency(std::numeric_limits<int64_t>::min())), "-922337203685477.5808");

  struct TCase {
    const char* in;
    int64_t expected;
  } cases[] = {
      {"1.23456", 12346}, {"1.23455", 12346}, {"1.23454", 12345}, {"-1.23455", -12346}, {"7", 70000}, {"-0.00005", -1},
  };
  for (const TCase& k : cases) EXPECT_EQ(BcdToCurrency(B(k.in)), k.expected) << k.in;
  EXPECT_THROW(BcdToCurrency(B("1000000000000000")), EBcdError);  // 10^19 scaled
  EXPECT_EQ(BcdToCurrency(B("922337203685477.5807")), std::numeric_limits<int64_t>::max());
}

TEST(Bcd, IntegerAndDoubleHelpers) {
  DSBcd i = BcdFromInt64(-42);
  EXPECT_EQ(T(i), "-42");
  EXPECT_EQ(i.precision, 2);
  EXPECT_EQ(T(BcdFromInt64(std::numeric_limits<int64_t>::min())), "-9223372036854775808");
  EXPECT_EQ(BcdToInt64(B("2.5")), 3);
  EXPECT_EQ(BcdToInt64(B("-2.5")), -3);
  EXPECT_EQ(BcdToInt64(B("2.49")), 2);
  EXPECT_EQ(BcdToInt64(B("9223372036854775807")), std::numeric_limits<int64_t>::max());
  EXPECT_THROW(BcdToInt64(B("9223372036854775808")), EBcdError);

  EXPECT_EQ(T(BcdFromDouble(0.1)), "0.1");
  EXPECT_EQ(T(BcdFromDouble(-1.25)), "-1.25");
  EXPECT_EQ(T(BcdFromDouble(1e20)), "100000000000000000000");
  EXPECT_EQ(T(BcdFromDouble(0.0)), "0");
  EXPECT_THROW(BcdFromDouble(1e100), EBcdError);  // 101 integer digits
  EXPECT_THROW(BcdFromDouble(std::nan("")), EBcdError);
  EXPECT_THROW(BcdFromDouble(std::numeric_limits<double>::infinity()), EBcdError);
  EXPECT_EQ(BcdToDouble(B("0.1")), 0.1);
  EXPECT_EQ(BcdToDouble(B("-123.456")), -123.456);
  EXPECT_EQ(BcdToDouble(B(std::string(64, '9'))), 1e64);
}

TEST(Bcd, MalformedRecordsAreReadNotTrusted) {
  // Precision above 64 counts as 64 digits.
  DSBcd wide;
  wide.precision = 200;
  wide.signPlaces = 0;
  std::memset(wide.fraction, 0x99, sizeof wide.fraction);
  EXPECT_FALSE(BcdIsValid(wide));
  EXPECT_EQ(BcdCompare(wide, B(std::string(64, '9'))), 0);
  EXPECT_EQ(T(wide), std::string(64, '9'));

  // Precision 0 is zero; a negative zero equals zero.
  DSBcd empty{};
  EXPECT_TRUE(BcdIsZero(empty));
  EXPECT_EQ(BcdCompare(empty, BcdZero()), 0);
  DSBcd negZero = BcdZero();
  negZero.signPlaces = 0x80;
  EXPECT_EQ(BcdCompare(negZero, BcdZero()), 0);
  EXPECT_EQ(T(negZero), "0");

  // Nibbles above 9 weigh their value: 0xA0 as one digit is ten.
  DSBcd ten{};
  ten.precision = 1;
  ten.fraction[0] = 0xA0;
  EXPECT_FALSE(BcdIsValid(ten));
  EXPECT_EQ(BcdCompare(ten, B("10")), 0);
  EXPECT_EQ(T(BcdAdd(ten, B("1"))), "11");

  // The nibble after an odd precision is not a digit.
  DSBcd x = B("123"), y = B("123");
  y.fraction[1] |= 0x07;
  EXPECT_EQ(BcdCompare(x, y), 0);
  // An invalid digit after the first difference still sends the comparison the long way.
  DSBcd p = B("3900"), q = B("3800");
  q.fraction[1] = 0xFC;  // 38, 15, 12 = 3800 + 150 + 12
  EXPECT_EQ(BcdCompare(p, q), -1);

  // Places above the precision, and every byte 0xFF: still a number.
  DSBcd junk;
  std::memset(&junk, 0xFF, sizeof junk);
  EXPECT_FALSE(BcdIsValid(junk));
  EXPECT_EQ(BcdCompare(junk, junk), 0);
  EXPECT_EQ(BcdCompare(junk, BcdZero()), -1);  // sign bit set
  EXPECT_NO_THROW(T(junk));
}

TEST(Bcd, RandomRecordsKeepTheLaws) {
  // Records as a packet may carry them: any bytes. Every operation either answers or raises
  // EBcdError, and the answers obey the laws of ordering and of the text round trip.
  uint64_t state = 0x9E3779B97F4A7C15ull;
  auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  auto randomRecord = [&next] {
    DSBcd r;
    auto* bytes = reinterpret_cast<uint8_t*>(&r);
    for (size_t i = 0; i < sizeof r; ++i) bytes[i] = static_cast<uint8_t>(next());
    if (next() % 2 == 0) r.precision %= 40;  // half of them on the 128-bit compare path
    return r;
  };
  for (int i = 0; i < 3000; ++i) {
    DSBcd a = randomRecord(), b = randomRecord();
    ASSERT_EQ(BcdCompare(a, a), 0);
    ASSERT_EQ(BcdCompare(a, b), -BcdCompare(b, a));
    // Nibbles above 9 can make a value of 65 digits: its text reads back rounded, or overflows.
    std::string text = T(a);
    size_t digits = 0;
    for (char c : text) digits += (c >= '0' && c <= '9') ? 1 : 0;
    try {
      DSBcd back = B(text);
      if (digits <= 64) {
        ASSERT_EQ(BcdCompare(back, a), 0) << text;
      }
    } catch (const EBcdError& e) {
      ASSERT_EQ(e.Failure(), TBcdFailure::Overflow) << text;
      ASSERT_GT(digits, 64u) << text;
    }
    // Sum and product do not depend on the order; a - b is -(b - a), rounding included.
    for (int op = 0; op < 4; ++op) {
      try {
        DSBcd r = op == 0 ? BcdAdd(a, b) : op == 1 ? BcdSubtract(a, b) : op == 2 ? BcdMultiply(a, b) : BcdDivide(a, b);
        ASSERT_TRUE(BcdIsValid(r));
        if (op == 0) {
          DSBcd other = BcdAdd(b, a);
          ASSERT_EQ(std::memcmp(&r, &other, sizeof r), 0);
        } else if (op == 1) {
          DSBcd minus = BcdSubtract(b, a);
          minus.signPlaces ^= bcdSignBit;
          ASSERT_EQ(BcdCompare(r, minus), 0);
        } else if (op == 2) {
          DSBcd other = BcdMultiply(b, a);
          ASSERT_EQ(std::memcmp(&r, &other, sizeof r), 0);
        }
      } catch (const EBcdError& e) {
        ASSERT_NE(e.Failure(), TBcdFailure::InvalidText);
      }
    }
    DSBcd n;
    if (BcdNormalise(a, 64, BcdPlaces(a), n)) {
      ASSERT_EQ(BcdCompare(n, a), 0);
    }
  }
}

}  // namespace vantle
