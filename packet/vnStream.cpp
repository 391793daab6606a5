// Packet: the binary packet writer's operations (TDSWriter). The column walk places each value:
// the current column is the list entry at level base + column offset; an array element entry
// stays current for its element count of values; a nested column whose detail word announces
// rows makes its children the current level until EndNestedRows; passing the last column of a
// level completes the row. Beside the walk: fast mode's entry and exit, the table of steps it
// runs on (see vnStream.h), and PutField's short path. Costs: O(1) per call plus the bytes
// written; building the table is O(column count), once per change of the column list.
#include <cstring>
#include <limits>

#include "packet/vnStream.h"
#include "platform/vnLargeMem.h"
#include "platform/vnMappings.h"

namespace vantle {

using stream_detail::CopySmall;
using stream_detail::shortCopyLimit;
using stream_detail::shortRoom;

namespace {

// How a value of a column is written, decided once from its props when it is described.
enum TWriteKind : uint8_t {
  wkFixed,        // the caller's bytes as they are
  wkVar1,         // 1-byte length prefix, then the bytes
  wkVar2,         // 2-byte length prefix, then the bytes
  wkVar4,         // 4-byte length prefix, then the bytes
  wkBadPrefix,    // variable length with a prefix width other than 1, 2, 4: refused
  wkBcd,          // packed decimal of the column's size
  wkTimeStamp,    // refused with DBERR_NOTIMPLEMENTED
};

uint8_t WriteKindOf(uint32_t props) {
  const uint32_t type = PropsType(props);
  if (type == pftTimeStamp) return wkTimeStamp;
  if (PropsIsVarLen(props)) {
    switch (PropsSize(props)) {
      case 1: return wkVar1;
      case 2: return wkVar2;
      case 4: return wkVar4;
      default: return wkBadPrefix;
    }
  }
  if (type == pftBcd || type == pftFmtBcd) return wkBcd;
  return wkFixed;
}

// Copies of more than 32 bytes: the library's memcpy, kept out of line so that the compiler
// does not expand it into a string instruction at the call site.
[[gnu::noinline]] void CopyLong(uint8_t* dst, const void* src, size_t n) { std::memcpy(dst, src, n); }

// Copies a value of n bytes: CopySmall up to 32 bytes, the library's memcpy beyond.
[[gnu::always_inline]] inline void CopyValue(uint8_t* dst, const void* from, size_t n) {
  const auto* src = static_cast<const uint8_t*>(from);
  if (n > 32) return CopyLong(dst, src, n);
  CopySmall(dst, src, n);
}

}  // namespace

const TFastStep TDSWriter::slowStep{fkSlow, 0, noFastEntry};

TDSWriter::TDSWriter() = default;

TDSWriter::~TDSWriter() { ResetState(true); }

void TDSWriter::ResetState(bool full) {
  LeaveFastPath();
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
    rowEntries_ = 0;
    columns_.clear();
    xmlColumns_.clear();
    xmlPlainColumns_ = 0;
    stepsDirty_ = true;
  }
  stream_.Clear();
  metadataElement_ = 0;
  rowDataElement_ = 0;
  xml_.ClearElements();
}

void TDSWriter::LeaveFastPath() {
  if (!InFastMode()) return;
  stream_.CommitWrite(cur_);
  const size_t step = static_cast<size_t>(step_ - steps_.data());
  atRowStart_ = step == 0 || step == columnCount_ + 1u;  // the two row-start steps
  if (!atRowStart_) {
    columnOffset_ = static_cast<int32_t>(step - 1);
    ordinal_ = static_cast<int32_t>(steps_[step].entry);
  } else {
    columnOffset_ = 0;
  }
  topBitmapOffset_ = static_cast<size_t>(rowBitmap_ - stream_.Memory());
  step_ = &slowStep;
  cur_ = rowBitmap_ = nullptr;
  shortEnd_ = 0;
}

void TDSWriter::EnterFastPath() noexcept {
  if (InFastMode() || mode_ != 0 || levelBase_ != 0 || !rowDataBegun_) return;
  if (steps_.size() != static_cast<size_t>(columnCount_) + 2) return;  // Init did not complete
  const size_t step = atRowStart_ ? 0 : static_cast<size_t>(columnOffset_) + 1;
  if (step > columnCount_) return;
  // A row bitmap laid out for another value count (columns added since the row began) is left
  // to the walk, as are offsets the walk from the row's start does not reach this way.
  if (step != 0 && rowEntries_ != topValueCount_) return;
  if (stepsDirty_) {
    BuildSteps();
    stepsDirty_ = false;
  }
  if (step != 0 && steps_[step].entry != static_cast<uint32_t>(ordinal_)) return;
  // At a row start it stands already for the row the short path may open.
  if (step == 0) rowEntries_ = topValueCount_;
  cur_ = stream_.WriteCursor();
  const uintptr_t end = reinterpret_cast<uintptr_t>(stream_.WriteEnd());
  const uintptr_t room = end - reinterpret_cast<uintptr_t>(cur_);
  shortEnd_ = room >= static_cast<uintptr_t>(shortRoom) ? end - shortRoom + 1 : 0;
  rowBitmap_ = stream_.Memory() + topBitmapOffset_;
  step_ = &steps_[step];
}

void TDSWriter::BuildSteps() noexcept {
  const size_t m = columnCount_;
  const uint32_t n = static_cast<uint32_t>(topValueCount_);
  std::fill(steps_.begin(), steps_.end(), slowStep);
  const size_t bitmapBytes = BitmapBytes(n);
  const bool shortRowStart = m != 0 && !columns_.empty() && bitmapBytes <= fastBitmapLimit;
  steps_[0] = {shortRowStart ? fkRowStart : fkSlow, 0, static_cast<uint32_t>(bitmapBytes)};
  steps_[m + 1] = steps_[0];
  // The walk of a top-level row from its start, as DoPutField takes it: each offset on it gets
  // the bitmap entry its first value takes; the walk stops where DoPutField would refuse the
  // value (end of the list, bitmap full) or the row ends. A short kind is given to plain
  // columns only, after which the walk goes on at the next offset, or, after the last (offset
  // m - 1), to the row start: the step the short path takes, step + 1, lands on step m + 1,
  // the row start again.
  uint32_t entry = 0;
  for (size_t k = 0; k < m;) {
    TFastStep& step = steps_[k + 1];
    step.entry = entry;
    if (k >= columns_.size() || entry >= n) break;
    const TFldInfo& c = columns_[k];
    size_t next = k + 1;
    if (PropsType(c.desc.props) == pftNested) next += PropsSize(c.desc.props);  // past its subtree
    entry += c.isArrayElement && c.count > 1 ? static_cast<uint32_t>(c.count) : 1;
    step.kind = c.fastKind;
    step.size = static_cast<uint8_t>(c.fastKind == fkBcd ? PropsSize(c.desc.props) : 0);
    if (next >= m) break;  // the row ends (or, with a subtree too large, wraps off this walk)
    k = next;
  }
}

void TDSWriter::BeginOperation() { LeaveFastPath(); }

void TDSWriter::WriteHeader() {
  if (XmlMode()) return XmlWriteHeader();
  stream_.WriteBuffer(packetSignature, packetSignatureSize);
  stream_.WriteU32(version_);
  stream_.WriteU16(columnCount_);
}

void TDSWriter::DoInit(uint32_t version, uint32_t columnCount) {
  BeginOperation();
  ResetState(true);
  version_ = version;
  // The short path's table: the row start, one step per column offset, the row start again.
  steps_.assign(static_cast<size_t>(static_cast<uint16_t>(columnCount)) + 2, slowStep);
  columnCount_ = static_cast<uint16_t>(columnCount);
  WriteHeader();
}

void TDSWriter::DoReset() {
  BeginOperation();
  ResetState(false);
  WriteHeader();
}

void TDSWriter::DoAddColumnDesc(const DSColumnDesc& column) {
  BeginOperation();
  TFldInfo info{};
  info.desc = column;
  info.writeKind = WriteKindOf(column.props);
  if (!columns_.empty() && PropsType(columns_.back().desc.props) == pftArray) {
    info.isArrayElement = true;
    info.count = static_cast<int32_t>(PropsSize(columns_.back().desc.props));
  }
  const bool plain = !info.isArrayElement && PropsType(column.props) != pftNested;
  info.fastKind = !plain                        ? fkSlow
                  : info.writeKind == wkFixed    ? fkFixed
                  : info.writeKind == wkVar1     ? fkVar1
                  : info.writeKind == wkBcd && PropsSize(column.props) <= sizeof(DSBcd) ? fkBcd
                                                 : fkSlow;
  columns_.push_back(info);
  stepsDirty_ = true;
  if (XmlMode()) {
    XmlColumnElement(column);  // a type XML cannot carry fails here, the column already listed
  } else {
    stream_.WriteByte(pmColumn);
    stream_.WriteBuffer(&column, sizeof(DSColumnDesc));
  }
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
  BeginOperation();
  if (length != 0 && value == nullptr) RaiseCode(DBERR_INVALIDHNDL);
  const size_t nameLength = name ? std::strlen(name) : 0;
  if (nameLength >= std::numeric_limits<uint32_t>::max()) RaiseCode(DBERR_INVALIDOPTPARAM);
  if (XmlMode()) return XmlAddAttribute(scope, name, props, length, value);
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


// Values that need more than a copy: blobs, packed decimals and the refusals. Out of line so
// that the per-value path keeps a small frame.
[[gnu::noinline]] void TDSWriter::WriteOtherValue(const TFldInfo& column, uint32_t length, const void* data) {
  switch (column.writeKind) {
    case wkVar4: {
      uint8_t* p = stream_.Extend(4 + static_cast<size_t>(length));
      StoreAt<uint32_t>(p, length);
      CopyValue(p + 4, data, length);
      return;
    }
    case wkBcd: {
      DSBcd value{};
      if (length) std::memcpy(&value, data, length < sizeof(DSBcd) ? length : sizeof(DSBcd));
      uint8_t packed[sizeof(DSBcd)];
      const uint32_t size = PropsSize(column.desc.props);
      PackBcdValue(value, size, packed);
      stream_.WriteBuffer(packed, size);
      return;
    }
    case wkTimeStamp:
      RaiseCode(DBERR_NOTIMPLEMENTED);
    default:
      RaiseCode(DBERR_DATAPACKETMISMATCH);
  }
}

// Every refusal comes before the stream changes, so that a refused value leaves nothing behind.
// The common kinds are tested in turn (not a jump table): their order in a row repeats, which
// the branch predictor follows better than an indirect jump.
[[gnu::always_inline]] inline void TDSWriter::WriteValue(const TFldInfo& column, uint32_t length, const void* data) {
  if (length != 0 && data == nullptr) RaiseCode(DBERR_INVALIDHNDL);
  const uint8_t kind = column.writeKind;
  if (kind == wkFixed) {
    CopyValue(stream_.Extend(length), data, length);
  } else if (kind == wkVar1) {
    if (length > 0xFF) RaiseCode(DBERR_DATAPACKETMISMATCH);
    uint8_t* p = stream_.Extend(1 + static_cast<size_t>(length));
    p[0] = static_cast<uint8_t>(length);
    CopyValue(p + 1, data, length);
  } else if (kind == wkVar2) {
    if (length > 0xFFFF) RaiseCode(DBERR_DATAPACKETMISMATCH);
    uint8_t* p = stream_.Extend(2 + static_cast<size_t>(length));
    StoreAt<uint16_t>(p, static_cast<uint16_t>(length));
    CopyValue(p + 2, data, length);
  } else {
    WriteOtherValue(column, length, data);
  }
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

void TDSWriter::RowStart(uint32_t length, const void* data) {
  // A row opens with exactly its row-state byte; anything else could not be read back.
  if (length != 1) RaiseCode(DBERR_DATAPACKETMISMATCH);
  if (data == nullptr) RaiseCode(DBERR_INVALIDHNDL);
  uint32_t n;
  TFldInfo* nested = nullptr;
  if (levelBase_ == 0) {
    n = static_cast<uint32_t>(topValueCount_);
  } else {
    nested = &columns_[static_cast<size_t>(levelBase_ - 1)];
    n = static_cast<uint32_t>(nested->count);
    // Size bits of 0 with columns described below it: the walk could not tell where the detail
    // row ends. The description is wrong, not the row.
    if (PropsSize(nested->desc.props) == 0 && n != 0) RaiseCode(DBERR_DATAPACKETMISMATCH);
  }
  const size_t bitmapBytes = BitmapBytes(n);
  if (!rowDataBegun_) {
    stream_.WriteByte(pmRowData);
    rowDataBegun_ = true;
  }
  // The row header (the row-state byte), then the row's bitmap, reserved zeroed.
  uint8_t* p = stream_.Extend(1 + bitmapBytes);
  p[0] = *static_cast<const uint8_t*>(data);
  static constexpr uint8_t zeros[32] = {};
  if (bitmapBytes <= sizeof zeros)
    CopyValue(p + 1, zeros, bitmapBytes);
  else
    std::memset(p + 1, 0, bitmapBytes);
  const size_t bitmapAt = stream_.Position() - bitmapBytes;
  if (nested == nullptr) {
    ordinal_ = 0;
    topBitmapOffset_ = bitmapAt;
    rowEntries_ = static_cast<int32_t>(n);
  } else {
    nested->position = 0;
    nested->bitmapOffset = bitmapAt;
    nested->rowEntries = static_cast<int32_t>(n);
  }
  // A level without columns (a detail of its link field alone) has rows of their state byte
  // alone: the next call starts the next row.
  atRowStart_ = nested != nullptr && LevelColumnCount(levelBase_ - 1) == 0;
}

// The per-value path. Invariant that makes it short: while not at a row start, the column list
// is not empty and the bitmap offsets of the current level belong to the row being written
// (Init and Reset put the writer at a row start; every level is entered at a row start).
void TDSWriter::DoPutField(uint32_t status, uint32_t length, const void* data) {
  BeginOperation();
  if (XmlMode()) return XmlPutField(status, length, data);
  if (atRowStart_) {
    if (!columns_.empty()) RowStart(length, data);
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
    n = static_cast<uint32_t>(rowEntries_);
    entry = &ordinal_;
  } else {
    TFldInfo& nested = columns_[static_cast<size_t>(levelBase_ - 1)];
    bitmapAt = nested.bitmapOffset;
    n = static_cast<uint32_t>(nested.rowEntries);
    entry = &nested.position;
  }
  // More values than the row's bitmap has entries (the count of values when the row began:
  // columns described since then do not widen it): the calls do not match the columns.
  const uint32_t e = static_cast<uint32_t>(*entry);
  if (e >= n) RaiseCode(DBERR_DATAPACKETMISMATCH);

  if (length & notFetchedBit)
    stream_.WriteU32(notFetchedBit);  // a blob that was not fetched: its length only
  else if (status == pstValue)
    WriteValue(column, length, data);
  // Each entry is set once, on a bitmap reserved zeroed, so setting its bits is an OR. The
  // offset is taken only now because the stream may have moved while growing.
  if (status != pstValue) stream_.Memory()[bitmapAt + (e >> 2)] |= static_cast<uint8_t>(status << (2 * (e & 3)));
  *entry = static_cast<int32_t>(e + 1);

  if (PropsType(column.desc.props) == pftNested) {
    uint32_t word = 0;
    if (status == pstValue && data != nullptr && (length & notFetchedBit) == 0)
      std::memcpy(&word, data, length < sizeof(word) ? length : sizeof(word));
    levelBase_ = static_cast<int32_t>(index + 1);
    columnOffset_ = 0;
    atRowStart_ = true;
    if (status != pstValue || !DetailWordHasRows(word)) LeaveNestedLevel();
  } else if (column.isArrayElement) {
    column.position = column.position + 1 >= column.count ? 0 : column.position + 1;
    if (column.position == 0) MoveOn();
  } else {
    MoveOn();
  }
}

// Defined beside the walk so that the common cases cost a few instructions: the start of a
// top-level row after the first, and a value (or a null or blank status) of a plain column of a
// top-level row, of a fixed size or with a 1-byte prefix, that fits the stream's capacity. Every
// condition under which anything could fail is checked first, so this path raises nothing and
// needs no guard; every other call takes the guarded general walk, which gives the same bytes.
R VN_CALL TDSWriter::PutField(uint32_t status, uint32_t length, const void* data) {
  // The general walk is a tail call, so that the short path saves no registers.
  if (PutFieldShort(status, length, data)) [[likely]]
    return 0;
  return PutFieldOther(status, length, data);
}

[[gnu::noinline]] uint32_t TDSWriter::PutFieldOther(uint32_t status, uint32_t length, const void* data) {
  // XML mode never enters fast mode: its values need no step out of it and back.
  if (mode_ != 0) return MethodGuard([&] { XmlPutField(status, length, data); });
  if (step_->kind == fkBcd && PutBcdShort(status, length, data)) return 0;
  return PutFieldGuarded(status, length, data);
}

bool TDSWriter::PutBcdShort(uint32_t status, uint32_t length, const void* data) {
  const TFastStep* step = step_;
  uint8_t* p = cur_;
  if ((status & 3) != pstValue || length != sizeof(DSBcd) || data == nullptr ||
      reinterpret_cast<uintptr_t>(p) >= shortEnd_ || !PackBcdShort(*static_cast<const DSBcd*>(data), step->size, p))
    return false;
  cur_ = p + step->size;
  step_ = step + 1;
  return true;
}

[[gnu::noinline]] uint32_t TDSWriter::PutFieldGuarded(uint32_t status, uint32_t length, const void* data) {
  return Guarded([&] { DoPutField(status, length, data); });
}

void TDSWriter::DoEndNestedRows() {
  BeginOperation();
  if (levelBase_ == 0) RaiseCode(DBERR_DATAPACKETMISMATCH);
  if (XmlMode()) return XmlEndNestedRows();
  stream_.WriteByte(pmEndNested);
  LeaveNestedLevel();
}

size_t TDSWriter::FinishPacket() {
  BeginOperation();
  if (XmlMode()) {
    xml_.CloseAll();  // a second call finds nothing open and hands out the same document
  } else {
    // The end byte is written at the position, which stays before it: more rows overwrite it.
    stream_.WriteByte(pmEnd);
    stream_.SetPosition(stream_.Position() - 1);
  }
  const size_t size = stream_.Size();
  if (size > static_cast<size_t>(std::numeric_limits<int32_t>::max())) RaiseCode(DBERR_NOMEMORY);
  return size;
}

namespace {

// A new safe array holding a copy of size bytes at bytes. A large one is laid over a mapping,
// a kept one where the platform has one (its pages are there already), so the copy costs no
// page faults, and its destruction keeps the mapping for the next packet.
SAFEARRAY* CopyIntoArray(const uint8_t* bytes, size_t size) {
  if (size >= 2 * kLargePage) {
    size_t mappingBytes = LargeSize(size);
    void* mapping = TakeKeptMapping(mappingBytes);
    if (mapping == nullptr) mapping = MapLarge(mappingBytes);  // a whole mapping: nothing poisoned
    if (mapping != nullptr) {
      std::memcpy(mapping, bytes, size);
      if (SAFEARRAY* packet = SafeArrayAdoptMapping(mapping, mappingBytes, static_cast<uint32_t>(size)))
        return packet;
      GiveBackMapping(mapping, mappingBytes);
    }
  }
  SAFEARRAY* packet = SafeArrayCreateVector(VT_UI1, 0, static_cast<uint32_t>(size));
  if (packet == nullptr) RaiseCode(DBERR_NOMEMORY);
  void* data = nullptr;
  if (SafeArrayAccessData(packet, &data) != S_OK) {
    SafeArrayDestroy(packet);
    RaiseCode(DBERR_NOMEMORY);
  }
  std::memcpy(data, bytes, size);
  SafeArrayUnaccessData(packet);
  return packet;
}

}  // namespace

SAFEARRAY* TDSWriter::DoGetDataPacket() {
  const size_t size = FinishPacket();
  return CopyIntoArray(stream_.Memory(), size);
}

SAFEARRAY* TDSWriter::DoHandOverPacket() {
  const size_t size = FinishPacket();
  if (!stream_.IsMapped()) return CopyIntoArray(stream_.Memory(), size);
  SAFEARRAY* packet = SafeArrayAdoptMapping(stream_.Memory(), stream_.Capacity(), static_cast<uint32_t>(size));
  if (packet == nullptr) RaiseCode(DBERR_NOMEMORY);
  void* data = nullptr;
  size_t capacity = 0;
  stream_.DetachMapping(data, capacity);
  ResetState(true);
  return packet;
}

}  // namespace vantle
