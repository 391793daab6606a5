// Packet: the checked reads of TvnPacketReader that are not inline: format detection, header,
// metadata records and row values by packet type.
#include "packet/vnPacketReader.h"

#include <cstring>

#include "frame/vnErrors.h"

namespace vantle {

// Does not return, so DetectFormat and ReadMetadataMarker can end in it without a value.
void TvnPacketReader::Fail() { RaiseCode(DBERR_DATAPACKETMISMATCH); }

void TvnPacketReader::Read(void* dst, size_t n) {
  // Take checks the bounds before it moves, so a refused read leaves both dst and the position
  // unchanged.
  const uint8_t* p = Take(n);
  if (n) std::memcpy(dst, p, n);
}

void TvnPacketReader::StepBack() {
  if (position_ == 0) Fail();
  --position_;
}

void TvnPacketReader::SetPosition(size_t position) {
  if (position > size_) Fail();
  position_ = position;
}

TPacketFormat TvnPacketReader::DetectFormat() {
  position_ = 0;
  // The size is tested first so that memcmp stays inside a short packet.
  if (size_ >= packetSignatureSize && std::memcmp(data_, packetSignature, packetSignatureSize) == 0) {
    position_ = packetSignatureSize;
    return TPacketFormat::Binary;
  }
  if (size_ >= xmlPacketDeclarationSize &&
      std::memcmp(data_, xmlPacketDeclaration, xmlPacketDeclarationSize) == 0) {
    position_ = xmlPacketDeclarationSize;
    return TPacketFormat::Xml;
  }
  Fail();
}

TPacketHeader TvnPacketReader::ReadHeader() {
  TPacketHeader h;
  h.version = ReadU32();
  if (static_cast<int32_t>(h.version) > packetMaxVersion) Fail();
  h.columnCount = ReadU16();
  return h;
}

uint8_t TvnPacketReader::ReadMetadataMarker() {
  const uint8_t marker = ReadByte();
  if (marker == pmRowData) {
    // Leaves the position where it was before the call, so the next byte read is 0xFD again.
    StepBack();
    return marker;
  }
  if (marker == pmColumn || marker == pmParam || marker == pmEnd) return marker;
  Fail();
}

DSColumnDesc TvnPacketReader::ReadColumn() {
  DSColumnDesc c;
  Read(&c, sizeof c);
  return c;
}

TParamRecord TvnPacketReader::ReadParam() {
  TParamRecord r;
  r.scope = ReadU32();
  r.props = ReadU32();
  const uint32_t nameLength = ReadU32();
  // The stored length counts the NUL, so an empty name has length 1; a 0 would make the index
  // nameLength - 1 wrap.
  if (nameLength == 0) Fail();
  r.name = reinterpret_cast<const char*>(Take(nameLength));
  if (r.name[nameLength - 1] != '\0') Fail();
  // The NUL checked above keeps strlen inside the record. A stored length of 5 for "abcd" gives 4.
  r.nameLength = static_cast<uint32_t>(std::strlen(r.name));
  r.length = ReadU32();
  r.value = Take(r.length);
  return r;
}

TPacketValue TvnPacketReader::TakeValue(uint32_t props) {
  const uint32_t type = PropsType(props);
  switch (type) {
    case pftADT:
    case pftArray:
      return {nullptr, 0};
    case pftNested:
      return {Take(4), 4};
    case pftReference:
    case pftTimeStamp:
      RaiseCode(DBERR_NOTIMPLEMENTED);
    case pftNone:
      RaiseCode(DBERR_NOTSUPPORTED2);
    default:
      break;
  }
  if (type == 0 || type > pftFmtBcd) Fail();
  if (!PropsIsVarLen(props)) {
    const uint32_t size = PropsSize(props);
    return {Take(size), size};
  }
  uint32_t length;
  switch (PropsSize(props)) {
    case 1:
      length = ReadByte();
      break;
    case 2:
      length = ReadU16();
      break;
    case 4:
      length = ReadU32();
      // Returned before Take because no bytes follow; callers must test bit 31 before using length
      // as a byte count.
      if (length & notFetchedBit) return {nullptr, length};  // a blob that was not fetched
      break;
    default:
      Fail();
  }
  return {Take(length), length};
}

uint32_t TRowStatuses::At(uint32_t i) const {
  if (i >= count_) RaiseCode(DBERR_DATAPACKETMISMATCH);
  // Four statuses share a byte, lowest bits first: i = 6 reads byte 1, shifted right by 4.
  return (bitmap_[i >> 2] >> (2 * (i & 3))) & 3;
}

DSBcd UnpackBcdValue(const TPacketValue& value) {
  if (value.length > sizeof(DSBcd)) RaiseCode(DBERR_DATAPACKETMISMATCH);
  DSBcd v{};
  if (value.length) std::memcpy(&v, value.data, value.length);
  return v;
}

uint32_t LevelValueCount(const TFldInfo* columns, size_t count) {
  uint32_t n = 0;
  // The array column counts 1 besides its elements, as in the writer's DoAddColumnDesc: an array
  // of 3 and one integer give 1 + 3 + 1 = 5 values, a 2-byte bitmap. A different count could
  // misplace the values after the bitmap.
  for (size_t i = 0; i < count; ++i)
    n += columns[i].isArrayElement ? static_cast<uint32_t>(columns[i].count) : 1;
  return n;
}

}  // namespace vantle
