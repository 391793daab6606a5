// Benchmark support for the scaling and memory benchmarks: n rows of (K int32, S 20-character
// string, D double) with the keys 0..n-1 in random order, loaded into an engine dataset (logging
// off, a unique index on K, optionally a second index on S) and into a SQLite table in memory.
#pragma once
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "cursor/vnCursor.h"
#include "engine/vnEngine.h"
#include "store/vnCore.h"
#include "support/vnBench.h"
#include "support/vnBenchTable.h"
#include "tests/support/vnKsdFields.h"

namespace vantle::scale {

// The rows: keys 0..n-1 shuffled, 20 random letters and a double per row.
struct TScaleRows {
  std::vector<int32_t> keys;  // the key of row i
  std::vector<char> texts;    // 21 bytes a row: 20 letters and a terminator
  explicit TScaleRows(int32_t n) : keys(static_cast<size_t>(n)), texts(static_cast<size_t>(n) * 21) {
    std::iota(keys.begin(), keys.end(), 0);
    std::mt19937 rng(42);
    std::shuffle(keys.begin(), keys.end(), rng);
    const char* alpha = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    for (size_t i = 0; i < texts.size(); ++i) texts[i] = (i % 21 == 20) ? '\0' : alpha[rng() % 52];
  }
  int32_t Count() const { return static_cast<int32_t>(keys.size()); }
  const char* Text(int32_t i) const { return texts.data() + static_cast<size_t>(i) * 21; }
  double Value(int32_t i) const { return keys[static_cast<size_t>(i)] * 0.5; }
};

// The engine side: a dataset with a unique index "K" on K (and "S" on S when asked) and a cursor.
struct TScaleEngine {
  TDSBase* ds = nullptr;        // one reference
  TDSCursor* cursor = nullptr;  // one reference; attached to ds
  std::vector<uint8_t> rec;     // edit buffer
  explicit TScaleEngine(bool keyIndex = true, bool stringIndex = false) {
    ds = NewBenchDataSet();
    if (keyIndex) AddBenchIndex(ds, "K", 1, true);
    if (stringIndex) AddBenchIndex(ds, "S", 2, false);
    cursor = NewBenchCursor(ds);
    rec.resize(ds->recordSize);
  }
  ~TScaleEngine() {
    cursor->Release();
    ds->Release();
  }
  TScaleEngine(const TScaleEngine&) = delete;
  TScaleEngine& operator=(const TScaleEngine&) = delete;

  // Fills buf with key k and, for i >= 0, row i's string and double.
  void Fill(std::vector<uint8_t>& buf, const TScaleRows* rows, int32_t i, int32_t k) const {
    ds->BlankRecord(buf.data());
    const DSFLDDesc* f = ds->fieldDescs.data();
    buf[f[0].nullOffset] = 0;
    StoreAt<int32_t>(buf.data() + f[0].offset, k);
    if (i < 0) return;
    buf[f[1].nullOffset] = 0;
    std::memcpy(buf.data() + f[1].offset, rows->Text(i), 21);
    buf[f[2].nullOffset] = 0;
    StoreAt<double>(buf.data() + f[2].offset, rows->Value(i));
  }
  // Adds every row through AddRecord; false on the first failure.
  bool Load(const TScaleRows& rows) {
    for (int32_t i = 0; i < rows.Count(); ++i) {
      Fill(rec, &rows, i, rows.keys[static_cast<size_t>(i)]);
      if (cursor->AddRecord(rec.data()) != 0) return false;
    }
    return true;
  }
};

// The SQLite side: t(k, s, d) in memory; k the INTEGER PRIMARY KEY when keyIsRowid, otherwise a
// plain column of a rowid table (the indexes of the memory benchmark are made by CREATE INDEX).
struct TScaleSqlite {
  sqlite3* db = nullptr;  // the connection
  explicit TScaleSqlite(bool keyIsRowid = true) {
    db = SqlOpenMemory();
    Exec(keyIsRowid ? "CREATE TABLE t(k INTEGER PRIMARY KEY, s TEXT, d REAL)"
                    : "CREATE TABLE t(k INTEGER, s TEXT, d REAL)");
  }
  ~TScaleSqlite() { sqlite3_close(db); }
  TScaleSqlite(const TScaleSqlite&) = delete;
  TScaleSqlite& operator=(const TScaleSqlite&) = delete;
  void Exec(const char* sql) { SqlExec(db, sql); }
  sqlite3_stmt* Prepare(const char* sql) {
    sqlite3_stmt* st = nullptr;
    SqlCheck(db, sqlite3_prepare_v2(db, sql, -1, &st, nullptr), sql);
    return st;
  }
  // Inserts every row in one transaction.
  void Load(const TScaleRows& rows) {
    Exec("BEGIN");
    sqlite3_stmt* st = Prepare("INSERT INTO t VALUES (?, ?, ?)");
    for (int32_t i = 0; i < rows.Count(); ++i) {
      sqlite3_bind_int(st, 1, rows.keys[static_cast<size_t>(i)]);
      sqlite3_bind_text(st, 2, rows.Text(i), 20, SQLITE_STATIC);
      sqlite3_bind_double(st, 3, rows.Value(i));
      SqlCheck(db, sqlite3_step(st), "insert");
      sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    Exec("COMMIT");
  }
};

}  // namespace vantle::scale
