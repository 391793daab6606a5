// Benchmark support for the packet benchmarks: the rows they all write, 1,000,000 of them by
// default (int32 ID, 20-character string NAME, double AMOUNT), through a writer's IDSWriter;
// memcpy of the same bytes as the yardstick, and the counters the writer benchmarks report.
#pragma once
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

#include "packet/vnPacketFormat.h"
#include "support/vnBench.h"
#include "vantle/vnInterfaces.h"

namespace vantle::bench {

inline DSColumnDesc RowsColumn(const char* name, uint32_t props) {
  DSColumnDesc c{};
  std::strncpy(c.name, name, 31);
  c.props = props;
  return c;
}

// Init, the three column descriptions and the rows; GetDataPacket is the caller's.
inline void PutRows(IDSWriter* w, int32_t rows = 1000000) {
  const DSColumnDesc cols[] = {RowsColumn("ID", MakeProps(pftInt, 4)),
                               RowsColumn("NAME", MakeProps(pftString, 1, propsVarLen)),
                               RowsColumn("AMOUNT", MakeProps(pftFloat, 8))};
  w->Init(1, 3);
  for (const DSColumnDesc& c : cols) w->AddColumnDesc(&c);
  const uint8_t state = 0;
  const char name[] = "abcdefghijklmnopqrst";  // 20 characters
  for (int32_t i = 0; i < rows; ++i) {
    const double amount = i * 0.25;
    w->PutField(0, 1, &state);
    w->PutField(0, 4, &i);
    w->PutField(0, 20, name);
    w->PutField(0, 8, &amount);
  }
}

inline double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// memcpy of bytes between two warm buffers, timed.
inline double TimedMemcpy(std::vector<uint8_t>& src, std::vector<uint8_t>& dst) {
  const auto t0 = std::chrono::steady_clock::now();
  std::memcpy(dst.data(), src.data(), src.size());
  benchmark::DoNotOptimize(dst.data());
  benchmark::ClobberMemory();
  return Seconds(std::chrono::steady_clock::now() - t0);
}

// The writer counters: packet_bytes, writer_MBps, memcpy_MBps, engine_ms, memcpy_ms and ratio
// (memcpy time / writer time); rows_MBps and rows_ engine_ms, memcpy_ms and ratio without
// GetDataPacket's copy into the safe array; handout_MBps that copy alone.
inline void ReportWriter(benchmark::State& state, size_t bytes, double writerSeconds, double handOutSeconds,
                         double memcpySeconds) {
  const double mb = static_cast<double>(bytes) / 1e6 * static_cast<double>(state.iterations());
  state.counters["packet_bytes"] = static_cast<double>(bytes);
  state.counters["writer_MBps"] = mb / writerSeconds;
  state.counters["memcpy_MBps"] = mb / memcpySeconds;
  const double memcpyMs = MsPerIteration(state, memcpySeconds);
  ReportRatio(state, MsPerIteration(state, writerSeconds), memcpyMs, {"memcpy"});
  state.counters["rows_MBps"] = mb / (writerSeconds - handOutSeconds);
  ReportRatio(state, MsPerIteration(state, writerSeconds - handOutSeconds), memcpyMs, {"memcpy", "ms", "rows_"});
  state.counters["handout_MBps"] = mb / handOutSeconds;
  state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
}

}  // namespace vantle::bench
