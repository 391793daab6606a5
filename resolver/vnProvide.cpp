// The provider: a query's result as a data packet (see vnResolver.h).
//
// The rows are read once into memory, column by column statistics are gathered on the way (integer
// range, longest text in UTF-16 bytes, digits of decimals), the fields are defined from the declared
// types widened by those statistics, and the rows are added to a dataset that logs no changes, which
// is then streamed. Cost: O(rows x columns) for each of the three passes; memory: the rows once as
// database values and once as records.
#include <algorithm>
#include <deque>
#include <limits>
#include <set>

#include "vnResolver.h"
#include "vnValues.h"

namespace vantle::resolver {

namespace {

using K = TSqlType::Kind;

// Wide-string fields hold at most this many bytes; longer text becomes a text blob.
constexpr uint32_t kMaxWideBytes = 32000;

// What the rows of one column showed.
struct TColumnStats {
  bool sawInt = false, sawReal = false, sawText = false, sawBlob = false;
  int64_t minInt = 0, maxInt = 0;
  uint32_t textBytes = 0;     // longest text in UTF-16 bytes
  uint32_t intDigits = 1;     // decimals: most digits before the point
  uint32_t fracDigits = 0;    // decimals: most digits after it

  void See(const TValue& v) {
    switch (v.kind) {
      case TValue::Kind::Null: break;
      case TValue::Kind::Int:
        minInt = sawInt ? std::min(minInt, v.i) : v.i;
        maxInt = sawInt ? std::max(maxInt, v.i) : v.i;
        sawInt = true;
        Digits(std::to_string(v.i));
        break;
      case TValue::Kind::Real:
        sawReal = true;
        Digits(detail::FloatText(v.r));
        break;
      case TValue::Kind::Text:
        sawText = true;
        textBytes = std::max(textBytes, Utf16Bytes(v.s));
        Digits(v.s);
        break;
      case TValue::Kind::Blob: sawBlob = true; break;
    }
  }
  static uint32_t Utf16Bytes(const std::string& s) {
    uint32_t n = 0;
    for (unsigned char c : s) {
      if ((c & 0xC0) != 0x80) n += 2;  // a lead byte: one code unit
      if ((c & 0xF8) == 0xF0) n += 2;  // four-byte sequence: a surrogate pair
    }
    return n;
  }
  // Digits before and after the point of a number's text (other text is ignored).
  void Digits(const std::string& s) {
    size_t i = s[0] == '-' ? 1 : 0;
    const size_t point = s.find('.');
    const size_t whole = (point == std::string::npos ? s.size() : point) - i;
    if (whole > 64 || s.find_first_not_of("-.0123456789") != std::string::npos) return;
    intDigits = std::max<uint32_t>(intDigits, static_cast<uint32_t>(whole));
    if (point != std::string::npos) fracDigits = std::max<uint32_t>(fracDigits, static_cast<uint32_t>(s.size() - point - 1));
  }
};

FieldDef IntegerField(const std::string& name, K declared, const TColumnStats& st) {
  K k = declared;
  if (st.sawInt) {
    if (k == K::Int16 && (st.minInt < INT16_MIN || st.maxInt > INT16_MAX)) k = K::Int32;
    if (k == K::Int32 && (st.minInt < INT32_MIN || st.maxInt > INT32_MAX)) k = K::Int64;
  }
  return FieldDef(name, k == K::Int16 ? Type::Int16 : k == K::Int32 ? Type::Int32 : Type::Int64);
}

FieldDef TextField(const std::string& name, uint32_t declaredChars, const TColumnStats& st) {
  const uint32_t bytes = declaredChars ? declaredChars * 2 : std::max<uint32_t>(st.textBytes, 2);
  if (bytes > kMaxWideBytes) return FieldDef(name, Type::Blob, 0, 0, fldstMemo);
  return FieldDef(name, Type::WideString, bytes);
}

// The field for a column: its declared type first, its values where the database declares none.
FieldDef FieldFor(const std::string& name, const TSqlType& t, const TColumnStats& st) {
  switch (t.kind) {
    case K::Int16: case K::Int32: case K::Int64: return IntegerField(name, t.kind, st);
    case K::Boolean: return FieldDef(name, Type::Boolean);
    case K::Real: return FieldDef(name, Type::Float);
    case K::Decimal: {
      uint32_t precision = t.precision, scale = t.scale;
      if (precision == 0) {  // NUMERIC without a precision: as wide as the values are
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
  if (st.sawBlob) return FieldDef(name, Type::Blob, 0, 0, fldstBinary);
  if (st.sawText) return TextField(name, 0, st);
  if (st.sawReal) return FieldDef(name, Type::Float);
  if (st.sawInt) return IntegerField(name, K::Int32, st);
  return TextField(name, 0, st);  // only nulls
}

// A little-endian u32.
void PutU32(Bytes& out, uint32_t v) {
  for (int k = 0; k < 4; ++k) out.push_back(static_cast<uint8_t>(v >> (8 * k)));
}

// The dataset parameters: PRIMARY_KEY (field numbers, an array of u32) and TABLE_NAME (a string
// kept in deltas, so that the resolver can tell a delta of another table).
void AddTableParams(Dataset& ds, const std::string& table, const std::vector<uint32_t>& keyFields) {
  if (!keyFields.empty()) {
    Bytes v;
    PutU32(v, static_cast<uint32_t>(keyFields.size()));
    for (uint32_t f : keyFields) PutU32(v, f);
    constexpr uint32_t kU32Array = 0x800000u | (2u << 16) | 4u;  // array-valued, unsigned, 4 bytes
    ds.add_param(0, "PRIMARY_KEY", kU32Array, v);
  }
  if (table.size() < 0xFFFF) {
    Bytes v(table.begin(), table.end());  // the text and its NUL
    v.push_back(0);
    constexpr uint32_t kDeltaString = 0x80000000u | (9u << 16) | 2u;  // in deltas, string, 2-byte length
    ds.add_param(0, kTableParam, kDeltaString, v);
  }
}

}  // namespace

Bytes Provide(const Library& lib, TDatabase& db, const std::string& sql, Format format) {
  std::unique_ptr<TStatement> st = db.Prepare(sql);
  // The values row after row in one sequence (no allocation per row), freed from the front as they
  // go into the dataset.
  std::deque<TValue> values;
  size_t rowCount = 0;
  bool more = st->Step();
  const int columns = st->ColumnCount();
  if (columns <= 0) throw Error(codes::badQuery, "the statement returns no columns: " + sql);
  std::vector<TColumnStats> stats(static_cast<size_t>(columns));
  for (; more; more = st->Step(), ++rowCount) {
    for (int c = 0; c < columns; ++c) {
      values.push_back(st->Column(c));
      stats[static_cast<size_t>(c)].See(values.back());
    }
  }

  // Names (unique, as the engine's field names must be) and the one table the columns read, if any.
  std::vector<std::string> names;
  std::set<std::string> seen;
  std::string table = st->ColumnTable(0);
  for (int c = 0; c < columns; ++c) {
    std::string name = st->ColumnName(c);
    if (name.empty()) name = "COLUMN" + std::to_string(c + 1);
    if (name.size() >= dsNameSize)
      throw Error(codes::badQuery, "column name longer than 31 characters (give it a shorter alias): " + name);
    for (int k = 2; seen.count(name); ++k) name = st->ColumnName(c).substr(0, 27) + "_" + std::to_string(k);
    seen.insert(name);
    names.push_back(name);
    if (st->ColumnTable(c) != table) table.clear();
  }

  std::vector<FieldDef> fields;
  for (int c = 0; c < columns; ++c) fields.push_back(FieldFor(names[static_cast<size_t>(c)], st->ColumnType(c), stats[static_cast<size_t>(c)]));

  // The primary key, when the result holds every key column of its one table.
  std::vector<uint32_t> keyFields;
  if (!table.empty()) {
    std::vector<std::pair<uint32_t, uint32_t>> key;  // (key order, field number)
    size_t keyColumns = 0;
    for (const TCatalogColumn& cc : db.Catalog(table)) {
      if (!cc.keyOrder) continue;
      ++keyColumns;
      for (int c = 0; c < columns; ++c)
        if (st->ColumnName(c) == cc.name) {
          key.emplace_back(cc.keyOrder, static_cast<uint32_t>(c + 1));
          break;
        }
    }
    if (keyColumns && key.size() == keyColumns) {
      std::sort(key.begin(), key.end());
      for (const auto& k : key) keyFields.push_back(k.second);
    }
  }
  st.reset();

  Dataset ds = lib.dataset();
  ds.define(table.empty() ? "QUERY" : table, fields);
  ds.set_property(dspLogChanges, 0);
  {
    Cursor cur(ds);
    Record rec = cur.prepare();
    for (size_t r = 0; r < rowCount; ++r) {
      cur.check(cur.get()->PrepareRecord(rec.data()), "PrepareRecord");
      for (int c = 0; c < columns; ++c) {
        try {
          PutValue(cur.get(), rec, static_cast<uint32_t>(c + 1), values.front());
        } catch (const Error& e) {
          throw Error(codes::badQuery, "row " + std::to_string(r + 1) + ": " + e.what());
        }
        values.pop_front();  // the value is in the record now
      }
      cur.check(cur.get()->AddRecord(rec.data()), "AddRecord");
    }
  }
  if (!table.empty()) AddTableParams(ds, table, keyFields);
  return ds.save(format);
}

Bytes ProvideTable(const Library& lib, TDatabase& db, const std::string& table, Format format) {
  if (db.Catalog(table).empty()) throw Error(codes::badQuery, "no table named " + table);
  return Provide(lib, db, "SELECT * FROM " + TDatabase::QuoteName(table), format);
}

}  // namespace vantle::resolver
