// Column typing for the provider (see vnProvideTypes.h). Cost: O(1) per value seen, O(columns) per
// query otherwise, plus one catalog read for the primary key.
#include "vnProvideTypes.h"

#include <algorithm>
#include <set>

#include "vnResolver.h"

namespace vantle::resolver::provide {

namespace {

using K = TSqlType::Kind;

// Wide-string fields hold at most this many bytes; longer text becomes a text blob.
constexpr uint32_t kMaxWideBytes = 32000;

// Sizes UTF-8 text as UTF-16 without converting it: continuation bytes add nothing, so a one-byte
// letter followed by a four-byte emoji gives 2 + 4 = 6.
uint32_t Utf16Bytes(std::string_view s) {
  uint32_t n = 0;
  for (unsigned char c : s) {
    if ((c & 0xC0) != 0x80) n += 2;  // a lead byte: one code unit
    if ((c & 0xF8) == 0xF0) n += 2;  // four-byte sequence: a surrogate pair
  }
  return n;
}

// Only ever widens. The second test sees the first one's outcome, so 5,000,000,000 in an Int16
// column goes through Int32 to Int64. With no integer measured, the declared width stands.
FieldDef IntegerField(const std::string& name, K declared, const TColumnStats& st) {
  K k = declared;
  if (st.sawInt) {
    if (k == K::Int16 && (st.minInt < INT16_MIN || st.maxInt > INT16_MAX)) k = K::Int32;
    if (k == K::Int32 && (st.minInt < INT32_MIN || st.maxInt > INT32_MAX)) k = K::Int64;
  }
  return FieldDef(name, k == K::Int16 ? Type::Int16 : k == K::Int32 ? Type::Int32 : Type::Int64);
}

// A declared width wins over the measured one: 16000 characters make 32000 bytes and still fit,
// 16001 become a memo. The minimum of 2 gives a column of nulls or empty strings a usable width.
FieldDef TextField(const std::string& name, uint32_t declaredChars, const TColumnStats& st) {
  const uint32_t bytes = declaredChars ? declaredChars * 2 : std::max<uint32_t>(st.textBytes, 2);
  if (bytes > kMaxWideBytes) return FieldDef(name, Type::Blob, 0, 0, fldstMemo);
  return FieldDef(name, Type::WideString, bytes);
}

// Low byte first, whatever the host's byte order.
void PutU32(Bytes& out, uint32_t v) {
  for (int k = 0; k < 4; ++k) out.push_back(static_cast<uint8_t>(v >> (8 * k)));
}

}  // namespace

void TColumnStats::See(const TValueRef& v) {
  // Digits before and after the point of a number's text (other text is ignored).
  auto digits = [this](std::string_view s) {
    if (s.empty()) return;
    // The sign is no digit: "-12.50" counts 2 before the point and 2 after.
    size_t i = s[0] == '-' ? 1 : 0;
    const size_t point = s.find('.');
    const size_t whole = (point == std::string_view::npos ? s.size() : point) - i;
    if (whole > 64 || s.find_first_not_of("-.0123456789") != std::string_view::npos) return;
    intDigits = std::max<uint32_t>(intDigits, static_cast<uint32_t>(whole));
    if (point != std::string_view::npos)
      fracDigits = std::max<uint32_t>(fracDigits, static_cast<uint32_t>(s.size() - point - 1));
  };
  switch (v.kind) {
    case TValue::Kind::Null: break;
    case TValue::Kind::Int:
      // sawInt must still hold its old value here, so that the first integer sets both bounds
      // instead of being compared with their initial values.
      minInt = sawInt ? std::min(minInt, v.i) : v.i;
      maxInt = sawInt ? std::max(maxInt, v.i) : v.i;
      sawInt = true;
      digits(std::to_string(v.i));
      break;
    case TValue::Kind::Real:
      sawReal = true;
      digits(detail::FloatText(v.r));
      break;
    case TValue::Kind::Text:
      sawText = true;
      textBytes = std::max(textBytes, Utf16Bytes(v.s));
      // PostgreSQL NUMERIC values arrive as text, so their digits are counted here.
      digits(v.s);
      break;
    case TValue::Kind::Blob: sawBlob = true; break;
  }
}

// A width or precision of 0 means that none was declared.
bool NeedsValues(const TSqlType& t) {
  return t.kind == K::Unknown || (t.kind == K::Text && t.width == 0) || (t.kind == K::Decimal && t.precision == 0);
}

// Int64 is absent because no wider integer field exists.
bool MayWiden(const TSqlType& t) { return t.kind == K::Int16 || t.kind == K::Int32; }

FieldDef FieldFor(const std::string& name, const TSqlType& t, const TColumnStats& st) {
  switch (t.kind) {
    case K::Int16: case K::Int32: case K::Int64: return IntegerField(name, t.kind, st);
    case K::Boolean: return FieldDef(name, Type::Boolean);
    case K::Real: return FieldDef(name, Type::Float);
    case K::Decimal: {
      uint32_t precision = t.precision, scale = t.scale;
      if (precision == 0) {  // NUMERIC without a precision: as wide as the values are
        // The two maxima may come from different values: 123.4 and 7.125 give 3 + 3, so precision
        // 6 and scale 3.
        scale = std::min<uint32_t>(st.fracDigits, 32);
        precision = std::min<uint32_t>(st.intDigits + scale, 64);
      }
      return FieldDef(name, Type::Bcd, std::max<uint32_t>(precision, 1), std::min(scale, precision));
    }
    case K::Text: return TextField(name, t.width, st);
    case K::Date: return FieldDef(name, Type::Date);
    case K::Time: return FieldDef(name, Type::Time);
    case K::DateTime: return FieldDef(name, Type::DateTime);
    case K::Blob: return FieldDef(name, Type::Blob, 0, 0, fldstBinary);
    case K::Unknown: break;
  }
  // The kind that can hold the others' values is tested first, so a column mixing 1 and 2.5
  // becomes Float.
  if (st.sawBlob) return FieldDef(name, Type::Blob, 0, 0, fldstBinary);
  if (st.sawText) return TextField(name, 0, st);
  if (st.sawReal) return FieldDef(name, Type::Float);
  if (st.sawInt) return IntegerField(name, K::Int32, st);
  return TextField(name, 0, st);  // only nulls
}

// Runs before the rows are streamed, since ColumnTable may need a query of its own.
TResultShape ShapeOf(TDatabase& db, TStatement& st) {
  TResultShape shape;
  const int columns = st.ColumnCount();
  std::set<std::string> seen;
  shape.table = columns > 0 ? st.ColumnTable(0) : "";
  for (int c = 0; c < columns; ++c) {
    const std::string given = st.ColumnName(c);
    std::string name = given.empty() ? "COLUMN" + std::to_string(c + 1) : given;
    if (name.size() >= dsNameSize)
      throw Error(codes::badQuery, "column name longer than 31 characters (give it a shorter alias): " + name);
    // Cutting to 27 characters leaves room for the suffix; a second ID becomes ID_2.
    for (int k = 2; seen.count(name); ++k) name = given.substr(0, 27) + "_" + std::to_string(k);
    seen.insert(name);
    shape.names.push_back(name);
    // Once cleared, the name stays empty: a computed column or a join leaves the result without a
    // table.
    if (st.ColumnTable(c) != shape.table) shape.table.clear();
  }
  if (shape.table.empty()) return shape;

  // The primary key, when the result holds every key column of its one table.
  std::vector<std::pair<uint32_t, uint32_t>> key;  // (key order, field number)
  size_t keyColumns = 0;
  for (const TCatalogColumn& cc : db.Catalog(shape.table)) {
    if (!cc.keyOrder) continue;
    ++keyColumns;
    for (int c = 0; c < columns; ++c)
      if (st.ColumnName(c) == cc.name) {
        key.emplace_back(cc.keyOrder, static_cast<uint32_t>(c + 1));
        // One match per key column keeps the count comparable when a column is selected twice.
        break;
      }
  }
  // Part of a key would not identify a row, so it is dropped whole.
  if (keyColumns && key.size() == keyColumns) {
    // Key order can differ from column order: pairs (2,1) and (1,2) give fields 2, 1.
    std::sort(key.begin(), key.end());
    for (const auto& k : key) shape.keyFields.push_back(k.second);
  }
  return shape;
}

std::vector<TTableParam> TableParams(const TResultShape& shape) {
  std::vector<TTableParam> out;
  if (shape.table.empty()) return out;
  if (!shape.keyFields.empty()) {
    Bytes v;
    // The count precedes the field numbers, so a two-column key takes 12 bytes.
    PutU32(v, static_cast<uint32_t>(shape.keyFields.size()));
    for (uint32_t f : shape.keyFields) PutU32(v, f);
    constexpr uint32_t kU32Array = 0x800000u | (2u << 16) | 4u;  // array-valued, unsigned, 4 bytes
    out.push_back({"PRIMARY_KEY", kU32Array, std::move(v)});
  }
  // The packet's 2-byte length counts the NUL too, so 65534 bytes of text is the limit.
  if (shape.table.size() < 0xFFFF) {
    Bytes v(shape.table.begin(), shape.table.end());  // the text and its NUL
    v.push_back(0);
    constexpr uint32_t kDeltaString = 0x80000000u | (9u << 16) | 2u;  // in deltas, string, 2-byte length
    out.push_back({kTableParam, kDeltaString, std::move(v)});
  }
  return out;
}

}  // namespace vantle::resolver::provide
