// Store: appending many records at once, for loads that build them first and store them
// together. Cost: O(n) pointer copies into the record list (none into an empty one, which takes
// the caller's list); the buffers are not read.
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

uint32_t TDSBase::AppendStampedRecords(TRecordList& list) {
  if (!records.empty() || records.get_allocator() != list.get_allocator()) {
    const uint32_t first = AppendStampedRecords(list.data(), list.size());
    list.clear();
    return first;
  }
  const size_t n = list.size();
  records.swap(list);  // the same object: views bound to it stay bound
  list.clear();
  nextRecordId += static_cast<uint32_t>(n);
  if (n != 0 && olderVersions == 0) olderVersions = 1;
  return 0;
}

}  // namespace vantle
