// Benchmark support shared by every bench_*.cpp: one clock, one way to time a piece of work, a
// SQLite connection whose every call is checked, and one way to report a comparison.
//
// Unit convention: work is timed in seconds (SecondsSince) or milliseconds (MsSince), and a
// benchmark names its counters by unit (`*_s`, `*_ms`). A comparison with SQLite is reported as
// `ratio` = SQLite's time / the engine's time for the same work: above 1 the engine is faster.
// A SQLite call that fails stops the benchmark run with its message: a benchmark that measured a
// failing peer would report a meaningless ratio.
#pragma once
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace vantle {

using TClock = std::chrono::steady_clock;

// Seconds since start.
inline double SecondsSince(TClock::time_point start) {
  return std::chrono::duration<double>(TClock::now() - start).count();
}

// Milliseconds since start.
inline double MsSince(TClock::time_point start) {
  return std::chrono::duration<double, std::milli>(TClock::now() - start).count();
}

// Stops the run unless rc is a success code of SQLite (SQLITE_OK, SQLITE_ROW, SQLITE_DONE).
inline void SqlCheck(sqlite3* db, int rc, const char* what) {
  if (rc == SQLITE_OK || rc == SQLITE_ROW || rc == SQLITE_DONE) return;
  std::fprintf(stderr, "SQLite failed in %s: %s (%d)\n", what, db ? sqlite3_errmsg(db) : "no connection", rc);
  std::abort();
}

// A new in-memory database.
inline sqlite3* SqlOpenMemory() {
  sqlite3* db = nullptr;
  SqlCheck(db, sqlite3_open(":memory:", &db), "open");
  return db;
}

// Runs sql (one or more statements) on db.
inline void SqlExec(sqlite3* db, const char* sql) {
  char* message = nullptr;
  const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &message);
  if (rc != SQLITE_OK) {
    std::fprintf(stderr, "SQLite failed in \"%s\": %s (%d)\n", sql, message ? message : "", rc);
    std::abort();
  }
}

// Reports a comparison: the engine's and SQLite's times (same unit) and their ratio.
inline void ReportRatio(benchmark::State& state, double engine, double sqlite, const char* engineName,
                        const char* sqliteName) {
  state.counters[engineName] = engine;
  state.counters[sqliteName] = sqlite;
  state.counters["ratio"] = engine > 0 ? sqlite / engine : 0;
}

}  // namespace vantle
