// Packet: packed-decimal column values. A column of size s carries the first s bytes of a
// decimal record normalised to (s - 2) * 2 digits; the reader copies them into a zeroed record.
// A value with more digits than the column has is rounded in its fraction (half away from zero);
// one whose integer part does not fit is refused. Cost: O(digits) for a value that fits; one that
// does not goes through its text once or twice.
#include "packet/vnPacketFormat.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "frame/vnErrors.h"
#include "platform/vnBcd.h"

namespace vantle {

namespace {

// The decimal text (optional '-', digits, optional '.' and digits) rounded half away from zero to
// `places` fraction digits; a carry may add an integer digit (9.96 to one place is 10.0).
std::string RoundedText(const std::string& text, uint32_t places) {
  const bool negative = !text.empty() && text[0] == '-';
  const std::string body = negative ? text.substr(1) : text;
  const size_t dot = body.find('.');
  const std::string whole = body.substr(0, dot);
  const std::string fraction = dot == std::string::npos ? std::string() : body.substr(dot + 1);
  if (fraction.size() <= places) return text;
  std::string digits = whole + fraction.substr(0, places);
  if (fraction[places] >= '5') {
    size_t k = digits.size();
    while (k > 0 && digits[k - 1] == '9') digits[--k] = '0';
    if (k == 0)
      digits.insert(digits.begin(), '1');
    else
      ++digits[k - 1];
  }
  const size_t wholeDigits = digits.size() - places;
  std::string out = negative ? "-" : "";
  out += digits.substr(0, wholeDigits);
  if (places) out += "." + digits.substr(wholeDigits);
  return out;
}

// Significant integer digits of a decimal text ("0.5" has none).
uint32_t IntegerDigits(const std::string& text) {
  size_t i = text[0] == '-' ? 1 : 0;
  const size_t end = text.find('.') == std::string::npos ? text.size() : text.find('.');
  while (i < end && text[i] == '0') ++i;
  return static_cast<uint32_t>(end - i);
}

}  // namespace

void PackBcdValue(const DSBcd& value, uint32_t size, uint8_t* out) {
  if (size > sizeof(DSBcd)) RaiseCode(DBERR_DATAPACKETMISMATCH);
  if (size <= 2) {
    const DSBcd zero = BcdZero();
    std::memcpy(out, &zero, size);
    return;
  }
  const uint32_t digits = (size - 2) * 2;
  DSBcd packed;
  if (!BcdNormalise(value, digits, BcdPlaces(value), packed)) {
    // Too many digits for the column: the fraction is rounded to the digits the integer part
    // leaves; an integer part that does not fit is refused, never written as another number.
    // The text uses '.' so that the rounding does not depend on the process locale.
    const std::string text = BcdToText(value, '.');
    const uint32_t whole = IntegerDigits(text);
    if (whole > digits) RaiseCode(DBERR_DATAPACKETMISMATCH);
    bool done = false;
    // A carry may take one more integer digit: then one fraction digit fewer, rounded afresh.
    for (int64_t places = std::min<int64_t>(BcdPlaces(value), digits - whole); places >= 0 && !done; --places) {
      DSBcd rounded;
      try {
        rounded = BcdFromText(RoundedText(text, static_cast<uint32_t>(places)), '.');
      } catch (const EBcdError&) {
        RaiseCode(DBERR_DATAPACKETMISMATCH);
      }
      done = BcdNormalise(rounded, digits, static_cast<uint32_t>(places), packed);
    }
    if (!done) RaiseCode(DBERR_DATAPACKETMISMATCH);
  }
  std::memcpy(out, &packed, size);
}

bool PackBcdShort(const DSBcd& value, uint32_t size, uint8_t* out) noexcept {
  if (size <= 2 || size > sizeof(DSBcd)) return false;
  const uint32_t digitBytes = size - 2;
  if (digitBytes <= 8 && value.precision == digitBytes * 2 && BcdPlaces(value) <= digitBytes * 2) {
    // Already at the column's digits (as a provider that packs for the column hands it): the
    // digit bytes stay where they are, once every nibble is seen to be a digit (a nibble n is
    // above 9 exactly when n + 6 carries into the next nibble). The sign of a zero is dropped, as
    // normalising drops it.
    // The first 8 of the record's digit bytes, those past the column's cleared.
    uint64_t w = 0;
    std::memcpy(&w, value.fraction, 8);
    if (digitBytes < 8) w &= (uint64_t{1} << (8 * digitBytes)) - 1;
    constexpr uint64_t low = 0x0F0F0F0F0F0F0F0Full, six = 0x0606060606060606ull, carry = 0x1010101010101010ull;
    if ((((w & low) + six) | (((w >> 4) & low) + six)) & carry) return false;
    out[0] = value.precision;
    out[1] = static_cast<uint8_t>(BcdPlaces(value) | (BcdIsNegative(value) && w != 0 ? bcdSignBit : 0));
    // The digit bytes in two overlapping moves of fixed width (no call for a variable length).
    const uint8_t* from = value.fraction;
    if (digitBytes >= 4) {
      std::memcpy(out + 2, from, 4);
      std::memcpy(out + 2 + digitBytes - 4, from + digitBytes - 4, 4);
    } else {
      out[2] = from[0];
      out[1 + digitBytes] = from[digitBytes - 1];
      if (digitBytes == 3) out[3] = from[1];
    }
    return true;
  }
  DSBcd packed;
  if (!BcdNormaliseOwnPlaces(value, (size - 2) * 2, packed)) return false;
  std::memcpy(out, &packed, size);
  return true;
}

}  // namespace vantle
