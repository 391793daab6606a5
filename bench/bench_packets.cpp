// Benchmarks of streaming and loading: a dataset of 1,000,000 rows (int32, 20-character string,
// double) saved with SaveToPacket and loaded with AppendPacket into an empty dataset, in binary
// and in XML, in MB/s of packet bytes beside memcpy of the same number of bytes between two warm
// buffers in the same run. As the memcpy buffers are filled before their copy is timed, one save
// or load runs before the timed ones, so that both sides are measured warm (the engine then
// writes into memory the process already holds, as a host that saves or loads again does). The
// binary load also runs against SQLite in memory, in the same run: sqlite3_deserialize of a
// database holding the same rows followed by a full scan that reads every column, and inserting
// the same rows with a prepared statement in one transaction.
// Counters: engine_MBps, memcpy_MBps, engine_ms, memcpy_ms and ratio (memcpy time / engine time);
// for the binary load also deserialize_scan_ and insert_ engine_ms, sqlite_ms and ratio (SQLite
// time / engine time: the engine's speed-up over each). The load with a unique index on the key
// reports its time and index_ratio, its time over the load without it, for keys in order and
// (keyed_scrambled_ms, index_scrambled_ratio) scrambled.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "support/vnBench.h"
#include "engine/vnEngine.h"
#include "store/vnCore.h"
#include "tests/support/vnFieldDesc.h"
#include "vantle/vnSafeArray.h"

using namespace vantle;

namespace {

constexpr int kRows = 1000000;
constexpr char kName[] = "abcdefghijklmnopqrst";  // 20 characters

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The source datasets (each built once): ID, NAME, AMOUNT, no change log; the keyed ones with a
// PRIMARY_KEY parameter on ID, which a load turns into a unique index, their IDs in order (as
// a dataset saved in the order of its key) or scrambled (every ID once).
enum TSource { srcPlain, srcKeyed, srcKeyedScrambled };
TDSBase* Source(TSource kind) {
  static TDSBase* sources[3] = {nullptr, nullptr, nullptr};
  TDSBase*& ds = sources[kind];
  const bool key = kind != srcPlain;
  if (ds) return ds;
  ds = new TDSBase(NewEngineHooks());
  ds->AddRef();
  const DSFLDDesc fields[] = {MakeFieldDesc("ID", dsfInt32), MakeFieldDesc("NAME", dsfString, 20),
                              MakeFieldDesc("AMOUNT", dsfFloat)};
  ds->DefineDataSet(3, fields, "B");
  ds->SetProperty(dspLogChanges, 0);
  if (key) {
    const uint32_t value[] = {1, 1};  // one field number: 1
    ds->AddOptParam(0, "PRIMARY_KEY", 0x820004, sizeof value, value);
  }
  std::vector<uint8_t> r(ds->recordSize);
  for (int32_t i = 0; i < kRows; ++i) {
    ds->BlankRecord(r.data());
    const DSFLDDesc* d = ds->fieldDescs.data();
    // Multiplying by an odd number permutes the 32-bit values; the IDs stay distinct.
    const int32_t id = kind == srcKeyedScrambled ? static_cast<int32_t>(static_cast<uint32_t>(i) * 2654435761u) : i;
    StoreAt<int32_t>(r.data() + d[0].offset, id);
    std::memcpy(r.data() + d[1].offset, kName, 20);
    StoreAt<double>(r.data() + d[2].offset, i * 0.25);
    for (uint32_t f = 1; f <= 3; ++f) r[d[f - 1].nullOffset] = nullValue;
    ds->InsertRecord(r.data());
  }
  return ds;
}

// The packet of the source in the given XML mode.
SAFEARRAY* Packet(bool xml, TSource kind) {
  TDSBase* ds = Source(kind);
  ds->SetProperty(dspXMLMode, xml ? 1 : 0);
  SAFEARRAY* sa = nullptr;
  ds->SaveToPacket(&sa);
  return sa;
}

size_t PacketSize(SAFEARRAY* sa) { return sa ? sa->rgsabound[0].cElements : 0; }

// memcpy of bytes between two warm buffers, timed.
double TimedMemcpy(size_t bytes) {
  static std::vector<uint8_t> src, dst;
  if (src.size() != bytes) {
    src.assign(bytes, 1);
    dst.assign(bytes, 0);
  }
  const auto t0 = std::chrono::steady_clock::now();
  std::memcpy(dst.data(), src.data(), bytes);
  benchmark::DoNotOptimize(dst.data());
  benchmark::ClobberMemory();
  return Seconds(std::chrono::steady_clock::now() - t0);
}

void Report(benchmark::State& state, size_t bytes, double engineSeconds, double memcpySeconds) {
  const double mb = static_cast<double>(bytes) / 1e6 * static_cast<double>(state.iterations());
  state.counters["packet_bytes"] = static_cast<double>(bytes);
  state.counters["engine_MBps"] = mb / engineSeconds;
  state.counters["memcpy_MBps"] = mb / memcpySeconds;
  ReportRatio(state, MsPerIteration(state, engineSeconds), MsPerIteration(state, memcpySeconds), {"memcpy"});
  state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
}

void SaveBench(benchmark::State& state, bool xml) {
  TDSBase* ds = Source(srcPlain);
  ds->SetProperty(dspXMLMode, xml ? 1 : 0);
  size_t bytes = 0;
  double engine = 0, copy = 0;
  SAFEARRAY* warm = nullptr;
  ds->SaveToPacket(&warm);
  SafeArrayDestroy(warm);
  for (auto _ : state) {
    SAFEARRAY* sa = nullptr;
    const auto t0 = std::chrono::steady_clock::now();
    if (ds->SaveToPacket(&sa) != 0) state.SkipWithError("SaveToPacket failed");
    engine += Seconds(std::chrono::steady_clock::now() - t0);
    bytes = PacketSize(sa);
    SafeArrayDestroy(sa);
    copy += TimedMemcpy(bytes);
  }
  Report(state, bytes, engine, copy);
}

// Loads sa into a new dataset; returns the seconds AppendPacket took (creation and release of
// the dataset are not counted).
double TimedLoad(benchmark::State& state, SAFEARRAY* sa) {
  TDSBase* ds = new TDSBase(NewEngineHooks());
  ds->AddRef();
  const auto t0 = std::chrono::steady_clock::now();
  const uint32_t code = ds->AppendPacket(sa, 0);
  const double s = Seconds(std::chrono::steady_clock::now() - t0);
  if (code != 0 || ds->RecordCount() != kRows) state.SkipWithError("AppendPacket failed");
  ds->Release();
  return s;
}

void BM_SaveToPacketBinary(benchmark::State& state) { SaveBench(state, false); }
BENCHMARK(BM_SaveToPacketBinary)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_SaveToPacketXml(benchmark::State& state) { SaveBench(state, true); }
BENCHMARK(BM_SaveToPacketXml)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_AppendPacketXml(benchmark::State& state) {
  SAFEARRAY* sa = Packet(true, srcPlain);
  double engine = 0, copy = 0;
  TimedLoad(state, sa);  // warm-up
  for (auto _ : state) {
    engine += TimedLoad(state, sa);
    copy += TimedMemcpy(PacketSize(sa));
  }
  Report(state, PacketSize(sa), engine, copy);
  SafeArrayDestroy(sa);
}
BENCHMARK(BM_AppendPacketXml)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// ---- the binary load against SQLite ----

// Creates table t and inserts the rows with a prepared statement in one transaction.
void InsertRows(sqlite3* db) {
  SqlExec(db, "BEGIN");
  sqlite3_stmt* st = nullptr;
  SqlCheck(db, sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?,?,?)", -1, &st, nullptr), "prepare");
  for (int i = 0; i < kRows; ++i) {
    sqlite3_bind_int(st, 1, i);
    sqlite3_bind_text(st, 2, kName, 20, SQLITE_STATIC);
    sqlite3_bind_double(st, 3, i * 0.25);
    sqlite3_step(st);
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  SqlExec(db, "COMMIT");
}

// A new in-memory database with the empty table t.
sqlite3* NewTable() {
  sqlite3* db = nullptr;
  db = SqlOpenMemory();
  SqlExec(db, "CREATE TABLE t(id INTEGER, name TEXT, amount REAL)");
  return db;
}

// A serialized SQLite database holding the same rows.
std::vector<unsigned char> SerializedRows() {
  sqlite3* db = NewTable();
  InsertRows(db);
  sqlite3_int64 size = 0;
  unsigned char* bytes = sqlite3_serialize(db, "main", &size, 0);
  std::vector<unsigned char> out(bytes, bytes + size);
  sqlite3_free(bytes);
  sqlite3_close(db);
  return out;
}

// sqlite3_deserialize of the database, then a scan that reads every column of every row.
double TimedDeserializeScan(benchmark::State& state, const std::vector<unsigned char>& image) {
  const auto t0 = std::chrono::steady_clock::now();
  sqlite3* db = nullptr;
  db = SqlOpenMemory();
  auto* copy = static_cast<unsigned char*>(sqlite3_malloc64(image.size()));
  std::memcpy(copy, image.data(), image.size());
  const sqlite3_int64 n = static_cast<sqlite3_int64>(image.size());
  if (sqlite3_deserialize(db, "main", copy, n, n, SQLITE_DESERIALIZE_FREEONCLOSE | SQLITE_DESERIALIZE_RESIZEABLE) !=
      SQLITE_OK)
    state.SkipWithError("sqlite3_deserialize failed");
  sqlite3_stmt* st = nullptr;
  SqlCheck(db, sqlite3_prepare_v2(db, "SELECT id, name, amount FROM t", -1, &st, nullptr), "prepare");
  int64_t rows = 0, sum = 0;
  double amount = 0;
  while (sqlite3_step(st) == SQLITE_ROW) {
    sum += sqlite3_column_int(st, 0);
    sum += sqlite3_column_bytes(st, 1);
    benchmark::DoNotOptimize(sqlite3_column_text(st, 1));
    amount += sqlite3_column_double(st, 2);
    ++rows;
  }
  sqlite3_finalize(st);
  benchmark::DoNotOptimize(sum);
  benchmark::DoNotOptimize(amount);
  const double s = Seconds(std::chrono::steady_clock::now() - t0);
  sqlite3_close(db);
  if (rows != kRows) state.SkipWithError("scan incomplete");
  return s;
}

// The same rows inserted with a prepared statement in one transaction into a new database.
double TimedInsert() {
  sqlite3* db = NewTable();
  const auto t0 = std::chrono::steady_clock::now();
  InsertRows(db);
  const double s = Seconds(std::chrono::steady_clock::now() - t0);
  sqlite3_close(db);
  return s;
}

// Engine and both SQLite peers alternate in every iteration, so a shift in the host's speed
// weighs on all three.
void BM_AppendPacketBinary(benchmark::State& state) {
  SAFEARRAY* sa = Packet(false, srcPlain);
  const std::vector<unsigned char> image = SerializedRows();
  double engine = 0, copy = 0, scan = 0, insert = 0;
  TimedLoad(state, sa);  // warm-up
  for (auto _ : state) {
    engine += TimedLoad(state, sa);
    scan += TimedDeserializeScan(state, image);
    insert += TimedInsert();
    copy += TimedMemcpy(PacketSize(sa));
  }
  Report(state, PacketSize(sa), engine, copy);
  const double engineMs = MsPerIteration(state, engine);
  ReportRatio(state, engineMs, MsPerIteration(state, scan), {"sqlite", "ms", "deserialize_scan_"});
  ReportRatio(state, engineMs, MsPerIteration(state, insert), {"sqlite", "ms", "insert_"});
  SafeArrayDestroy(sa);
}
BENCHMARK(BM_AppendPacketBinary)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The load into a dataset that builds a unique index on ID from the packet's PRIMARY_KEY, its
// IDs in order and scrambled, beside the same load without it.
void BM_AppendPacketBinaryUniqueKey(benchmark::State& state) {
  SAFEARRAY* keyed = Packet(false, srcKeyed);
  SAFEARRAY* scrambled = Packet(false, srcKeyedScrambled);
  SAFEARRAY* plain = Packet(false, srcPlain);
  double withKey = 0, withScrambled = 0, without = 0;
  TimedLoad(state, keyed);  // warm-up
  TimedLoad(state, plain);
  for (auto _ : state) {
    withKey += TimedLoad(state, keyed);
    withScrambled += TimedLoad(state, scrambled);
    without += TimedLoad(state, plain);
  }
  const double it = static_cast<double>(state.iterations());
  state.counters["keyed_ms"] = withKey / it * 1e3;
  state.counters["keyed_scrambled_ms"] = withScrambled / it * 1e3;
  state.counters["plain_ms"] = without / it * 1e3;
  state.counters["index_ratio"] = withKey / without;
  state.counters["index_scrambled_ratio"] = withScrambled / without;
  SafeArrayDestroy(keyed);
  SafeArrayDestroy(scrambled);
  SafeArrayDestroy(plain);
}
BENCHMARK(BM_AppendPacketBinaryUniqueKey)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
