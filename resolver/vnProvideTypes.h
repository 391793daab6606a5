// What the provider decides about a query's columns before it writes a row: the field of each
// column (from the declared type, widened or measured by the column's values where the declared type
// leaves the width open), unique field names, the one table the columns read and its primary key,
// and the table's dataset parameters (PRIMARY_KEY, TABLE_NAME).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vantle/vantle.hpp"
#include "vnDatabase.h"

namespace vantle::resolver::provide {

// What the values of one column showed.
struct TColumnStats {
  bool sawInt = false, sawReal = false, sawText = false, sawBlob = false;
  int64_t minInt = 0, maxInt = 0;
  uint32_t textBytes = 0;   // longest text in UTF-16 bytes
  uint32_t intDigits = 1;   // decimals: most digits before the point
  uint32_t fracDigits = 0;  // decimals: most digits after it

  void See(const TValueRef& v);
};

// Whether the field of a column of this declared type depends on the column's values: text without
// a declared width, a decimal without a precision, a column of no declared type.
bool NeedsValues(const TSqlType& t);
// Whether a column of this declared type may need a wider integer field than the type says, when a
// value does not fit (SQLite stores any integer in any column).
bool MayWiden(const TSqlType& t);

// The field for a column: its declared type first, its values (stats) where the type leaves the
// width or the kind open.
FieldDef FieldFor(const std::string& name, const TSqlType& t, const TColumnStats& st);

// The columns' field names (unique, as the engine's field names must be), the one table every
// column reads (empty when none or several) and, when the result holds that table's whole primary
// key, the key's field numbers in key order.
struct TResultShape {
  std::vector<std::string> names;
  std::string table;
  std::vector<uint32_t> keyFields;
};
// Throws Error(badQuery) for a name longer than 31 characters.
TResultShape ShapeOf(TDatabase& db, TStatement& st);

// The dataset parameters of a result that reads one table: PRIMARY_KEY (the key's field numbers,
// an array of u32, when keyFields is not empty) and TABLE_NAME (a string kept in deltas, so that the
// resolver can tell a delta of another table; left out for a name of 64K or more).
struct TTableParam {
  std::string name;
  uint32_t props;
  Bytes value;
};
std::vector<TTableParam> TableParams(const TResultShape& shape);

}  // namespace vantle::resolver::provide
