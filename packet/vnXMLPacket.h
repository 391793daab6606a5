// Packet: TXMLPacketStages, the reading side of the XML packet format behind TPacketStages
// (the interface and its contract are in vnPacketStages.h).
//
// The document is read token by token with TXMLParser in the order the writer produces it:
// the DATAPACKET start tag with exactly Version and then Columns; METADATA holding FIELDS (one
// FIELD per column with its PARAM elements; a nested column's FIELD holds an inner FIELDS and
// that dataset's PARAMS) and the top-level PARAMS; ROWDATA with one ROW per row; the DATAPACKET
// end tag and nothing after it but white space. The metadata is read by a small state machine,
// not by recursion, so the nesting depth of a document costs no stack; the row levels the
// loader opens are kept in a vector whose entries are reused.
//
// Beyond what the writer produces, the reader also takes: an empty DATAPACKET element and a
// PARAMS element directly inside DATAPACKET (a dataset without columns), PARAM elements inside
// a nested column's inner FIELDS (where the writer puts a nested column's own parameters;
// handed out with scope 0 before the nested column's first child), a ROW whose first value is
// a nested column (its start tag ended by > before the nested element), and an empty nested
// element without attributes (no detail rows). A plain value after a nested column, where the
// row's start tag is ended, comes as an empty element named after its column with a Value
// attribute. A PARAM without a value, whose value does not convert or with an empty name is
// dropped; a value text of a row that does not convert fails with DBERR_DATAPACKETMISMATCH.
//
// Costs: O(bytes read) per call; names, texts and values are views into the document or
// converted into buffers whose capacity is kept.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "packet/vnPacketStages.h"
#include "packet/vnXML.h"

namespace vantle {

class TXMLPacketStages final : public TPacketStages {
 public:
  // REQUIRES: the size bytes at data begin with the XML declaration; they must remain live and
  // unchanged while the stages are used. Reads the DATAPACKET start tag (the header).
  TXMLPacketStages(const void* data, size_t size);
  TPacketFormat Format() const override { return TPacketFormat::Xml; }
  TPacketHeader Header() const override { return header_; }
  TMetaItem NextMetaItem() override;
  TRowStart ReadRowStart(const TFldInfo* nested, const TFldInfos& columns) override;
  TStageValue ReadValue(const TFldInfo& column) override;
  void EndRow() override;

 private:
  enum class TState : uint8_t {
    InDataPacket,   // after the DATAPACKET start tag
    InFields,       // inside a FIELDS element of fieldsLevel_
    InField,        // inside a plain FIELD: its PARAM elements
    AfterFields,    // after a FIELDS element of fieldsLevel_ (its PARAMS may follow)
    AfterMetadata,  // after METADATA: ROWDATA or the end
    Rows,           // the rows stage
    Done,           // the end was read
  };
  // A parameter read ahead (PARAMS attributes and children), handed out one by one.
  struct TQueued {
    TMetaKind kind;     // Param or EndNested
    uint32_t scope;     // Param: 0 column, 1 dataset
    uint32_t props;     // Param: type word
    std::string name;   // Param: the name
    std::string value;  // Param: the value bytes in the binary parameter layout
  };
  // An open row of a level.
  struct TRowLevel {
    std::string element;  // ROW, or ROW<nested column name>
    bool inStartTag;      // no > yet: attributes may follow
  };

  // Reads name="value" after PeekName; the value is the quoted text.
  std::string_view ReadAttributeValue();
  // Reads the attributes of a FIELD and the token that ends its start tag (> or /).
  void ReadFieldStart(TMetaItem& item, bool& empty);
  // Reads a PARAM element (after its name); queues it unless it is dropped.
  void ReadParam(uint32_t scope);
  // Reads a PARAMS element (after its name), queueing its attributes and children.
  void ReadParams();
  TQueued& Queue(TMetaKind kind);
  TMetaItem Dequeue();
  // Reads the next attribute of the current row's start tag into the pending one, if any.
  void FetchPending();

  TXMLParser parser_;                 // the document
  TPacketHeader header_{};            // Version and Columns
  TState state_ = TState::InDataPacket;
  int32_t fieldsLevel_ = 0;           // FIELDS nesting: 0 the top level
  std::vector<TQueued> queue_;        // parameters read ahead
  size_t queued_ = 0;                 // entries of queue_ handed out
  std::vector<TRowLevel> rows_;       // open rows; entries past rowDepth_ are kept for reuse
  size_t rowDepth_ = 0;               // number of open rows
  bool emptyNested_ = false;          // the last nested element was empty: its rows are over
  bool pending_ = false;              // an attribute of the row's start tag has been read ahead
  std::string_view pendingName_;      // its name
  std::string_view pendingValue_;     // its value text
  std::string value_;                 // the current value's bytes
  uint8_t detailWord_[4] = {};        // the current nested value's detail word
};

}  // namespace vantle
