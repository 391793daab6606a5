// libFuzzer target: arbitrary bytes read as a binary data packet with the checked reader, the way
// the loader walks one (header, metadata records, then rows of the top-level columns). Every
// malformed packet must end in a result code, never in a read outside its bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "frame/vnErrors.h"
#include "packet/vnPacketFormat.h"
#include "packet/vnPacketReader.h"

using namespace vantle;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> packet(data, data + size);
  MethodGuard([&] {
    TvnPacketReader reader(packet.data(), packet.size());
    if (reader.DetectFormat() != TPacketFormat::Binary) return;
    reader.ReadHeader();
    std::vector<uint32_t> columns;  // type words of the top-level plain columns
    for (;;) {
      const uint8_t marker = reader.ReadMetadataMarker();
      if (marker == 0xFB) {
        const DSColumnDesc c = reader.ReadColumn();
        if ((c.props >> 24) & 1) return;  // composite columns need the loader's walk
        columns.push_back(c.props);
      } else if (marker == 0xFC) {
        reader.ReadParam();
      } else {
        break;  // rows or end
      }
    }
    if (reader.ReadByte() != 0xFD) return;
    for (int rows = 0; rows < 100000; ++rows) {
      const uint8_t start = reader.ReadRowStart();
      if (start >= 0xFE) return;
      const TRowStatuses statuses = reader.TakeRowStatuses(static_cast<uint32_t>(columns.size()));
      for (uint32_t i = 0; i < columns.size(); ++i)
        if (statuses.At(i) == 0) reader.TakeValue(columns[i]);
    }
  });
  return 0;
}
