// Platform: decimal arithmetic on the 34-byte packed decimal record DSBcd, on GMP.
//
// Record: byte 0 the precision p (number of digits), byte 1 the sign (bit 7 set = negative) and
// the places s (bits 0-5, digits after the point), then 32 bytes of packed digits, two per byte,
// the more significant digit in the high nibble. The value is the first p nibbles read as a
// decimal integer, divided by 10^s. Nibbles after the first p are ignored on input and written
// as 0.
//
// Every record is readable: a precision above 64 counts as 64, precision 0 is the value 0, and a
// nibble of 10..15 weighs what its value says. BcdIsValid tells a well-formed record (p 1..64,
// s <= p, every digit nibble 0..9) from the rest.
//
// Records from arithmetic, text, integers and doubles are canonical: precision = the number of
// digits of the scaled integer without leading zeros, but at least max(1, places); places <= 63;
// precision <= 64. BcdFromCurrency and BcdNormalise give the precision they state. No result is
// a negative zero (a negative zero read in compares equal to zero and prints without a sign).
// Results that need more than 64 digits are rounded half away from zero in their fraction;
// when the integer part alone needs more than 64 digits, EBcdError (overflow) is raised.
//
// Costs: compare is O(p) without allocation for operands of at most 38 digits, O(p) through
// GMP otherwise; arithmetic and text conversion are O(p) to O(p^2) in GMP (p <= 64).
#pragma once
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "vantle/vnRecords.h"

namespace vantle {

constexpr uint32_t bcdMaxPrecision = 64;   // digits the 32 digit bytes hold
constexpr uint32_t bcdMaxPlaces = 63;      // the largest value of the 6-bit places field
constexpr uint32_t bcdQuotientDigits = 32; // significant digits of a quotient
constexpr uint8_t bcdSignBit = 0x80;       // byte 1: negative
constexpr uint8_t bcdPlacesMask = 0x3F;    // byte 1: places

// What went wrong in a decimal operation.
enum class TBcdFailure {
  InvalidText,     // from text: not a decimal number
  Overflow,        // the integer part needs more than 64 digits, or a currency/int64 overflows
  DivideByZero,    // divisor is zero
  InvalidNumber,   // from double: NaN or infinity
};

// The platform's decimal failure. The engine layers map it to their own result codes; the
// message of an InvalidText failure is "<text> is not a valid BCD value".
class EBcdError : public std::exception {
 public:
  EBcdError(TBcdFailure failure, std::string message) : failure_(failure), message_(std::move(message)) {}
  // The failure of from-text on `text`, with the message "%s is not a valid BCD value".
  static EBcdError InvalidText(std::string_view text);
  const char* what() const noexcept override { return message_.c_str(); }
  TBcdFailure Failure() const { return failure_; }

 private:
  TBcdFailure failure_;   // what went wrong
  std::string message_;   // the formatted message
};

// True when GMP allocates through the engine's functions, which raise std::bad_alloc when an
// allocation fails (its own abort the process).
bool GmpRaisesOnFailedAllocation();

// The decimal zero the engine blanks fields with: precision 1, places 0, positive.
DSBcd BcdZero();

// Places (bits 0-5 of byte 1), precision (byte 0, as stored) and sign of a record.
inline uint32_t BcdPlaces(const DSBcd& v) { return v.signPlaces & bcdPlacesMask; }
inline uint32_t BcdPrecision(const DSBcd& v) { return v.precision; }
inline bool BcdIsNegative(const DSBcd& v) { return (v.signPlaces & bcdSignBit) != 0; }

// True when the record is well formed: precision 1..64, places <= precision, every digit
// nibble 0..9 (a set sign bit on zero is accepted).
bool BcdIsValid(const DSBcd& v);

// True when the value is zero (of either sign).
bool BcdIsZero(const DSBcd& v);

// Sign of a - b by numeric value: -1, 0 or 1. Never throws; 1.50 equals 1.5 and -0 equals 0.
int BcdCompare(const DSBcd& a, const DSBcd& b);

// Exact sum and difference; places = max of the operands' places. Throws EBcdError(Overflow).
DSBcd BcdAdd(const DSBcd& a, const DSBcd& b);
DSBcd BcdSubtract(const DSBcd& a, const DSBcd& b);

// Exact product; places = sum of the operands' places (rounded half away from zero when the
// product needs more than 64 digits or 63 places). Throws EBcdError(Overflow).
DSBcd BcdMultiply(const DSBcd& a, const DSBcd& b);

// Quotient rounded half away from zero to 32 significant digits. Trailing zeros of the fraction
// are dropped, but the quotient keeps the dividend's places when that takes no more than 32
// digits (10.00 / 4 is 2.50). Throws EBcdError(DivideByZero) for a zero divisor, EBcdError(Overflow).
DSBcd BcdDivide(const DSBcd& a, const DSBcd& b);

// Expresses the value of `in` with exactly `precision` digits of which `places` follow the point
// and stores it in `out`. Returns false, leaving `out` unchanged, when the value does not fit
// (its integer part needs more than precision - places digits, or a non-zero digit would be lost
// from the fraction: no rounding), or when precision is not 1..64 or places > precision.
bool BcdNormalise(const DSBcd& in, uint32_t precision, uint32_t places, DSBcd& out);
// BcdNormalise to in's own places when it takes no arithmetic: in's digits all digits and their
// significant ones within precision. False, with out untouched, otherwise (BcdNormalise decides).
// Raises nothing and allocates nothing.
bool BcdNormaliseOwnPlaces(const DSBcd& in, uint32_t precision, DSBcd& out) noexcept;

// The decimal separator of the process number locale (LC_ALL, LC_NUMERIC, LANG) from ICU's
// locale data, as one Windows-1252 byte; '.' when the locale's separator has no single byte.
char NumberDecimalSeparator();

// The value as text: optional '-', the integer digits without leading zeros (at least one),
// and when places > 0 the separator followed by exactly `places` digits ("-12.50", "0.05", "0").
// No grouping. The first form uses the process locale's separator.
std::string BcdToText(const DSBcd& v);
std::string BcdToText(const DSBcd& v, char separator);

// Parses [white space][+|-]digits[separator digits][white space] (at least one digit; the part
// before or after the separator may be empty). Precision and places follow the text: "12.50"
// gives precision 4, places 2. More than 63 places, or more than 64 digits with a fraction, are
// rounded half away from zero. Throws EBcdError::InvalidText(text) for anything else (the empty
// text too), EBcdError(Overflow) for more than 64 integer digits. The first form uses the
// process locale's separator.
DSBcd BcdFromText(std::string_view text);
DSBcd BcdFromText(std::string_view text, char separator);

// Currency is a 64-bit integer scaled by 10 000. From currency gives precision 32 and 4 places;
// to currency rounds half away from zero at the fourth place and throws EBcdError(Overflow)
// outside the int64 range.
DSBcd BcdFromCurrency(int64_t currency);
int64_t BcdToCurrency(const DSBcd& v);

// Integer helpers: from gives places 0; to rounds half away from zero, EBcdError(Overflow)
// outside the int64 range.
DSBcd BcdFromInt64(int64_t value);
int64_t BcdToInt64(const DSBcd& v);

// Double helpers: from uses the shortest text that reads back as the same double (so 0.1 gives
// 0.1), EBcdError(InvalidNumber) for NaN and infinities; to gives the nearest double.
DSBcd BcdFromDouble(double value);
double BcdToDouble(const DSBcd& v);

}  // namespace vantle
