// Store: appending many records at once, for loads that build them first and store them
// together. Cost: O(n) pointer copies into the record list; the buffers are not read.
#include "store/vnCore.h"

namespace vantle {

uint32_t TDSBase::AppendStampedRecords(uint8_t* const* buffers, size_t n) {
  const auto first = static_cast<uint32_t>(records.size());
  records.insert(records.end(), buffers, buffers + n);
  nextRecordId += static_cast<uint32_t>(n);
  // As after AppendRecord: the caller may give a record another id afterwards.
  if (n != 0 && olderVersions == 0) olderVersions = 1;
  return first;
}

}  // namespace vantle
