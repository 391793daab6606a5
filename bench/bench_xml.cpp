// Benchmarks of XML packets, 1,000,000 rows (int32, 20-character string, double):
// - BM_XmlWriterPacket1MRows: the document written through IDSWriter in XML mode by a new
//   writer and handed out by GetDataPacket, in MB/s of document bytes, beside memcpy of the same
//   number of bytes between two warm buffers in the same run (counters writer_MBps, memcpy_MBps,
//   ratio); rows_MBps and rows_ratio leave out GetDataPacket's copy into the new safe array,
//   handout_MBps is that copy alone (with the page faults of new memory).
// - BM_XmlTokenize1MRows: the same document tokenized by TXMLParser (NextToken to the end) and
//   parsed by expat (no handlers: parse only) in alternating batches of the same run
//   (counters tokenizer_MBps, expat_MBps, engine_ms, expat_ms, ratio = expat time / tokenizer time).
// - BM_XmlReadPacket1MRows: the document read through the XML packet stages, every value
//   converted as the loader takes it (reading_MBps), beside the binary packet of the same rows
//   read through its stages (binary_MBps).
#include <benchmark/benchmark.h>
#include <expat.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "bench_rows.h"
#include "packet/vnPacketStages.h"
#include "packet/vnStream.h"
#include "packet/vnXML.h"

using namespace vantle;

namespace {

constexpr int kRows = 1000000;

using vantle::bench::Seconds;
using vantle::bench::TimedMemcpy;

// Writes the packet through the interface, as a host does with a new writer, and returns the
// safe array GetDataPacket hands out.
SAFEARRAY* BuildPacket(uint32_t mode, double* handOutSeconds = nullptr) {
  TDSWriter* w = new TDSWriter;
  w->AddRef();
  w->SetXMLMode(mode);
  vantle::bench::PutRows(w, kRows);
  SAFEARRAY* sa = nullptr;
  const auto t0 = std::chrono::steady_clock::now();
  w->GetDataPacket(&sa);
  if (handOutSeconds) *handOutSeconds += Seconds(std::chrono::steady_clock::now() - t0);
  w->Release();
  return sa;
}

std::vector<uint8_t> WritePacket(uint32_t mode) {
  SAFEARRAY* sa = BuildPacket(mode);
  std::vector<uint8_t> bytes;
  if (sa) {
    void* p = nullptr;
    SafeArrayAccessData(sa, &p);
    bytes.assign(static_cast<uint8_t*>(p), static_cast<uint8_t*>(p) + sa->rgsabound[0].cElements);
    SafeArrayUnaccessData(sa);
    SafeArrayDestroy(sa);
  }
  return bytes;
}

const std::vector<uint8_t>& Document() {
  static const std::vector<uint8_t> doc = WritePacket(1);
  return doc;
}

void BM_XmlWriterPacket1MRows(benchmark::State& state) {
  size_t bytes = 0;
  double writerSeconds = 0, memcpySeconds = 0, handOutSeconds = 0;
  std::vector<uint8_t> src, dst;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    SAFEARRAY* sa = BuildPacket(1, &handOutSeconds);
    bytes = sa ? sa->rgsabound[0].cElements : 0;
    SafeArrayDestroy(sa);
    writerSeconds += Seconds(std::chrono::steady_clock::now() - t0);
    if (src.size() != bytes) {
      src.assign(bytes, 1);
      dst.assign(bytes, 0);
    }
    memcpySeconds += TimedMemcpy(src, dst);
  }
  vantle::bench::ReportWriter(state, bytes, writerSeconds, handOutSeconds, memcpySeconds);
}
BENCHMARK(BM_XmlWriterPacket1MRows)->Unit(benchmark::kMillisecond)->UseRealTime();

size_t Tokenize(const std::vector<uint8_t>& doc) {
  TXMLParser p(doc.data(), doc.size());
  size_t tokens = 0;
  while (p.NextToken() != TXMLToken::End) ++tokens;
  return tokens;
}

bool ExpatParse(const std::vector<uint8_t>& doc) {
  XML_Parser parser = XML_ParserCreate(nullptr);
  const bool ok = XML_Parse(parser, reinterpret_cast<const char*>(doc.data()), static_cast<int>(doc.size()), 1) ==
                  XML_STATUS_OK;
  XML_ParserFree(parser);
  return ok;
}

void BM_XmlTokenize1MRows(benchmark::State& state) {
  const std::vector<uint8_t>& doc = Document();
  double ours = 0, expat = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(Tokenize(doc));
    ours += Seconds(std::chrono::steady_clock::now() - t0);
    t0 = std::chrono::steady_clock::now();
    if (!ExpatParse(doc)) state.SkipWithError("expat refused the document");
    expat += Seconds(std::chrono::steady_clock::now() - t0);
  }
  const double mb = static_cast<double>(doc.size()) / 1e6 * static_cast<double>(state.iterations());
  state.counters["document_bytes"] = static_cast<double>(doc.size());
  state.counters["tokenizer_MBps"] = mb / ours;
  state.counters["expat_MBps"] = mb / expat;
  ReportRatio(state, MsPerIteration(state, ours), MsPerIteration(state, expat), {"expat"});
}
BENCHMARK(BM_XmlTokenize1MRows)->Unit(benchmark::kMillisecond)->UseRealTime();

// Reads every value of a packet through its stages; returns the bytes of the values.
size_t ReadAll(const std::vector<uint8_t>& packet) {
  std::unique_ptr<TPacketStages> st = OpenPacketStages(packet.data(), packet.size());
  TFldInfos columns;
  for (TMetaItem item = st->NextMetaItem(); item.kind != TMetaKind::Rows; item = st->NextMetaItem())
    if (item.kind == TMetaKind::Column) columns.push_back({item.column, false, 0, 0, 0, 0, 0, 0});
  size_t bytes = 0;
  while (st->ReadRowStart(nullptr, columns).kind == TRowStartKind::Row) {
    for (const TFldInfo& c : columns) bytes += st->ReadValue(c).value.length;
    st->EndRow();
  }
  return bytes;
}

void BM_XmlReadPacket1MRows(benchmark::State& state) {
  const std::vector<uint8_t>& doc = Document();
  static const std::vector<uint8_t> binary = WritePacket(0);
  double xml = 0, bin = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(ReadAll(doc));
    xml += Seconds(std::chrono::steady_clock::now() - t0);
    t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(ReadAll(binary));
    bin += Seconds(std::chrono::steady_clock::now() - t0);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["reading_MBps"] = static_cast<double>(doc.size()) / 1e6 * n / xml;
  state.counters["binary_MBps"] = static_cast<double>(binary.size()) / 1e6 * n / bin;
  state.counters["rows_per_s_xml"] = kRows * n / xml;
  state.counters["rows_per_s_binary"] = kRows * n / bin;
}
BENCHMARK(BM_XmlReadPacket1MRows)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
