// Store: the blob heap. Blob bytes live outside record buffers; a record's 17-byte blob slot
// names them by 32-bit handles. A handle is (generation << 24) | slot: the slot indexes a
// process-wide table of buffers and the generation (1..255) changes each time a slot is reused,
// so a handle whose buffer was freed is recognised as stale and refused rather than dereferenced.
// Freed slots are reused oldest first, so a stale handle meets the same slot again only after
// every other free slot was taken.
//
// Who owns a buffer (a stored record version, or a dataset's pending list) is the store's
// business; this module only hands out, resolves and frees handles. One mutex guards the table,
// so datasets on different threads may allocate at the same time; the bytes of one buffer are
// used only by the thread of the dataset that owns it.
//
// Costs: BlobAlloc, BlobFree and BlobFind are O(1) (amortised) plus the copy of the bytes.
#pragma once
#include <cstdint>

namespace vantle {

// A new buffer of size bytes (size > 0) holding a copy of data (zeros when data is null);
// returns its handle, never 0. Raises std::bad_alloc when the heap or the table is exhausted.
uint32_t BlobAlloc(uint32_t size, const void* data);

// Frees the buffer of handle; 0 and stale handles are ignored.
void BlobFree(uint32_t handle) noexcept;

// The bytes of a live handle and their count, or null (size 0) for 0 or a stale handle.
uint8_t* BlobFind(uint32_t handle, uint32_t* size = nullptr) noexcept;

// Number of live buffers in the whole process (for tests).
uint32_t BlobLiveCount() noexcept;

}  // namespace vantle
