// TDSWriter: interface methods not built yet return 0x3002 ("Not implemented yet"); the reserved
// slots answer as the interface defines them.
#include "packet/vnStream.h"

#include <cstring>

namespace vantle {

IUnknown* CreateDSWriterObject() { return static_cast<IDSWriter*>(new TDSWriter); }

R VN_CALL TDSWriter::Init(uint32_t /*version*/, uint32_t /*columnCount*/) {
  return DBERR_NOTIMPLEMENTED;
}

R VN_CALL TDSWriter::InitWithColumns(uint32_t /*version*/, uint32_t /*columnCount*/, const DSColumnDesc* /*columns*/) {
  return DBERR_NOTIMPLEMENTED;
}

R VN_CALL TDSWriter::AddAttribute(uint32_t /*scope*/, const char* /*name*/, uint32_t /*props*/, uint32_t /*length*/, const void* /*value*/) {
  return DBERR_NOTIMPLEMENTED;
}

R VN_CALL TDSWriter::GetDataPacket(SAFEARRAY** /*packet*/) {
  return DBERR_NOTIMPLEMENTED;
}

R VN_CALL TDSWriter::GetSize(uint32_t* /*size*/) {
  return DBERR_NOTIMPLEMENTED;
}

R VN_CALL TDSWriter::PutField(uint32_t /*status*/, uint32_t /*length*/, const void* /*data*/) {
  return DBERR_NOTIMPLEMENTED;
}

R VN_CALL TDSWriter::AddColumnDesc(const DSColumnDesc* /*column*/) {
  return DBERR_NOTIMPLEMENTED;
}

R VN_CALL TDSWriter::Reset() {
  return DBERR_NOTIMPLEMENTED;
}

R VN_CALL TDSWriter::GetColumnCount(uint32_t* /*count*/) {
  return DBERR_NOTIMPLEMENTED;
}

R VN_CALL TDSWriter::GetColumnDescs(DSColumnDesc* /*out*/) {
  return DBERR_NOTIMPLEMENTED;
}

R VN_CALL TDSWriter::GetErrorString(uint32_t code, char* text) {
  return MethodGuard([&] { MessageOfCode(code, text); });
}

R VN_CALL TDSWriter::EndNestedRows() {
  return DBERR_NOTIMPLEMENTED;
}

R VN_CALL TDSWriter::SetXMLMode(uint32_t /*flags*/) {
  return DBERR_NOTIMPLEMENTED;
}

uint32_t VN_CALL TDSWriter::GetXMLMode() {
  return xmlMode_;
}

}  // namespace vantle
