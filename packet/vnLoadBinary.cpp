// Packet: the binary reader of AppendPacket. It walks a binary packet front to back with the
// checked TvnPacketReader and hands every item to the load's stages (packet/vnLoad.h): the
// header, the metadata records, then the rows of each level with their null-status bitmaps,
// entering a nested level where a detail word announces rows. Values are handed over in place.
// Every read is bounds-checked; the recursion into nested levels is as deep as the metadata's
// nesting, which the stages bound. Cost: O(packet bytes).
#include "frame/vnErrors.h"
#include "packet/vnLoad.h"
#include "packet/vnPacketReader.h"
#include "store/vnCore.h"

namespace vantle {

namespace {

// A packet's bytes locked for the duration of a load (upper bound + 1 bytes, lower bound taken as 0).
class TSafeArrayLock {
 public:
  explicit TSafeArrayLock(SAFEARRAY* sa) : sa_(sa) {
    void* data = nullptr;
    if (SafeArrayAccessData(sa, &data) != S_OK) RaiseCode(DBERR_INVALIDHNDL);
    data_ = static_cast<const uint8_t*>(data);
    int32_t ub = -1;
    if (SafeArrayGetUBound(sa, 1, &ub) == S_OK && ub >= 0) size_ = static_cast<size_t>(ub) + 1;
  }
  ~TSafeArrayLock() { SafeArrayUnaccessData(sa_); }
  TSafeArrayLock(const TSafeArrayLock&) = delete;
  TSafeArrayLock& operator=(const TSafeArrayLock&) = delete;
  const uint8_t* Data() const { return data_; }
  size_t Size() const { return size_; }

 private:
  SAFEARRAY* sa_;                   // the locked array
  const uint8_t* data_ = nullptr;   // its bytes
  size_t size_ = 0;                 // upper bound + 1
};

// The rows of level up to its end marker: 0xFE for a nested level, 0xFF at the top.
void ReadRows(TvnPacketReader& r, TPacketLoad& load, TLoadLevel& level, bool top) {
  for (;;) {
    const uint8_t start = r.ReadRowStart();
    if (start == pmEndNested || start == pmEnd) {
      if ((start == pmEnd) != top) RaiseCode(DBERR_DATAPACKETMISMATCH);
      return;
    }
    load.RowStart(level, start);
    const uint32_t n = load.RowValueCount(level);
    const TRowStatuses statuses = r.TakeRowStatuses(n);
    for (uint32_t k = 0; k < n; ++k) {
      const uint32_t status = statuses.At(k);
      if (status != pstValue) {
        load.Value(level, k, status, nullptr, 0);
        continue;
      }
      const TPacketValue v = r.TakeValue(load.ValueProps(level, k));
      if (TLoadLevel* sub = load.Value(level, k, status, v.data, v.length)) ReadRows(r, load, *sub, false);
    }
  }
}

}  // namespace

void ReadBinaryPacket(TvnPacketReader& r, TPacketLoad& load) {
  r.ReadHeader();
  for (;;) {
    const uint8_t marker = r.ReadMetadataMarker();
    if (marker == pmColumn) {
      load.Column(r.ReadColumn());
    } else if (marker == pmParam) {
      const TParamRecord p = r.ReadParam();
      load.Param(p.scope, p.name, p.props, p.length, p.value);
    } else if (marker == pmRowData) {
      TLoadLevel& top = load.RowsBegin();
      r.ReadByte();  // the row-data marker given back
      ReadRows(r, load, top, true);
      return;
    } else {
      load.End();
      return;
    }
  }
}

uint16_t AppendPacketBytes(TDSBase& ds, const uint8_t* data, size_t size) {
  TvnPacketReader r(data, size);
  const TPacketFormat format = r.DetectFormat();
  TPacketLoad load(ds);
  load.SetInputSize(size);
  if (format != TPacketFormat::Binary) RaiseCode(DBERR_NOTIMPLEMENTED);  // the XML reader comes later
  ReadBinaryPacket(r, load);
  return load.Apply(true);
}

uint16_t AppendPacketToDataSet(TDSBase& ds, SAFEARRAY* packet) {
  RequirePointer(packet);
  TSafeArrayLock lock(packet);
  return AppendPacketBytes(ds, lock.Data(), lock.Size());
}

}  // namespace vantle
