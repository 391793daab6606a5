// Platform: decimal arithmetic on DSBcd records. A record is read into a signed scaled integer
// (GMP mpz) and a number of places; results are written back through one encoder that rounds
// half away from zero to what the record can hold and keeps every output canonical.
//
// Comparison, the hot path of decimal index keys, works on unsigned 128-bit magnitudes when both
// operands have at most 38 digits after scaling and falls back to GMP otherwise.
#include "platform/vnBcd.h"

#include <gmp.h>
#include <unicode/unum.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string>

#include "platform/vnAllocFaults.h"
#include "platform/vnIcuMemory.h"
#include "platform/vnText.h"

namespace vantle {

// GMP's memory functions. Its default ones abort the process when memory runs out; these raise
// std::bad_alloc instead (unwinding through GMP, whose integers here are all held by TBcdInt and
// so freed on the way out), which the interface turns into DBERR_NOMEMORY, in every build. They ask the
// allocation-failure injection first. Installed when the library is loaded; they are GMP's for
// the whole process, and differ from its defaults only when an allocation fails.
namespace {

void* GmpAllocate(size_t n) {
  CheckAllocation(asGmp);
  void* p = std::malloc(n);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void* GmpReallocate(void* old, size_t, size_t n) {
  CheckAllocation(asGmp);
  void* p = std::realloc(old, n);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void GmpFree(void* p, size_t) { std::free(p); }

const bool gGmpMemoryInstalled = [] {
  mp_set_memory_functions(GmpAllocate, GmpReallocate, GmpFree);
  return true;
}();

}  // namespace

bool GmpRaisesOnFailedAllocation() {
  void* (*alloc)(size_t) = nullptr;
  mp_get_memory_functions(&alloc, nullptr, nullptr);
  return gGmpMemoryInstalled && alloc == GmpAllocate;
}

// RAII holder of one GMP integer.
class TBcdInt {
 public:
  TBcdInt() { mpz_init(v_); }
  ~TBcdInt() { mpz_clear(v_); }
  TBcdInt(const TBcdInt&) = delete;
  TBcdInt& operator=(const TBcdInt&) = delete;
  mpz_ptr get() { return v_; }
  mpz_srcptr get() const { return v_; }

 private:
  mpz_t v_;  // the integer
};

// A decoded record: value = mag / 10^places, negated when negative.
struct TBcdValue {
  TBcdInt mag;            // magnitude of the scaled integer
  bool negative = false;  // sign (false for zero)
  uint32_t places = 0;    // digits after the point
};

static uint32_t StoredPrecision(const DSBcd& v) { return std::min<uint32_t>(v.precision, bcdMaxPrecision); }

static uint32_t Nibble(const DSBcd& v, uint32_t i) {
  uint8_t byte = v.fraction[i / 2];
  return (i % 2 == 0) ? (byte >> 4) : (byte & 0x0F);
}

static void Pow10(mpz_ptr out, uint32_t n) { mpz_ui_pow_ui(out, 10, n); }

static void Decode(const DSBcd& v, TBcdValue& out) {
  uint32_t p = StoredPrecision(v);
  mpz_set_ui(out.mag.get(), 0);
  uint64_t chunk = 0;
  uint32_t chunkDigits = 0;
  for (uint32_t i = 0; i < p; ++i) {
    chunk = chunk * 10 + Nibble(v, i);
    if (++chunkDigits == 18) {
      mpz_mul_ui(out.mag.get(), out.mag.get(), 1000000000000000000ul);
      mpz_add_ui(out.mag.get(), out.mag.get(), chunk);
      chunk = 0;
      chunkDigits = 0;
    }
  }
  if (chunkDigits > 0) {
    unsigned long scale = 1;
    for (uint32_t i = 0; i < chunkDigits; ++i) scale *= 10;
    mpz_mul_ui(out.mag.get(), out.mag.get(), scale);
    mpz_add_ui(out.mag.get(), out.mag.get(), chunk);
  }
  out.places = BcdPlaces(v);
  out.negative = BcdIsNegative(v) && mpz_sgn(out.mag.get()) != 0;
}

// Decimal digits of a non-negative integer ("0" for zero).
static std::string DigitsOf(mpz_srcptr mag) {
  std::string s(mpz_sizeinbase(mag, 10) + 2, '\0');
  mpz_get_str(s.data(), 10, mag);
  s.resize(std::strlen(s.c_str()));
  return s;
}

// mag := mag / 10^k rounded half away from zero (mag is a magnitude, so "up").
static void DropDigits(mpz_ptr mag, uint32_t k) {
  if (k == 0) return;
  TBcdInt divisor, rem;
  Pow10(divisor.get(), k);
  mpz_tdiv_qr(mag, rem.get(), mag, divisor.get());
  mpz_mul_2exp(rem.get(), rem.get(), 1);
  if (mpz_cmp(rem.get(), divisor.get()) >= 0) mpz_add_ui(mag, mag, 1);
}

static EBcdError Overflow() { return EBcdError(TBcdFailure::Overflow, "BCD overflow"); }

// Writes the canonical record of (negative ? -1 : 1) * mag / 10^places, rounding the fraction
// half away from zero until the value fits 64 digits and 63 places. mag is consumed.
static DSBcd Encode(mpz_ptr mag, bool negative, int64_t places) {
  if (places < 0) {
    TBcdInt scale;
    Pow10(scale.get(), static_cast<uint32_t>(-places));
    mpz_mul(mag, mag, scale.get());
    places = 0;
  }
  std::string digits = DigitsOf(mag);
  for (int round = 0; round < 3; ++round) {
    int64_t n = static_cast<int64_t>(digits.size());
    int64_t drop = std::max<int64_t>(places - bcdMaxPlaces, std::min<int64_t>(n - bcdMaxPrecision, places));
    if (drop <= 0) break;
    DropDigits(mag, static_cast<uint32_t>(drop));
    places -= drop;
    digits = DigitsOf(mag);
  }
  if (digits.size() > bcdMaxPrecision) throw Overflow();
  bool zero = mpz_sgn(mag) == 0;
  uint32_t precision = std::max<uint32_t>({static_cast<uint32_t>(digits.size()),
                                           static_cast<uint32_t>(places), 1u});
  digits.insert(0, precision - digits.size(), '0');
  DSBcd out{};
  out.precision = static_cast<uint8_t>(precision);
  out.signPlaces = static_cast<uint8_t>(places) | ((negative && !zero) ? bcdSignBit : 0);
  for (uint32_t i = 0; i < precision; ++i) {
    uint8_t d = static_cast<uint8_t>(digits[i] - '0');
    out.fraction[i / 2] |= (i % 2 == 0) ? static_cast<uint8_t>(d << 4) : d;
  }
  return out;
}

EBcdError EBcdError::InvalidText(std::string_view text) {
  return EBcdError(TBcdFailure::InvalidText, std::string(text) + " is not a valid BCD value");
}

DSBcd BcdZero() {
  DSBcd z{};
  z.precision = 1;
  return z;
}

bool BcdIsValid(const DSBcd& v) {
  if (v.precision < 1 || v.precision > bcdMaxPrecision || BcdPlaces(v) > v.precision) return false;
  for (uint32_t i = 0; i < v.precision; ++i)
    if (Nibble(v, i) > 9) return false;
  return true;
}

bool BcdIsZero(const DSBcd& v) {
  uint32_t p = StoredPrecision(v);
  for (uint32_t i = 0; i < p; ++i)
    if (Nibble(v, i) != 0) return false;
  return true;
}

// ---- comparison ----

using TBcdU128 = unsigned __int128;

// Magnitude of a record of at most 38 digits (15 * (10^38 - 1) / 9 < 2^128).
static TBcdU128 SmallMagnitude(const DSBcd& v, uint32_t p) {
  TBcdU128 m = 0;
  for (uint32_t i = 0; i < p; ++i) m = m * 10 + Nibble(v, i);
  return m;
}

static TBcdU128 Pow10Small(uint32_t n) {
  TBcdU128 r = 1;
  while (n-- > 0) r *= 10;
  return r;
}

static int CompareMagnitudesSlow(const DSBcd& a, const DSBcd& b) {
  TBcdValue va, vb;
  Decode(a, va);
  Decode(b, vb);
  TBcdInt scale;
  if (va.places < vb.places) {
    Pow10(scale.get(), vb.places - va.places);
    mpz_mul(va.mag.get(), va.mag.get(), scale.get());
  } else if (vb.places < va.places) {
    Pow10(scale.get(), va.places - vb.places);
    mpz_mul(vb.mag.get(), vb.mag.get(), scale.get());
  }
  int c = mpz_cmp(va.mag.get(), vb.mag.get());
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

static int CompareMagnitudes(const DSBcd& a, const DSBcd& b) {
  uint32_t pa = StoredPrecision(a), pb = StoredPrecision(b);
  uint32_t sa = BcdPlaces(a), sb = BcdPlaces(b);
  uint32_t shift = sa > sb ? sa - sb : sb - sa;
  uint32_t scaledDigits = sa > sb ? std::max(pa, pb + shift) : std::max(pa + shift, pb);
  if (scaledDigits > 38) return CompareMagnitudesSlow(a, b);
  TBcdU128 ma = SmallMagnitude(a, pa), mb = SmallMagnitude(b, pb);
  if (sa < sb) ma *= Pow10Small(shift);
  if (sb < sa) mb *= Pow10Small(shift);
  return ma < mb ? -1 : (ma > mb ? 1 : 0);
}

// Records of one column share precision, places and usually sign: then, while every digit is
// 0..9, the digit bytes in order decide. Returns 2 when that does not apply.
static int CompareSameShape(const DSBcd& a, const DSBcd& b) {
  if (a.precision != b.precision || a.signPlaces != b.signPlaces || a.precision > bcdMaxPrecision) return 2;
  uint32_t p = a.precision;
  int result = 0;  // decided by the first differing byte, once every digit has been checked
  for (uint32_t i = 0; i < (p + 1) / 2; ++i) {
    uint8_t x = a.fraction[i], y = b.fraction[i];
    if (2 * i + 1 == p) {  // odd precision: the low nibble of the last byte is not a digit
      x &= 0xF0;
      y &= 0xF0;
    }
    if ((x >> 4) > 9 || (x & 0x0F) > 9 || (y >> 4) > 9 || (y & 0x0F) > 9) return 2;
    if (result == 0 && x != y) result = ((x < y) != BcdIsNegative(a)) ? -1 : 1;
  }
  return result;
}

int BcdCompare(const DSBcd& a, const DSBcd& b) {
  int same = CompareSameShape(a, b);
  if (same != 2) return same;
  bool za = BcdIsZero(a), zb = BcdIsZero(b);
  int signA = za ? 0 : (BcdIsNegative(a) ? -1 : 1);
  int signB = zb ? 0 : (BcdIsNegative(b) ? -1 : 1);
  if (signA != signB) return signA < signB ? -1 : 1;
  if (signA == 0) return 0;
  int c = CompareMagnitudes(a, b);
  return signA < 0 ? -c : c;
}

// ---- arithmetic ----

// Brings both values to the larger number of places; returns it.
static uint32_t Align(TBcdValue& a, TBcdValue& b) {
  TBcdInt scale;
  if (a.places < b.places) {
    Pow10(scale.get(), b.places - a.places);
    mpz_mul(a.mag.get(), a.mag.get(), scale.get());
    a.places = b.places;
  } else if (b.places < a.places) {
    Pow10(scale.get(), a.places - b.places);
    mpz_mul(b.mag.get(), b.mag.get(), scale.get());
    b.places = a.places;
  }
  return a.places;
}

static DSBcd AddSigned(const DSBcd& x, const DSBcd& y, bool negateY) {
  TBcdValue a, b;
  Decode(x, a);
  Decode(y, b);
  if (negateY) b.negative = !b.negative;
  uint32_t places = Align(a, b);
  TBcdInt sa, sb;
  mpz_set(sa.get(), a.mag.get());
  if (a.negative) mpz_neg(sa.get(), sa.get());
  mpz_set(sb.get(), b.mag.get());
  if (b.negative) mpz_neg(sb.get(), sb.get());
  mpz_add(sa.get(), sa.get(), sb.get());
  bool negative = mpz_sgn(sa.get()) < 0;
  mpz_abs(sa.get(), sa.get());
  return Encode(sa.get(), negative, places);
}

DSBcd BcdAdd(const DSBcd& a, const DSBcd& b) { return AddSigned(a, b, false); }
DSBcd BcdSubtract(const DSBcd& a, const DSBcd& b) { return AddSigned(a, b, true); }

DSBcd BcdMultiply(const DSBcd& x, const DSBcd& y) {
  TBcdValue a, b;
  Decode(x, a);
  Decode(y, b);
  mpz_mul(a.mag.get(), a.mag.get(), b.mag.get());
  return Encode(a.mag.get(), a.negative != b.negative, static_cast<int64_t>(a.places) + b.places);
}

// Exact number of decimal digits of a positive integer.
static uint32_t DigitCount(mpz_srcptr mag) {
  size_t n = mpz_sizeinbase(mag, 10);  // exact or one too many
  if (n > 1) {
    TBcdInt bound;
    Pow10(bound.get(), static_cast<uint32_t>(n - 1));
    if (mpz_cmp(mag, bound.get()) < 0) --n;
  }
  return static_cast<uint32_t>(n);
}

DSBcd BcdDivide(const DSBcd& x, const DSBcd& y) {
  TBcdValue a, b;
  Decode(x, a);
  Decode(y, b);
  if (mpz_sgn(b.mag.get()) == 0) throw EBcdError(TBcdFailure::DivideByZero, "Division by zero");
  uint32_t keepPlaces = std::min(a.places, bcdMaxPlaces);
  bool negative = a.negative != b.negative;
  if (mpz_sgn(a.mag.get()) == 0) return Encode(a.mag.get(), false, keepPlaces);
  // a / b = (ma * 10^pb) / (mb * 10^pa); scale the numerator by 10^k so that the integer quotient
  // has at least 33 digits, then round away the digits beyond the 32 significant ones.
  TBcdInt num, den, scale;
  Pow10(scale.get(), b.places);
  mpz_mul(num.get(), a.mag.get(), scale.get());
  Pow10(scale.get(), a.places);
  mpz_mul(den.get(), b.mag.get(), scale.get());
  int64_t k = 34 + static_cast<int64_t>(DigitCount(den.get())) - static_cast<int64_t>(DigitCount(num.get()));
  if (k > 0) {
    Pow10(scale.get(), static_cast<uint32_t>(k));
    mpz_mul(num.get(), num.get(), scale.get());
  } else if (k < 0) {
    Pow10(scale.get(), static_cast<uint32_t>(-k));
    mpz_mul(den.get(), den.get(), scale.get());
  }
  TBcdInt q;
  mpz_tdiv_q(q.get(), num.get(), den.get());
  // At least one whole digit is dropped, so the remainder of the division cannot turn a
  // dropped part below one half into one of at least one half: it does not take part.
  uint32_t drop = DigitCount(q.get()) - bcdQuotientDigits;
  DropDigits(q.get(), drop);
  int64_t places = k - static_cast<int64_t>(drop);
  while (places > static_cast<int64_t>(keepPlaces) && mpz_divisible_ui_p(q.get(), 10)) {
    mpz_divexact_ui(q.get(), q.get(), 10);
    --places;
  }
  if (places >= 0 && places < static_cast<int64_t>(keepPlaces) &&
      DigitCount(q.get()) + (keepPlaces - places) <= bcdQuotientDigits) {
    Pow10(scale.get(), static_cast<uint32_t>(keepPlaces - places));
    mpz_mul(q.get(), q.get(), scale.get());
    places = keepPlaces;
  }
  return Encode(q.get(), negative, places);
}

// The digits move to the right end byte by byte. The leading zeros of in are kept where they fit
// (they are zeros either way) and dropped where they do not.
bool BcdNormaliseOwnPlaces(const DSBcd& in, uint32_t precision, DSBcd& out) noexcept {
  const uint32_t places = BcdPlaces(in);
  if (precision < 1 || precision > bcdMaxPrecision || places > precision || places > bcdMaxPlaces) return false;
  const uint32_t p = StoredPrecision(in);
  const uint32_t bytes = (p + 1) / 2;
  uint8_t digits[sizeof in.fraction];  // in's digit bytes, the nibble after the last cleared
  std::memcpy(digits, in.fraction, bytes);
  if (p % 2) digits[bytes - 1] &= 0xF0;
  bool nonZero = false;
  for (uint32_t k = 0; k < bytes; ++k) {
    const uint8_t b = digits[k];
    if ((b >> 4) > 9 || (b & 0x0F) > 9) return false;
    nonZero |= b != 0;
  }
  const uint32_t skip = p > precision ? p - precision : 0;  // leading digits with no room
  for (uint32_t i = 0; i < skip; ++i)
    if (Nibble(in, i) != 0) return false;
  DSBcd r{};
  r.precision = static_cast<uint8_t>(precision);
  r.signPlaces = static_cast<uint8_t>(places) | (BcdIsNegative(in) && nonZero ? bcdSignBit : 0);
  if (skip == 0 && (precision - p) % 2 == 0) {
    std::memcpy(r.fraction + (precision - p) / 2, digits, bytes);  // whole bytes move
  } else {
    for (uint32_t i = skip; i < p; ++i) {
      const uint32_t at = precision - p + i;  // where digit i of in goes
      const uint8_t d = static_cast<uint8_t>(i % 2 ? digits[i / 2] & 0x0F : digits[i / 2] >> 4);
      r.fraction[at / 2] |= at % 2 ? d : static_cast<uint8_t>(d << 4);
    }
  }
  out = r;
  return true;
}

bool BcdNormalise(const DSBcd& in, uint32_t precision, uint32_t places, DSBcd& out) {
  if (precision < 1 || precision > bcdMaxPrecision || places > precision || places > bcdMaxPlaces) return false;
  if (places == BcdPlaces(in) && BcdNormaliseOwnPlaces(in, precision, out)) return true;
  TBcdValue v;
  Decode(in, v);
  TBcdInt scale, rem;
  if (places >= v.places) {
    Pow10(scale.get(), places - v.places);
    mpz_mul(v.mag.get(), v.mag.get(), scale.get());
  } else {
    Pow10(scale.get(), v.places - places);
    mpz_tdiv_qr(v.mag.get(), rem.get(), v.mag.get(), scale.get());
    if (mpz_sgn(rem.get()) != 0) return false;  // a non-zero fraction digit would be lost
  }
  std::string digits = DigitsOf(v.mag.get());
  if (mpz_sgn(v.mag.get()) == 0) digits.clear();
  if (digits.size() > precision) return false;
  digits.insert(0, precision - digits.size(), '0');
  DSBcd r{};
  r.precision = static_cast<uint8_t>(precision);
  r.signPlaces = static_cast<uint8_t>(places) | (v.negative ? bcdSignBit : 0);
  for (uint32_t i = 0; i < precision; ++i) {
    uint8_t d = static_cast<uint8_t>(digits[i] - '0');
    r.fraction[i / 2] |= (i % 2 == 0) ? static_cast<uint8_t>(d << 4) : d;
  }
  out = r;
  return true;
}

// ---- text ----

static char LookUpDecimalSeparator() {
  std::string locale = ProcessLocaleName(TLocaleCategory::Numeric);
  const TIcuCall icu;
  UErrorCode err = U_ZERO_ERROR;
  UNumberFormat* fmt = unum_open(UNUM_DECIMAL, nullptr, 0, locale.c_str(), nullptr, &err);
  if (err == U_MEMORY_ALLOCATION_ERROR) {  // '.' would be cached as the locale's separator
    if (fmt != nullptr) unum_close(fmt);
    icu.Check(err);
  }
  char sep = '.';
  if (U_SUCCESS(err) && fmt != nullptr) {
    UChar symbol[8];
    int32_t n = unum_getSymbol(fmt, UNUM_DECIMAL_SEPARATOR_SYMBOL, symbol, 8, &err);
    if (U_SUCCESS(err) && n == 1) {
      int byte = Utf16CharToCodePage(symbol[0]);
      if (byte > 0) sep = static_cast<char>(byte);
    }
  }
  if (fmt != nullptr) unum_close(fmt);
  icu.Check();
  return sep;
}

char NumberDecimalSeparator() {
  thread_local uint32_t cachedEpoch = 0;
  thread_local char cached = '.';
  uint32_t epoch = ProcessLocaleEpoch();
  if (cachedEpoch != epoch) {
    cached = LookUpDecimalSeparator();
    cachedEpoch = epoch;
  }
  return cached;
}

std::string BcdToText(const DSBcd& v) { return BcdToText(v, NumberDecimalSeparator()); }

std::string BcdToText(const DSBcd& v, char separator) {
  TBcdValue d;
  Decode(v, d);
  std::string digits = DigitsOf(d.mag.get());
  if (digits.size() <= d.places) digits.insert(0, d.places + 1 - digits.size(), '0');
  if (d.places > 0) digits.insert(digits.size() - d.places, 1, separator);
  if (d.negative) digits.insert(0, 1, '-');
  return digits;
}

static bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

DSBcd BcdFromText(std::string_view text) { return BcdFromText(text, NumberDecimalSeparator()); }

DSBcd BcdFromText(std::string_view text, char separator) {
  size_t i = 0, end = text.size();
  while (i < end && IsBlank(text[i])) ++i;
  while (end > i && IsBlank(text[end - 1])) --end;
  bool negative = false;
  if (i < end && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  std::string digits;
  size_t intDigits = 0, places = 0;
  bool seenSeparator = false;
  for (; i < end; ++i) {
    char c = text[i];
    if (c >= '0' && c <= '9') {
      if (!seenSeparator && digits.empty() && c == '0') continue;  // leading zero of the integer part
      // Rounding to at most 63 places looks at the 64th place at most: later digits are only
      // checked, so a very long fraction costs no big-number work.
      if (seenSeparator && places > bcdMaxPlaces) continue;
      if (intDigits > bcdMaxPrecision) continue;  // overflows; the rest is only checked
      digits.push_back(c);
      if (seenSeparator) ++places; else ++intDigits;
    } else if (c == separator && !seenSeparator) {
      seenSeparator = true;
    } else {
      throw EBcdError::InvalidText(text);
    }
  }
  // At least one digit, the skipped leading zeros included.
  bool anyDigit = text.substr(0, end).find_first_of("0123456789") != std::string_view::npos;
  if (!anyDigit) throw EBcdError::InvalidText(text);
  if (intDigits > bcdMaxPrecision) throw Overflow();
  TBcdInt mag;
  if (!digits.empty() && mpz_set_str(mag.get(), digits.c_str(), 10) != 0) throw EBcdError::InvalidText(text);
  return Encode(mag.get(), negative, static_cast<int64_t>(places));
}

// ---- currency, integers, doubles ----

DSBcd BcdFromCurrency(int64_t currency) {
  uint64_t mag = currency < 0 ? 0 - static_cast<uint64_t>(currency) : static_cast<uint64_t>(currency);
  DSBcd out{};
  out.precision = 32;
  out.signPlaces = 4 | (currency < 0 ? bcdSignBit : 0);
  for (int i = 31; i >= 0 && mag != 0; --i, mag /= 10) {
    uint8_t d = static_cast<uint8_t>(mag % 10);
    out.fraction[i / 2] |= (i % 2 == 0) ? static_cast<uint8_t>(d << 4) : d;
  }
  return out;
}

// The value scaled to `places` places, rounded half away from zero, as a checked int64.
static int64_t ToScaledInt64(const DSBcd& v, uint32_t places) {
  TBcdValue d;
  Decode(v, d);
  if (d.places < places) {
    TBcdInt scale;
    Pow10(scale.get(), places - d.places);
    mpz_mul(d.mag.get(), d.mag.get(), scale.get());
  } else {
    DropDigits(d.mag.get(), d.places - places);
  }
  if (d.negative) mpz_neg(d.mag.get(), d.mag.get());
  static_assert(sizeof(long) == sizeof(int64_t), "GMP's long is 64 bits on this platform");
  if (!mpz_fits_slong_p(d.mag.get())) throw Overflow();
  return static_cast<int64_t>(mpz_get_si(d.mag.get()));
}

int64_t BcdToCurrency(const DSBcd& v) { return ToScaledInt64(v, 4); }

DSBcd BcdFromInt64(int64_t value) {
  uint64_t mag = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  TBcdInt m;
  mpz_import(m.get(), 1, 1, sizeof mag, 0, 0, &mag);
  return Encode(m.get(), value < 0, 0);
}

int64_t BcdToInt64(const DSBcd& v) { return ToScaledInt64(v, 0); }

DSBcd BcdFromDouble(double value) {
  if (!(value == value) || value == std::numeric_limits<double>::infinity() ||
      value == -std::numeric_limits<double>::infinity())
    throw EBcdError(TBcdFailure::InvalidNumber, "Invalid floating point value for BCD");
  char buf[400];  // the fixed form of the largest double has 309 digits
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  if (r.ec != std::errc()) throw Overflow();
  return BcdFromText(std::string_view(buf, static_cast<size_t>(r.ptr - buf)), '.');
}

double BcdToDouble(const DSBcd& v) {
  std::string text = BcdToText(v, '.');
  double out = 0;
  std::from_chars(text.data(), text.data() + text.size(), out);
  return out;
}

}  // namespace vantle
