// Packet: TDSWriter's IDSWriter slots. Each slot is one MethodGuard around the writer operation
// of the same name (packet/vnStream.cpp), with the checks of its pointer arguments; the slots
// that write to the stream, move the walk or change the mode use Guarded, which leaves the
// short path's fast mode before the operation and enters it again after it. PutField, the
// per-value slot, is defined in vnStream.cpp beside the walk.
#include "packet/vnStream.h"

namespace vantle {

IUnknown* CreateDSWriterObject() { return static_cast<IDSWriter*>(new TDSWriter); }

R VN_CALL TDSWriter::Init(uint32_t version, uint32_t columnCount) {
  return Guarded([&] { DoInit(version, columnCount); });
}

R VN_CALL TDSWriter::InitWithColumns(uint32_t version, uint32_t columnCount, const DSColumnDesc* columns) {
  return Guarded([&] {
    const uint16_t count = static_cast<uint16_t>(columnCount);
    if (count != 0 && columns == nullptr) RaiseCode(DBERR_INVALIDHNDL);
    DoInit(version, count);
    for (uint16_t i = 0; i < count; ++i) DoAddColumnDesc(columns[i]);
  });
}

R VN_CALL TDSWriter::AddAttribute(uint32_t scope, const char* name, uint32_t props, uint32_t length,
                                  const void* value) {
  return Guarded([&] { DoAddAttribute(scope, name, props, length, value); });
}

R VN_CALL TDSWriter::GetDataPacket(SAFEARRAY** packet) {
  return Guarded([&] {
    if (packet == nullptr) RaiseCode(DBERR_INVALIDHNDL);
    *packet = nullptr;
    *packet = DoGetDataPacket();
  });
}

R VN_CALL TDSWriter::GetSize(uint32_t* size) {
  return MethodGuard([&] {
    if (size == nullptr) RaiseCode(DBERR_INVALIDHNDL);
    if (mode_ != 0) RaiseCode(DBERR_NOTSUPPORTED);
    *size = PacketSize();
  });
}

R VN_CALL TDSWriter::AddColumnDesc(const DSColumnDesc* column) {
  return Guarded([&] {
    if (column == nullptr) RaiseCode(DBERR_INVALIDHNDL);
    DoAddColumnDesc(*column);
  });
}

R VN_CALL TDSWriter::Reset() {
  return Guarded([&] { DoReset(); });
}

R VN_CALL TDSWriter::GetColumnCount(uint32_t* count) {
  return MethodGuard([&] {
    if (count == nullptr) RaiseCode(DBERR_INVALIDHNDL);
    *count = static_cast<uint32_t>(columns_.size());
  });
}

R VN_CALL TDSWriter::GetColumnDescs(DSColumnDesc* out) {
  return MethodGuard([&] {
    if (out == nullptr && !columns_.empty()) RaiseCode(DBERR_INVALIDHNDL);
    for (size_t i = 0; i < columns_.size(); ++i) out[i] = columns_[i].desc;
  });
}

R VN_CALL TDSWriter::GetErrorString(uint32_t code, char* text) {
  return MethodGuard([&] {
    if (text == nullptr) RaiseCode(DBERR_INVALIDHNDL);
    MessageOfCode(code & 0xFFFF, text);
  });
}

R VN_CALL TDSWriter::EndNestedRows() {
  return Guarded([&] { DoEndNestedRows(); });
}

R VN_CALL TDSWriter::SetXMLMode(uint32_t flags) {
  return Guarded([&] { mode_ = flags & xmlModeMask; });
}

uint32_t VN_CALL TDSWriter::GetXMLMode() { return mode_; }

}  // namespace vantle
