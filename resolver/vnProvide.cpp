// The provider: a query's result as a data packet (see vnResolver.h), written in one pass from the
// statement's rows straight into the packet writer (IDSWriter), with no dataset and no row kept
// beyond the one being written.
//
// Every field is decided before the first row is written. The declared types decide most of them;
// where a declared type leaves the width or the kind open (text without a width, a decimal without a
// precision, a column of no declared type) a first pass over the query measures those columns'
// values. An integer column declared narrower than 64 bits is written at its declared width; when a
// value turns out not to fit (SQLite stores any integer in any column), the packet is started again
// after a pass that measures the integer columns too. The passes after the first run in one read
// transaction (one snapshot), so that they see the same rows. Cost: O(rows x columns) per pass, one
// pass in the common case; memory: the packet, and one row of the statement.
#include <algorithm>
#include <optional>
#include <utility>

#include "vnProvideTypes.h"
#include "vnResolver.h"
#include "vnValues.h"

namespace vantle::resolver {

namespace {

using provide::TColumnStats;
using provide::TResultShape;

// Packet type codes and props bits of the column descriptions the provider writes.
constexpr uint32_t kVarLen = 1u << 22;
constexpr uint32_t Props(uint32_t packetType, uint32_t size, uint32_t flags = 0) { return packetType << 16 | flags | size; }

// A signed 32-bit column parameter kept in deltas (WIDTH, DECIMALS).
constexpr uint32_t kDerivedInt = 0x80000000u | Props(1, 4);
// A string column parameter kept in deltas (SUBTYPE).
constexpr uint32_t kDerivedText = 0x80000000u | Props(9, 2, kVarLen);

// Text as the value of a string parameter in a packet: 2-byte length (text + NUL), text, NUL.
Bytes ParamText(std::string_view text) {
  const uint16_t n = static_cast<uint16_t>(text.size() + 1);
  Bytes v(text.size() + 3, 0);
  v[0] = static_cast<uint8_t>(n);
  v[1] = static_cast<uint8_t>(n >> 8);
  std::copy(text.begin(), text.end(), v.begin() + 2);
  return v;
}

// The column description of field f with its derived parameters DECIMALS, WIDTH and SUBTYPE, in the
// order a dataset streams them.
void DescribeColumn(Writer& w, const FieldDef& f) {
  uint32_t props = 0, width = 0, decimals = 0;
  switch (f.type) {
    case Type::Int16: props = Props(1, 2); break;
    case Type::Int32: props = Props(1, 4); break;
    case Type::Int64: props = Props(1, 8); break;
    case Type::Boolean: props = Props(3, 2); break;
    case Type::Float: props = Props(4, 8); break;
    case Type::Bcd:
      props = Props(5, 2 + 2 * ((f.units1 + 3) / 4));  // two digits a byte
      width = f.units1;
      decimals = f.units2;
      break;
    case Type::Date: props = Props(6, 4); break;
    case Type::Time: props = Props(7, 4); break;
    case Type::DateTime: props = Props(8, 8); break;
    case Type::WideString:
      props = Props(10, f.units1 < 255 ? 1 : 2, kVarLen);
      width = f.units1;
      break;
    case Type::Blob:
      props = Props(11, 4, kVarLen);
      width = f.units1;
      break;
    default: throw Error(codes::badQuery, "field " + f.name + " has a type the provider does not write");
  }
  w.add_column(f.name, props, static_cast<uint16_t>(f.attributes));
  auto addInt = [&](const char* name, uint32_t v) { w.add_attribute(0, name, kDerivedInt, &v, sizeof v); };
  if (decimals) addInt("DECIMALS", decimals);
  if (width) addInt("WIDTH", width);
  const char* subType = f.subType == fldstMemo ? "Text" : f.subType == fldstBinary ? "Binary" : nullptr;
  if (subType) {
    const Bytes v = ParamText(subType);
    w.add_attribute(0, "SUBTYPE", kDerivedText, v.data(), static_cast<uint32_t>(v.size()));
  }
}

// How the rows' values of a column are written when they are of the kind the field expects (an
// integer into an integer field, a double into a float or decimal field, text into a wide-string
// field), decided once per column so that such a value costs no look at the field's type.
struct TColumnOp {
  enum Code : uint8_t { kOther, kInt16, kInt32, kInt64, kFloat, kDecimal, kWide };
  Code code = kOther;
  TValue::Kind kind = TValue::Kind::Null;  // the value kind the code takes; others take Convert
  uint32_t places = 0;                     // kDecimal: digits after the point
  uint32_t digits = 0;                     // kDecimal: the packed digits of the field's record
};

std::vector<TColumnOp> OpsFor(const std::vector<DSFLDDesc>& descs) {
  std::vector<TColumnOp> ops(descs.size());
  for (size_t k = 0; k < descs.size(); ++k) {
    TColumnOp& op = ops[k];
    const DSFLDDesc& d = descs[k];
    op.kind = TValue::Kind::Int;
    switch (d.fieldType) {
      case dsfInt16: op.code = TColumnOp::kInt16; break;
      case dsfInt32: op.code = TColumnOp::kInt32; break;
      case dsfInt64: op.code = TColumnOp::kInt64; break;
      case dsfFloat: op.code = TColumnOp::kFloat; op.kind = TValue::Kind::Real; break;
      case dsfBcd:
        // The record as the writer stores it: the column's size (DescribeColumn) less its two
        // leading bytes, two digits a byte.
        op.code = TColumnOp::kDecimal;
        op.kind = TValue::Kind::Real;
        op.places = d.units2;
        op.digits = 4 * ((d.units1 + 3) / 4);
        break;
      case dsfWideString: op.code = TColumnOp::kWide; op.kind = TValue::Kind::Text; break;
      default: op.kind = TValue::Kind::Null; break;
    }
  }
  return ops;
}

// A value that does not fit the width the column's declared type gave its field: the packet is
// started again with the column measured.
struct TWiderThanDeclared {};

// One query, its columns and what is known of their values.
class TProvider {
 public:
  TProvider(const Library& lib, TDatabase& db, const std::string& sql) : lib_(lib), db_(db), st_(db.Prepare(sql)) {
    columns_ = st_->ColumnCount();
    if (columns_ <= 0) throw Error(codes::badQuery, "the statement returns no columns: " + sql);
    shape_ = provide::ShapeOf(db, *st_);
    for (int c = 0; c < columns_; ++c) {
      types_.push_back(st_->ColumnType(c));
      measure_.push_back(provide::NeedsValues(types_.back()));
    }
    stats_.resize(static_cast<size_t>(columns_));
  }

  SafeArrayPtr Run(Format format) {
    std::optional<TSnapshot> snapshot;
    if (std::find(measure_.begin(), measure_.end(), true) != measure_.end()) Measure(snapshot);
    SafeArrayPtr packet;
    try {
      packet = Write(format);
    } catch (const TWiderThanDeclared&) {
      for (int c = 0; c < columns_; ++c)
        if (provide::MayWiden(types_[static_cast<size_t>(c)])) measure_[static_cast<size_t>(c)] = true;
      Measure(snapshot);
      packet = Write(format);  // a value that still does not fit is refused as any other
    }
    st_.reset();
    if (snapshot) snapshot->Commit();
    return packet;
  }

 private:
  // A read transaction for the passes, unless the caller has one open.
  class TSnapshot {
   public:
    explicit TSnapshot(TDatabase& db) : db_(db), own_(!db.InTransaction()) {
      if (own_) db.BeginSnapshot();
    }
    TSnapshot(const TSnapshot&) = delete;
    TSnapshot& operator=(const TSnapshot&) = delete;
    ~TSnapshot() {
      if (!own_) return;
      try {
        db_.Execute("ROLLBACK");
      } catch (const TDbError&) {  // the connection is gone: nothing is left open
      }
    }
    void Commit() {
      if (!own_) return;
      own_ = false;
      db_.Execute("COMMIT");
    }

   private:
    TDatabase& db_;
    bool own_;
  };

  // Starts a run of the query that streams its rows.
  void Start() {
    st_->Reset();
    st_->StreamRows();
  }

  // A pass over the rows that gathers the statistics of the columns to measure.
  void Measure(std::optional<TSnapshot>& snapshot) {
    if (!snapshot) snapshot.emplace(db_);
    std::vector<int> which;
    for (int c = 0; c < columns_; ++c) {
      stats_[static_cast<size_t>(c)] = TColumnStats{};
      if (measure_[static_cast<size_t>(c)]) which.push_back(c);
    }
    Start();
    while (st_->Step())
      for (int c : which) stats_[static_cast<size_t>(c)].See(st_->ColumnRef(c));
  }

  // The packet, in one pass over the rows.
  SafeArrayPtr Write(Format format) {
    std::vector<FieldDef> fields;
    std::vector<DSFLDDesc> descs;
    std::vector<uint8_t> speculative;  // the field's width is the declared one, not yet measured
    for (int c = 0; c < columns_; ++c) {
      const size_t k = static_cast<size_t>(c);
      fields.push_back(provide::FieldFor(shape_.names[k], types_[k], stats_[k]));
      descs.push_back(detail::MakeDesc(fields.back()));
      speculative.push_back(provide::MayWiden(types_[k]) && !measure_[k]);
    }

    Writer w = lib_.writer();
    if (format == Format::Xml) w.set_format(Format::Xml);
    w.init(static_cast<uint32_t>(columns_));
    for (const FieldDef& f : fields) DescribeColumn(w, f);
    for (const provide::TTableParam& p : provide::TableParams(shape_)) {
      const Bytes v = (p.props >> 16 & 0x3F) == 9 ? ParamText(std::string_view(reinterpret_cast<const char*>(p.value.data()), p.value.size() - 1))
                                                   : p.value;
      w.add_attribute(1, p.name.c_str(), p.props, v.data(), static_cast<uint32_t>(v.size()));
    }

    IDSWriter* out = w.get();
    auto put = [&](uint32_t status, uint32_t length, const void* data) {
      if ((out->PutField(status, length, data) & 0xFFFF) != vantle::codes::ok) w.put(status, data, length);  // raises
    };
    // An integer into a narrower field it fits; false, with nothing written, when it does not.
    auto putNarrow = [&]<class T>(T, int64_t i) {
      if (!std::in_range<T>(i)) return false;
      const T x = static_cast<T>(i);
      put(0, sizeof x, &x);
      return true;
    };
    TFieldValue value;
    const std::vector<TColumnOp> ops = OpsFor(descs);
    const uint8_t rowState = 0;  // a record added with no change log
    Start();
    std::vector<TValueRef> refs(static_cast<size_t>(columns_));
    for (size_t row = 1; st_->Step(); ++row) {
      put(0, 1, &rowState);
      st_->ColumnRefs(refs.data());
      for (size_t k = 0; k < refs.size(); ++k) {
        const TValueRef& v = refs[k];
        if (v.kind == TValue::Kind::Null) {
          put(nullNull, 0, nullptr);
          continue;
        }
        // The column's own case first, decided before the rows; any other value takes Convert.
        const TColumnOp& op = ops[k];
        if (op.kind == v.kind) {
          switch (op.code) {
            case TColumnOp::kInt16:
              if (putNarrow(int16_t{}, v.i)) continue;
              break;
            case TColumnOp::kInt32:
              if (putNarrow(int32_t{}, v.i)) continue;
              break;
            case TColumnOp::kInt64: put(0, sizeof v.i, &v.i); continue;
            case TColumnOp::kFloat: put(0, sizeof v.r, &v.r); continue;
            case TColumnOp::kWide:
              if (value.QuickWide(descs[k], v.s)) {
                put(0, value.length(), value.data());
                continue;
              }
              break;
            case TColumnOp::kDecimal:
              if (value.PackedDecimal(v.r, op.places, op.digits)) {
                put(0, value.length(), value.data());
                continue;
              }
              break;
            default: break;
          }
        }
        if (!value.Quick(descs[k], v)) {
          try {
            value.Convert(descs[k], v);
          } catch (const Error& e) {
            if (speculative[k]) throw TWiderThanDeclared{};
            throw Error(codes::badQuery, "row " + std::to_string(row) + ": " + e.what());
          }
        }
        // A record holds no empty blob: the field is null, as a dataset of the rows streams it.
        if (value.length() == 0 && descs[k].fieldType == dsfBlob) put(nullNull, 0, nullptr);
        else put(0, value.length(), value.data());
      }
    }
    // The packet leaves the writer, which is released with its stream when this returns.
    SAFEARRAY* raw = nullptr;
    if ((out->GetDataPacket(&raw) & 0xFFFF) != vantle::codes::ok) {
      SafeArrayPtr failed(raw);
      w.packet();  // raises the writer's error
    }
    return SafeArrayPtr(raw);
  }

  const Library& lib_;
  TDatabase& db_;
  std::unique_ptr<TStatement> st_;
  int columns_ = 0;
  TResultShape shape_;
  std::vector<TSqlType> types_;
  std::vector<uint8_t> measure_;  // the column's field depends on its values: measured first
  std::vector<TColumnStats> stats_;
};

}  // namespace

SafeArrayPtr ProvidePacket(const Library& lib, TDatabase& db, const std::string& sql, Format format) {
  return TProvider(lib, db, sql).Run(format);
}

SafeArrayPtr ProvideTablePacket(const Library& lib, TDatabase& db, const std::string& table, Format format) {
  if (db.Catalog(table).empty()) throw Error(codes::badQuery, "no table named " + table);
  return ProvidePacket(lib, db, "SELECT * FROM " + TDatabase::QuoteName(table), format);
}

Bytes Provide(const Library& lib, TDatabase& db, const std::string& sql, Format format) {
  return SafeArrayBytes(ProvidePacket(lib, db, sql, format).get());
}

Bytes ProvideTable(const Library& lib, TDatabase& db, const std::string& table, Format format) {
  return SafeArrayBytes(ProvideTablePacket(lib, db, table, format).get());
}

}  // namespace vantle::resolver
