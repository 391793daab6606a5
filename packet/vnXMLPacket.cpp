// Packet: the XML packet reader's stages (see vnXMLPacket.h and vnPacketStages.h).
#include "packet/vnXMLPacket.h"

#include <charconv>
#include <cstring>

#include "frame/vnErrors.h"
#include "packet/vnXMLFormat.h"

namespace vantle {

namespace {

[[noreturn]] void Mismatch() { RaiseCode(DBERR_DATAPACKETMISMATCH); }

// The whole text must be one number: from_chars stops at the first character it can't use, so
// "12a" leaves r.ptr short of the end and fails, as do an empty text, a leading blank or plus sign
// and a value outside T.
template <class T>
T ParseNumber(std::string_view s) {
  T v{};
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || r.ec != std::errc() || r.ptr != s.data() + s.size()) Mismatch();
  return v;
}

// A boolean attribute text; anything else than the boolean texts fails with DBERR_DATAPACKETMISMATCH.
bool ParseBool(std::string_view s) {
  try {
    return TextToBool(s);
  } catch (const EConvertError&) {
    Mismatch();
  }
}

// The bound on strnlen covers a name that fills its array without a NUL. The view points into c,
// so c must outlive it.
std::string_view NameOf(const DSColumnDesc& c) { return {c.name, strnlen(c.name, sizeof c.name)}; }

// The bytes of v as they lie in memory, in the machine's byte order; an int16_t of -1 gives FF FF.
template <class T>
std::string RawBytes(T v) {
  return std::string(reinterpret_cast<const char*>(&v), sizeof v);
}

}  // namespace

TXMLPacketStages::TXMLPacketStages(const void* data, size_t size) : parser_(data, size) {
  // The size is tested first, so memcmp doesn't read past the end of a short document.
  if (size < xmlPacketDeclarationSize || std::memcmp(data, xmlPacketDeclaration, xmlPacketDeclarationSize) != 0)
    Mismatch();
  parser_.SetPosition(xmlPacketDeclarationSize);
  parser_.ExpectStartTag(xeDataPacket);
  parser_.ExpectNext(TXMLToken::Name, xaVersion);
  // The version as a signed 32-bit value, as binary packets compare it.
  const int64_t version = ParseNumber<int64_t>(ReadAttributeValue());
  // Parsing into 64 bits lets an out-of-range version be seen here instead of wrapping. A negative
  // one down to INT32_MIN passes and is stored as its bit pattern: -1 becomes 0xFFFFFFFF.
  if (version > packetMaxVersion || version < INT32_MIN) Mismatch();
  header_.version = static_cast<uint32_t>(static_cast<int32_t>(version));
  parser_.ExpectNext(TXMLToken::Name, xaColumns);
  header_.columnCount = static_cast<uint16_t>(ParseNumber<int64_t>(ReadAttributeValue()));
  // An empty DATAPACKET is a packet without columns, parameters or rows.
  if (parser_.NextToken() == TXMLToken::Slash) {
    parser_.ExpectNext(TXMLToken::GreaterThan);
    parser_.ExpectNext(TXMLToken::End);
    state_ = TState::Done;
  } else {
    parser_.Expect(TXMLToken::GreaterThan);
  }
}

// Text() gives the quoted value once this returns, so callers take the attribute's name from it
// before the call.
std::string_view TXMLPacketStages::ReadAttributeValue() {
  parser_.ExpectNext(TXMLToken::Equals);
  parser_.ExpectNext(TXMLToken::Quoted);
  return parser_.Text();
}

// The queue is emptied only when every entry has been handed out, so the first call of a batch
// drops the old entries and later ones append. The returned reference holds until the next call,
// which may move the entries.
TXMLPacketStages::TQueued& TXMLPacketStages::Queue(TMetaKind kind) {
  if (queued_ == queue_.size()) {
    queue_.clear();
    queued_ = 0;
  }
  TQueued& q = queue_.emplace_back();
  q.kind = kind;
  return q;
}

// The item's name and value point into the queue entry. They stay good until Queue runs again,
// which NextMetaItem allows only after the last entry has been handed out.
TMetaItem TXMLPacketStages::Dequeue() {
  const TQueued& q = queue_[queued_++];
  TMetaItem item{};
  item.kind = q.kind;
  item.param.scope = q.scope;
  item.param.props = q.props;
  item.param.name = q.name.c_str();
  item.param.nameLength = static_cast<uint32_t>(q.name.size());
  item.param.length = static_cast<uint32_t>(q.value.size());
  item.param.value = reinterpret_cast<const uint8_t*>(q.value.data());
  return item;
}

// The attributes may come in any order, and a repeated one replaces the earlier. FieldName and
// FieldType are required; an unknown attribute fails.
void TXMLPacketStages::ReadFieldStart(TMetaItem& item, bool& empty) {
  bool haveName = false, haveType = false, haveSize = false;
  uint32_t size = 0;
  item.kind = TMetaKind::Column;
  item.column = {};
  while (parser_.PeekName()) {
    const std::string_view name = parser_.Text();
    const std::string_view value = ReadAttributeValue();
    if (name == xaFieldName) {
      // A name as long as the array is refused too, which leaves room for the terminating NUL.
      if (value.size() >= sizeof item.column.name || !IsXmlName(value)) Mismatch();
      // Clears what a repeated FieldName would leave behind: "ID" copied over "LONG" would
      // otherwise read "IDNG".
      std::memset(item.column.name, 0, sizeof item.column.name);
      std::memcpy(item.column.name, value.data(), value.size());
      haveName = true;
    } else if (name == xaFieldType) {
      item.column.props = XmlPropsOfTypeName(value);
      haveType = true;
    } else if (name == xaFieldSize) {
      const int64_t v = ParseNumber<int64_t>(value);
      // Keeps the size inside its own bits, so that or-ing it into props below can't change the
      // type or the flags.
      if (v < 0 || v > static_cast<int64_t>(propsSizeMask)) Mismatch();
      size = static_cast<uint32_t>(v);
      haveSize = true;
    } else if (name == xaHidden || name == xaReadonly || name == xaRequired) {
      const uint16_t bit = name == xaHidden ? fldAttrHidden : name == xaReadonly ? fldAttrReadOnly : fldAttrRequired;
      if (ParseBool(value))
        item.column.attributes |= bit;
      else
        item.column.attributes &= static_cast<uint16_t>(~bit);
    } else {
      Mismatch();
    }
  }
  if (!haveName || !haveType || PropsIsArrayValued(item.column.props)) Mismatch();
  // FieldSize gives the size of the types whose name carries none (bytes, nested).
  if (haveSize && PropsSize(item.column.props) == 0) item.column.props |= size;
  parser_.NextToken();
  if (parser_.Kind() == TXMLToken::Slash) {
    parser_.ExpectNext(TXMLToken::GreaterThan);
    empty = true;
  } else {
    parser_.Expect(TXMLToken::GreaterThan);
    empty = false;
  }
}

// Malformed markup, an unknown attribute or a missing name or type attribute fails the read. A
// missing value, an unusable name or a value that doesn't convert only drops the parameter, and
// nothing is queued for it.
void TXMLPacketStages::ReadParam(uint32_t scope) {
  std::string_view paramName, typeName, value;
  bool haveName = false, haveType = false, haveValue = false, inDelta = false;
  uint32_t elemSize = 0;
  while (parser_.PeekName()) {
    const std::string_view name = parser_.Text();
    const std::string_view text = ReadAttributeValue();
    if (name == xaParamName) {
      paramName = text, haveName = true;
    } else if (name == xaParamType) {
      typeName = text, haveType = true;
    } else if (name == xaParamValue) {
      value = text, haveValue = true;
    } else if (name == xaElemSize) {
      const int64_t v = ParseNumber<int64_t>(text);
      if (v < 0 || v > static_cast<int64_t>(propsSizeMask)) Mismatch();
      elemSize = static_cast<uint32_t>(v);
    } else if (name == xaIncInDelta) {
      inDelta = ParseBool(text);
    } else {
      Mismatch();
    }
  }
  parser_.ExpectEndTag();  // always an empty element
  if (!haveName || !haveType) Mismatch();
  uint32_t props = XmlPropsOfTypeName(typeName);
  // A decimal parameter holds a currency value (8 bytes), as binary packets carry it.
  if (PropsType(props) == pftBcd) props = MakeProps(pftBcd, 8, props & ~(propsSizeMask | (propsTypeMask << propsTypeShift)));
  // ElemSize is added to the size from the type name: 0 with an ElemSize of 4 gives 4. Other types
  // that have a size of their own ignore it.
  if (PropsSize(props) == 0 || PropsType(props) == pftBytes) props = (props & ~propsSizeMask) | (PropsSize(props) + elemSize);
  if (inDelta) props |= propsInDelta;
  // A name is NUL-terminated where it goes: an empty one, or one holding a NUL, is not carried.
  if (!haveValue || paramName.empty() || paramName.find('\0') != std::string_view::npos) return;
  std::string bytes;
  // The value is converted into a local buffer before Queue is called, so a failed conversion
  // leaves no half-filled entry to be handed out.
  const uint32_t code = MethodGuard([&] { ParamFromText(bytes, props, value); });
  if (code != 0) return;  // a value that does not convert: the parameter is dropped
  TQueued& q = Queue(TMetaKind::Param);
  q.scope = scope;
  q.props = props;
  q.name.assign(paramName);
  q.value = std::move(bytes);
}

// Each attribute becomes a dataset parameter whose type follows from its name; the PARAM children
// are queued after them, in document order.
void TXMLPacketStages::ReadParams() {
  while (parser_.PeekName()) {
    const std::string_view name = parser_.Text();
    const std::string_view text = ReadAttributeValue();
    TQueued& q = Queue(TMetaKind::Param);
    q.scope = psDataSet;
    q.name.assign(name);
    q.props = XmlPropertyProps(name);
    switch (PropsType(q.props)) {
      case pftBool:  // DATASET_DELTA, READONLY, CONSTRAINTS
        q.value = RawBytes<int16_t>(ParseBool(text) ? -1 : 0);
        break;
      case pftInt: {  // MD_SEMANTICS, LCID
        const int64_t v = ParseNumber<int64_t>(text);
        // Both signed and unsigned 32-bit texts are taken: 4294967295 and -1 end up as the same
        // four bytes.
        if (v < INT32_MIN || v > static_cast<int64_t>(UINT32_MAX)) Mismatch();
        q.value = RawBytes<int32_t>(static_cast<int32_t>(v));
        break;
      }
      case pftBytes:  // CHANGE_LOG
        // There is no MethodGuard here, so an error raised by the conversion leaves this method
        // instead of dropping the parameter as in ReadParam.
        ParamFromText(q.value, q.props, text);
        break;
      default:
        Mismatch();
    }
  }
  parser_.NextToken();
  if (parser_.Kind() == TXMLToken::Slash) {
    parser_.ExpectNext(TXMLToken::GreaterThan);
    return;
  }
  parser_.Expect(TXMLToken::GreaterThan);
  while (parser_.PeekStartTag(xeParam)) ReadParam(psDataSet);
  parser_.ExpectEndTag(xeParams);
}

// Each pass hands out a queued entry, returns an item, or reads on and loops. Looping after a
// parameter is read sends it out through the queue, and copes with a dropped one that queued
// nothing.
TMetaItem TXMLPacketStages::NextMetaItem() {
  for (;;) {
    // The queue is drained before the parser moves on. This keeps items in document order and
    // keeps Queue from clearing entries not yet handed out.
    if (queued_ < queue_.size()) return Dequeue();
    TMetaItem item{};
    switch (state_) {
      case TState::InDataPacket:
        if (parser_.PeekStartTag(xeMetadata)) {
          parser_.ExpectNext(TXMLToken::GreaterThan);
          parser_.ExpectStartTag(xeFields);
          parser_.NextToken();
          if (parser_.Kind() == TXMLToken::Slash) {
            parser_.ExpectNext(TXMLToken::GreaterThan);
            state_ = TState::AfterFields;
          } else {
            parser_.Expect(TXMLToken::GreaterThan);
            state_ = TState::InFields;
          }
          fieldsLevel_ = 0;
        } else {
          state_ = TState::AfterMetadata;
        }
        continue;
      case TState::InFields:
        if (parser_.PeekStartTag(xeField)) {
          bool empty = false;
          ReadFieldStart(item, empty);
          // The column goes out at once; if its FIELD has content, InField reads the PARAM
          // elements on later calls, so they follow their column.
          if (PropsType(item.column.props) != pftNested) {
            if (!empty) state_ = TState::InField;
            return item;
          }
          if (empty) {
            Queue(TMetaKind::EndNested);  // a nested column without columns or parameters
            return item;
          }
          parser_.ExpectStartTag(xeFields);
          parser_.NextToken();
          // Raised even when the inner FIELDS is empty: AfterFields needs a level above 0 to know
          // that a nested column's FIELD, and not METADATA, is to be closed. One nested column
          // takes the level from 0 to 1 and back to 0.
          ++fieldsLevel_;
          if (parser_.Kind() == TXMLToken::Slash) {
            parser_.ExpectNext(TXMLToken::GreaterThan);
            state_ = TState::AfterFields;
          } else {
            // The state stays InFields, which reads inner and outer columns alike; only
            // fieldsLevel_ tells them apart.
            parser_.Expect(TXMLToken::GreaterThan);
          }
          return item;
        }
        if (parser_.PeekStartTag(xeParam)) {
          ReadParam(psColumn);
          continue;
        }
        parser_.ExpectEndTag(xeFields);
        state_ = TState::AfterFields;
        continue;
      case TState::InField:
        if (parser_.PeekStartTag(xeParam)) {
          ReadParam(psColumn);
          continue;
        }
        parser_.ExpectEndTag(xeField);
        state_ = TState::InFields;
        continue;
      case TState::AfterFields:
        // These parameters are queued before the EndNested below, so a nested dataset receives its
        // own before it is closed.
        if (parser_.PeekStartTag(xeParams)) ReadParams();
        if (fieldsLevel_ > 0) {
          parser_.ExpectEndTag(xeField);  // the nested column's FIELD
          --fieldsLevel_;
          Queue(TMetaKind::EndNested);
          state_ = TState::InFields;
        } else {
          parser_.ExpectEndTag(xeMetadata);
          state_ = TState::AfterMetadata;
        }
        continue;
      case TState::AfterMetadata:
        if (parser_.PeekStartTag(xeParams)) {
          ReadParams();
          continue;
        }
        if (parser_.PeekStartTag(xeRowData)) {
          parser_.ExpectNext(TXMLToken::GreaterThan);
          state_ = TState::Rows;
          item.kind = TMetaKind::Rows;
          return item;
        }
        parser_.ExpectEndTag(xeDataPacket);
        parser_.ExpectNext(TXMLToken::End);
        state_ = TState::Done;
        item.kind = TMetaKind::End;
        return item;
      // Reached again on every further call, and on the first one when the constructor found an
      // empty DATAPACKET.
      case TState::Done:
        item.kind = TMetaKind::End;
        return item;
      case TState::Rows:
        Mismatch();
    }
  }
}

TRowStart TXMLPacketStages::ReadRowStart(const TFldInfo* nested, const TFldInfos& columns) {
  if (state_ != TState::Rows) Mismatch();
  // ReadValue has already consumed the whole empty element, so there is no end tag to read. The
  // flag is cleared so that it answers for that element only.
  if (nested != nullptr && emptyNested_) {
    emptyNested_ = false;
    return {TRowStartKind::EndNested, 0};
  }
  if (rowDepth_ == rows_.size()) rows_.emplace_back();
  TRowLevel& level = rows_[rowDepth_];
  level.element.assign(xeRow);
  // The rows of a nested column named Lines are ROWLines elements.
  if (nested != nullptr) level.element += NameOf(nested->desc);
  if (!parser_.PeekStartTag(level.element)) {
    if (nested != nullptr) {
      parser_.ExpectEndTag(NameOf(nested->desc));
      return {TRowStartKind::EndNested, 0};
    }
    parser_.ExpectEndTag(xeRowData);
    parser_.ExpectEndTag(xeDataPacket);
    parser_.ExpectNext(TXMLToken::End);
    state_ = TState::Done;
    return {TRowStartKind::End, 0};
  }
  // The depth and inStartTag must be set before FetchPending, which reads nothing without an open
  // start tag. When no row was found above, the depth stays as it was.
  ++rowDepth_;
  level.inStartTag = true;
  pending_ = false;
  uint8_t state = 0;
  FetchPending();
  // The row state counts only as the first attribute. Any other attribute stays pending for
  // ReadValue, and the state is 0.
  if (pending_ && pendingName_ == xaRowState) {
    const int64_t v = ParseNumber<int64_t>(pendingValue_);
    if (v < 0 || v >= pmEndNested) Mismatch();  // a row-state byte is below 0xFE
    state = static_cast<uint8_t>(v);
    pending_ = false;
  }
  return {TRowStartKind::Row, state};
}

// Reads one attribute ahead and keeps it until a column takes it. Does nothing while one is
// waiting or once the row's start tag has ended.
void TXMLPacketStages::FetchPending() {
  if (pending_ || rowDepth_ == 0 || !rows_[rowDepth_ - 1].inStartTag) return;
  if (!parser_.PeekName()) return;
  pendingName_ = parser_.Text();
  pendingValue_ = ReadAttributeValue();
  pending_ = true;
}

// Columns must be asked for in the order of the row's attributes. With columns A, B and C and a
// row holding only A and C, the call for B finds C pending, returns null and leaves it for the
// call for C.
TStageValue TXMLPacketStages::ReadValue(const TFldInfo& column) {
  if (rowDepth_ == 0) Mismatch();
  TRowLevel& row = rows_[rowDepth_ - 1];
  const std::string_view name = NameOf(column.desc);
  if (PropsType(column.desc.props) != pftNested) {
    std::string_view text;
    if (row.inStartTag) {
      FetchPending();
      if (!pending_ || pendingName_ != name) return {pstNull, {nullptr, 0}};  // no attribute: null
      pending_ = false;
      text = pendingValue_;
    } else {
      // After a nested column: an empty element named after the column carries the value.
      if (name.empty() || !parser_.PeekStartTag(name)) return {pstNull, {nullptr, 0}};
      parser_.ExpectNext(TXMLToken::Name, xaValue);
      text = ReadAttributeValue();
      parser_.ExpectEndTag();
    }
    // value_ is reused, so the bytes returned for a plain column last only until the next one is
    // converted.
    const uint32_t length = ValueFromText(value_, column.desc.props, text);
    if (length & notFetchedBit) return {pstValue, {nullptr, length}};
    return {pstValue, {reinterpret_cast<const uint8_t*>(value_.data()), length}};
  }
  // A nested column: its element follows the end of the row's start tag.
  if (row.inStartTag) {
    FetchPending();
    if (pending_) Mismatch();  // an attribute no column took
    parser_.ExpectNext(TXMLToken::GreaterThan);
    row.inStartTag = false;
  }
  parser_.ExpectStartTag(name);
  bool isNull = false, delayed = false;
  while (parser_.PeekName()) {
    const std::string_view attribute = parser_.Text();
    const std::string_view text = ReadAttributeValue();
    if (attribute == xaIsNull)
      isNull = ParseBool(text);
    else if (attribute == xaIsDelayed)
      delayed = ParseBool(text);
    else
      Mismatch();
  }
  parser_.NextToken();
  const bool empty = parser_.Kind() == TXMLToken::Slash;
  if (empty)
    parser_.ExpectNext(TXMLToken::GreaterThan);
  else
    parser_.Expect(TXMLToken::GreaterThan);
  if ((isNull || delayed) && !empty) Mismatch();  // either requires an empty element
  if (isNull) return {pstNull, {nullptr, 0}};
  // The value of a nested column is this word alone: notFetchedBit for delayed details, detailAll
  // when rows are to be read with ReadRowStart. It is kept in a member because the returned
  // pointer outlives the call.
  const uint32_t word = delayed ? notFetchedBit : detailAll;
  std::memcpy(detailWord_, &word, sizeof word);
  emptyNested_ = empty && !delayed;  // rows follow unless the element was empty
  return {pstValue, {detailWord_, sizeof word}};
}

// A row still in its start tag has to end as an empty element; one whose start tag was ended for a
// nested column needs the matching end tag.
void TXMLPacketStages::EndRow() {
  if (rowDepth_ == 0) Mismatch();
  TRowLevel& row = rows_[rowDepth_ - 1];
  if (row.inStartTag) {
    FetchPending();
    if (pending_) Mismatch();  // an attribute that names no column of the row, or out of order
    parser_.ExpectEndTag();
  } else {
    parser_.ExpectEndTag(row.element);
  }
  // One pending attribute serves all levels: a nested row opens only after its parent's start tag
  // has ended, so the parent has none to lose here.
  pending_ = false;
  --rowDepth_;
}

}  // namespace vantle
