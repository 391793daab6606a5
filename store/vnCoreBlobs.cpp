// TDSBase: blob storage. A blob field's 17 data bytes are a slot: committed length and handle,
// pending length and handle, pending flag; the bytes live in the blob heap (vnBlobHeap.h).
//
// Ownership: a stored record version owns the buffer of its committed half; a pending buffer
// belongs to the dataset's pending list until a stored version takes it over (commit) or it is
// released. A handle that is not in the pending list is never shared: copying such a slot into a
// stored version duplicates the bytes, and WriteBlob never frees or overwrites a buffer that is
// not pending. Every handle is resolved through the heap before use, so a stale or made-up
// handle is refused with DBERR_INVALIDBLOBHANDLE and never dereferenced.
//
// Costs: the pending list is searched from its newest end, so the usual write-then-store cycle
// is O(1) per blob; each read and write is O(1) plus the bytes copied.
#include <algorithm>
#include <cstring>

#include "store/vnBlobHeap.h"
#include "store/vnCore.h"

namespace vantle {

namespace {

constexpr uint32_t kNotFetched = 0x80000000u;  // length bit: the bytes have not been fetched

// The five words of a blob slot, read from and written back to a record buffer.
struct TBlobSlot {
  uint32_t length = 0;          // committed length (bit 31: not fetched)
  uint32_t data = 0;            // committed buffer handle
  uint32_t pendingLength = 0;   // pending length (may be 0x80000000)
  uint32_t pendingData = 0;     // pending buffer handle
  uint8_t pending = 0;          // non-zero: the pending half is current

  static TBlobSlot Load(const uint8_t* p) {
    TBlobSlot s;
    s.length = LoadAt<uint32_t>(p);
    s.data = LoadAt<uint32_t>(p + 4);
    s.pendingLength = LoadAt<uint32_t>(p + 8);
    s.pendingData = LoadAt<uint32_t>(p + 12);
    s.pending = p[16];
    return s;
  }
  void Store(uint8_t* p) const {
    StoreAt<uint32_t>(p, length);
    StoreAt<uint32_t>(p + 4, data);
    StoreAt<uint32_t>(p + 8, pendingLength);
    StoreAt<uint32_t>(p + 12, pendingData);
    p[16] = pending;
  }
  uint32_t CurrentLength() const { return pending ? pendingLength : length; }
  uint32_t CurrentData() const { return pending ? pendingData : data; }
};

// Removes handle from list (searching from the newest end); false when absent.
bool RemoveHandle(std::vector<uint32_t>& list, uint32_t handle) {
  for (size_t k = list.size(); k-- > 0;) {
    if (list[k] == handle) {
      list.erase(list.begin() + static_cast<std::ptrdiff_t>(k));
      return true;
    }
  }
  return false;
}

// The bytes of a value of length bytes named by handle; raises DBERR_INVALIDBLOBHANDLE when the handle names no
// live buffer that holds them.
const uint8_t* ValueBytes(uint32_t handle, uint32_t length) {
  uint32_t size = 0;
  const uint8_t* p = BlobFind(handle, &size);
  if (!p || size < length) RaiseCode(DBERR_INVALIDBLOBHANDLE);
  return p;
}

}  // namespace

bool TDSBase::IsPending(uint32_t handle) const {
  if (handle == 0) return false;
  return std::find(pendingBlobs.rbegin(), pendingBlobs.rend(), handle) != pendingBlobs.rend();
}

// ---- reading ----

namespace {

// The first steps of both reads: the field must be a blob; a null field reads as empty (null is
// set); otherwise the committed half must have been fetched. Returns 0 or the failure code.
uint16_t OpenForRead(const TDSBase& ds, const void* record, uint32_t fieldNo, TBlobSlot& s, bool& null) {
  const DSFLDDesc& d = ds.FieldDesc(fieldNo);
  if (d.fieldType != dsfBlob) return DBERR_NOTSUPPORTED2;
  const uint8_t* rec = static_cast<const uint8_t*>(record);
  s = TBlobSlot::Load(rec + d.offset);
  null = rec[d.nullOffset] != nullValue;
  if (!null && (s.length & kNotFetched)) return DBERR_BLOBNOTFETCHED;
  return 0;
}

}  // namespace

uint16_t TDSBase::ReadBlobSize(const void* record, uint32_t fieldNo, uint32_t* length) const {
  TBlobSlot s;
  bool null = false;
  if (uint16_t code = OpenForRead(*this, record, fieldNo, s, null)) return code;
  *length = null ? 0 : s.CurrentLength();
  return 0;
}

uint16_t TDSBase::ReadBlob(const void* record, uint32_t fieldNo, uint32_t offset, void* buffer,
                           uint32_t* length) const {
  TBlobSlot s;
  bool null = false;
  if (uint16_t code = OpenForRead(*this, record, fieldNo, s, null)) return code;
  if (null) {
    *length = 0;
    return 0;
  }
  uint32_t total = s.CurrentLength();
  if (total & kNotFetched) return DBERR_BLOBNOTFETCHED;  // a pending "not fetched" mark has no bytes
  if (offset > total) return DBERR_INVALIDBLOBOFFSET;
  uint32_t n = *length;
  if (uint64_t{offset} + n > total) n = total - offset;
  if (n > 0) {
    uint32_t size = 0;
    const uint8_t* bytes = BlobFind(s.CurrentData(), &size);
    if (!bytes || size < total) return DBERR_INVALIDBLOBHANDLE;
    std::memcpy(buffer, bytes + offset, n);
  }
  *length = n;
  return 0;
}

// ---- writing and releasing ----

uint16_t TDSBase::WriteBlob(void* record, uint32_t fieldNo, uint32_t /*offset*/, const void* buffer,
                            uint32_t length) {
  const DSFLDDesc& d = FieldDesc(fieldNo);
  if (d.fieldType != dsfBlob) return DBERR_INVALIDMODIFYREQUEST;
  uint8_t* rec = static_cast<uint8_t*>(record);
  TBlobSlot s = TBlobSlot::Load(rec + d.offset);
  bool notFetched = (length & kNotFetched) != 0;
  uint32_t n = length & ~kNotFetched;
  if (notFetched && n != 0) return DBERR_INVALIDBLOBLEN;

  // The pending buffer may be reused only when it is ours and large enough.
  bool ours = IsPending(s.pendingData);
  uint32_t size = 0;
  bool reuse = !notFetched && n == s.pendingLength && (n == 0 || (ours && BlobFind(s.pendingData, &size) && size >= n));
  if (!reuse) {
    ReserveOneMore(pendingBlobs);
    uint32_t fresh = n ? BlobAlloc(n, buffer) : 0;
    if (fresh) pendingBlobs.push_back(fresh);
    if (s.pendingData && ours) {
      RemoveHandle(pendingBlobs, s.pendingData);
      BlobFree(s.pendingData);
    }
    s.pendingLength = notFetched ? kNotFetched : n;
    s.pendingData = fresh;
  } else if (n > 0) {
    uint8_t* bytes = BlobFind(s.pendingData, nullptr);
    if (buffer)
      std::memcpy(bytes, buffer, n);
    else
      std::memset(bytes, 0, n);
  }
  s.pending = 1;
  s.Store(rec + d.offset);
  if (n > 0 || notFetched) {
    SetNullState(rec, fieldNo, nullValue);
  } else {
    rec[d.nullOffset] = nullNull;
    if (d.parentField) RecomputeParentNull(rec, d.parentField);
  }
  return 0;
}

uint16_t TDSBase::ReleaseBlobsOf(void* record) {
  if (!record) {
    for (uint32_t h : pendingBlobs) BlobFree(h);
    pendingBlobs.clear();
    return 0;
  }
  if (!hasBlobs) return 0;
  uint8_t* rec = static_cast<uint8_t*>(record);
  for (const DSFLDDesc& d : fieldDescs) {
    if (d.fieldType != dsfBlob || rec[d.nullOffset] != nullValue) continue;
    TBlobSlot s = TBlobSlot::Load(rec + d.offset);
    if (!s.pending || static_cast<int32_t>(s.pendingLength) <= 0) continue;
    if (!RemoveHandle(pendingBlobs, s.pendingData)) return DBERR_INVALIDBLOBHANDLE;
    BlobFree(s.pendingData);
    s.pendingLength = 0;
    s.pendingData = 0;
    s.pending = 0;
    s.Store(rec + d.offset);
    rec[d.nullOffset] = s.length != 0 ? nullValue : nullNull;
    if (d.parentField) RecomputeParentNull(rec, d.parentField);
  }
  return 0;
}

R VN_CALL TDSBase::ReleaseBlobs(void* record) {
  return MethodGuard([&] { return ReleaseBlobsOf(record); });
}

// ---- stored versions ----

void TDSBase::CopyBlobSlot(const uint8_t* source, uint8_t* target) {
  TBlobSlot s = TBlobSlot::Load(source);
  TBlobSlot t = TBlobSlot::Load(target);
  if (s.pending && (s.pendingData == 0 || IsPending(s.pendingData))) {
    // The pending buffer is shared until the commit moves it into the new version.
    TBlobSlot copy = s;
    copy.length = 0;
    copy.data = 0;
    BlobFree(t.data);
    copy.Store(target);
    return;
  }
  // Committed half (or a pending value no longer in the pending list): duplicate the bytes.
  uint32_t length = s.pending ? s.pendingLength : s.length;
  uint32_t handle = s.pending ? s.pendingData : s.data;
  uint32_t n = length & ~kNotFetched;
  uint32_t fresh = 0;
  if (n > 0 && handle != 0) {
    const uint8_t* bytes = ValueBytes(handle, n);
    fresh = BlobAlloc(n, bytes);
  } else if (n > 0) {
    RaiseCode(DBERR_INVALIDBLOBHANDLE);
  }
  BlobFree(t.data);
  t.length = length;
  t.data = fresh;
  if (s.pending) {
    t.pendingLength = 0;
    t.pendingData = 0;
    t.pending = 0;
  }
  t.Store(target);
}

void TDSBase::CommitBlobs(uint8_t* record, bool newRecord) {
  for (const DSFLDDesc& d : fieldDescs) {
    if (d.fieldType == dsfNested) {
      if (newRecord) record[d.nullOffset] = nullValue;
      continue;
    }
    if (d.fieldType != dsfBlob) continue;
    TBlobSlot s = TBlobSlot::Load(record + d.offset);
    if (!s.pending) continue;
    BlobFree(s.data);
    s.length = s.pendingLength;
    s.data = s.pendingData;
    s.pendingLength = 0;
    s.pendingData = 0;
    s.pending = 0;
    if (s.data && !RemoveHandle(pendingBlobs, s.data)) {
      // Not (or no longer) pending, e.g. a second field of the same buffer naming the same
      // pending buffer: the version never takes it over but gets its own copy of the bytes.
      uint32_t n = s.length & ~kNotFetched;
      uint32_t size = 0;
      const uint8_t* bytes = BlobFind(s.data, &size);
      s.data = n > 0 && bytes && size >= n ? BlobAlloc(n, bytes) : 0;
      if (!s.data) s.length = 0;
    }
    s.Store(record + d.offset);
  }
}

void TDSBase::FreeCommittedBlobs(uint8_t* record) noexcept {
  for (const DSFLDDesc& d : fieldDescs) {
    if (d.fieldType != dsfBlob) continue;
    BlobFree(LoadAt<uint32_t>(record + d.offset + 4));
  }
}

void TDSBase::ResetBlobSlots(uint8_t* record) {
  const uint8_t* stored = FindRecordById(RecId(record), nullptr);
  for (const DSFLDDesc& d : fieldDescs) {
    if (d.fieldType != dsfBlob) continue;
    TBlobSlot from = stored ? TBlobSlot::Load(stored + d.offset) : TBlobSlot{};
    TBlobSlot s = TBlobSlot::Load(record + d.offset);
    s.length = from.length;
    s.data = from.data;
    s.Store(record + d.offset);
    if (!s.pending) {
      record[d.nullOffset] = s.length != 0 ? nullValue : nullNull;
      if (d.parentField) RecomputeParentNull(record, d.parentField);
    }
  }
}

bool TDSBase::BlobValuesEqual(const DSFLDDesc& d, const uint8_t* newer, const uint8_t* older) const {
  bool nullN = newer[d.nullOffset] != nullValue;
  bool nullO = older[d.nullOffset] != nullValue;
  if (nullN || nullO) return nullN == nullO;
  TBlobSlot n = TBlobSlot::Load(newer + d.offset);
  TBlobSlot o = TBlobSlot::Load(older + d.offset);
  uint32_t ln = n.CurrentLength();
  if ((ln & kNotFetched) && (o.length & kNotFetched)) return true;
  if (ln != o.length) return false;
  if (ln == 0) return true;
  if (n.CurrentData() == o.data) return true;
  return std::memcmp(ValueBytes(n.CurrentData(), ln), ValueBytes(o.data, ln), ln) == 0;
}

}  // namespace vantle
