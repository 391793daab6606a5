// Packet: packed-decimal column values. A column of size s carries the first s bytes of a
// decimal record normalised to (s - 2) * 2 digits; the reader copies them into a zeroed record.
// Cost: O(digits) for a value that fits; a value that does not goes through its text once.
#include "packet/vnPacketFormat.h"

#include <cstring>
#include <string>

#include "frame/vnErrors.h"
#include "platform/vnBcd.h"

namespace vantle {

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
    // Too many digits for the column: keep the leading ones. The text uses '.' so that the cut
    // does not depend on the process locale.
    std::string text = BcdToText(value, '.');
    if (text.size() > digits + 1) text.resize(digits + 1);
    if (!text.empty() && text.back() == '.') text.pop_back();
    DSBcd cut;
    try {
      cut = BcdFromText(text, '.');
    } catch (const EBcdError&) {
      RaiseCode(DBERR_DATAPACKETMISMATCH);
    }
    if (!BcdNormalise(cut, digits, BcdPlaces(cut), packed)) RaiseCode(DBERR_DATAPACKETMISMATCH);
  }
  std::memcpy(out, &packed, size);
}

}  // namespace vantle
