// Packet: TDSWriter, the engine object behind IDSWriter, which builds one data packet from a
// sequence of calls: column descriptions, optional parameters, then the values of the rows.
//
// The writer keeps no copy of the data: each call appends to its own TvnMemoryStream at once,
// and the writer records only what it needs to place the next value: the flat column list
// (TFldInfos, all nesting levels in pre-order), the current level and column, and the stream
// offset of the current row's null-status bitmap, which is reserved zeroed at the row's start
// and filled in as the values arrive (each entry once, so its bits are OR-ed into the zeroed
// bytes). GetDataPacket copies the stream once into a new safe array; the engine's own streaming,
// which wants the packet once, hands the stream's mapping itself to the array (DoHandOverPacket).
//
// The mode word of SetXMLMode is stored (masked with 5) and returned; while it is non-zero the
// packet is an XML document (vnStreamXML.cpp), written through a TXMLWriter over the same
// stream: the column walk is the binary one, but values become attributes of ROW elements and
// nothing is reserved per row. GetSize answers DBERR_NOTSUPPORTED in XML mode.
//
// PutField has a short path for the common calls (a top-level row start, a plain fixed-size or
// 1-byte-prefixed value in a top-level row), driven by a table of steps (TFastStep): step 0 is
// the row start, step k + 1 the top-level column offset k, and step m + 1 (m the column count)
// the row start again. A step holds the column's short kind and its bitmap entry, decided from
// the column list, so a value costs a load of the kind, one room check (for the longest short
// write, whatever the length) and the copy. A value moves to the next step, whatever it is
// (after the row's last column: the row start), and a row start to step 1: the step a call
// leaves for the next takes one addition, so the chain of calls through it stays short, and a
// row ends without a call.
//
// Fast mode, the state the short path works in: step_ points into steps_, and the writer's own
// raw cursor cur_ into the stream's capacity is ahead of the stream's position and size,
// while columnOffset_, atRowStart_, ordinal_ and topBitmapOffset_ are stale (the step and
// rowBitmap_ stand for them). LeaveFastPath commits the cursor to the stream and writes the
// walk back into those members; every operation other than the short path calls it first (the
// Do* operations themselves, so they may be called directly), and every guarded interface slot
// calls EnterFastPath last, which takes the cursor again and picks the step from the walk. Out
// of fast mode step_ points at a lone slow step. EnterFastPath enters only where the
// walk is one the table describes: binary mode, top level, rows begun, and at a row start or
// at a column offset whose table entry equals the walk's ordinal, with a row bitmap of the
// current value count; so the short path gives the bytes and results the general walk gives,
// which it leaves every other call to. The table is rebuilt (stepsDirty_) only when fast mode
// is entered after the column list changed; its storage is allocated by Init, so entering
// never allocates.
//
// Costs: every call is O(1) plus the bytes it writes; no allocation per value (the stream grows
// geometrically in 8192-byte multiples).
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "frame/vnErrors.h"
#include "frame/vnObject.h"
#include "frame/vnTypes.h"
#include "packet/vnMemStream.h"
#include "packet/vnPacketFormat.h"
#include "packet/vnXML.h"
#include "packet/vnXMLFormat.h"

namespace vantle {

// One entry of a packet's column list, as the writer (and later the loader) keeps it.
struct TFldInfo {
  DSColumnDesc desc;          // the description as given; a nested column's attributes word is
                              // replaced by the list index of its enclosing nested column
                              // (0xFFFF at the top level) once it is stored
  bool isArrayElement;        // the previous entry is an array column: this one stands for all its elements
  int32_t count;              // array element: the element count; nested column: values in one detail row
  int32_t position;           // array element: elements seen in this row mod count; nested: ordinal in the detail row
  size_t bitmapOffset;        // nested column: stream offset of the current detail row's bitmap
  int32_t rowEntries;         // nested column: entries of that bitmap (count at the row's start)
  uint8_t writeKind;          // writer: how a value of the column is written (TWriteKind, from props)
  uint8_t fastKind;           // writer: TFastKind, whether PutField's short path may place the value
};
using TFldInfos = std::vector<TFldInfo>;

// Whether PutField's short path may place a value of a column (TFldInfo::fastKind); the two
// short kinds are the width of their length prefix.
enum TFastKind : uint8_t {
  fkFixed = 0,     // a plain column (not nested, not an array element) of a fixed size
  fkVar1 = 1,      // a plain column with a 1-byte length prefix
  fkRowStart = 2,  // the start of a top-level row (step 0 only)
  fkSlow = 3,      // everything else: the general walk
  fkBcd = 4,       // a plain packed-decimal column (its size in TFastStep::size)
};

// One step of PutField's short path (TDSWriter::steps_): steps 0 and m + 1 are the top-level
// row start, step k + 1 the top-level column offset k.
struct TFastStep {
  uint8_t kind;    // TFastKind of the column; the row start: fkRowStart, or fkSlow
  uint8_t size;    // fkBcd: the column's size (bytes of a packed value)
  uint32_t entry;  // the column's bitmap entry in a row walked from its start (noFastEntry where
                   // the walk from the start does not come); the row start: its bitmap bytes
};
static_assert(sizeof(TFastStep) == 8);

constexpr uint32_t noFastEntry = 0xFFFFFFFF;  // TFastStep::entry of an offset off the row's walk
constexpr size_t fastBitmapLimit = 32;        // bitmap bytes a short row start clears at most

constexpr uint16_t topLevelNesting = 0xFFFF;  // attributes word of a top-level nested column
constexpr uint32_t xmlModeMask = 5;           // the bits of SetXMLMode that are kept

// The short path's copies, inline where PutFieldDirect is called.
namespace stream_detail {

// Copies n <= 32 bytes with two overlapping moves of a power-of-two width, which costs a few
// instructions whatever n is: two tests for any n from 4 to 32.
[[gnu::always_inline]] inline void CopySmall(uint8_t* dst, const uint8_t* src, size_t n) {
  if (n > 8) {
    if (n > 16) {
      std::memcpy(dst, src, 16);
      std::memcpy(dst + n - 16, src + n - 16, 16);
    } else {
      std::memcpy(dst, src, 8);
      std::memcpy(dst + n - 8, src + n - 8, 8);
    }
  } else if (n >= 4) {
    std::memcpy(dst, src, 4);
    std::memcpy(dst + n - 4, src + n - 4, 4);
  } else if (n > 0) {
    dst[0] = src[0];
    dst[n - 1] = src[n - 1];
    if (n == 3) dst[1] = src[1];
  }
}

// Values up to shortCopyLimit bytes (what a 1-byte prefix can count) are copied inline by the
// short path of PutField, which so makes no call; longer ones take the general walk.
constexpr size_t shortCopyLimit = 255;

// The room the short path checks for, whatever it writes: the longest value with its prefix,
// and more than a row start's state byte and cleared bitmap. One comparison that does not wait
// for the length; only the last few hundred bytes of the capacity are left to the general walk.
constexpr ptrdiff_t shortRoom = 1 + shortCopyLimit;
static_assert(shortRoom >= 1 + static_cast<ptrdiff_t>(fastBitmapLimit));

// As CopyValue for n <= shortCopyLimit, with no call: 32-byte moves, the last one overlapping.
[[gnu::always_inline]] inline void CopyShort(uint8_t* dst, const void* from, size_t n) {
  const auto* src = static_cast<const uint8_t*>(from);
  if (n <= 32) [[likely]]
    return CopySmall(dst, src, n);
  for (size_t i = 0; i + 32 < n; i += 32) {
    std::memcpy(dst + i, src + i, 32);
    asm("" ::: "memory");  // keeps the compiler from turning the loop into a memcpy call
  }
  std::memcpy(dst + n - 32, src + n - 32, 32);
}

}  // namespace stream_detail

class TDSWriter : public TComImpl<IDSWriter, IID_IDSWriter, IID_IDSWriter_Old> {
 public:
  TDSWriter();
  ~TDSWriter() override;

  // ---- IDSWriter, in slot order; each is one MethodGuard around the operation below ----
  R VN_CALL Init(uint32_t version, uint32_t columnCount) override;
  R VN_CALL InitWithColumns(uint32_t version, uint32_t columnCount, const DSColumnDesc* columns) override;
  R VN_CALL AddAttribute(uint32_t scope, const char* name, uint32_t props, uint32_t length, const void* value) override;
  R VN_CALL GetDataPacket(SAFEARRAY** packet) override;
  R VN_CALL GetSize(uint32_t* size) override;
  R VN_CALL PutField(uint32_t status, uint32_t length, const void* data) override;
  R VN_CALL AddColumnDesc(const DSColumnDesc* column) override;
  R VN_CALL Reset() override;
  R VN_CALL GetColumnCount(uint32_t* count) override;
  R VN_CALL GetColumnDescs(DSColumnDesc* out) override;
  R VN_CALL GetErrorString(uint32_t code, char* text) override;
  R VN_CALL EndNestedRows() override;
  R VN_CALL SetXMLMode(uint32_t flags) override;
  uint32_t VN_CALL GetXMLMode() override;

  // Raw rows, for the engine's own streaming of flat rows: the caller writes a whole top-level
  // row in the binary row layout (row-state byte, the zeroed bitmap with the status bits of its
  // null and blank values, then each value: fixed-size bytes, or a 1-byte length and the bytes)
  // straight into the stream, where PutField would have written the same bytes one call at a
  // time (many rows may be written between RawRowRoom and CommitRawRow, within RawRowLimit). RawRowsFit tells whether the writer stands where that holds: fast mode at a top-level
  // row start, with a column list of exactly n columns, one value each, whose short kinds
  // (fkFixed, fkVar1) are kinds[0..n). RawRowRoom gives the cursor when maxBytes fit the
  // capacity, else null (the caller then writes that row through PutFieldDirect, which grows the
  // stream); CommitRawRow takes the row written up to end, with its bitmap at bitmap.
  bool RawRowsFit(const uint8_t* kinds, size_t n) const {
    if (!InFastMode() || n != columnCount_ || topValueCount_ != static_cast<int32_t>(n)) return false;
    const TFastStep* rowStart = steps_.data() + n + 1;
    if ((step_ != steps_.data() && step_ != rowStart) || steps_[0].kind != fkRowStart) return false;
    if (steps_[0].entry != BitmapBytes(n)) return false;
    for (size_t k = 0; k < n; ++k)
      if (steps_[k + 1].kind != kinds[k] || steps_[k + 1].entry != k) return false;
    return true;
  }
  uint8_t* RawRowRoom(size_t maxBytes) const {
    if (shortEnd_ == 0) return nullptr;
    const uintptr_t end = shortEnd_ + static_cast<uintptr_t>(stream_detail::shortRoom) - 1;
    return reinterpret_cast<uintptr_t>(cur_) + maxBytes <= end ? cur_ : nullptr;
  }
  // The end of the capacity raw rows may fill (rows starting at RawRowRoom's cursor and ending
  // at or before it). REQUIRES: RawRowRoom gave a cursor.
  uint8_t* RawRowLimit() const {
    return reinterpret_cast<uint8_t*>(shortEnd_ + static_cast<uintptr_t>(stream_detail::shortRoom) - 1);
  }
  void CommitRawRow(uint8_t* end, uint8_t* bitmap) {
    cur_ = end;
    rowBitmap_ = bitmap;
    step_ = steps_.data() + columnCount_ + 1;
  }

  // PutField without the virtual call, its short path inline: for the engine's own streaming,
  // which owns the writer and places millions of values. Same bytes and results as PutField.
  [[gnu::always_inline]] uint32_t PutFieldDirect(uint32_t status, uint32_t length, const void* data) {
    if (PutFieldShort(status, length, data)) [[likely]]
      return 0;
    return PutFieldOther(status, length, data);
  }

  // ---- the operations; failures raise EVDBError ----

  // Starts a new packet: full reset, then the header with version and the low 16 bits of count.
  void DoInit(uint32_t version, uint32_t columnCount);
  // Appends a column to the list and writes its record. REQUIRES: column not null.
  void DoAddColumnDesc(const DSColumnDesc& column);
  // Writes a parameter record; a null name also closes the nested column being described.
  // Raises DBERR_INVALIDHNDL for a null value with a non-zero length.
  void DoAddAttribute(uint32_t scope, const char* name, uint32_t props, uint32_t length, const void* value);
  // Places the next value (or, at a row start, the row-state byte). Raises DBERR_DATAPACKETMISMATCH when the value
  // does not fit its column (prefix width not 1/2/4, length beyond the prefix), the column list
  // ends before the walk does, more values come than the row's bitmap has entries, or a row
  // start is not exactly one byte; DBERR_NOTIMPLEMENTED for a timestamp value; DBERR_INVALIDHNDL for null data with a
  // non-zero length. Nothing is written for a value that fails.
  void DoPutField(uint32_t status, uint32_t length, const void* data);
  // Writes 0xFE and returns to the enclosing level. Raises DBERR_DATAPACKETMISMATCH when no nested level is open.
  void DoEndNestedRows();
  // Keeps the column list and its value counts, drops what was written and writes the header again.
  void DoReset();
  // Writes the end marker (position stays before it) and copies the packet into a new safe array.
  SAFEARRAY* DoGetDataPacket();
  // As DoGetDataPacket, for a writer whose packet is wanted once (the engine's own streaming): a
  // stream in a mapping of its own hands the mapping itself to the safe array, with no copy,
  // and the writer is left empty (no columns, nothing written: Init starts it again).
  SAFEARRAY* DoHandOverPacket();
  // Bytes GetDataPacket will hand out: the stream up to its position and the end byte (which,
  // after GetDataPacket, already stands at the position).
  uint32_t PacketSize() const {
    const size_t position = InFastMode() ? static_cast<size_t>(cur_ - stream_.Memory()) : stream_.Position();
    return static_cast<uint32_t>(position + 1);
  }

  const TFldInfos& Columns() const { return columns_; }
  // The stream, with everything the short path wrote committed (leaves fast mode).
  const TvnMemoryStream& Stream() {
    LeaveFastPath();
    return stream_;
  }

 private:
  void ResetState(bool full);
  bool InFastMode() const { return step_ != &slowStep; }
  // Leaves fast mode: commits the cursor and writes the walk back (no-op out of fast mode).
  void LeaveFastPath();
  // Enters fast mode where the walk allows it (see the file comment); never raises.
  void EnterFastPath() noexcept;
  // Fills steps_ from the column list, the column count and the top value count.
  void BuildSteps() noexcept;
  // MethodGuard around an operation, out of fast mode, then EnterFastPath (also after a
  // failure, which may have left the walk elsewhere).
  template <class F>
  uint32_t Guarded(F&& body) {
    LeaveFastPath();
    const uint32_t result = MethodGuard(body);
    EnterFastPath();
    return result;
  }
  void WriteHeader();
  // GetDataPacket's first half: the end marker (binary) or the open elements closed (XML);
  // returns the packet's size. Raises DBERR_NOMEMORY beyond 2^31 - 1 bytes.
  size_t FinishPacket();
  // Every operation starts here: out of fast mode.
  void BeginOperation();
  bool XmlMode() const { return mode_ != 0; }
  // The XML mode's parts of the operations (vnStreamXML.cpp).
  void XmlWriteHeader();
  void XmlColumnElement(const DSColumnDesc& column);
  void XmlAddAttribute(uint32_t scope, const char* name, uint32_t props, uint32_t length, const void* value);
  void XmlParamElement(const char* name, uint32_t props, uint32_t length, const void* value);
  void XmlPutField(uint32_t status, uint32_t length, const void* data);
  void XmlPutFieldWalk(uint32_t status, uint32_t length, const void* data);  // all but the common calls
  void XmlRowState(uint8_t state);
  void XmlEndNestedRows();
  uint32_t PutFieldGuarded(uint32_t status, uint32_t length, const void* data);
  bool PutFieldShort(uint32_t status, uint32_t length, const void* data);
  // Every call the short path leaves: a packed decimal's short path (PutBcdShort), else the
  // guarded general walk (or the XML writer).
  uint32_t PutFieldOther(uint32_t status, uint32_t length, const void* data);
  // A decimal record of a plain packed-decimal column (fkBcd step) that packs without rounding,
  // placed as the short path places values; false for every other call (the walk then rounds).
  // Apart from PutFieldShort, so that the common calls' path keeps to a few registers and saves
  // none.
  bool PutBcdShort(uint32_t status, uint32_t length, const void* data);
  void RowStart(uint32_t length, const void* data);
  void WriteValue(const TFldInfo& column, uint32_t length, const void* data);
  void WriteOtherValue(const TFldInfo& column, uint32_t length, const void* data);
  // The walk moves to the next column of the level; passing its last column ends the row.
  void MoveOn() {
    // The offset stays below m, so the next one wraps by a comparison.
    const uint32_t m = LevelColumnCount(levelBase_ - 1);
    const uint32_t next = static_cast<uint32_t>(columnOffset_) + 1;
    columnOffset_ = next >= m ? 0 : static_cast<int32_t>(next);
    atRowStart_ = columnOffset_ == 0;
  }
  void LeaveNestedLevel();
  // Columns of a level: the header's count at the top (nestedIndex -1), else the nested column's
  // size bits.
  uint32_t LevelColumnCount(int32_t nestedIndex) const {
    if (nestedIndex < 0) return columnCount_;
    return PropsSize(columns_[static_cast<size_t>(nestedIndex)].desc.props);
  }

  uint16_t columnCount_ = 0;      // the count passed to Init: total column descriptions
  uint32_t version_ = 0;          // the version passed to Init
  TFldInfos columns_;             // the column list, in the order described
  TvnMemoryStream stream_;        // the packet being built
  uint32_t mode_ = 0;             // SetXMLMode flags AND 5; non-zero = XML output
  TXMLWriter xml_{stream_};       // XML mode: the element writer over stream_
  int32_t metadataElement_ = 0;   // XML: depth of the open METADATA element, 0 while not open
  int32_t rowDataElement_ = 0;    // XML: depth of the open ROWDATA element, 0 while not open
  std::string text_;              // XML: the text of the value being written (capacity kept)
  std::vector<TXMLColumnWrite> xmlColumns_;  // XML: per column, how its values are written
  size_t xmlPlainColumns_ = 0;    // XML: leading columns of the list that are not nested
  static const TFastStep slowStep;  // step_ out of fast mode: every call to the walk
  const TFastStep* step_ = &slowStep;  // the short path's step (fast mode: in steps_)
  uint8_t* cur_ = nullptr;        // fast mode: where the next byte goes (the stream's position
                                  // and size lag behind); else null
  uintptr_t shortEnd_ = 0;        // fast mode: cur_ below it has room for any short write (the
                                  // longest, shortRoom bytes, within the capacity); else 0
  uint8_t* rowBitmap_ = nullptr;  // fast mode: the current top-level row's bitmap
  std::vector<TFastStep> steps_;  // the short path's table: column count + 2 steps
  bool stepsDirty_ = true;        // the column list changed since steps_ was filled
  int32_t rowEntries_ = 0;        // entries of the current top-level row's bitmap (at a row
                                  // start in fast mode: those of the row it may open)
  bool atRowStart_ = true;        // the next value opens a new row
  bool rowDataBegun_ = false;     // 0xFD has been written
  size_t topBitmapOffset_ = 0;    // stream offset of the current top-level row's bitmap
  int32_t levelBase_ = 0;         // 0 at the top level; in a nested level its column's index + 1
  int32_t columnOffset_ = 0;      // the current column as an offset from levelBase_
  int32_t nesting_ = -1;          // index of the nested column being described, -1 at the top level
  int32_t ordinal_ = 0;           // value ordinal within the current top-level row
  int32_t topValueCount_ = 0;     // values in a top-level row (bitmap entries)
};

[[gnu::always_inline]] inline bool TDSWriter::PutFieldShort(uint32_t status, uint32_t length, const void* data) {
  const TFastStep* step = step_;
  const TFastStep& at = *step;
  const uint8_t kind = at.kind;
  uint8_t* p = cur_;
  // The common call in one test: a value (status pstValue) of a short kind, with data, within the
  // short copy limit (so no not-fetched bit, and a length a 1-byte prefix holds), and room.
  if (kind <= fkVar1 && (status & 3) == pstValue && length <= stream_detail::shortCopyLimit && data != nullptr &&
      reinterpret_cast<uintptr_t>(p) < shortEnd_) [[likely]] {
    // The prefix byte is stored whatever the kind: a fixed-size value (kind 0, no prefix)
    // overwrites it, or, when empty, leaves it past the end of what it wrote.
    cur_ = p + kind + length;  // kind: the prefix width
    p[0] = static_cast<uint8_t>(length);
    stream_detail::CopyShort(p + kind, data, length);
    step_ = step + 1;
    return true;
  }
  if (kind <= fkVar1 && (status & 3) != pstValue && (length & notFetchedBit) == 0) {
    // A null or blank status: its two bits in the row's bitmap, nothing in the stream.
    const uint32_t e = at.entry;
    rowBitmap_[e >> 2] |= static_cast<uint8_t>((status & 3) << (2 * (e & 3)));
    step_ = step + 1;
    return true;
  }
  if (kind == fkRowStart && length == 1 && data != nullptr && reinterpret_cast<uintptr_t>(p) < shortEnd_) {
    // The row-state byte and the zeroed bitmap (at.entry bytes, at most fastBitmapLimit).
    // The clear covers fastBitmapLimit bytes whatever the bitmap's size: the bytes past it lie
    // beyond what is committed, and the values that follow overwrite them.
    p[0] = *static_cast<const uint8_t*>(data);
    std::memset(p + 1, 0, fastBitmapLimit);
    rowBitmap_ = p + 1;
    cur_ = p + 1 + at.entry;
    step_ = steps_.data() + 1;
    return true;
  }
  return false;
}

}  // namespace vantle
