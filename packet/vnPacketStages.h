// Packet: TPacketStages, the one reading interface over both packet formats, for the loader.
//
// A packet is read in three stages, the same for a binary packet (TBinaryPacketStages, over
// TvnPacketReader) and an XML document (TXMLPacketStages, vnXMLPacket.h):
//
//   1. Header: OpenPacketStages detects the format and reads the header; Header() gives the
//      version (0..3; above 3 is refused with DBERR_DATAPACKETMISMATCH) and the column count (not needed to read).
//   2. Metadata: NextMetaItem, called until it returns Rows or End, hands out in pre-order
//        Column     a column description (the FIELD of XML, the 0xFB record of binary);
//                   one of packet type 14 (nested) opens that nested dataset's metadata
//        Param      an optional parameter: scope (0 column, 1 dataset; binary packets may carry
//                   others, which the loader ignores), props, name and value in the binary
//                   parameter layout, whatever the format
//        EndNested  the end of the metadata of the nested dataset opened last; the stage checks
//                   that one is open (DBERR_DATAPACKETMISMATCH otherwise), so Column/EndNested always pair
//        Rows       the row section begins
//        End        the packet ends without rows
//      A nested column's own parameters and its nested dataset's dataset-scope parameters come
//      after its Column and before the EndNested, as the binary format has them.
//   3. Rows: the loader keeps the column walk (its column list per level, the current column,
//      array element positions) and asks the stage for each step of it:
//        ReadRowStart(nested, columns)  at the start of a row of a level: a row with its row
//                   state, or EndNested (the detail rows of that nested column are over; only
//                   inside a nested level), or End (the packet is over; only at the top level).
//                   columns: the direct columns of the level (as the loader lists them: an array
//                   element description once, marked isArrayElement with its count); nested: the
//                   level's nested column in the enclosing level, null at the top level.
//        ReadValue(column)  the next value of the row: its status (0 value, 1 null, 2 blank) and,
//                   for status pstValue, its bytes as the binary format's row encoding gives them
//                   without the length prefix: integers in their size, booleans 2 bytes, floats
//                   and date-times 8, dates and times 4, decimals as the packed bytes of the
//                   column (XML: the whole 34-byte record; UnpackBcdValue takes either), strings
//                   as code-page bytes, wide strings as UTF-16LE, bytes as they are, a blob that
//                   was not fetched as length with bit 31 and no bytes, a nested column as its
//                   4-byte detail word, ADT and array columns no bytes. An array element column
//                   is asked once per element.
//        EndRow()   the walk passed the level's last column (the loader calls it for every row,
//                   detail rows included, after the row's nested levels have ended).
//      A nested column whose status is 0 and whose detail word has rows (DetailWordHasRows)
//      makes the loader read that level's rows (ReadRowStart with the nested column) until
//      EndNested, then go on in the enclosing row after the nested column.
//
// Everything the stages read is outside input: any malformed packet (cut at any byte, a wrong
// marker or token, a length past the end, a number that does not fit, a value text that does
// not convert) raises DBERR_DATAPACKETMISMATCH, or DBERR_NOTSUPPORTED2 / DBERR_NOTIMPLEMENTED for the types stated in the binary format and
// for unknown XML type names; nothing outside the packet's bytes is read. Rows without any
// column read before are the loader's to refuse (DBERR_NOMETADATA), since only it knows whether its
// dataset has fields. Pointers handed out (parameter names and values, value bytes) stay valid
// until the next call on the stage; they point into the packet (binary) or into the stage's own
// buffers (XML). CopyPacket below is the reference driver of the three stages.
//
// Costs: every call is O(bytes it reads); binary values are handed out in place; XML values are
// converted into buffers whose capacity is kept, so neither format allocates per value.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "frame/vnIntf.h"
#include "packet/vnPacketReader.h"

namespace vantle {

enum class TMetaKind : uint8_t { Column, Param, EndNested, Rows, End };

// One item of the metadata stage.
struct TMetaItem {
  TMetaKind kind;
  DSColumnDesc column;  // Column: the description
  TParamRecord param;   // Param: scope, props, name (NUL-terminated), value
};

enum class TRowStartKind : uint8_t { Row, EndNested, End };

struct TRowStart {
  TRowStartKind kind;
  uint8_t rowState;  // Row: the row-state byte (always below 0xFE)
};

// One value of a row.
struct TStageValue {
  uint32_t status;     // 0 value, 1 null, 2 blank
  TPacketValue value;  // status pstValue: the bytes (see the file comment); else null and 0
};

class TPacketStages {
 public:
  virtual ~TPacketStages() = default;
  virtual TPacketFormat Format() const = 0;
  virtual TPacketHeader Header() const = 0;
  // Stage 2. REQUIRES: no earlier call returned Rows or End.
  virtual TMetaItem NextMetaItem() = 0;
  // Stage 3. REQUIRES: NextMetaItem returned Rows; columns not empty is not required.
  virtual TRowStart ReadRowStart(const TFldInfo* nested, const TFldInfos& columns) = 0;
  virtual TStageValue ReadValue(const TFldInfo& column) = 0;
  virtual void EndRow() = 0;
  // The reader of a binary packet when it stands at a row start of the top level, for a loader
  // that reads flat rows (no nested or array columns) in place itself; null otherwise (XML,
  // inside a row or a nested level).
  virtual TvnPacketReader* TopRowReader() { return nullptr; }
};

// The stages of a binary packet, over the checked reader.
class TBinaryPacketStages final : public TPacketStages {
 public:
  // REQUIRES: reader stands right after the signature (DetectFormat returned Binary). Reads
  // the header.
  explicit TBinaryPacketStages(const TvnPacketReader& reader);
  TPacketFormat Format() const override { return TPacketFormat::Binary; }
  TPacketHeader Header() const override { return header_; }
  TMetaItem NextMetaItem() override;
  TRowStart ReadRowStart(const TFldInfo* nested, const TFldInfos& columns) override;
  TStageValue ReadValue(const TFldInfo& column) override;
  void EndRow() override;
  TvnPacketReader* TopRowReader() override { return rows_.empty() ? &reader_ : nullptr; }

 private:
  struct TOpenRow {
    TRowStatuses statuses;  // the row's bitmap in place
    uint32_t next;          // entry of the next value
  };
  TvnPacketReader reader_;       // the packet
  TPacketHeader header_{};       // read by the constructor
  int32_t openNested_ = 0;       // nested metadata opened and not yet ended
  std::vector<TOpenRow> rows_;   // the open rows, the innermost level last
};

// Detects the format of size bytes at data and returns its stages after the header. The bytes
// must remain live and unchanged while the stages are used. Raises DBERR_DATAPACKETMISMATCH for anything that is
// neither format, or a header that is cut or refused.
std::unique_ptr<TPacketStages> OpenPacketStages(const void* data, size_t size);

// Reads a whole packet through its stages and writes it again through writer (Init with the
// header's version and column count, the columns and parameters in their order, the rows):
// with the writer in the other mode, this converts a packet between the formats. Raises the
// stages' codes and the writer's.
void CopyPacket(TPacketStages& in, IDSWriter* writer);

}  // namespace vantle
