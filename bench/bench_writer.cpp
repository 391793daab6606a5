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

#include "packet/vnStream.h"

using namespace vantle;

namespace {

constexpr int kRows = 1000000;

DSColumnDesc Column(const char* name, uint32_t props) {
  DSColumnDesc c{};
  std::strncpy(c.name, name, 31);
  c.props = props;
  return c;
}

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Writes the packet through the interface and returns its size; the safe array is freed.
// handOutSeconds receives the time GetDataPacket took (the one copy into the safe array).
size_t WritePacket(IDSWriter* w, double& handOutSeconds) {
  const DSColumnDesc cols[] = {Column("ID", MakeProps(pftInt, 4)),
                               Column("NAME", MakeProps(pftString, 1, propsVarLen)),
                               Column("AMOUNT", MakeProps(pftFloat, 8))};
  w->Init(1, 3);
  for (const DSColumnDesc& c : cols) w->AddColumnDesc(&c);
  const uint8_t state = 0;
  const char name[] = "abcdefghijklmnopqrst";  // 20 characters
  for (int32_t i = 0; i < kRows; ++i) {
    const double amount = i * 0.25;
    w->PutField(0, 1, &state);
    w->PutField(0, 4, &i);
    w->PutField(0, 20, name);
    w->PutField(0, 8, &amount);
  }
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
  const double mb = static_cast<double>(bytes) / 1e6 * static_cast<double>(state.iterations());
  state.counters["packet_bytes"] = static_cast<double>(bytes);
  state.counters["writer_MBps"] = mb / writerSeconds;
  state.counters["memcpy_MBps"] = mb / memcpySeconds;
  state.counters["ratio"] = memcpySeconds / writerSeconds;
  // Without the copy into the safe array: the values appended through PutField.
  state.counters["rows_MBps"] = mb / (writerSeconds - handOutSeconds);
  state.counters["rows_ratio"] = memcpySeconds / (writerSeconds - handOutSeconds);
  state.counters["handout_MBps"] = mb / handOutSeconds;
  state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
}

// memcpy of bytes between two warm buffers, timed.
double TimedMemcpy(std::vector<uint8_t>& src, std::vector<uint8_t>& dst) {
  const auto t0 = std::chrono::steady_clock::now();
  std::memcpy(dst.data(), src.data(), src.size());
  benchmark::DoNotOptimize(dst.data());
  benchmark::ClobberMemory();
  return Seconds(std::chrono::steady_clock::now() - t0);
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
