// The resolver: a delta packet applied to a table in one transaction (see vnResolver.h).
//
// Two phases. The plan reads the whole delta through a cursor, maps its fields to the table's
// columns by the catalog and converts every value, so that a delta that does not fit fails before
// the database is touched. The run then applies the changes in delta order inside one transaction,
// each with a statement prepared once per shape (a cache keyed by the SQL text) and values bound as
// parameters; a refused row is noted with its code, message and the row's current values, and the
// error packet is built from those notes once the transaction has ended.
//
// Which fields a change is matched by: the primary key always (a key change is matched by the
// original key). A modify also compares the original values of the fields it changes: a concurrent
// writer that changed one of those fields makes it a conflict, while one that changed other fields
// of the row does not (both changes survive). A delete compares every non-blob field of the
// deleted record: removing a row that someone changed since it was read is a conflict. Blobs are
// left out of a delete's comparison because a delta may carry them cut (dspDeltaOption).
// Cost: one statement run per change (plus a savepoint where the database needs one, and a SELECT
// for each refused row).
#include <algorithm>
#include <cctype>
#include <map>

#include "vnResolver.h"
#include "vnValues.h"

namespace vantle::resolver {

namespace {

bool SameName(const std::string& a, const std::string& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y)); });
}

// A delta field and the table column it writes.
struct TColumnMap {
  uint32_t fieldNo = 0;  // field number in the delta
  std::string quoted;    // the catalog's name, quoted
  bool key = false;      // a primary-key column
  bool blob = false;
};

// One change of the delta, converted.
struct TChange {
  uint8_t kind = 0;               // dsRecNew, dsRecDeleted or dsRecModified
  uint32_t recordNo = 0;          // ERROR_RECORDNO: the record number of the change in the delta
  std::vector<TValue> now;        // inserts and modifies: the new values (by column map index)
  std::vector<bool> assigned;     // modifies: the fields the change assigns; inserts: not null
  std::vector<TValue> orig;       // modifies and deletes: the values as read
};

// What happened to a change that was not applied.
struct TFailure {
  size_t change = 0;
  uint32_t code = 0;
  std::string message;
  std::string context;
  std::optional<std::vector<TValue>> current;  // the row's values now, when it exists
};

std::string TableParam(const Dataset& ds) {
  for (const OptParam& p : ds.params())
    if (p.fieldNo == 0 && p.name == kTableParam)
      return std::string(p.value.begin(), std::find(p.value.begin(), p.value.end(), uint8_t{0}));
  return {};
}

// The delta's fields mapped to the table's columns; throws badDelta when one does not fit.
std::vector<TColumnMap> MapColumns(const Layout& layout, const std::vector<TCatalogColumn>& catalog,
                                   const std::string& table) {
  std::vector<TColumnMap> out;
  std::vector<bool> keySeen(catalog.size(), false);
  for (uint32_t no = 1; no <= layout.fields.size(); ++no) {
    const DSFLDDesc& d = layout.fields[no - 1];
    if (d.attributes & fldAttrLink) continue;
    const std::string name(d.name, strnlen(d.name, sizeof d.name));
    if (d.fieldType == dsfNested || d.fieldType == dsfADT || d.fieldType == dsfArray)
      throw Error(codes::badDelta, "field " + name + " is nested or composite; only flat tables are resolved");
    size_t found = catalog.size();
    for (size_t c = 0; c < catalog.size() && found == catalog.size(); ++c)
      if (catalog[c].name == name) found = c;
    for (size_t c = 0; c < catalog.size() && found == catalog.size(); ++c)
      if (SameName(catalog[c].name, name)) found = c;
    if (found == catalog.size()) throw Error(codes::badDelta, "field " + name + " is not a column of table " + table);
    TColumnMap m;
    m.fieldNo = no;
    m.quoted = TDatabase::QuoteName(catalog[found].name);
    m.key = catalog[found].keyOrder != 0;
    m.blob = d.fieldType == dsfBlob;
    keySeen[found] = true;
    out.push_back(std::move(m));
  }
  for (size_t c = 0; c < catalog.size(); ++c)
    if (catalog[c].keyOrder && !keySeen[c])
      throw Error(codes::badDelta, "the delta has no field for key column " + catalog[c].name + " of table " + table);
  return out;
}

// The values of the mapped fields of a delta record; assigned, when given, gets each field's
// assigned state (null indicator other than not-assigned).
std::vector<TValue> ReadValues(const Record& r, const std::vector<TColumnMap>& cols, std::vector<bool>* assigned) {
  std::vector<TValue> out;
  out.reserve(cols.size());
  for (const TColumnMap& c : cols) {
    const uint8_t state = r.null_state(c.fieldNo);
    if (assigned) assigned->push_back(state != nullBlank);
    try {
      out.push_back(state == nullValue ? GetValue(r, c.fieldNo) : TValue{});
    } catch (const Error& e) {
      throw Error(codes::badDelta, e.what());
    }
  }
  return out;
}

// Prepared statements by SQL text, and the runs of them.
class TRunner {
 public:
  explicit TRunner(TDatabase& db) : db_(db) {}
  // Runs sql with the parameters; returns the rows it changed. rows, when given, gets the rows.
  int64_t Run(const std::string& sql, const std::vector<const TValue*>& params,
              std::vector<std::vector<TValue>>* rows = nullptr) {
    std::unique_ptr<TStatement>& st = cache_[sql];
    if (!st) st = db_.Prepare(sql);
    st->Reset();
    for (size_t i = 0; i < params.size(); ++i) st->Bind(static_cast<int>(i + 1), *params[i]);
    while (st->Step()) {
      if (!rows) continue;
      std::vector<TValue> row;
      for (int c = 0; c < st->ColumnCount(); ++c) row.push_back(st->Column(c));
      rows->push_back(std::move(row));
    }
    return st->Changes();
  }

 private:
  TDatabase& db_;
  std::map<std::string, std::unique_ptr<TStatement>> cache_;
};

// Rolls the transaction back unless it was committed.
class TTransaction {
 public:
  explicit TTransaction(TDatabase& db) : db_(db) { db_.Begin(); }
  ~TTransaction() {
    if (open_) {
      try {
        db_.Execute("ROLLBACK");
      } catch (const TDbError&) {  // the connection is gone: the server rolls back itself
      }
    }
  }
  void Commit() {
    db_.Execute("COMMIT");
    open_ = false;
  }
  void Rollback() {
    open_ = false;
    db_.Execute("ROLLBACK");
  }

 private:
  TDatabase& db_;
  bool open_ = true;
};

uint32_t CodeOf(TDbFailure f) {
  switch (f) {
    case TDbFailure::Unique: return vantle::codes::keyViolation;
    case TDbFailure::NotNull: return vantle::codes::fieldRequired;
    default: return vantle::codes::constraintFailed;
  }
}

// Builds and runs the statements of the changes.
class TApply {
 public:
  TApply(TDatabase& db, std::string table, const std::vector<TColumnMap>& cols)
      : db_(db), run_(db), table_(TDatabase::QuoteName(table)), cols_(cols) {}

  // Applies the change; returns the failure, if it was not applied. Throws TDbError for a failure
  // that is not the row's.
  std::optional<TFailure> Apply(const TChange& ch) {
    const bool savepoint = db_.FailureSpoilsTransaction();
    if (savepoint) db_.Execute("SAVEPOINT vn_row");
    std::optional<TFailure> failure;
    try {
      failure = Run(ch);
    } catch (const TDbError& e) {
      if (!e.rowFailure()) throw;
      if (savepoint) db_.Execute("ROLLBACK TO SAVEPOINT vn_row");
      failure = TFailure{0, CodeOf(e.failure()), e.what(), Context(ch), std::nullopt};
    }
    if (savepoint) db_.Execute("RELEASE SAVEPOINT vn_row");
    if (!failure) return failure;
    failure->current = Current(ch);
    if (failure->code == codes::rowChanged && !failure->current) {
      failure->code = vantle::codes::recordNotFound;
      failure->message = "the row was removed by another user";
    }
    return failure;
  }

 private:
  std::string Context(const TChange& ch) const {
    return ch.kind == dsRecNew ? "INSERT INTO " + table_ : ch.kind == dsRecDeleted ? "DELETE FROM " + table_ : "UPDATE " + table_;
  }

  std::optional<TFailure> Run(const TChange& ch) {
    std::string sql;
    std::vector<const TValue*> params;
    auto param = [&](const TValue& v) {
      params.push_back(&v);
      return static_cast<int>(params.size());
    };
    if (ch.kind == dsRecNew) {
      std::string names, values;
      for (size_t i = 0; i < cols_.size(); ++i) {
        if (!ch.assigned[i]) continue;  // left out: the column's default applies
        names += (names.empty() ? "" : ", ") + cols_[i].quoted;
        values += (values.empty() ? "" : ", ") + db_.Placeholder(param(ch.now[i]));
      }
      sql = names.empty() ? "INSERT INTO " + table_ + " DEFAULT VALUES"
                          : "INSERT INTO " + table_ + " (" + names + ") VALUES (" + values + ")";
      run_.Run(sql, params);
      return std::nullopt;
    }
    std::string where;
    auto match = [&](size_t i, bool nullSafe) {
      where += where.empty() ? " WHERE " : " AND ";
      const int p = param(ch.orig[i]);
      where += nullSafe ? db_.NullSafeEquals(cols_[i].quoted, p) : cols_[i].quoted + " = " + db_.Placeholder(p);
    };
    if (ch.kind == dsRecModified) {
      std::string set;
      for (size_t i = 0; i < cols_.size(); ++i)
        if (ch.assigned[i]) set += (set.empty() ? "" : ", ") + cols_[i].quoted + " = " + db_.Placeholder(param(ch.now[i]));
      if (set.empty()) return std::nullopt;  // nothing changed
      for (size_t i = 0; i < cols_.size(); ++i)
        if (cols_[i].key || ch.assigned[i]) match(i, !cols_[i].key);
      sql = "UPDATE " + table_ + " SET " + set + where;
    } else {
      for (size_t i = 0; i < cols_.size(); ++i)
        if (cols_[i].key || !cols_[i].blob) match(i, !cols_[i].key);
      sql = "DELETE FROM " + table_ + where;
    }
    const int64_t changed = run_.Run(sql, params);
    if (changed == 1) return std::nullopt;
    if (changed > 1)  // the key matched more than one row: the catalog's key is not unique
      throw TDbError(TDbFailure::Other, sql + " changed " + std::to_string(changed) + " rows");
    return TFailure{0, codes::rowChanged, "the row was changed by another user", Context(ch), std::nullopt};
  }

  // The row's values now, found by the key the change names (the new key for an insert).
  std::optional<std::vector<TValue>> Current(const TChange& ch) {
    const std::vector<TValue>& key = ch.kind == dsRecNew ? ch.now : ch.orig;
    std::string names, where;
    std::vector<const TValue*> params;
    for (size_t i = 0; i < cols_.size(); ++i) {
      names += (names.empty() ? "" : ", ") + cols_[i].quoted;
      if (!cols_[i].key) continue;
      if (key[i].null()) return std::nullopt;
      params.push_back(&key[i]);
      where += (where.empty() ? " WHERE " : " AND ") + cols_[i].quoted + " = " + db_.Placeholder(static_cast<int>(params.size()));
    }
    if (params.empty()) return std::nullopt;
    std::vector<std::vector<TValue>> rows;
    run_.Run("SELECT " + names + " FROM " + table_ + where, params, &rows);
    if (rows.empty()) return std::nullopt;
    return std::move(rows[0]);
  }

  TDatabase& db_;
  TRunner run_;
  std::string table_;  // quoted
  const std::vector<TColumnMap>& cols_;
};

}  // namespace

TResolveResult Resolve(const Library& lib, TDatabase& db, const std::string& table, const Bytes& deltaPacket,
                       bool allOrNothing, Format errorFormat) {
  // The plan: load, check and convert everything first.
  Dataset delta = lib.dataset();
  try {
    delta.load(deltaPacket);
  } catch (const Error& e) {
    throw Error(codes::badDelta, std::string("the delta packet does not load: ") + e.what());
  }
  if (delta.property(dspIsDelta) == 0) throw Error(codes::badDelta, "the packet is not a delta");
  const std::string from = TableParam(delta);
  if (!from.empty() && !SameName(from, table))
    throw Error(codes::wrongTable, "the delta was provided from table " + from + ", not " + table);
  std::vector<TCatalogColumn> catalog;
  try {
    catalog = db.Catalog(table);
  } catch (const TDbError& e) {
    throw Error(codes::database, e.what());
  }
  if (catalog.empty()) throw Error(codes::badDelta, "no table named " + table);
  const bool hasKey = std::any_of(catalog.begin(), catalog.end(), [](const TCatalogColumn& c) { return c.keyOrder != 0; });
  const std::vector<TColumnMap> cols = MapColumns(delta.layout(), catalog, table);

  std::vector<TChange> changes;
  {
    Cursor cur(delta);
    std::optional<std::vector<TValue>> original;  // the values of the last status-0 record
    for (const Record& r : cur) {
      const uint8_t kind = r.status() & (dsRecDeleted | dsRecNew | dsRecModified);
      uint32_t recordNo = 0;
      cur.check(cur.get()->ReadRecordNo(&recordNo), "ReadRecordNo");
      if (kind == 0) {
        original = ReadValues(r, cols, nullptr);
        continue;
      }
      TChange ch;
      ch.kind = kind;
      ch.recordNo = recordNo;
      if (kind == dsRecNew) {
        ch.now = ReadValues(r, cols, nullptr);
        for (const TValue& v : ch.now) ch.assigned.push_back(!v.null());
      } else if (kind == dsRecDeleted) {
        ch.orig = ReadValues(r, cols, nullptr);
      } else if (kind == dsRecModified) {
        if (!original) throw Error(codes::badDelta, "delta record " + std::to_string(recordNo) + " is a change without its original values");
        ch.orig = std::move(*original);
        ch.now = ReadValues(r, cols, &ch.assigned);
      } else {
        throw Error(codes::badDelta, "delta record " + std::to_string(recordNo) + " has the row state " + std::to_string(r.status()));
      }
      original.reset();
      if (kind != dsRecNew && !hasKey)
        throw Error(codes::badDelta, "table " + table + " has no primary key to find changed rows by");
      for (size_t i = 0; i < cols.size(); ++i)
        if (cols[i].key && kind != dsRecNew && ch.orig[i].null())
          throw Error(codes::badDelta, "delta record " + std::to_string(recordNo) + " has no value for a key field");
      changes.push_back(std::move(ch));
    }
  }

  // The run.
  std::vector<TFailure> failures;
  TResolveResult result;
  try {
    TTransaction tx(db);
    TApply apply(db, table, cols);
    for (size_t i = 0; i < changes.size(); ++i)
      if (std::optional<TFailure> f = apply.Apply(changes[i])) {
        f->change = i;
        failures.push_back(std::move(*f));
      }
    if (allOrNothing && !failures.empty()) {
      tx.Rollback();
      result.rolledBack = true;
      std::vector<TFailure> all;
      size_t next = 0;
      for (size_t i = 0; i < changes.size(); ++i) {
        if (next < failures.size() && failures[next].change == i) {
          all.push_back(std::move(failures[next++]));
          continue;
        }
        all.push_back(TFailure{i, codes::rolledBack, "not applied: another change of the delta failed and all were rolled back",
                               "ROLLBACK", std::nullopt});
      }
      failures = std::move(all);
    } else {
      tx.Commit();
      result.applied = static_cast<uint32_t>(changes.size() - failures.size());
    }
  } catch (const TDbError& e) {
    throw Error(codes::database, e.what());
  }

  // The answer.
  Dataset errors = delta.clone(2, false);
  {
    Cursor out(errors);
    for (const TFailure& f : failures) {
      Record e = out.prepare();
      e.set("ERROR_RECORDNO", static_cast<int32_t>(changes[f.change].recordNo));
      e.set("ERROR_RESPONSE", 1);
      e.set("ERROR_MESSAGE", f.message);
      e.set("ERROR_CONTEXT", f.context);
      e.set("ERROR_CODE", static_cast<int32_t>(f.code));
      if (f.current)
        for (size_t i = 0; i < cols.size(); ++i) {
          try {
            PutValue(out.get(), e, cols[i].fieldNo + 6, (*f.current)[i]);
          } catch (const Error&) {  // a value the field cannot hold is left out of the answer
          }
        }
      out.add(e);
    }
  }
  result.failed = static_cast<uint32_t>(failures.size());
  result.errors = errors.save(errorFormat);
  return result;
}

}  // namespace vantle::resolver
