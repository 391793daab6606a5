// Values between the database (TValue) and the engine's fields (through vantle::Record): the
// canonical text forms of dates, times, timestamps and decimals, and the checks that a database
// value fits the field. Each conversion costs one value's copy and, for text forms, one parse.
#pragma once

#include <cstdint>
#include <cstring>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

#include "vantle/vantle.hpp"
#include "vnDatabase.h"

namespace vantle::resolver {

// A database value as the bytes a field of descriptor d holds: what IDSCursor::WriteField takes
// (record()) and what the packet writer's PutField writes for the field (data(), length()). One
// object serves many values; what it returns stays valid until its next Convert. Strings of ANSI
// text (dsfString) are not converted here: they take the record's own conversion.
class TFieldValue {
 public:
  // Throws Error(typeMismatch) with a message naming the field when v does not fit d. v must not
  // be null.
  void Convert(const DSFLDDesc& d, const TValueRef& v);
  // Convert for the most common cases, with no call: an integer into an integer field it fits, a
  // double into a float field. False, with nothing done, for any other (Convert takes those).
  bool Quick(const DSFLDDesc& d, const TValueRef& v) {
    if (v.kind == TValue::Kind::Int) {
      switch (d.fieldType) {
        case dsfInt32: return std::in_range<int32_t>(v.i) && (Fixed(static_cast<int32_t>(v.i)), true);
        case dsfInt64: return Fixed(v.i), true;
        case dsfInt16: return std::in_range<int16_t>(v.i) && (Fixed(static_cast<int16_t>(v.i)), true);
        default: return false;
      }
    }
    return v.kind == TValue::Kind::Real && d.fieldType == dsfFloat && (Fixed(v.r), true);
  }
  // A double as the decimal record of a field of digits packed digits (at most 16), places of
  // them after the point, as Convert rounds it, with every digit of the field in the record (the
  // form the packet writer stores without moving digits). False, with nothing done, where the
  // value needs more digits or more than 16 are asked for (Convert takes those).
  bool PackedDecimal(double v, uint32_t places, uint32_t digits);
  // Text into a wide-string field, as Convert writes it; false, with nothing done, for text too
  // long for the field (Convert refuses it).
  bool QuickWide(const DSFLDDesc& d, std::string_view s) {
    if (s.size() > d.units1 * 3) return false;
    Wide(d, s);
    return true;
  }
  const void* record() const { return record_; }
  const void* data() const { return data_; }
  uint32_t length() const { return length_; }

 private:
  template <class T>
  void Fixed(const T& value) {
    static_assert(sizeof(T) <= sizeof fixed_);
    std::memcpy(fixed_, &value, sizeof value);
    record_ = data_ = fixed_;
    length_ = sizeof value;
  }
  void Wide(const DSFLDDesc& d, std::string_view s);
  void Decimal(const DSFLDDesc& d, const TValueRef& v);

  const void* record_ = nullptr;
  const void* data_ = nullptr;
  uint32_t length_ = 0;
  alignas(8) uint8_t fixed_[sizeof(DSBcd)] = {};  // a fixed-size value
  std::vector<uint8_t> wide_;                     // a wide string: its byte count, then UTF-16LE
  DSBcd decimal_{};                               // PackedDecimal's record: digits past the 16th stay zero
};

// Writes v into field no of the record through cur (the record's cursor); null for a null value.
// Throws Error(typeMismatch) with a message naming the field when the value does not fit it.
void PutValue(IDSCursor* cur, Record& rec, uint32_t no, const TValue& v);
// The field's value as the database takes it: Kind::Null when null (or not assigned).
TValue GetValue(const Record& rec, uint32_t no);

// Canonical forms: YYYY-MM-DD, HH:MM:SS[.mmm], YYYY-MM-DD HH:MM:SS[.mmm].
std::string DateText(Date d);
std::string DateTimeText(DateTime t);
// Parsers of the forms above; a timestamp also takes a T between date and time, a missing seconds
// part and a trailing zone of Z or +00 (a server that prints UTC). False when the text is not one.
bool ParseDate(std::string_view s, Date& out);
bool ParseTime(std::string_view s, Time& out);
bool ParseDateTime(std::string_view s, DateTime& out);

}  // namespace vantle::resolver
