// Packet: TDSWriter in XML mode. The column list, the value counts and the column walk are the
// binary mode's (vnStream.cpp); here the header, the column and parameter records, the values
// and the ends of nested rows become elements and attributes through the writer's TXMLWriter.
//
// Element state: METADATA (and its FIELDS) open with the first column; each column is a FIELD,
// a nested column's FIELD holds an inner FIELDS with its children; dataset-scope parameters go
// into a PARAMS element, the six dataset properties as its attributes while it has no child
// yet. The first PutField closes everything down to DATAPACKET and opens ROWDATA; a row is a
// ROW (ROW<name> in a nested level) whose plain values are attributes, a nested column a child
// element, and the row's element closes when the walk passes the level's last column.
// Costs: O(text written) per call; a value's text is built in text_, whose capacity is kept.
#include <charconv>
#include <cstring>

#include "packet/vnPacketReader.h"
#include "packet/vnStream.h"
#include "packet/vnXMLFormat.h"

namespace vantle {

namespace {

std::string_view ColumnName(const DSColumnDesc& c) { return {c.name, strnlen(c.name, sizeof c.name)}; }

void AppendUnsigned(std::string& out, uint64_t v) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void AppendSigned(std::string& out, int64_t v) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

}  // namespace

void TDSWriter::XmlWriteHeader() {
  xml_.ClearElements();
  xml_.WriteRaw(std::string_view(xmlPacketDeclaration, xmlPacketDeclarationSize));
  xml_.OpenElement(xeDataPacket);
  text_.clear();
  AppendSigned(text_, static_cast<int32_t>(version_));  // as the reader compares it
  xml_.WriteAttribute(xaVersion, text_);
  text_.clear();
  AppendUnsigned(text_, columnCount_);
  xml_.WriteAttribute(xaColumns, text_);
}

void TDSWriter::XmlColumnElement(const DSColumnDesc& column) {
  if (metadataElement_ == 0) {
    metadataElement_ = xml_.OpenElement(xeMetadata);
    xml_.OpenElement(xeFields);
  }
  // Rows carry values as attributes and nested columns as elements named after their columns:
  // a name that is no name token would make a document no reader can read.
  const std::string_view name = ColumnName(column);
  if (!IsXmlName(name)) RaiseCode(DBERR_DATATYPENOTSUPPORTED);
  static_assert(sizeof column.name + 3 <= sizeof TXMLAttributeStart::text);
  for (size_t k = xmlColumns_.size(); k < columns_.size(); ++k)
    xmlColumns_.emplace_back(ColumnName(columns_[k].desc), columns_[k].desc.props);
  if (xmlPlainColumns_ + 1 == columns_.size() && PropsType(column.props) != pftNested) ++xmlPlainColumns_;
  if (xml_.InnermostName() == xeField) xml_.CloseElement();
  xml_.OpenElement(xeField);
  xml_.WriteAttribute(xaFieldName, ColumnName(column));
  xml_.WriteAttribute(xaFieldType, XmlTypeName(column.props));
  if (column.attributes & fldAttrHidden) xml_.WriteAttribute(xaHidden, xvTrue);
  if (column.attributes & fldAttrReadOnly) xml_.WriteAttribute(xaReadonly, xvTrue);
  if (column.attributes & fldAttrRequired) xml_.WriteAttribute(xaRequired, xvTrue);
  if (XmlFieldHasSize(column.props)) {
    text_.clear();
    AppendUnsigned(text_, PropsSize(column.props));
    xml_.WriteAttribute(xaFieldSize, text_);
  }
  if (PropsType(column.props) == pftNested) xml_.OpenElement(xeFields);
}

void TDSWriter::XmlParamElement(const char* name, uint32_t props, uint32_t length, const void* value) {
  const std::string type = XmlTypeName(props);  // before anything is written: it may refuse
  xml_.OpenElement(xeParam);
  xml_.WriteAttribute(xaParamName, name ? name : "");
  xml_.WriteAttribute(xaParamType, type);
  text_.clear();
  if (AppendParamText(text_, props, length, value)) xml_.WriteAttribute(xaParamValue, text_);
  if (XmlParamHasElemSize(props)) {
    text_.clear();
    AppendUnsigned(text_, PropsSize(props));
    xml_.WriteAttribute(xaElemSize, text_);
  }
  if (props & propsInDelta) xml_.WriteAttribute(xaIncInDelta, xvTrue);
  xml_.CloseElement();
}

void TDSWriter::XmlAddAttribute(uint32_t scope, const char* name, uint32_t props, uint32_t length,
                                const void* value) {
  if (scope == psColumn) return XmlParamElement(name, props, length, value);
  // A dataset parameter after a column's description: close that FIELD and its FIELDS.
  if (xml_.OuterName() == xeFields) {
    xml_.CloseElement();
    xml_.CloseElement();
  }
  if (name == nullptr) {
    // The end of a nested column's description; with none being described there is nothing
    // to end, and closing an element would break the document.
    if (nesting_ < 0) RaiseCode(DBERR_DATAPACKETMISMATCH);
    xml_.CloseElement();
    const uint16_t parent = columns_[static_cast<size_t>(nesting_)].desc.attributes;
    nesting_ = parent == topLevelNesting ? -1 : parent;
    return;
  }
  // PARAMS never opens inside FIELDS (as after a nested column without parameters of its own).
  if (xml_.InnermostName() == xeFields) xml_.CloseElement();
  if (xml_.InnermostName() != xeParams) xml_.OpenElement(xeParams);
  // A property is an attribute of PARAMS while PARAMS has no PARAM child yet: after one, an
  // attribute would stand where no reader looks for it.
  text_.clear();
  if (props == XmlPropertyProps(name) && props != 0 && !xml_.InnermostHasContent() &&
      AppendParamText(text_, props, length, value)) {
    xml_.WriteAttribute(name, text_);
    return;
  }
  XmlParamElement(name, props, length, value);
}

void TDSWriter::XmlPutField(uint32_t status, uint32_t length, const void* data) {
  // The common calls first, in top-level rows once the rows have begun: a row's start, and a
  // value, null or blank of a column that no nested column precedes in the list while the row's
  // start tag is open. What they write is what the general walk writes for the same call.
  if (levelBase_ == 0 && rowDataElement_ != 0) {
    if (!atRowStart_) {
      const size_t index = static_cast<size_t>(columnOffset_);
      if (index < xmlPlainColumns_ && data != nullptr && (length & notFetchedBit) == 0 &&
          !xml_.InnermostHasContent()) {
        if ((status & 3) == pstValue) {
          const TXMLColumnWrite& c = xmlColumns_[index];
          const size_t bound = c.Bound(length);
          if (bound != 0)
            xml_.WriteAttributeWith(c.start, bound, [&](char* out) { return c.Write(out, length, data); });
        }
        MoveOn();
        if (atRowStart_) xml_.CloseElement();  // the row is complete
        return;
      }
    } else if (length == 1 && data != nullptr && !columns_.empty()) {
      atRowStart_ = false;
      xml_.OpenElementAgain(xeRow);
      const uint8_t state = *static_cast<const uint8_t*>(data);
      if (state != 0) XmlRowState(state);
      return;
    }
  }
  XmlPutFieldWalk(status, length, data);
}

void TDSWriter::XmlRowState(uint8_t state) {
  text_.clear();
  AppendUnsigned(text_, state);
  xml_.WriteAttribute(xaRowState, text_);
}

[[gnu::noinline]] void TDSWriter::XmlPutFieldWalk(uint32_t status, uint32_t length, const void* data) {
  if (rowDataElement_ == 0) {
    xml_.CloseToDepth(1);  // METADATA (or a PARAMS without columns) ends before the rows
    metadataElement_ = 0;
    rowDataElement_ = xml_.OpenElement(xeRowData);
  }
  if (columns_.empty()) return;
  if (atRowStart_) {
    if (length != 1) RaiseCode(DBERR_DATAPACKETMISMATCH);
    if (data == nullptr) RaiseCode(DBERR_INVALIDHNDL);
    atRowStart_ = false;
    if (levelBase_ == 0) {
      xml_.OpenElement(xeRow);
    } else {
      text_.assign(xeRow);
      text_ += ColumnName(columns_[static_cast<size_t>(levelBase_ - 1)].desc);
      xml_.OpenElement(text_);
    }
    const uint8_t state = *static_cast<const uint8_t*>(data);
    if (state != 0) XmlRowState(state);
    return;
  }
  const size_t index = static_cast<size_t>(levelBase_ + columnOffset_);
  if (index >= columns_.size()) RaiseCode(DBERR_DATAPACKETMISMATCH);
  if (length != 0 && data == nullptr && (length & notFetchedBit) == 0) RaiseCode(DBERR_INVALIDHNDL);
  const TFldInfo& column = columns_[index];
  status &= 3;
  if (PropsType(column.desc.props) == pftNested) {
    uint32_t word = 0;
    if (status == pstValue && data != nullptr && (length & notFetchedBit) == 0)
      std::memcpy(&word, data, length < sizeof word ? length : sizeof word);
    xml_.OpenElement(ColumnName(column.desc));
    levelBase_ = static_cast<int32_t>(index + 1);
    columnOffset_ = 0;
    atRowStart_ = true;
    const bool delayed = status == pstValue && !DetailWordHasRows(word);
    if (status == pstNull) xml_.WriteAttribute(xaIsNull, xvTrue);
    if (delayed) xml_.WriteAttribute(xaIsDelayed, xvTrue);
    if (status != pstValue || delayed) XmlEndNestedRows();
    return;
  }
  // The value's text goes straight into the stream, in room for the most it can take. After a
  // nested column the row's start tag is ended, so a value there is an empty element named
  // after its column with the text as its Value attribute.
  if (status == pstValue) {
    const uint32_t props = column.desc.props;
    const size_t bound = ValueTextBound(props, length);
    if (bound != 0 && xml_.InnermostHasContent()) {
      text_.clear();
      if (AppendValueText(text_, props, length, data)) {
        xml_.OpenElement(ColumnName(column.desc));
        xml_.WriteAttribute(xaValue, text_);
        xml_.CloseElement();
      }
    } else if (bound != 0) {
      const TXMLAttributeStart start = index < xmlColumns_.size() ? xmlColumns_[index].start : TXMLAttributeStart(ColumnName(column.desc));
      xml_.WriteAttributeWith(start, bound, [&](char* out) { return WriteValueText(out, props, length, data); });
    }
  }
  MoveOn();
  if (atRowStart_) xml_.CloseElement();  // the row is complete
}

void TDSWriter::XmlEndNestedRows() {
  xml_.CloseElement();  // the nested column's element
  LeaveNestedLevel();
  if (atRowStart_) xml_.CloseElement();  // that completed the enclosing row
}

}  // namespace vantle
