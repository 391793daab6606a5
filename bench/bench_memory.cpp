// Memory per record: 1,000,000 rows of (K int32, S 20-character string, D double) held by the
// engine (logging off) and by SQLite in memory, without an index and with two (a unique one on K
// and one on S: AddIndex on the dataset, CREATE UNIQUE INDEX / CREATE INDEX on a rowid table).
// Each of the four loads runs in a child process of its own, so that neither the other side's
// memory nor what an earlier load left in the allocator counts: the child measures its resident
// set (/proc/self/statm) and the allocator's bytes in use (mallinfo2) before and after the load,
// and reports the differences per record:
//   <indexes>_<side>_rss_B   resident bytes per record
//   <indexes>_<side>_heap_B  malloc'ed bytes in use per record (the engine's large pool chunks
//                            are mappings of their own and show in the resident figure only)
// and <indexes>_ratio = SQLite's resident bytes / the engine's (above 1 the engine is smaller).
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "bench_scale.h"
#include "platform/vnMappings.h"

namespace vantle {
namespace {

using namespace vantle::scale;

constexpr int32_t kMemoryRows = 1000000;

struct TUsage {
  double rss;   // resident bytes
  double heap;  // malloc'ed bytes in use
};

TUsage Usage() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  const struct mallinfo2 m = mallinfo2();
  return {static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)),
          static_cast<double>(m.uordblks + m.hblkhd)};
}

// Runs load(rows, after) in a child, which takes `after` while what it loaded is alive; the usage
// the load added, per record ({-1, -1} when the child failed).
template <class Load>
TUsage InChild(const TScaleRows& rows, Load load) {
  int fds[2];
  if (pipe(fds) != 0) return {-1, -1};
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    // Heap pages the parent freed but kept resident would be reused without showing in the
    // resident set: hand them back first, and the large mappings the platform keeps too.
    malloc_trim(0);
    ReleaseKeptMappings();
    const TUsage before = Usage();
    TUsage after{};
    const bool ok = load(rows, after);
    TUsage per{(after.rss - before.rss) / rows.Count(), (after.heap - before.heap) / rows.Count()};
    if (!ok) per = {-1, -1};
    const ssize_t written = write(fds[1], &per, sizeof per);
    _exit(written == static_cast<ssize_t>(sizeof per) ? 0 : 1);
  }
  close(fds[1]);
  TUsage per{-1, -1};
  if (pid < 0 || read(fds[0], &per, sizeof per) != static_cast<ssize_t>(sizeof per)) per = {-1, -1};
  close(fds[0]);
  if (pid > 0) waitpid(pid, nullptr, 0);
  return per;
}

void MemoryPerRecord(benchmark::State& state) {
  const TScaleRows rows(kMemoryRows);
  for (auto _ : state) {
    for (const bool indexed : {false, true}) {
      const TUsage e = InChild(rows, [indexed](const TScaleRows& r, TUsage& after) {
        TScaleEngine engine(indexed, indexed);
        const bool ok = engine.Load(r);
        after = Usage();
        return ok && engine.ds->RecordCount() == static_cast<uint32_t>(r.Count());
      });
      const TUsage s = InChild(rows, [indexed](const TScaleRows& r, TUsage& after) {
        TScaleSqlite sql(false);
        if (indexed) sql.Exec("CREATE UNIQUE INDEX tk ON t(k); CREATE INDEX ts ON t(s)");
        sql.Load(r);
        after = Usage();
        return true;
      });
      if (e.rss < 0 || s.rss < 0) state.SkipWithError("a load failed");
      const std::string tag = indexed ? "two_indexes" : "no_index";
      ReportRatio(state, e.rss, s.rss, {"sqlite", "rss_B", tag + "_"});
      state.counters[tag + "_engine_heap_B"] = e.heap;
      state.counters[tag + "_sqlite_heap_B"] = s.heap;
    }
  }
}

BENCHMARK(MemoryPerRecord)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vantle
