// Packet: TvnVariant constructors and kind properties.
#include "packet/vnVariant.h"

namespace vantle {

// Kinds are classified by two switch tables, and static factories build the values. Each factory
// starts from a default TvnVariant, sets the kind and fills only the members that kind uses, so
// the rest keep their empty defaults. The kind passed in is taken as given, so it must suit the
// factory called.
bool VarIsInteger(TvnVarType type) {
  switch (type) {
    case TvnVarType::ShortInt:
    case TvnVarType::SmallInt:
    case TvnVarType::Integer:
    case TvnVarType::Int64:
    case TvnVarType::Byte:
    case TvnVarType::Word:
    case TvnVarType::LongWord:
      return true;
    default:
      return false;
  }
}

// Boolean counts as 2 bytes although it is held in the 64-bit integer member. Handle a result of 0
// before dividing a length by it.
uint32_t VarElementSize(TvnVarType type) {
  switch (type) {
    case TvnVarType::ShortInt:
    case TvnVarType::Byte:
      return 1;
    case TvnVarType::SmallInt:
    case TvnVarType::Word:
    case TvnVarType::Boolean:
      return 2;
    case TvnVarType::Integer:
    case TvnVarType::LongWord:
    case TvnVarType::Single:
      return 4;
    case TvnVarType::Int64:
    case TvnVarType::Double:
    case TvnVarType::Currency:
    case TvnVarType::Date:
      return 8;
    default:
      return 0;
  }
}

TvnVariant TvnVariant::OfInteger(TvnVarType type, int64_t value) {
  TvnVariant v;
  v.type = type;
  switch (type) {
    // The narrowing cast wraps, then widens by the kind's signedness: 200 as ShortInt becomes -56,
    // while -1 as Byte becomes 255.
    case TvnVarType::ShortInt: v.integer = static_cast<int8_t>(value); break;
    case TvnVarType::SmallInt: v.integer = static_cast<int16_t>(value); break;
    case TvnVarType::Integer: v.integer = static_cast<int32_t>(value); break;
    case TvnVarType::Byte: v.integer = static_cast<uint8_t>(value); break;
    case TvnVarType::Word: v.integer = static_cast<uint16_t>(value); break;
    case TvnVarType::LongWord: v.integer = static_cast<uint32_t>(value); break;
    // Int64 needs no cut.
    default: v.integer = value; break;
  }
  return v;
}

TvnVariant TvnVariant::OfReal(TvnVarType type, double value) {
  TvnVariant v;
  v.type = type;
  // Passing through float drops the digits a Single cannot hold, so 0.1 becomes about
  // 0.10000000149; Double and Date stay unchanged.
  v.real = type == TvnVarType::Single ? static_cast<double>(static_cast<float>(value)) : value;
  return v;
}

TvnVariant TvnVariant::OfCurrency(int64_t scaled) {
  TvnVariant v;
  v.type = TvnVarType::Currency;
  // The caller has already scaled the amount: 12.5 arrives as 125000.
  v.integer = scaled;
  return v;
}

TvnVariant TvnVariant::OfBoolean(bool value) {
  TvnVariant v;
  v.type = TvnVarType::Boolean;
  // True has all bits set, so cutting it to 2 bytes gives 0xFFFF; test for non-zero, not for 1.
  v.integer = value ? -1 : 0;
  return v;
}

TvnVariant TvnVariant::OfText(std::u16string value) {
  TvnVariant v;
  v.type = TvnVarType::OleStr;
  v.text = std::move(value);
  return v;
}

TvnVariant TvnVariant::OfArray(TvnVarType elementType, std::vector<TvnVariant> elements) {
  TvnVariant v;
  v.type = TvnVarType::Array;
  // Kept apart from the elements so that an empty array still has an element kind.
  v.elementType = elementType;
  v.elements = std::move(elements);
  return v;
}

}  // namespace vantle
