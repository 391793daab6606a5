// Benchmark support shared by every bench_*.cpp: one clock, one way to time a piece of work, a
// SQLite connection whose every call is checked, and one way to report a comparison.
//
// Unit convention: work is timed in seconds (SecondsSince) or milliseconds (MsSince). Every
// comparison of the engine with a peer (SQLite, memcpy, malloc, expat) goes through ReportRatio,
// which reports the cost of the same work on both sides in one unit named by the counters'
// suffix -- milliseconds per iteration (`_ms`) for a piece of work, nanoseconds (`_ns`) for one
// operation, bytes (`_B`) for memory -- and `ratio` = the peer's cost / the engine's cost: above
// 1 the engine is better (faster, smaller), whatever the peer. Throughput counters (`_MBps`,
// `_per_s`) may stand beside a comparison; they never carry its ratio.
// A SQLite call that fails stops the benchmark run with its message: a benchmark that measured a
// failing peer would report a meaningless ratio.
#pragma once
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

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

// The names of one comparison's counters: <prefix>engine_<unit>, <prefix><peer>_<unit> and
// <prefix>ratio. The prefix tells several comparisons of one benchmark apart ("extract_1M_").
struct TRatioNames {
  TRatioNames(const char* peerName = "sqlite", const char* unitName = "ms", std::string counterPrefix = {})
      : peer(peerName), unit(unitName), prefix(std::move(counterPrefix)) {}
  const char* peer;    // sqlite, memcpy, malloc, expat
  const char* unit;    // ms, ns or B (or a unit with a qualifier: rss_B)
  std::string prefix;  // empty, or ends with '_'
};

// Reports a comparison of the engine with a peer on the same work: each side's cost in the unit
// names.unit (lower is better) and their ratio, peer / engine (above 1 the engine is better).
inline void ReportRatio(benchmark::State& state, double engine, double peer, const TRatioNames& names = {}) {
  const std::string unit = std::string("_") + names.unit;
  state.counters[names.prefix + "engine" + unit] = engine;
  state.counters[names.prefix + names.peer + unit] = peer;
  state.counters[names.prefix + "ratio"] = engine > 0 ? peer / engine : 0;
}

// Milliseconds per iteration of a benchmark loop that took seconds in all.
inline double MsPerIteration(const benchmark::State& state, double seconds) {
  return state.iterations() > 0 ? seconds * 1e3 / static_cast<double>(state.iterations()) : 0;
}

}  // namespace vantle
