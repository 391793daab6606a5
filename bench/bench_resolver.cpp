// The resolver beside the database's own work, on one SQLite file of 1,000,000 rows:
//   Provide: the whole table as a packet (rows/s), as the vantle tool takes it (the writer's safe
//   array) / DirectRead: the same SELECT stepped with a prepared statement, every column read, on a
//   connection opened as the resolver opens its own.
//   Resolve: a delta of 10,000 modifies applied in one transaction (changes/s) / DirectUpdate: the
//   same 10,000 UPDATEs (key and original value matched) with one prepared statement.
// The modifies alternate between two deltas (qty + 1, then back), so every run applies all of them.
// Built as its own program (vantle_bench_resolver): it reaches the engine through libvantle.so, as
// the resolver does.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>

#include "vnResolver.h"

namespace {

using namespace vantle;

constexpr int kRows = 1000000;
constexpr int kChanges = 10000;

struct TFixture {
  std::string path, url;
  Library lib = Library::linked();
  Bytes up, down;  // the two deltas: qty + 1 for every 100th row, and back

  TFixture() {
    path = (std::filesystem::temp_directory_path() / ("vantle-bench-resolver-" + std::to_string(getpid()) + ".db")).string();
    url = "sqlite:" + path;
    auto db = resolver::TDatabase::Open(url);
    db->Execute("CREATE TABLE items (id INTEGER PRIMARY KEY, name VARCHAR(20), qty INTEGER, price NUMERIC(10,2))");
    db->Execute("BEGIN");
    auto st = db->Prepare("INSERT INTO items VALUES (?1, ?2, ?3, ?4)");
    for (int i = 1; i <= kRows; ++i) {
      st->Reset();
      st->Bind(1, resolver::TValue::Int(i));
      st->Bind(2, resolver::TValue::Text("item " + std::to_string(i)));
      st->Bind(3, resolver::TValue::Int(i % 1000));
      st->Bind(4, resolver::TValue::Real((i % 10000) / 100.0));
      while (st->Step()) {
      }
    }
    db->Execute("COMMIT");
    Dataset ds = lib.dataset();
    ds.load(resolver::ProvideTable(lib, *db, "items"));
    up = Delta(ds, +1);
    ds.merge_changes();
    down = Delta(ds, -1);
  }
  ~TFixture() { std::filesystem::remove(path); }

  static Bytes Delta(Dataset& ds, int by) {
    Cursor cur(ds);
    int n = 0;
    for (bool more = cur.first(); more && n < kChanges; more = cur.next()) {
      if (*cur.get<int32_t>("id") % (kRows / kChanges)) continue;
      Record r = cur.edit();
      r.set("qty", *cur.get<int32_t>("qty") + by);
      cur.update(r);
      ++n;
    }
    return ds.extract_delta().save();
  }
};

// A connection opened as the resolver opens its own (one thread at a time: no mutex per call).
sqlite3* OpenDirect(const std::string& path) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  return db;
}

TFixture& Fixture() {
  static TFixture f;
  return f;
}

void BM_ResolverProvideSqlite(benchmark::State& state) {
  TFixture& f = Fixture();
  auto db = resolver::TDatabase::Open(f.url);
  // The packet as the tool takes it: in the writer's safe array, with no further copy.
  for (auto _ : state) benchmark::DoNotOptimize(resolver::ProvideTablePacket(f.lib, *db, "items"));
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_ResolverProvideSqlite)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ResolverDirectReadSqlite(benchmark::State& state) {
  TFixture& f = Fixture();
  sqlite3* db = OpenDirect(f.path);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "SELECT * FROM items", -1, &st, nullptr);
  for (auto _ : state) {
    int64_t sum = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
      sum += sqlite3_column_int64(st, 0) + sqlite3_column_bytes(st, 1) + sqlite3_column_int64(st, 2);
      benchmark::DoNotOptimize(sqlite3_column_text(st, 1));
      benchmark::DoNotOptimize(sqlite3_column_double(st, 3));
    }
    sqlite3_reset(st);
    benchmark::DoNotOptimize(sum);
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_ResolverDirectReadSqlite)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ResolverResolveSqlite(benchmark::State& state) {
  TFixture& f = Fixture();
  auto db = resolver::TDatabase::Open(f.url);
  bool upNext = true;
  for (auto _ : state) {
    const resolver::TResolveResult r = resolver::Resolve(f.lib, *db, "items", upNext ? f.up : f.down);
    if (r.failed) state.SkipWithError("changes were refused");
    upNext = !upNext;
  }
  if (!upNext) resolver::Resolve(f.lib, *db, "items", f.down);
  state.SetItemsProcessed(state.iterations() * kChanges);
}
BENCHMARK(BM_ResolverResolveSqlite)->Unit(benchmark::kMillisecond)->Iterations(4);

void BM_ResolverDirectUpdateSqlite(benchmark::State& state) {
  TFixture& f = Fixture();
  sqlite3* db = OpenDirect(f.path);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "UPDATE items SET qty = ?1 WHERE id = ?2 AND qty IS ?3", -1, &st, nullptr);
  int by = 1;
  for (auto _ : state) {
    sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    for (int k = 1; k <= kChanges; ++k) {
      const int id = k * (kRows / kChanges);
      const int qty = id % 1000 + (by > 0 ? 0 : 1);
      sqlite3_bind_int64(st, 1, qty + by);
      sqlite3_bind_int64(st, 2, id);
      sqlite3_bind_int64(st, 3, qty);
      if (sqlite3_step(st) != SQLITE_DONE || sqlite3_changes(db) != 1) state.SkipWithError("update failed");
      sqlite3_reset(st);
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    by = -by;
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  state.SetItemsProcessed(state.iterations() * kChanges);
}
BENCHMARK(BM_ResolverDirectUpdateSqlite)->Unit(benchmark::kMillisecond)->Iterations(4);

}  // namespace

BENCHMARK_MAIN();
