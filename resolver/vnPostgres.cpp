// The PostgreSQL implementation of TDatabase through libpq: statements prepared on the server
// (PQprepare) and run with PQexecPrepared, parameters sent apart from the SQL text (as text, blobs
// as binary bytea), result columns typed by their type OIDs and modifiers, the catalog read from
// pg_attribute and the table's primary-key index with the table name as a bound parameter.
//
// Each connection sets TimeZone UTC and DateStyle ISO, so that dates and timestamps come back in
// the canonical forms of vnValues.h. A failed statement spoils the transaction around it, so the
// resolver gives each change a savepoint of its own.
#include <libpq-fe.h>

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <map>

#include "vnDatabase.h"
#include "vnSqlType.h"

namespace vantle::resolver {

namespace {

// Type OIDs of the built-in types the provider maps.
constexpr Oid kBoolOid = 16, kByteaOid = 17, kInt8Oid = 20, kInt2Oid = 21, kInt4Oid = 23, kTextOid = 25,
              kFloat4Oid = 700, kFloat8Oid = 701, kBpcharOid = 1042, kVarcharOid = 1043, kDateOid = 1082,
              kTimeOid = 1083, kTimestampOid = 1114, kTimestampTzOid = 1184, kNumericOid = 1700;

TDbFailure FailureOf(const PGresult* res) {
  const char* state = res ? PQresultErrorField(res, PG_DIAG_SQLSTATE) : nullptr;
  if (!state) return TDbFailure::Other;
  if (std::strcmp(state, "23505") == 0) return TDbFailure::Unique;
  if (std::strcmp(state, "23502") == 0) return TDbFailure::NotNull;
  // Class 23: integrity constraints; class 22: a value the column refuses (too long, malformed).
  if (std::strncmp(state, "23", 2) == 0 || std::strncmp(state, "22", 2) == 0) return TDbFailure::Constraint;
  return TDbFailure::Other;
}

std::string MessageOf(PGconn* conn, const PGresult* res) {
  std::string m = res ? PQresultErrorMessage(res) : "";
  if (m.empty()) m = PQerrorMessage(conn);
  while (!m.empty() && (m.back() == '\n' || m.back() == ' ')) m.pop_back();
  return m;
}

// Owns a PGresult.
struct TResult {
  PGresult* res = nullptr;
  explicit TResult(PGresult* r = nullptr) : res(r) {}
  TResult(const TResult&) = delete;
  TResult& operator=(const TResult&) = delete;
  ~TResult() { PQclear(res); }
  void reset(PGresult* r) {
    PQclear(res);
    res = r;
  }
};

// Throws unless the result has the status.
void Expect(PGconn* conn, const TResult& r, ExecStatusType want, const std::string& what) {
  if (r.res && PQresultStatus(r.res) == want) return;
  throw TDbError(FailureOf(r.res), what + ": " + MessageOf(conn, r.res));
}

std::string DecodeBytea(const char* text, size_t n) {
  std::string out;
  if (n >= 2 && text[0] == '\\' && text[1] == 'x') {
    auto hex = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
    for (size_t i = 2; i + 1 < n; i += 2) out += static_cast<char>(hex(text[i]) << 4 | hex(text[i + 1]));
    return out;
  }
  size_t len = 0;  // the old escape format
  unsigned char* raw = PQunescapeBytea(reinterpret_cast<const unsigned char*>(text), &len);
  if (raw) out.assign(reinterpret_cast<char*>(raw), len);
  PQfreemem(raw);
  return out;
}

class TPgStatement final : public TStatement {
 public:
  TPgStatement(PGconn* conn, std::string name, std::map<Oid, std::string>* tableNames)
      : conn_(conn), name_(std::move(name)), tableNames_(tableNames) {}
  ~TPgStatement() override {
    Drain();
    // Frees the server's prepared statement; a failure (a connection gone) leaves nothing to free.
    TResult r(PQexec(conn_, ("DEALLOCATE " + name_).c_str()));
  }

  void Bind(int index, const TValue& v) override {
    if (index < 1 || index > 65535) throw TDbError(TDbFailure::Other, "parameter index out of range");
    const size_t i = static_cast<size_t>(index - 1);
    if (values_.size() <= i) {
      values_.resize(i + 1);
      nulls_.resize(i + 1, true);
      binary_.resize(i + 1, 0);
    }
    nulls_[i] = v.null();
    binary_[i] = v.kind == TValue::Kind::Blob ? 1 : 0;
    char buf[64];
    switch (v.kind) {
      case TValue::Kind::Null: values_[i].clear(); break;
      case TValue::Kind::Int: values_[i].assign(buf, std::to_chars(buf, buf + sizeof buf, v.i).ptr); break;
      case TValue::Kind::Real: values_[i].assign(buf, std::to_chars(buf, buf + sizeof buf, v.r).ptr); break;
      case TValue::Kind::Text: case TValue::Kind::Blob: values_[i] = v.s; break;
    }
  }
  void StreamRows() override { stream_ = true; }
  bool Step() override {
    if (!started_) Run();
    if (!streaming_) return result_.res && ++row_ < PQntuples(result_.res);
    // One row per result in single-row mode; the run ends with a result of no rows.
    result_.reset(PQgetResult(conn_));
    const ExecStatusType s = result_.res ? PQresultStatus(result_.res) : PGRES_FATAL_ERROR;
    row_ = 0;
    if (s == PGRES_SINGLE_TUPLE) return true;
    Drain();
    if (s == PGRES_TUPLES_OK || s == PGRES_COMMAND_OK) return false;
    started_ = false;
    const TDbError e(FailureOf(result_.res), "statement failed: " + MessageOf(conn_, result_.res));
    result_.reset(nullptr);
    throw e;
  }
  void Reset() override {
    Drain();
    started_ = false;
    result_.reset(nullptr);
    values_.clear();
    nulls_.clear();
    binary_.clear();
  }
  int64_t Changes() override {
    const char* n = result_.res ? PQcmdTuples(result_.res) : "";
    return n && *n ? std::atoll(n) : 0;
  }
  int ColumnCount() override { return PQnfields(Meta()); }
  std::string ColumnName(int c) override {
    const char* n = PQfname(Meta(), c);
    return n ? n : "";
  }
  TSqlType ColumnType(int c) override {
    using K = TSqlType::Kind;
    TSqlType t;
    const PGresult* meta = Meta();
    if (c < 0 || c >= PQnfields(meta)) return t;
    const int mod = PQfmod(meta, c);
    switch (PQftype(meta, c)) {
      case kInt2Oid: t.kind = K::Int16; break;
      case kInt4Oid: t.kind = K::Int32; break;
      case kInt8Oid: t.kind = K::Int64; break;
      case kBoolOid: t.kind = K::Boolean; break;
      case kFloat4Oid: case kFloat8Oid: t.kind = K::Real; break;
      case kNumericOid:
        t.kind = K::Decimal;
        if (mod >= 4) {
          t.precision = static_cast<uint32_t>((mod - 4) >> 16 & 0xFFFF);
          t.scale = static_cast<uint32_t>((mod - 4) & 0xFFFF);
        }
        break;
      case kTextOid: t.kind = K::Text; break;
      case kVarcharOid: case kBpcharOid:
        t.kind = K::Text;
        if (mod >= 4) t.width = static_cast<uint32_t>(mod - 4);
        break;
      case kDateOid: t.kind = K::Date; break;
      case kTimeOid: t.kind = K::Time; break;
      case kTimestampOid: case kTimestampTzOid: t.kind = K::DateTime; break;
      case kByteaOid: t.kind = K::Blob; break;
      default: break;
    }
    return t;
  }
  std::string ColumnTable(int c) override {
    const PGresult* meta = Meta();
    const Oid table = c >= 0 && c < PQnfields(meta) ? PQftable(meta, c) : InvalidOid;
    if (table == InvalidOid) return "";
    auto it = tableNames_->find(table);
    if (it != tableNames_->end()) return it->second;
    if (streaming_) throw TDbError(TDbFailure::Other, "a table name was looked up while rows were arriving");
    const std::string oid = std::to_string(table);
    const char* params[] = {oid.c_str()};
    TResult r(PQexecParams(conn_, "SELECT relname FROM pg_class WHERE oid = $1::oid", 1, nullptr, params, nullptr, nullptr, 0));
    Expect(conn_, r, PGRES_TUPLES_OK, "looking up a table name");
    const std::string name = PQntuples(r.res) ? PQgetvalue(r.res, 0, 0) : "";
    return (*tableNames_)[table] = name;
  }
  TValue Column(int c) override {
    const TValueRef v = ColumnRef(c);
    return v.Copy();
  }
  TValueRef ColumnRef(int c) override {
    TValueRef v;
    if (PQgetisnull(result_.res, row_, c)) return v;
    const char* p = PQgetvalue(result_.res, row_, c);
    const size_t n = static_cast<size_t>(PQgetlength(result_.res, row_, c));
    switch (PQftype(result_.res, c)) {
      case kInt2Oid: case kInt4Oid: case kInt8Oid:
        v.kind = TValue::Kind::Int;
        std::from_chars(p, p + n, v.i);
        break;
      case kBoolOid: v.kind = TValue::Kind::Int; v.i = p[0] == 't' ? 1 : 0; break;
      case kFloat4Oid: case kFloat8Oid: v.kind = TValue::Kind::Real; v.r = std::strtod(p, nullptr); break;
      case kByteaOid: {
        v.kind = TValue::Kind::Blob;
        // Sized for every column at once: growing it later would move the values already seen.
        if (bytes_.empty()) bytes_.resize(static_cast<size_t>(PQnfields(result_.res)));
        std::string& decoded = bytes_[static_cast<size_t>(c)];
        decoded = DecodeBytea(p, n);
        v.s = decoded;
        break;
      }
      default: v.kind = TValue::Kind::Text; v.s = std::string_view(p, n); break;
    }
    return v;
  }

 private:
  // Sends the run: all rows at once, or (StreamRows) row by row.
  void Run() {
    std::vector<const char*> ptrs(values_.size());
    std::vector<int> lengths(values_.size());
    for (size_t i = 0; i < values_.size(); ++i) {
      ptrs[i] = nulls_[i] ? nullptr : values_[i].c_str();
      lengths[i] = static_cast<int>(values_[i].size());
    }
    started_ = true;
    row_ = -1;
    if (stream_) {
      if (!PQsendQueryPrepared(conn_, name_.c_str(), static_cast<int>(values_.size()), ptrs.data(), lengths.data(),
                               binary_.data(), 0)) {
        started_ = false;
        throw TDbError(TDbFailure::Other, "statement failed: " + MessageOf(conn_, nullptr));
      }
      streaming_ = true;
      PQsetSingleRowMode(conn_);
      return;
    }
    result_.reset(PQexecPrepared(conn_, name_.c_str(), static_cast<int>(values_.size()), ptrs.data(), lengths.data(),
                                 binary_.data(), 0));
    const ExecStatusType s = result_.res ? PQresultStatus(result_.res) : PGRES_FATAL_ERROR;
    if (s != PGRES_TUPLES_OK && s != PGRES_COMMAND_OK) {
      const TDbError e(FailureOf(result_.res), "statement failed: " + MessageOf(conn_, result_.res));
      result_.reset(nullptr);
      started_ = false;
      throw e;
    }
  }
  // Reads what is left of a streamed run, so that the connection is free for the next command.
  void Drain() {
    if (!streaming_) return;
    streaming_ = false;
    while (PGresult* r = PQgetResult(conn_)) PQclear(r);
  }
  // The result that describes the columns: the current run's, or before a run the statement's
  // description from the server.
  const PGresult* Meta() {
    if (result_.res) return result_.res;
    if (!describe_.res) {
      describe_.reset(PQdescribePrepared(conn_, name_.c_str()));
      Expect(conn_, describe_, PGRES_COMMAND_OK, "describing a statement");
    }
    return describe_.res;
  }

  PGconn* conn_;
  std::string name_;                          // the server-side statement name
  std::map<Oid, std::string>* tableNames_;    // the connection's cache of table names by OID
  std::vector<std::string> values_;           // bound parameters, as text or bytes
  std::vector<bool> nulls_;
  std::vector<int> binary_;                   // per parameter: 1 for a binary (bytea) value
  TResult result_;                            // the current run's rows (streamed: the current row)
  TResult describe_;                          // the statement's columns, asked for before a run
  std::vector<std::string> bytes_;            // the current row's bytea values, decoded, by column
  int row_ = -1;
  bool started_ = false;                      // the current run was sent
  bool stream_ = false;                       // runs stream their rows (StreamRows)
  bool streaming_ = false;                    // a streamed run has results still to read
};

class TPgDatabase final : public TDatabase {
 public:
  explicit TPgDatabase(const std::string& conninfo) : conn_(PQconnectdb(conninfo.c_str())) {
    if (!conn_ || PQstatus(conn_) != CONNECTION_OK) {
      const std::string msg = conn_ ? PQerrorMessage(conn_) : "out of memory";
      PQfinish(conn_);
      throw TDbError(TDbFailure::Other, "cannot connect to PostgreSQL: " + msg);
    }
    Execute("SET TimeZone = 'UTC'");
    Execute("SET DateStyle = 'ISO, YMD'");
    Execute("SET client_min_messages = warning");
  }
  ~TPgDatabase() override { PQfinish(conn_); }

  std::unique_ptr<TStatement> Prepare(const std::string& sql) override {
    std::string name = "vn_s" + std::to_string(++statements_);
    TResult r(PQprepare(conn_, name.c_str(), sql.c_str(), 0, nullptr));
    Expect(conn_, r, PGRES_COMMAND_OK, "cannot prepare " + sql);
    return std::make_unique<TPgStatement>(conn_, std::move(name), &tableNames_);
  }
  void Execute(const std::string& sql) override {
    TResult r(PQexec(conn_, sql.c_str()));
    const ExecStatusType s = r.res ? PQresultStatus(r.res) : PGRES_FATAL_ERROR;
    if (s != PGRES_COMMAND_OK && s != PGRES_TUPLES_OK)
      throw TDbError(FailureOf(r.res), sql + ": " + MessageOf(conn_, r.res));
  }
  std::vector<TCatalogColumn> Catalog(const std::string& table) override {
    auto st = Prepare(
        "SELECT a.attname, format_type(a.atttypid, a.atttypmod), a.attnotnull, "
        "COALESCE(array_position(i.indkey::int2[], a.attnum) - array_lower(i.indkey::int2[], 1) + 1, 0) "
        "FROM pg_attribute a LEFT JOIN pg_index i ON i.indrelid = a.attrelid AND i.indisprimary "
        "WHERE a.attrelid = to_regclass($1) AND a.attnum > 0 AND NOT a.attisdropped ORDER BY a.attnum");
    st->Bind(1, TValue::Text(QuoteName(table)));
    return ReadCatalog(*st);
  }
  std::string Placeholder(int index) const override { return "$" + std::to_string(index); }
  std::string NullSafeEquals(const std::string& col, int index) const override {
    return col + " IS NOT DISTINCT FROM " + Placeholder(index);
  }
  bool FailureSpoilsTransaction() const override { return true; }
  bool InTransaction() override { return PQtransactionStatus(conn_) != PQTRANS_IDLE; }
  void BeginSnapshot() override { Execute("BEGIN ISOLATION LEVEL REPEATABLE READ"); }

 private:
  PGconn* conn_;
  uint64_t statements_ = 0;                // names the next prepared statement
  std::map<Oid, std::string> tableNames_;  // table names by OID, for ColumnTable
};

}  // namespace

std::unique_ptr<TDatabase> OpenPostgres(const std::string& conninfo) { return std::make_unique<TPgDatabase>(conninfo); }

}  // namespace vantle::resolver
