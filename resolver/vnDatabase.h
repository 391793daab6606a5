// The resolver's view of a SQL database: a connection that prepares statements with bound
// parameters, runs transactions and savepoints, and describes a table from its catalog. One
// implementation per database (SQLite embedded, PostgreSQL through libpq) behind this interface, so
// that providing and resolving are written once.
//
// Values cross the interface as TValue: null, a 64-bit integer, a double, text (UTF-8) or bytes.
// Dates, times, timestamps and decimals travel as text in canonical forms (YYYY-MM-DD,
// HH:MM:SS[.mmm], YYYY-MM-DD HH:MM:SS[.mmm], [-]digits[.digits]); booleans as the integers 0 and 1.
// No value is ever put into SQL text: every statement takes its values as bound parameters, and
// names reach SQL only through QuoteName (a quoted identifier), after a check against the catalog.
//
// Failures throw TDbError with the database's message and the kind of failure (a constraint, a
// busy database, anything else), so that the resolver can tell a refused row from a broken run.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vantle::resolver {

// One value of a row or of a parameter.
struct TValue {
  enum class Kind { Null, Int, Real, Text, Blob };
  Kind kind = Kind::Null;
  int64_t i = 0;    // Kind::Int
  double r = 0;     // Kind::Real
  std::string s;    // Kind::Text (UTF-8) and Kind::Blob (the bytes)

  static TValue Int(int64_t v) { TValue x; x.kind = Kind::Int; x.i = v; return x; }
  static TValue Real(double v) { TValue x; x.kind = Kind::Real; x.r = v; return x; }
  static TValue Text(std::string v) { TValue x; x.kind = Kind::Text; x.s = std::move(v); return x; }
  static TValue Blob(std::string v) { TValue x; x.kind = Kind::Blob; x.s = std::move(v); return x; }
  bool null() const { return kind == Kind::Null; }
};

// A value of the current row seen in place: the text or bytes stay the statement's, valid until its
// next Step or Reset. What the provider reads rows through, so that no value is copied on the way.
struct TValueRef {
  TValue::Kind kind = TValue::Kind::Null;
  int64_t i = 0;
  double r = 0;
  std::string_view s;

  TValueRef() = default;
  explicit TValueRef(const TValue& v) : kind(v.kind), i(v.i), r(v.r), s(v.s) {}
  TValue Copy() const {
    TValue v;
    v.kind = kind;
    v.i = i;
    v.r = r;
    v.s.assign(s);
    return v;
  }
};

// What a database says a column holds, mapped to the kinds the provider turns into field types.
struct TSqlType {
  enum class Kind { Unknown, Int16, Int32, Int64, Boolean, Real, Decimal, Text, Date, Time, DateTime, Blob };
  Kind kind = Kind::Unknown;
  uint32_t width = 0;      // Text: declared width in characters, 0 when none is declared
  uint32_t precision = 0;  // Decimal: digits, 0 when none is declared
  uint32_t scale = 0;      // Decimal: digits after the point
};

// A column of a table, as the catalog describes it.
struct TCatalogColumn {
  std::string name;       // as the catalog spells it
  TSqlType type;
  bool notNull = false;
  uint32_t keyOrder = 0;  // position in the primary key (1-based), 0 when not a key column
};

// Why a statement failed.
enum class TDbFailure {
  Unique,      // a unique or primary-key constraint
  NotNull,     // a NOT NULL constraint
  Constraint,  // a check or foreign-key constraint, or a value the column refuses
  Other,       // anything else (a broken connection, a syntax error, a busy database)
};

class TDbError : public std::runtime_error {
 public:
  TDbError(TDbFailure failure, const std::string& message) : std::runtime_error(message), failure_(failure) {}
  TDbFailure failure() const noexcept { return failure_; }
  // True for failures that concern one row's values (constraints), false for a broken run.
  bool rowFailure() const noexcept { return failure_ != TDbFailure::Other; }

 private:
  TDbFailure failure_;
};

// A prepared statement. Bind parameters (1-based), Step through the rows, Reset to run it again.
class TStatement {
 public:
  virtual ~TStatement() = default;
  virtual void Bind(int index, const TValue& value) = 0;
  // Runs the statement (the first call) or moves to its next row; false when there is none.
  virtual bool Step() = 0;
  // Makes the statement ready to run again with new bindings.
  virtual void Reset() = 0;
  // Rows changed by the statement's last run (INSERT, UPDATE, DELETE).
  virtual int64_t Changes() = 0;

  virtual int ColumnCount() = 0;
  virtual std::string ColumnName(int column) = 0;
  // The column's type as the database declares it (Kind::Unknown for an expression it cannot type).
  virtual TSqlType ColumnType(int column) = 0;
  // The table a result column reads, when it reads one directly (empty otherwise).
  virtual std::string ColumnTable(int column) = 0;
  // The current row's value of the column (0-based).
  virtual TValue Column(int column) = 0;
  // The same value in place (see TValueRef); by default a copy kept in the statement, one per
  // column, so that the values of one row stay valid together.
  virtual TValueRef ColumnRef(int column) {
    // Sized for every column at once: growing it later would move the values already seen.
    if (held_.size() <= static_cast<size_t>(column)) held_.resize(std::max(ColumnCount(), column + 1));
    held_[static_cast<size_t>(column)] = Column(column);
    return TValueRef(held_[static_cast<size_t>(column)]);
  }
  // Every column of the current row in place, into out[0 .. ColumnCount()); of each, only the
  // members its kind uses are set.
  virtual void ColumnRefs(TValueRef* out) {
    for (int c = 0, n = ColumnCount(); c < n; ++c) out[c] = ColumnRef(c);
  }
  // Asks for the rows of the next run one at a time as they arrive rather than all at once, so that
  // memory stays bounded however many rows the query returns. Until the run has given its last row
  // (or the statement is reset), nothing else may run on the connection. Call before the first Step.
  virtual void StreamRows() {}

 private:
  std::vector<TValue> held_;  // the values the default ColumnRef refers to, by column
};

// A connection.
class TDatabase {
 public:
  virtual ~TDatabase() = default;
  // Opens "sqlite:PATH" (SQLite) or a PostgreSQL connection string ("postgresql://..." or
  // "postgres://..."); a URL of neither form throws TDbError.
  static std::unique_ptr<TDatabase> Open(const std::string& url);

  virtual std::unique_ptr<TStatement> Prepare(const std::string& sql) = 0;
  // Runs SQL text without parameters or results (transaction control, DDL in tests).
  virtual void Execute(const std::string& sql) = 0;
  // The table's columns in their order; an empty list when there is no such table.
  virtual std::vector<TCatalogColumn> Catalog(const std::string& table) = 0;

  // The text of parameter index (1-based) in SQL: ? or $n.
  virtual std::string Placeholder(int index) const = 0;
  // SQL that is true when column equals the parameter, nulls equal to nulls.
  virtual std::string NullSafeEquals(const std::string& quotedColumn, int index) const = 0;
  // Whether a failed statement spoils the transaction around it, so that each row needs a
  // savepoint of its own to fail alone.
  virtual bool FailureSpoilsTransaction() const = 0;
  // Starts a transaction that writes (SQLite takes the write lock at once, so that a concurrent
  // writer waits at the start rather than failing in the middle).
  virtual void Begin() { Execute("BEGIN"); }
  // Whether a transaction is open on the connection.
  virtual bool InTransaction() = 0;
  // Starts a transaction in which every statement reads the same state of the database (SQLite
  // holds its read lock from the first read to the end; PostgreSQL's repeatable read).
  virtual void BeginSnapshot() { Execute("BEGIN"); }

  // name as a quoted identifier: in double quotes, inner double quotes doubled.
  static std::string QuoteName(const std::string& name);

 protected:
  // The columns of a catalog query whose rows are (name, declared type, not null, key position).
  static std::vector<TCatalogColumn> ReadCatalog(TStatement& st);
};

}  // namespace vantle::resolver
