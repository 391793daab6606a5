// Packet: the binary packet's stages, the format detection that opens either kind, and
// CopyPacket, the reference driver of the stages (see vnPacketStages.h).
#include "packet/vnPacketStages.h"

#include "frame/vnErrors.h"
#include "packet/vnXMLPacket.h"

namespace vantle {

namespace {

[[noreturn]] void Mismatch() { RaiseCode(DBERR_DATAPACKETMISMATCH); }

}  // namespace

// ---- binary ----

TBinaryPacketStages::TBinaryPacketStages(const TvnPacketReader& reader) : reader_(reader) {
  header_ = reader_.ReadHeader();
}

TMetaItem TBinaryPacketStages::NextMetaItem() {
  TMetaItem item{};
  switch (reader_.ReadMetadataMarker()) {
    case pmColumn:
      item.kind = TMetaKind::Column;
      item.column = reader_.ReadColumn();
      if (PropsType(item.column.props) == pftNested) ++openNested_;
      return item;
    case pmParam:
      item.param = reader_.ReadParam();
      if (item.param.IsEndOfNested()) {
        if (openNested_ == 0) Mismatch();
        --openNested_;
        item.kind = TMetaKind::EndNested;
      } else {
        item.kind = TMetaKind::Param;
      }
      return item;
    case pmRowData:
      reader_.ReadByte();  // the marker the metadata stage gave back
      item.kind = TMetaKind::Rows;
      return item;
    default:
      item.kind = TMetaKind::End;
      return item;
  }
}

TRowStart TBinaryPacketStages::ReadRowStart(const TFldInfo* nested, const TFldInfos& columns) {
  const uint8_t b = reader_.ReadRowStart();
  if (b == pmEndNested) {
    if (nested == nullptr) Mismatch();
    return {TRowStartKind::EndNested, 0};
  }
  if (b == pmEnd) {
    if (nested != nullptr) Mismatch();  // the packet ends inside detail rows
    return {TRowStartKind::End, 0};
  }
  rows_.push_back({reader_.TakeRowStatuses(LevelValueCount(columns.data(), columns.size())), 0});
  return {TRowStartKind::Row, b};
}

TStageValue TBinaryPacketStages::ReadValue(const TFldInfo& column) {
  if (rows_.empty()) Mismatch();
  TOpenRow& row = rows_.back();
  const uint32_t status = row.statuses.At(row.next++);
  if (status == pstValue) return {status, reader_.TakeValue(column.desc.props)};
  if (status > pstBlank) Mismatch();  // status 3 is not produced
  return {status, {nullptr, 0}};
}

void TBinaryPacketStages::EndRow() {
  if (rows_.empty()) Mismatch();
  rows_.pop_back();
}

// ---- either format ----

std::unique_ptr<TPacketStages> OpenPacketStages(const void* data, size_t size) {
  TvnPacketReader reader(data, size);
  if (reader.DetectFormat() == TPacketFormat::Binary) return std::make_unique<TBinaryPacketStages>(reader);
  return std::make_unique<TXMLPacketStages>(data, size);
}

namespace {

// One level of the packet's column tree as CopyPacket keeps it.
struct TCopyLevel {
  TFldInfos columns;           // the level's direct columns
  std::vector<size_t> child;   // per column: the level of a nested column, npos otherwise
};

// One level of rows being read: where the walk stands in it.
struct TCopyFrame {
  size_t level;             // index into the levels
  const TFldInfo* nested;   // the level's nested column (null at the top)
  bool atRowStart;          // the next step opens a row
  size_t column;            // current column of the row
  int32_t element;          // array element column: elements seen in this row
};

constexpr size_t noLevel = static_cast<size_t>(-1);

}  // namespace

void CopyPacket(TPacketStages& in, IDSWriter* writer) {
  const TPacketHeader header = in.Header();
  CheckCode(writer->Init(header.version, header.columnCount));
  std::vector<TCopyLevel> levels(1);
  std::vector<size_t> open{0};  // levels whose metadata is being read
  for (;;) {
    const TMetaItem item = in.NextMetaItem();
    if (item.kind == TMetaKind::Rows || item.kind == TMetaKind::End) {
      if (item.kind == TMetaKind::End) return;
      break;
    }
    if (item.kind == TMetaKind::Param) {
      CheckCode(writer->AddAttribute(item.param.scope, item.param.name, item.param.props, item.param.length,
                                     item.param.value));
      continue;
    }
    if (item.kind == TMetaKind::EndNested) {
      CheckCode(writer->AddAttribute(psDataSet, nullptr, 0, 0, nullptr));
      if (open.size() > 1) open.pop_back();
      continue;
    }
    CheckCode(writer->AddColumnDesc(&item.column));
    TCopyLevel& level = levels[open.back()];
    TFldInfo info{};
    info.desc = item.column;
    if (!level.columns.empty() && PropsType(level.columns.back().desc.props) == pftArray) {
      info.isArrayElement = true;
      info.count = static_cast<int32_t>(PropsSize(level.columns.back().desc.props));
    }
    level.columns.push_back(info);
    level.child.push_back(noLevel);
    if (PropsType(item.column.props) == pftNested) {
      const size_t at = open.back();
      levels.emplace_back();
      levels[at].child.back() = levels.size() - 1;
      open.push_back(levels.size() - 1);
    }
  }
  std::vector<TCopyFrame> frames{{0, nullptr, true, 0, 0}};
  while (!frames.empty()) {
    TCopyFrame& f = frames.back();
    const TCopyLevel& level = levels[f.level];
    if (f.atRowStart) {
      const TRowStart start = in.ReadRowStart(f.nested, level.columns);
      if (start.kind == TRowStartKind::End) return;
      if (start.kind == TRowStartKind::EndNested) {
        CheckCode(writer->EndNestedRows());
        frames.pop_back();
      } else {
        CheckCode(writer->PutField(pstValue, 1, &start.rowState));
        f.atRowStart = false;
        f.column = 0;
        f.element = 0;
        if (level.columns.empty()) {
          in.EndRow();
          f.atRowStart = true;
        }
        continue;
      }
    } else {
      const TFldInfo& column = level.columns[f.column];
      const TStageValue v = in.ReadValue(column);
      CheckCode(writer->PutField(v.status, v.value.length, v.value.data));
      if (PropsType(column.desc.props) == pftNested && v.status == pstValue &&
          DetailWordHasRows(LoadAt<uint32_t>(v.value.data))) {
        const size_t child = level.child[f.column];
        frames.push_back({child, &column, true, 0, 0});
        continue;
      }
    }
    // The walk of the (now) innermost frame moves past its current column.
    TCopyFrame& g = frames.back();
    const TCopyLevel& at = levels[g.level];
    if (at.columns[g.column].isArrayElement && ++g.element < at.columns[g.column].count) continue;
    g.element = 0;
    if (++g.column == at.columns.size()) {
      in.EndRow();
      g.atRowStart = true;
    }
  }
}

}  // namespace vantle
