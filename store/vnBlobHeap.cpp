// Store: the blob heap (see vnBlobHeap.h for the handle form and its guarantees).
#include "store/vnBlobHeap.h"

#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

namespace vantle {

namespace {

constexpr uint32_t kSlotBits = 24;                       // low bits of a handle: the slot
constexpr uint32_t kSlotMask = (1u << kSlotBits) - 1;    // slot part of a handle
constexpr uint32_t kMaxSlots = kSlotMask;                // slots 1 .. kMaxSlots (0 is never used)

struct TBlobSlot {
  std::unique_ptr<uint8_t[]> data;  // the bytes, null while the slot is free
  uint32_t size = 0;                // byte count
  uint8_t generation = 0;           // generation of the live handle (1..255), 0 before first use
};

struct TBlobTable {
  std::mutex lock;                 // guards everything below
  std::vector<TBlobSlot> slots;    // slot i at index i; index 0 unused
  std::deque<uint32_t> freeSlots;  // freed slots, oldest first
  uint32_t live = 0;               // live buffers
};

TBlobTable& Table() {
  static TBlobTable* table = new TBlobTable;  // lives until process exit (no destruction order issue)
  return *table;
}

}  // namespace

uint32_t BlobAlloc(uint32_t size, const void* data) {
  std::unique_ptr<uint8_t[]> bytes(new uint8_t[size ? size : 1]);
  if (size) {
    if (data)
      std::memcpy(bytes.get(), data, size);
    else
      std::memset(bytes.get(), 0, size);
  }
  TBlobTable& t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  uint32_t slot;
  if (!t.freeSlots.empty()) {
    slot = t.freeSlots.front();
    t.freeSlots.pop_front();
  } else {
    if (t.slots.empty()) t.slots.emplace_back();
    if (t.slots.size() > kMaxSlots) throw std::bad_alloc();
    slot = static_cast<uint32_t>(t.slots.size());
    t.slots.emplace_back();
  }
  TBlobSlot& s = t.slots[slot];
  s.generation = static_cast<uint8_t>(s.generation == 255 ? 1 : s.generation + 1);
  s.data = std::move(bytes);
  s.size = size;
  ++t.live;
  return (static_cast<uint32_t>(s.generation) << kSlotBits) | slot;
}

namespace {

// The live slot named by handle, or null. REQUIRES: the table lock is held.
TBlobSlot* LiveSlot(TBlobTable& t, uint32_t handle) {
  uint32_t slot = handle & kSlotMask;
  uint32_t generation = handle >> kSlotBits;
  if (slot == 0 || slot >= t.slots.size()) return nullptr;
  TBlobSlot& s = t.slots[slot];
  if (!s.data || s.generation != generation) return nullptr;
  return &s;
}

}  // namespace

void BlobFree(uint32_t handle) noexcept {
  if (handle == 0) return;
  std::unique_ptr<uint8_t[]> bytes;
  TBlobTable& t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  TBlobSlot* s = LiveSlot(t, handle);
  if (!s) return;
  bytes = std::move(s->data);
  s->size = 0;
  --t.live;
  try {
    t.freeSlots.push_back(handle & kSlotMask);
  } catch (...) {
    // The slot is lost for reuse; the table stays consistent.
  }
}

uint8_t* BlobFind(uint32_t handle, uint32_t* size) noexcept {
  if (size) *size = 0;
  if (handle == 0) return nullptr;
  TBlobTable& t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  TBlobSlot* s = LiveSlot(t, handle);
  if (!s) return nullptr;
  if (size) *size = s->size;
  return s->data.get();
}

uint32_t BlobLiveCount() noexcept {
  TBlobTable& t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  return t.live;
}

}  // namespace vantle
