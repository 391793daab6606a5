// Benchmarks of the packet writer: a packet of 1,000,000 rows (int32, 20-character string,
// double) written through IDSWriter and handed out by GetDataPacket, in MB/s of packet bytes,
// beside memcpy of the same number of bytes between two warm buffers in the same run (the
// physical limit). Counters: writer_MBps, memcpy_MBps and ratio (writer / memcpy); rows_MBps and
// rows_ratio leave out GetDataPacket's copy into the safe array; handout_MBps is that copy alone
// (into new memory, so with its page faults), to set beside memcpy_MBps.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "bench_rows.h"
#include "packet/vnStream.h"

using namespace vantle;

namespace {

constexpr int kRows = 1000000;

using vantle::bench::Seconds;
using vantle::bench::TimedMemcpy;

// Writes the packet through the interface and returns its size; the safe array is freed.
// handOutSeconds receives the time GetDataPacket took (the one copy into the safe array).
size_t WritePacket(IDSWriter* w, double& handOutSeconds) {
  vantle::bench::PutRows(w, kRows);
  SAFEARRAY* sa = nullptr;
  const auto t0 = std::chrono::steady_clock::now();
  w->GetDataPacket(&sa);
  handOutSeconds += Seconds(std::chrono::steady_clock::now() - t0);
  const size_t size = sa ? sa->rgsabound[0].cElements : 0;
  SafeArrayDestroy(sa);
  return size;
}

void Report(benchmark::State& state, size_t bytes, double writerSeconds, double handOutSeconds,
            double memcpySeconds) {
  vantle::bench::ReportWriter(state, bytes, writerSeconds, handOutSeconds, memcpySeconds);
}

// A new writer per packet, as a host creates one. Its stream takes over the mapping the last
// writer's stream left (as it would for a host building packet after packet), so only the first
// packet of the run writes into fresh pages.
void BM_WriterPacket1MRows(benchmark::State& state) {
  size_t bytes = 0;
  double writerSeconds = 0, handOutSeconds = 0, memcpySeconds = 0;
  std::vector<uint8_t> src, dst;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    TDSWriter* w = new TDSWriter;
    w->AddRef();
    bytes = WritePacket(w, handOutSeconds);
    w->Release();
    writerSeconds += Seconds(std::chrono::steady_clock::now() - t0);
    if (src.size() != bytes) {
      src.assign(bytes, 1);
      dst.assign(bytes, 0);
    }
    memcpySeconds += TimedMemcpy(src, dst);
  }
  Report(state, bytes, writerSeconds, handOutSeconds, memcpySeconds);
}
BENCHMARK(BM_WriterPacket1MRows)->Unit(benchmark::kMillisecond)->UseRealTime();

// One writer reused for every packet: Init keeps the stream's capacity.
void BM_WriterPacket1MRowsReused(benchmark::State& state) {
  size_t bytes = 0;
  double writerSeconds = 0, handOutSeconds = 0, memcpySeconds = 0;
  std::vector<uint8_t> src, dst;
  TDSWriter* w = new TDSWriter;
  w->AddRef();
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    bytes = WritePacket(w, handOutSeconds);
    writerSeconds += Seconds(std::chrono::steady_clock::now() - t0);
    if (src.size() != bytes) {
      src.assign(bytes, 1);
      dst.assign(bytes, 0);
    }
    memcpySeconds += TimedMemcpy(src, dst);
  }
  w->Release();
  Report(state, bytes, writerSeconds, handOutSeconds, memcpySeconds);
}
BENCHMARK(BM_WriterPacket1MRowsReused)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
