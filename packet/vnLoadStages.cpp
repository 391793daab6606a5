// Packet: AppendPacket's reading: the packet's bytes locked, its format's stages opened
// (packet/vnPacketStages.h, binary or XML), and every item they hand out passed to the load
// (packet/vnLoad.h): the metadata, then the rows of each level, entering a nested level where a
// detail word announces rows. The recursion into nested levels is as deep as the metadata's
// nesting, which the load bounds. Cost: O(packet bytes).
#include <cstdint>
#include <cstring>

#include "frame/vnErrors.h"
#include "packet/vnLoad.h"
#include "packet/vnPacketFormat.h"
#include "packet/vnPacketStages.h"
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

// The value readers of a level whose columns are all plain (no nested, array or ADT column, no
// type the reader refuses), or false.
bool FlatColumns(const TFldInfos& columns, std::vector<TFlatColumn>& out) {
  for (const TFldInfo& c : columns) {
    const uint32_t type = PropsType(c.desc.props);
    if (c.isArrayElement || type == 0 || type > pftFmtBcd || type == pftADT || type == pftArray ||
        type == pftNested || type == pftReference || type == pftTimeStamp || type == pftNone)
      return false;
    const uint32_t size = PropsSize(c.desc.props);
    const bool prefixed = PropsIsVarLen(c.desc.props);
    if (prefixed && size != 1 && size != 2 && size != 4) return false;
    out.push_back({size, prefixed});
  }
  return !out.empty();
}

// Whether value k of a row with this bitmap is a value (not null or blank); status 3, which no
// writer produces, is a format error.
[[gnu::always_inline]] inline bool HoldsValue(const uint8_t* bitmap, uint32_t k) {
  const uint32_t status = (bitmap[k >> 2] >> (2 * (k & 3))) & 3;
  if (status == pstValue) return true;
  if (status > pstBlank) RaiseCode(DBERR_DATAPACKETMISMATCH);
  return false;
}

// The top level's rows of a binary packet whose columns are all plain, checked in place: the
// checks and results of the stages' walk (TBinaryPacketStages, TvnPacketReader::TakeValue) in
// one loop per row. Nothing is staged: the load takes the rows' place (FlatRows), and the
// apply pass reads the values from there. A row that has room in what remains for the longest
// row of its columns (fixed sizes and 1-byte prefixes only) is read with no check per value.
void ReadFlatRows(TvnPacketReader& r, TPacketLoad& load, TLoadLevel& level, std::vector<TFlatColumn>& columns) {
  const uint32_t n = static_cast<uint32_t>(columns.size());
  const size_t bitmapBytes = BitmapBytes(n);
  size_t longest = 1 + bitmapBytes;  // SIZE_MAX: a column of 2- or 4-byte prefixes (no bound)
  // A row without nulls or blanks, as runs of fixed bytes: runs[j] of them before the j-th
  // column of 1-byte prefixes, the last run after the last such column.
  std::vector<size_t> runs(1, 0);
  for (const TFlatColumn& c : columns) {
    if (c.prefixed && c.size != 1) {
      longest = SIZE_MAX;
      break;
    }
    longest += c.prefixed ? 1 + 0xFF : c.size;
    if (c.prefixed)
      runs.push_back(0);
    else
      runs.back() += c.size;
  }
  const uint8_t* const first = r.Take(0);
  for (;;) {
    if (longest != SIZE_MAX && r.Remaining() >= longest) {
      // Rows from a cursor of its own while a row starting there has room for its longest form.
      const uint8_t* const start = r.Take(0);
      const uint8_t* const last = start + (r.Remaining() - longest);
      const uint8_t* p = start;
      bool ended = false;
      // The top level's walk is ready (RowValueCount), so a row start is its state alone.
      std::vector<uint8_t>& states = level.rowStates;
      std::vector<const uint8_t*>& marks = level.flatMarks;
      const bool oneString = runs.size() == 2;  // the common shape: one column of 1-byte prefixes
      const size_t before = runs[0], after = runs.back();
      while (p <= last) {
        const uint8_t b = p[0];
        if (b >= pmEndNested) {
          if (b == pmEndNested) RaiseCode(DBERR_DATAPACKETMISMATCH);  // no detail rows are open
          ended = true;
          ++p;
          break;
        }
        if (b & ~loadRowStateBits) RaiseCode(DBERR_DATAPACKETMISMATCH);
        if (states.size() % flatMarkRows == 0) marks.push_back(p);
        states.push_back(b);
        const uint8_t* bitmap = p + 1;
        p = bitmap + bitmapBytes;
        uint8_t any = bitmap[0];
        for (size_t j = 1; j < bitmapBytes; ++j) any |= bitmap[j];
        if (any == 0 && oneString) {
          p += before;
          p += 1 + size_t{p[0]} + after;
        } else if (any == 0) {
          for (size_t j = 0; j + 1 < runs.size(); ++j) {
            p += runs[j];
            p += 1 + size_t{p[0]};
          }
          p += runs.back();
        } else {
          for (uint32_t k = 0; k < n; ++k) {
            if (!HoldsValue(bitmap, k)) continue;
            const TFlatColumn& c = columns[k];
            p += c.prefixed ? 1 + size_t{p[0]} : c.size;
          }
        }
      }
      r.Take(static_cast<size_t>(p - start));
      if (ended) return load.FlatRows(level, first, std::move(columns));
      continue;
    }
    const uint8_t* const at = r.Take(0);
    const uint8_t b = r.ReadRowStart();
    if (b == pmEnd) return load.FlatRows(level, first, std::move(columns));
    if (b == pmEndNested) RaiseCode(DBERR_DATAPACKETMISMATCH);  // no detail rows are open
    if (level.rowStates.size() % flatMarkRows == 0) level.flatMarks.push_back(at);
    load.TopRowStart(level, b);
    const uint8_t* bitmap = r.Take(bitmapBytes);
    for (uint32_t k = 0; k < n; ++k) {
      if (!HoldsValue(bitmap, k)) continue;
      const TFlatColumn& c = columns[k];
      uint32_t length = c.size;
      if (c.prefixed) {
        length = c.size == 1 ? r.ReadByte() : c.size == 2 ? r.ReadU16() : r.ReadU32();
        if (c.size == 4 && (length & notFetchedBit)) continue;  // a blob that was not fetched
      }
      r.Take(length);
    }
  }
}

// The rows of level up to the end of its detail rows (a nested level) or of the packet (the
// top). Values of an XML packet live only until the next call on the stages: they are copied
// into the load's own room; binary values stay in the packet, which lives for the whole load.
void ReadRows(TPacketStages& in, TPacketLoad& load, TLoadLevel& level, const TFldInfo* nested, bool copy) {
  if (TvnPacketReader* r = nested ? nullptr : in.TopRowReader()) {
    std::vector<TFlatColumn> flat;
    const TFldInfos& columns = load.StageColumns(level);
    if (load.RowValueCount(level) == columns.size() && FlatColumns(columns, flat))
      return ReadFlatRows(*r, load, level, flat);
  }
  for (;;) {
    const TRowStart start = in.ReadRowStart(nested, load.StageColumns(level));
    if (start.kind != TRowStartKind::Row) {
      if ((start.kind == TRowStartKind::End) != (nested == nullptr)) RaiseCode(DBERR_DATAPACKETMISMATCH);
      return;
    }
    load.RowStart(level, start.rowState);
    const uint32_t n = load.RowValueCount(level);
    for (uint32_t k = 0; k < n; ++k) {
      const TFldInfo& column = load.StageColumn(level, k);
      const TStageValue v = in.ReadValue(column);
      const uint8_t* data = v.value.data;
      const uint32_t bytes = v.value.length & ~notFetchedBit;
      if (copy && data && bytes) {
        uint8_t* own = load.StageBytes(bytes);
        std::memcpy(own, data, bytes);
        data = own;
      }
      if (TLoadLevel* sub = load.Value(level, k, v.status, data, v.value.length)) ReadRows(in, load, *sub, &column, copy);
    }
    in.EndRow();
  }
}

}  // namespace

void ReadPacketStages(TPacketStages& in, TPacketLoad& load) {
  const bool copy = in.Format() != TPacketFormat::Binary;
  for (;;) {
    const TMetaItem item = in.NextMetaItem();
    switch (item.kind) {
      case TMetaKind::Column:
        load.Column(item.column);
        break;
      case TMetaKind::Param:
        load.Param(item.param.scope, item.param.name, item.param.props, item.param.length, item.param.value);
        break;
      case TMetaKind::EndNested:
        load.EndNested();
        break;
      case TMetaKind::Rows:
        ReadRows(in, load, load.RowsBegin(), nullptr, copy);
        return;
      case TMetaKind::End:
        load.End();
        return;
    }
  }
}

uint16_t AppendPacketBytes(TDSBase& ds, const uint8_t* data, size_t size) {
  const std::unique_ptr<TPacketStages> in = OpenPacketStages(data, size);
  TPacketLoad load(ds);
  load.SetInputSize(size);
  ReadPacketStages(*in, load);
  // An XML load leaves no column list with the top dataset: a later append builds it from the
  // fields.
  return load.Apply(in->Format() == TPacketFormat::Binary);
}

uint16_t AppendPacketToDataSet(TDSBase& ds, SAFEARRAY* packet) {
  RequirePointer(packet);
  TSafeArrayLock lock(packet);
  return AppendPacketBytes(ds, lock.Data(), lock.Size());
}

}  // namespace vantle
