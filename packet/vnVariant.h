// Packet: TvnVariant, the small variant value optional parameters are converted to and from.
//
// It holds exactly the kinds the parameter conversions name: empty, the integer kinds (signed 1,
// 2, 4, 8 bytes; unsigned 1, 2, 4 bytes), single, double, currency (int64 scaled by 10 000), date
// (days since 1899-12-30 with the time as fraction), text (UTF-16), boolean, and a one-dimensional
// array with lower bound 0 of elements of one scalar kind. A variant is a plain value: copying
// copies its text and elements. Costs: O(1) for scalars, O(n) for text and arrays.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace vantle {

enum class TvnVarType : uint8_t {
  Empty,     // no value
  ShortInt,  // signed 8-bit
  SmallInt,  // signed 16-bit
  Integer,   // signed 32-bit
  Int64,     // signed 64-bit
  Byte,      // unsigned 8-bit
  Word,      // unsigned 16-bit
  LongWord,  // unsigned 32-bit
  Single,    // 32-bit float
  Double,    // 64-bit float
  Currency,  // int64 scaled by 10 000
  Date,      // days since 1899-12-30, time of day as fraction
  OleStr,    // UTF-16 text
  Boolean,   // true or false
  Array,     // elements of one scalar kind, lower bound 0
};

struct TvnVariant {
  TvnVarType type = TvnVarType::Empty;          // the kind held
  int64_t integer = 0;                          // integer kinds, currency (scaled), boolean (-1 / 0)
  double real = 0;                              // single, double, date
  std::u16string text;                          // OleStr
  TvnVarType elementType = TvnVarType::Empty;   // Array: the kind of every element
  std::vector<TvnVariant> elements;             // Array: the elements, index 0 first

  bool IsEmpty() const { return type == TvnVarType::Empty; }

  // Scalars of each kind. Integer kinds keep the value cut to their width.
  static TvnVariant OfInteger(TvnVarType type, int64_t value);
  static TvnVariant OfReal(TvnVarType type, double value);  // Single, Double, Date
  static TvnVariant OfCurrency(int64_t scaled);
  static TvnVariant OfBoolean(bool value);
  static TvnVariant OfText(std::u16string value);
  // An array of elements that must all be of elementType.
  static TvnVariant OfArray(TvnVarType elementType, std::vector<TvnVariant> elements);
};

// True for the kinds stored in TvnVariant::integer as a whole number (not currency, not boolean).
bool VarIsInteger(TvnVarType type);

// Byte width of a scalar kind as a parameter stores it: 1, 2, 4 or 8; 0 for text, arrays, empty.
uint32_t VarElementSize(TvnVarType type);

}  // namespace vantle
