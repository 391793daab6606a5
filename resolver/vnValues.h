// Values between the database (TValue) and the engine's fields (through vantle::Record): the
// canonical text forms of dates, times, timestamps and decimals, and the checks that a database
// value fits the field. Each conversion costs one value's copy and, for text forms, one parse.
#pragma once

#include <cstdint>
#include <string>

#include "vantle/vantle.hpp"
#include "vnDatabase.h"

namespace vantle::resolver {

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
