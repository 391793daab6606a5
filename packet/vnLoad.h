// Packet: loading a data packet into a dataset (AppendPacket), and the stages through which a
// packet reader hands the loader what it finds.
//
// A load runs in two passes. The parse pass reads the packet front to back and only stages what
// it finds in a tree of load levels (one per dataset of the packet): column lists, parameters,
// properties, the change log, the row states and every value. Nothing of the dataset changes
// during it, so every format error is found before anything is applied. The apply pass first
// prepares what can fail without touching the dataset (the field descriptors of the columns, the
// change logs against the rows), then builds fields, nested datasets, indexes, properties,
// parameters, records and change logs, parents before children, keeping a snapshot of what it
// changes: a failure on the way (out of memory, a value that does not fit its field, an index
// that cannot be built) rolls the whole tree back, so a failed load leaves the dataset exactly
// as it was. Only a duplicate key in a unique index is not a failure: the records stay and the
// result is DBERR_INDEXCORRUPT.
//
// The reader side: TPacketLoad is filled in packet order from the stages of either format
// (packet/vnPacketStages.h; ReadPacketStages in packet/vnLoadStages.cpp drives them).
// Metadata: Column for each column description, Param for each parameter record, EndNested at
// the end of a nested dataset's metadata. Rows: RowsBegin once, then for each row of a level
// RowStart, and Value for each of its values in order (StageColumn gives the column a stage
// reads it by); a nested value whose detail word announces rows is followed by that level's
// rows. A value is handed over as the bytes the binary format carries for it, without the
// length prefix: text without a NUL, a packed decimal of the column's size (or a 34-byte
// decimal record), a blob without its length word (length bit 31: not fetched); the bytes must
// stay live until the load ends (StageBytes gives a reader of converted values room that does).
//
// The top level of a binary packet whose columns are all plain is not staged: the parse pass
// checks its rows in place, marking every flatMarkRows-th row, and the apply pass decodes them
// from the packet into the records. Where the records need no insert checks, blobs or links, a
// large level is decoded in parts from the marks on worker threads (platform/vnWorkers.h), into
// buffers taken from the pool before the parts start; the parts write nothing they share.
//
// Costs: parse O(packet bytes) plus one 16-byte staging entry per value (none for a flat top
// level); apply O(records + log entries) plus the cursor and index work per inserted record.
// The record list is grown to its final size before the records go in.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "frame/vnIntf.h"
#include "frame/vnTypes.h"
#include "packet/vnStream.h"
#include "store/vnAttrInfos.h"

namespace vantle {

class TDSBase;

// Loads packet into ds (see above). Returns 0, or DBERR_INDEXCORRUPT when an inserted record met an equal
// key in a unique index. Raises the load's failure code with ds unchanged: DBERR_DATAPACKETMISMATCH for a format
// error, DBERR_NOMETADATA for rows without metadata, DBERR_NOTSUPPORTED2/DBERR_NOTIMPLEMENTED/DBERR_REQOPTPARAM for columns a dataset cannot
// hold, the store's codes for what it refuses.
uint16_t AppendPacketToDataSet(TDSBase& ds, SAFEARRAY* packet);

// Loads the size bytes at data into ds as AppendPacketToDataSet does.
uint16_t AppendPacketBytes(TDSBase& ds, const uint8_t* data, size_t size);

class TPacketLoad;
class TPacketStages;
// Reads a packet through its format's stages (packet/vnPacketStages.h) into load.
void ReadPacketStages(TPacketStages& in, TPacketLoad& load);

// The bits a row-state byte may have (others are a format error).
constexpr uint8_t loadRowStateBits = dsRecOrg | dsRecDeleted | dsRecNew | dsRecModified | dsRecDeltaModified;

// One column of a load level.
struct TLoadColumn {
  DSColumnDesc desc;     // the description
  bool isArrayElement;   // follows an array column: stands for its count elements
  uint32_t count;        // array element: the element count
};
using TLoadColumns = std::vector<TLoadColumn>;

// One staged value.
struct TStagedValue {
  const uint8_t* data;   // the value's bytes (in the packet or the load's own room); null without
  uint32_t length;       // bytes at data (a blob's length keeps bit 31: not fetched)
  uint32_t status;       // 0 value, 1 null, 2 not assigned
};

// The staged values of a level in blocks of a fixed size, so that staging never moves what it
// holds (no copy on growth) and the apply pass reads them front to back.
class TStagedValues {
 public:
  static constexpr size_t blockSize = 16384;  // entries per block
  size_t size() const { return size_; }
  void push_back(const TStagedValue& v) {
    if (size_ % blockSize == 0) blocks_.emplace_back(new TStagedValue[blockSize]);
    blocks_.back()[size_ % blockSize] = v;
    ++size_;
  }
  const TStagedValue& operator[](size_t i) const { return blocks_[i / blockSize][i % blockSize]; }

 private:
  std::vector<std::unique_ptr<TStagedValue[]>> blocks_;  // full blocks, the last one filling
  size_t size_ = 0;                                        // entries held
};

// The rows of a flat level between two marks of the parse pass (TLoadLevel::flatMarks).
constexpr size_t flatMarkRows = 16384;

// How a value of a flat row is read: fixed-size bytes, or a length prefix of 1, 2 or 4 bytes.
struct TFlatColumn {
  uint32_t size;    // fixed: the bytes; prefixed: the prefix width
  bool prefixed;
};

// What a load keeps for one dataset of the packet.
struct TLoadLevel {
  TDSBase* ds = nullptr;            // the dataset; null for a nested dataset the load will create
  TLoadLevel* parent = nullptr;     // the enclosing level; null at the top
  bool predefined = false;          // the dataset had fields: the packet's metadata is not used
  TLoadColumns columns;             // the columns of this level, in packet order
  uint32_t columnsRead = 0;         // column records read at this level (parameter numbering)
  uint32_t nestedRead = 0;          // nested column records read at this level
  std::vector<std::unique_ptr<TLoadLevel>> nested;  // one per nested column of columns, in order
  TAttrInfos params;                // parameters collected (column number, or 0 for the dataset)
  uint16_t isDelta = 0, readOnly = 0, constraints = 0;  // DATASET_DELTA, READONLY, CONSTRAINTS
  uint32_t mdSemantics = 0, localeId = 0x400;           // MD_SEMANTICS, LCID
  uint8_t propsSeen = 0;            // bit per property above that came (delta, ro, cons, md, lcid)
  std::vector<DSChangeInfo> changeLog;  // CHANGE_LOG entries, in log order
  std::vector<uint8_t> rowStates;   // row-state byte of each row, in packet order
  std::vector<uint32_t> masterRows; // nested level: the parent's row each row belongs to
  TStagedValues values;             // row-major: valueCount values per row
  const uint8_t* flatRows = nullptr;  // a flat top level of a binary packet (FlatRows): its first
                                      // row in the packet, whose rows the apply pass decodes
                                      // straight into records (values stays empty); else null
  std::vector<TFlatColumn> flatColumns;  // flatRows: how each value of a row is read
  std::vector<const uint8_t*> flatMarks;  // flatRows: the start of every flatMarkRows-th row (from
                                          // the first), where parts of the apply pass begin
  uint32_t valueCount = 0;          // values in one row of this level
  TFldInfos stageColumns;           // columns as the stages take them (built with the walk)
  std::vector<uint32_t> ordinalColumn;  // per value of a row: its column's index
  std::vector<int32_t> ordinalNested;   // per value of a row: index into nested, or -1
  bool walkReady = false;           // valueCount and the ordinal tables are computed
  std::vector<uint32_t> rowIds;     // apply: record identifier of each row once inserted
};

class TPacketLoad {
 public:
  // A load into ds (the top level prepared from its fields, if it has any).
  explicit TPacketLoad(TDSBase& ds);
  ~TPacketLoad();
  TPacketLoad(const TPacketLoad&) = delete;
  TPacketLoad& operator=(const TPacketLoad&) = delete;

  // ---- metadata ----
  void Column(const DSColumnDesc& column);
  // A parameter record; name null or "" ends the current nested dataset's metadata (DBERR_DATAPACKETMISMATCH at
  // the top). Raises DBERR_DATAPACKETMISMATCH for a property or change log whose value is too short, a change log
  // whose count promises more entries than its bytes hold, a text value without its length.
  void Param(uint32_t scope, const char* name, uint32_t props, uint32_t length, const uint8_t* value);
  // The end of the metadata of the nested dataset described last (DBERR_DATAPACKETMISMATCH at the top).
  void EndNested() { Param(1, nullptr, 0, 0, nullptr); }

  // ---- rows ----
  // Rows begin: DBERR_DATAPACKETMISMATCH while a nested dataset's metadata is open, DBERR_NOMETADATA without columns.
  TLoadLevel& RowsBegin();
  // Opens a row of level with its row-state byte (below 0xFE) under the parent's current row.
  void RowStart(TLoadLevel& level, uint8_t state);
  // RowStart inline for the common case: a row of the top level, whose walk is ready, with a
  // state of known bits.
  void TopRowStart(TLoadLevel& level, uint8_t state) {
    if ((state & ~loadRowStateBits) != 0 || level.parent != nullptr || !level.walkReady) return RowStart(level, state);
    level.rowStates.push_back(state);
  }
  // Values in one row of level.
  uint32_t RowValueCount(TLoadLevel& level) { return Walk(level).valueCount; }
  // The direct columns of level as the stages take them.
  const TFldInfos& StageColumns(TLoadLevel& level) { return Walk(level).stageColumns; }
  // The column value k of a row of level belongs to. REQUIRES: a row of level was started.
  static const TFldInfo& StageColumn(const TLoadLevel& level, uint32_t k) {
    return level.stageColumns[level.ordinalColumn[k]];
  }
  // Stages value k of the current row of level (status 3, which no writer produces, is refused with DBERR_DATAPACKETMISMATCH). Returns the
  // nested level whose rows follow, or null.
  TLoadLevel* Value(TLoadLevel& level, uint32_t k, uint32_t status, const uint8_t* data, uint32_t length);
  // The rows of a flat level (no nested columns), opened by RowStart one by one, were checked
  // in place from first on (the state byte of the first row) by the columns: the apply pass
  // reads their values from there, in place of staged ones. REQUIRES: no value of level staged;
  // the bytes stay live until the load ends, and columns has RowValueCount(level) entries.
  void FlatRows(TLoadLevel& level, const uint8_t* first, std::vector<TFlatColumn> columns);
  // Room for n bytes that live until the load ends.
  uint8_t* StageBytes(size_t n);
  // The packet ended: DBERR_DATAPACKETMISMATCH while a nested dataset's metadata is open.
  void End();

  // ---- apply ----
  // Applies everything staged; returns 0 or DBERR_INDEXCORRUPT. Rolls back and raises on failure. The
  // column lists of the new levels stay with their datasets for later appends; keepTopColumns
  // false (an XML load) drops the top dataset's.
  uint16_t Apply(bool keepTopColumns);

  TLoadLevel& Top() { return top_; }
  // The number of packet bytes being read; bounds the values a row may have.
  void SetInputSize(size_t size) { inputSize_ = size; }

 private:
  TLoadLevel& Walk(TLoadLevel& level);
  TLoadLevel top_;                 // the level of the dataset loaded into
  TLoadLevel* target_;             // the level whose metadata is being read
  std::vector<std::unique_ptr<TLoadLevel>> discard_;  // levels of nested datasets a predefined
                                                      // dataset lacks: read, never applied
  size_t inputSize_ = 0;           // packet bytes (SetInputSize)
  std::vector<std::unique_ptr<uint8_t[]>> room_;  // StageBytes chunks
  size_t roomUsed_ = 0;            // bytes handed out from room_.back()
  size_t roomLeft_ = 0;            // bytes left in room_.back()
};

}  // namespace vantle
