// TDSWriter: the engine object behind IDSWriter. This header declares the object with its whole
// method table; the methods are defined across the files of this folder by topic.
#pragma once
#include <cstdint>
#include <string>

#include "frame/vnErrors.h"
#include "frame/vnObject.h"
#include "frame/vnTypes.h"

namespace vantle {

class TDSWriter : public TComImpl<IDSWriter, IID_IDSWriter, IID_IDSWriter_Old> {
 public:
  TDSWriter() = default;
  ~TDSWriter() override = default;

  // ---- IDSWriter, in slot order ----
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

 private:
  uint32_t xmlMode_ = 0;  // writer mode flags (0 = binary)
};

}  // namespace vantle
