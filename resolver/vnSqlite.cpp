// The SQLite implementation of TDatabase: one sqlite3 connection, statements prepared with
// sqlite3_prepare_v2 and parameters bound with sqlite3_bind_*. Declared column types map to TSqlType
// by the words they contain (the way SQLite itself gives columns their affinity); the catalog comes
// from pragma_table_info, called with the table name as a bound parameter.
//
// A failed statement rolls back only its own changes, so a resolver's transaction survives a
// refused row without a savepoint. The connection waits up to 5 s for a lock another writer holds.
#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "vnDatabase.h"
#include "vnSqlType.h"

namespace vantle::resolver {

namespace {

TDbFailure FailureOf(int extended) {
  switch (extended) {
    case SQLITE_CONSTRAINT_UNIQUE:
    case SQLITE_CONSTRAINT_PRIMARYKEY:
    case SQLITE_CONSTRAINT_ROWID: return TDbFailure::Unique;
    case SQLITE_CONSTRAINT_NOTNULL: return TDbFailure::NotNull;
    default: break;
  }
  const int primary = extended & 0xFF;
  return primary == SQLITE_CONSTRAINT || primary == SQLITE_MISMATCH || primary == SQLITE_TOOBIG
             ? TDbFailure::Constraint
             : TDbFailure::Other;
}

[[noreturn]] void Fail(sqlite3* db, const std::string& what) {
  throw TDbError(FailureOf(sqlite3_extended_errcode(db)), what + ": " + sqlite3_errmsg(db));
}

class TSqliteStatement final : public TStatement {
 public:
  TSqliteStatement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  ~TSqliteStatement() override { sqlite3_finalize(stmt_); }

  void Bind(int index, const TValue& v) override {
    int rc = SQLITE_OK;
    switch (v.kind) {
      case TValue::Kind::Null: rc = sqlite3_bind_null(stmt_, index); break;
      case TValue::Kind::Int: rc = sqlite3_bind_int64(stmt_, index, v.i); break;
      case TValue::Kind::Real: rc = sqlite3_bind_double(stmt_, index, v.r); break;
      case TValue::Kind::Text:
        rc = sqlite3_bind_text64(stmt_, index, v.s.data(), v.s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        break;
      case TValue::Kind::Blob: rc = sqlite3_bind_blob64(stmt_, index, v.s.data(), v.s.size(), SQLITE_TRANSIENT); break;
    }
    if (rc != SQLITE_OK) Fail(db_, "binding parameter " + std::to_string(index));
  }
  bool Step() override {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) {
      changes_ = sqlite3_changes(db_);
      return false;
    }
    // The failed run's own changes are gone; make the statement reusable at once.
    sqlite3_reset(stmt_);
    Fail(db_, "statement failed");
  }
  void Reset() override {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
  int64_t Changes() override { return changes_; }
  int ColumnCount() override { return sqlite3_column_count(stmt_); }
  std::string ColumnName(int c) override {
    const char* n = sqlite3_column_name(stmt_, c);
    return n ? n : "";
  }
  TSqlType ColumnType(int c) override {
    const char* decl = sqlite3_column_decltype(stmt_, c);
    return decl ? ParseDeclaredType(decl) : TSqlType{};
  }
  std::string ColumnTable(int c) override {
    const char* t = sqlite3_column_table_name(stmt_, c);
    return t ? t : "";
  }
  TValue Column(int c) override {
    switch (sqlite3_column_type(stmt_, c)) {
      case SQLITE_INTEGER: return TValue::Int(sqlite3_column_int64(stmt_, c));
      case SQLITE_FLOAT: return TValue::Real(sqlite3_column_double(stmt_, c));
      case SQLITE_TEXT: {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, c));
        return TValue::Text(std::string(p, static_cast<size_t>(sqlite3_column_bytes(stmt_, c))));
      }
      case SQLITE_BLOB: {
        const auto* p = static_cast<const char*>(sqlite3_column_blob(stmt_, c));
        const size_t n = static_cast<size_t>(sqlite3_column_bytes(stmt_, c));
        return TValue::Blob(n ? std::string(p, n) : std::string());
      }
      default: return TValue{};
    }
  }
  TValueRef ColumnRef(int c) override {
    TValueRef v;
    Ref(c, v);
    return v;
  }
  void ColumnRefs(TValueRef* out) override {
    for (int c = 0; c < columns_; ++c) Ref(c, out[c]);
  }

 private:
  // The value of column c into v, every member the kind does not use left as it was.
  void Ref(int c, TValueRef& v) {
    // Through the column's value object: one call into the statement, the rest reads the value
    // (safe without the connection's mutex, as the connection serves one thread at a time).
    sqlite3_value* x = sqlite3_column_value(stmt_, c);
    v.kind = TValue::Kind::Null;
    switch (sqlite3_value_type(x)) {
      case SQLITE_INTEGER: v.kind = TValue::Kind::Int; v.i = sqlite3_value_int64(x); break;
      case SQLITE_FLOAT: v.kind = TValue::Kind::Real; v.r = sqlite3_value_double(x); break;
      case SQLITE_TEXT: {
        v.kind = TValue::Kind::Text;
        const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(x));
        v.s = std::string_view(p, static_cast<size_t>(sqlite3_value_bytes(x)));
        break;
      }
      case SQLITE_BLOB: {
        v.kind = TValue::Kind::Blob;
        const auto* p = static_cast<const char*>(sqlite3_value_blob(x));
        const size_t n = static_cast<size_t>(sqlite3_value_bytes(x));
        v.s = n ? std::string_view(p, n) : std::string_view();
        break;
      }
      default: break;
    }
  }

  sqlite3* db_;
  sqlite3_stmt* stmt_;
  const int columns_ = sqlite3_column_count(stmt_);  // fixed for the prepared statement
  int64_t changes_ = 0;  // rows the last completed run changed
};

class TSqliteDatabase final : public TDatabase {
 public:
  explicit TSqliteDatabase(const std::string& path) {
    // One connection serves one thread at a time: no mutex around each call.
    const int rc = sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
      const std::string msg = db_ ? sqlite3_errmsg(db_) : "out of memory";
      sqlite3_close(db_);
      throw TDbError(TDbFailure::Other, "cannot open SQLite database " + path + ": " + msg);
    }
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_busy_timeout(db_, 5000);
  }
  ~TSqliteDatabase() override { sqlite3_close_v2(db_); }

  std::unique_ptr<TStatement> Prepare(const std::string& sql) override {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK)
      Fail(db_, "cannot prepare " + sql);
    if (!stmt) throw TDbError(TDbFailure::Other, "no statement in: " + sql);
    return std::make_unique<TSqliteStatement>(db_, stmt);
  }
  void Execute(const std::string& sql) override {
    char* err = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
      const std::string msg = err ? err : sqlite3_errmsg(db_);
      sqlite3_free(err);
      throw TDbError(FailureOf(sqlite3_extended_errcode(db_)), sql + ": " + msg);
    }
  }
  std::vector<TCatalogColumn> Catalog(const std::string& table) override {
    auto st = Prepare("SELECT name, type, \"notnull\", pk FROM pragma_table_info(?1)");
    st->Bind(1, TValue::Text(table));
    return ReadCatalog(*st);
  }
  std::string Placeholder(int index) const override { return "?" + std::to_string(index); }
  std::string NullSafeEquals(const std::string& col, int index) const override {
    return col + " IS " + Placeholder(index);
  }
  bool FailureSpoilsTransaction() const override { return false; }
  void Begin() override { Execute("BEGIN IMMEDIATE"); }
  bool InTransaction() override { return sqlite3_get_autocommit(db_) == 0; }

 private:
  sqlite3* db_ = nullptr;
};

}  // namespace

std::unique_ptr<TDatabase> OpenSqlite(const std::string& path) { return std::make_unique<TSqliteDatabase>(path); }

}  // namespace vantle::resolver
