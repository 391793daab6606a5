// Packet: the binary packet writer's operations (TDSWriter). The column walk places each value:
// the current column is the list entry at level base + column offset; an array element entry
// stays current for its element count of values; a nested column whose detail word announces
// rows makes its children the current level until EndNestedRows; passing the last column of a
// level completes the row. Costs: O(1) per call plus the bytes written.
#include <cstring>
#include <limits>

#include "packet/vnStream.h"

namespace vantle {

TDSWriter::TDSWriter() = default;

TDSWriter::~TDSWriter() { ResetState(true); }

void TDSWriter::ResetState(bool full) {
  atRowStart_ = true;
  rowDataBegun_ = false;
  levelBase_ = 0;
  columnOffset_ = 0;
  nesting_ = -1;
  ordinal_ = 0;
  for (TFldInfo& c : columns_) c.position = 0;
  if (full) {
    topValueCount_ = 0;
    topBitmapOffset_ = 0;
    columns_.clear();
  }
  stream_.Clear();
}

void TDSWriter::CheckBinaryMode() const {
  if (mode_ != 0) RaiseCode(DBERR_NOTIMPLEMENTED);
}

void TDSWriter::WriteHeader() {
  stream_.WriteBuffer(packetSignature, packetSignatureSize);
  stream_.WriteU32(version_);
  stream_.WriteU16(columnCount_);
}

void TDSWriter::DoInit(uint32_t version, uint32_t columnCount) {
  CheckBinaryMode();
  ResetState(true);
  version_ = version;
  columnCount_ = static_cast<uint16_t>(columnCount);
  WriteHeader();
}

void TDSWriter::DoReset() {
  CheckBinaryMode();
  ResetState(false);
  WriteHeader();
}

void TDSWriter::DoAddColumnDesc(const DSColumnDesc& column) {
  CheckBinaryMode();
  TFldInfo info{};
  info.desc = column;
  if (!columns_.empty() && PropsType(columns_.back().desc.props) == pftArray) {
    info.isArrayElement = true;
    info.count = static_cast<int32_t>(PropsSize(columns_.back().desc.props));
  }
  columns_.push_back(info);
  stream_.WriteByte(pmColumn);
  stream_.WriteBuffer(&column, sizeof(DSColumnDesc));
  // An element description stands for count values of every row.
  const int32_t values = info.isArrayElement ? info.count : 1;
  if (nesting_ >= 0)
    columns_[static_cast<size_t>(nesting_)].count += values;
  else
    topValueCount_ += values;
  if (PropsType(column.props) == pftNested) {
    columns_.back().desc.attributes = nesting_ < 0 ? topLevelNesting : static_cast<uint16_t>(nesting_);
    nesting_ = static_cast<int32_t>(columns_.size() - 1);
  }
}

void TDSWriter::DoAddAttribute(uint32_t scope, const char* name, uint32_t props, uint32_t length,
                               const void* value) {
  CheckBinaryMode();
  if (length != 0 && value == nullptr) RaiseCode(DBERR_INVALIDHNDL);
  const size_t nameLength = name ? std::strlen(name) : 0;
  if (nameLength >= std::numeric_limits<uint32_t>::max()) RaiseCode(DBERR_INVALIDOPTPARAM);
  stream_.WriteByte(pmParam);
  stream_.WriteU32(scope);
  stream_.WriteU32(props);
  stream_.WriteU32(static_cast<uint32_t>(nameLength + 1));
  stream_.WriteBuffer(name, nameLength);
  stream_.WriteByte(0);
  stream_.WriteU32(length);
  stream_.WriteBuffer(value, length);
  // The empty-named record ends the description of the nested column opened last.
  if (name == nullptr && nesting_ >= 0) {
    const uint16_t parent = columns_[static_cast<size_t>(nesting_)].desc.attributes;
    nesting_ = parent == topLevelNesting ? -1 : parent;
  }
}

uint32_t TDSWriter::LevelColumnCount(int32_t nestedIndex) const {
  if (nestedIndex < 0) return columnCount_;
  return PropsSize(columns_[static_cast<size_t>(nestedIndex)].desc.props);
}

void TDSWriter::WriteValue(const TFldInfo& column, uint32_t length, const void* data) {
  if (length != 0 && data == nullptr) RaiseCode(DBERR_INVALIDHNDL);
  const uint32_t props = column.desc.props;
  const uint32_t type = PropsType(props);
  if (type == pftTimeStamp) RaiseCode(DBERR_NOTIMPLEMENTED);
  if (PropsIsVarLen(props)) {
    // Check before writing, so that a refused value leaves nothing behind.
    switch (PropsSize(props)) {
      case 1:
        if (length > 0xFF) RaiseCode(DBERR_DATAPACKETMISMATCH);
        stream_.WriteByte(static_cast<uint8_t>(length));
        break;
      case 2:
        if (length > 0xFFFF) RaiseCode(DBERR_DATAPACKETMISMATCH);
        stream_.WriteU16(static_cast<uint16_t>(length));
        break;
      case 4:
        stream_.WriteU32(length);
        break;
      default:
        RaiseCode(DBERR_DATAPACKETMISMATCH);
    }
    stream_.WriteBuffer(data, length);
  } else if (type == pftBcd || type == pftFmtBcd) {
    DSBcd value{};
    std::memcpy(&value, data, length < sizeof(DSBcd) ? length : sizeof(DSBcd));
    uint8_t packed[sizeof(DSBcd)];
    const uint32_t size = PropsSize(props);
    PackBcdValue(value, size, packed);
    stream_.WriteBuffer(packed, size);
  } else {
    stream_.WriteBuffer(data, length);
  }
}

void TDSWriter::MoveOn() {
  const uint32_t m = LevelColumnCount(levelBase_ - 1);
  columnOffset_ = m ? static_cast<int32_t>((static_cast<uint32_t>(columnOffset_) + 1) % m) : 0;
  atRowStart_ = columnOffset_ == 0;
}

void TDSWriter::LeaveNestedLevel() {
  const TFldInfo& nested = columns_[static_cast<size_t>(levelBase_ - 1)];
  const uint16_t parentWord = nested.desc.attributes;
  const int32_t parent = parentWord == topLevelNesting || parentWord >= columns_.size() ? -1 : parentWord;
  const int32_t parentBase = parent + 1;
  const uint32_t m = LevelColumnCount(parent);
  // The enclosing level continues after the nested column's whole subtree.
  const uint32_t offset = static_cast<uint32_t>(levelBase_) + PropsSize(nested.desc.props) -
                          static_cast<uint32_t>(parentBase);
  columnOffset_ = m ? static_cast<int32_t>(offset % m) : 0;
  atRowStart_ = columnOffset_ == 0;
  levelBase_ = parentBase;
}

void TDSWriter::DoPutField(uint32_t status, uint32_t length, const void* data) {
  CheckBinaryMode();
  if (columns_.empty()) return;
  if (atRowStart_) {
    if (length != 0 && data == nullptr) RaiseCode(DBERR_INVALIDHNDL);
    if (!rowDataBegun_) {
      stream_.WriteByte(pmRowData);
      rowDataBegun_ = true;
    }
    stream_.WriteBuffer(data, length);
    uint32_t n;
    if (levelBase_ == 0) {
      ordinal_ = 0;
      n = static_cast<uint32_t>(topValueCount_);
      topBitmapOffset_ = stream_.Position();
    } else {
      TFldInfo& nested = columns_[static_cast<size_t>(levelBase_ - 1)];
      nested.position = 0;
      n = static_cast<uint32_t>(nested.count);
      nested.bitmapOffset = stream_.Position();
    }
    stream_.ReserveZeroed(BitmapBytes(n));
    atRowStart_ = false;
    return;
  }

  status &= 3;  // the bitmap holds 2 bits: value and bitmap must agree
  const size_t index = static_cast<size_t>(levelBase_ + columnOffset_);
  if (index >= columns_.size()) RaiseCode(DBERR_DATAPACKETMISMATCH);
  TFldInfo& column = columns_[index];
  size_t bitmapAt;
  uint32_t n;
  int32_t* entry;
  if (levelBase_ == 0) {
    bitmapAt = topBitmapOffset_;
    n = static_cast<uint32_t>(topValueCount_);
    entry = &ordinal_;
  } else {
    TFldInfo& nested = columns_[static_cast<size_t>(levelBase_ - 1)];
    bitmapAt = nested.bitmapOffset;
    n = static_cast<uint32_t>(nested.count);
    entry = &nested.position;
  }
  // More values than the row's bitmap has entries: the calls do not match the columns.
  if (static_cast<uint32_t>(*entry) >= n || bitmapAt + BitmapBytes(n) > stream_.Size())
    RaiseCode(DBERR_DATAPACKETMISMATCH);

  if (length & notFetchedBit)
    stream_.WriteU32(notFetchedBit);  // a blob that was not fetched: its length only
  else if (status == pstValue)
    WriteValue(column, length, data);
  // The stream may have moved while growing: lay the bits over the bitmap only now.
  statusBits_.Overlay(stream_.Memory() + bitmapAt, n);
  statusBits_.Set(static_cast<uint32_t>((*entry)++), status);

  const uint32_t type = PropsType(column.desc.props);
  if (type == pftNested) {
    uint32_t word = 0;
    if (status == pstValue && data != nullptr && (length & notFetchedBit) == 0)
      std::memcpy(&word, data, length < sizeof(word) ? length : sizeof(word));
    levelBase_ = static_cast<int32_t>(index + 1);
    columnOffset_ = 0;
    atRowStart_ = true;
    if (status != pstValue || !DetailWordHasRows(word)) LeaveNestedLevel();
  } else if (column.isArrayElement && column.count > 0) {
    column.position = (column.position + 1) % column.count;
    if (column.position == 0) MoveOn();
  } else {
    MoveOn();
  }
}

void TDSWriter::DoEndNestedRows() {
  CheckBinaryMode();
  if (levelBase_ == 0) RaiseCode(DBERR_DATAPACKETMISMATCH);
  stream_.WriteByte(pmEndNested);
  LeaveNestedLevel();
}

SAFEARRAY* TDSWriter::DoGetDataPacket() {
  CheckBinaryMode();
  // The end byte is written at the position, which stays before it: more rows overwrite it.
  stream_.WriteByte(pmEnd);
  stream_.SetPosition(stream_.Position() - 1);
  const size_t size = stream_.Size();
  if (size > static_cast<size_t>(std::numeric_limits<int32_t>::max())) RaiseCode(DBERR_NOMEMORY);
  SAFEARRAY* packet = SafeArrayCreateVector(VT_UI1, 0, static_cast<uint32_t>(size));
  if (packet == nullptr) RaiseCode(DBERR_NOMEMORY);
  void* bytes = nullptr;
  if (SafeArrayAccessData(packet, &bytes) != S_OK) {
    SafeArrayDestroy(packet);
    RaiseCode(DBERR_NOMEMORY);
  }
  std::memcpy(bytes, stream_.Memory(), size);
  SafeArrayUnaccessData(packet);
  return packet;
}

}  // namespace vantle
