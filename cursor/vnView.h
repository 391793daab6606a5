// TViewList: the ordered list of record numbers a cursor shows (its view).
//
// Storage: the entries live in chunks of at most kChunkCap slots. Each chunk's size is kept in one
// place, the first slot of its fences (below), which sit in an array of their own; a Fenwick tree
// of those sizes finds the chunk of a position and the first position of a chunk in O(log c) for
// c chunks. A full chunk first hands its last entry to the next chunk when that one has room;
// otherwise it is split in two. A split, and dropping an emptied chunk, rebuild the Fenwick
// tree (O(c), at most once per kChunkCap/2 inserts or removals there, so amortised
// O(c/kChunkCap)) from the fences, so no chunk is read; appending past a full last chunk grows
// the tree in O(log c).
//   At(pos)            O(log c), O(1) when pos is in the chunk of the previous access
//   Insert / Erase     O(log c + kChunkCap) plus the amortised rebuild above
//   PartitionPoint     O(log n) predicate calls, by the one key search below (from the start)
//   Assign / copy      O(n)
//
// Renumbering: when a record leaves the dataset's record list every larger record number goes
// down by one. Instead of rewriting every entry, each entry holds a serial: the record number it
// had when it was stored, in a numbering space in which removed numbers stay reserved. The
// sorted list dead_ holds the serials whose records left the list since the entries were last
// rewritten; the record number of serial s is s minus the dead serials below s, and the serial
// of number n is n plus the dead serials that the live numbering puts at or below n. Both are a
// binary search over dead_, and nothing when dead_ is empty. A removal costs one binary search
// and one sorted insert into dead_; when dead_ outgrows max(kMinCompact, n / 8) every entry is
// rewritten once (O(n log d)) and dead_ is emptied, so the rewrite is amortised over at least
// n / 8 removals. Removing the last record of the list costs nothing at all: no entry can hold
// a greater number, and the serial of the next appended record is the same one.
//
// Keys: beside its serial every entry holds a 64-bit key the owner computes from the record
// (an order-preserving image of the first key field, or of the record id). Searches compare
// keys first and read the record only when two keys are equal, so a binary search touches the
// view's own memory instead of one record buffer per step: the chunk heads, the levels above them
// (every 8th head, every 64th, ... up to a level of at most 8) and the fences (the entry count
// and the first key of every block of 32 entries) sit in arrays of their own; KeyBound goes down
// the levels, counts in one chunk's fences and halves inside one block. That descent is the one
// key search of the view (Descend): KeyBound runs it on the keys alone, counting in each group;
// PartitionPoint runs it with the caller's predicate, halving in each group so that a predicate
// that reads records is asked as few times as a binary search would ask it. The view stores and
// copies keys; it never computes them.
//
// Buffer hints: when the view is bound to the dataset's record list, every entry also keeps the
// address its record's buffer had when the entry was stored; a search prefetches the record at
// the hint of the entry it finds. A hint is only prefetched, never read.
//
// What the search relies on from the machine (cache lines, page walks, prefetches, branch
// prediction) and what was measured is in docs/performance.md.
//
// Invariant: an entry is never the serial of a dead record (a record is dropped from every view
// before it leaves the record list).
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "store/vnRecMM.h"

namespace vantle {

class TViewList {
 public:
  TViewList() = default;
  TViewList(const TViewList&) = delete;
  TViewList& operator=(const TViewList&) = delete;

  // Number of entries.
  int32_t Count() const { return count_; }

  // The record number at pos. REQUIRES: 0 <= pos < Count().
  int32_t At(int32_t pos) const;

  // The key of the entry at pos. REQUIRES: 0 <= pos < Count().
  uint64_t KeyAt(int32_t pos) const;

  // The key of the last entry, without a position lookup. REQUIRES: Count() > 0.
  uint64_t LastKey() const { return chunks_.back()->k[SizeOf(chunks_.size() - 1) - 1]; }

  // Inserts record number recNo with key so that it stands at pos. REQUIRES: 0 <= pos <= Count().
  void Insert(int32_t pos, int32_t recNo, uint64_t key);

  // Removes the entry at pos. REQUIRES: 0 <= pos < Count().
  void Erase(int32_t pos);

  // Makes the entry at pos stand for record number recNo with key, in place (no entry moves).
  // REQUIRES: 0 <= pos < Count(); the order of the keys stays as the caller needs it.
  void Replace(int32_t pos, int32_t recNo, uint64_t key);

  // Makes the entry at pos stand for record number recNo, keeping its key (no entry moves).
  // REQUIRES: 0 <= pos < Count(); recNo has the entry's key.
  void ReplaceRecord(int32_t pos, int32_t recNo);

  // Removes every entry.
  void Clear();

  // The record list the entries' buffer hints are taken from when they are stored (nullptr:
  // none, the hints are null), and the record size whose bytes a search prefetches from a hint.
  // REQUIRES: records and recordSize outlive the binding.
  void BindRecords(const TRecordList* records, const uint32_t* recordSize) {
    records_ = records;
    recordSize_ = recordSize;
  }

  // Prefetches the first 256 bytes of a record of size bytes at rec (its lines, the first and the
  // last of them at least): a record buffer is not aligned, so even a short one mostly spans two
  // lines. Never reads rec: a stale address costs a useless prefetch.
  [[gnu::always_inline]] static void PrefetchRecord(const uint8_t* rec, uint32_t size) {
    if (rec == nullptr) return;  // an entry stored without a hint
    const uint32_t last = size > 0 ? size - 1 : 0;
    __builtin_prefetch(rec, 0, 3);
    __builtin_prefetch(rec + std::min(last, 64u), 0, 3);
    __builtin_prefetch(rec + std::min(last, 128u), 0, 3);
    __builtin_prefetch(rec + std::min(last, 192u), 0, 3);
    __builtin_prefetch(rec + std::min(last, 255u), 0, 3);
  }

  // Starts loading the entry at pos (its key, hint and serial lines) for an edit that reads and
  // writes it soon; a position outside the view is ignored.
  void PrefetchEntry(int32_t pos) const {
    if (pos < 0 || pos >= count_) return;
    int32_t first;
    const TChunk& c = *chunks_[ChunkOf(pos, first)];
    const uint32_t i = static_cast<uint32_t>(pos - first);
    __builtin_prefetch(&c.k[i], 1, 3);
    __builtin_prefetch(&c.p[i], 1, 3);
    __builtin_prefetch(&c.v[i], 1, 3);
  }

  // Exchanges the entries of the two lists (their hints come along; each list keeps its record
  // binding). Allocates nothing.
  void Swap(TViewList& other) noexcept;

  // Replaces the entries by recNos with keys (same length), in that order. This and the two
  // copies below are all-or-nothing: on a failed allocation the entries stay as they were.
  void Assign(const std::vector<int32_t>& recNos, const std::vector<uint64_t>& keys);

  // Replaces the entries by those of other, in other's order.
  void CopyFrom(const TViewList& other);

  // Replaces the entries by other's entries first .. last (inclusive), images included.
  // REQUIRES: 0 <= first <= last < other.Count(). O(last - first).
  void CopyRangeFrom(const TViewList& other, int32_t first, int32_t last);

  // The entries as record numbers, in view order.
  std::vector<int32_t> ToVector() const;

  // Position of record number recNo, scanning from the last entry to the first; -1 if absent.
  int32_t FindFromEnd(int32_t recNo) const;

  // Position of record number recNo, scanning from the first entry; -1 if absent.
  int32_t FindFromStart(int32_t recNo) const;

  // The record with number recNo left the dataset's record list; every entry above it now
  // stands for the number one lower. wasLast: recNo was the highest number of the list.
  // REQUIRES: recNo is not in the view.
  void RecordRemoved(int32_t recNo, bool wasLast);

  // The first position p >= start at which pred(KeyAt(p), number) is false, given that it is
  // true for a prefix of [start, Count()) and false after; Count() if it is true everywhere.
  // number is a callable giving At(p): the entry's record number is read only when asked for,
  // so a predicate that decides on the image touches nothing but the images.
  template <class Pred>
  int32_t PartitionPoint(int32_t start, Pred&& pred) const;

  // The entry a search found: its record number and key (recNo -1: not filled in).
  struct TFound {
    int32_t recNo = -1;
    uint64_t key = 0;
  };

  // PartitionPoint(0, pred) for the predicate "key before `key`" on the images alone: the first
  // position whose key is not below key (upper: not at or below it), the key order reversed when
  // descending. A search without calls, for images that decide. When found is given and the
  // position is an entry of the chunk searched, *found gets that entry, so the caller need not
  // look the position up again; otherwise found->recNo stays -1.
  int32_t KeyBound(uint64_t key, bool upper, bool descending, TFound* found = nullptr) const;

  // Calls f(recNo) for every entry in view order.
  template <class F>
  void ForEach(F&& f) const {
    for (size_t c = 0; c < chunks_.size(); ++c)
      for (uint32_t i = 0, n = SizeOf(c); i < n; ++i) f(ToNumber(chunks_[c]->v[i]));
  }

  // Calls f(recNo, key) for every entry in view order.
  template <class F>
  void ForEachKeyed(F&& f) const {
    for (size_t c = 0; c < chunks_.size(); ++c)
      for (uint32_t i = 0, n = SizeOf(c); i < n; ++i) f(ToNumber(chunks_[c]->v[i]), chunks_[c]->k[i]);
  }

  // Several records left the dataset's record list at once: removed holds their numbers (as
  // they were before), ascending and distinct. Drops the entries of those records and renumbers
  // every kept entry (its number minus the removed numbers below it), in place chunk by chunk:
  // keys and hints stay, no entry is re-sorted and no chunk reallocated; a chunk that shrinks
  // to where it fits beside the previous one at three quarters fill is merged into it. While the
  // entries come in ascending record order a running index into removed renumbers them; an
  // entry out of that order asks renumber(n) for the table of new numbers (-1: removed) of the
  // n numbers before, which the caller builds once and shares. *pos (a position, or past the
  // end) becomes the position of the first kept entry at or after it, *posDropped whether the
  // entry at *pos was dropped. Returns the number of entries dropped. O(n + c + k).
  template <class Renumber>
  int32_t DropRecords(const std::vector<uint32_t>& removed, Renumber&& renumber, int32_t* pos, bool* posDropped);

  // Several records left the dataset's record list at once and their entries were erased
  // before: removed holds their numbers (as they were before), ascending and distinct. Every
  // entry above one of them now stands for a number that many lower; as RecordRemoved does for
  // one, the removed serials join the dead list (one merge, O(d + dead serials)) and the entries
  // are rewritten once it outgrows its bound. Allocates nothing after ReserveRemovals(d).
  void RecordsRemoved(const std::vector<uint32_t>& removed);
  // Room for RecordsRemoved of up to d records. Raises std::bad_alloc; changes no entry.
  void ReserveRemovals(size_t d);
  // Readies the view for m inserts that must not fail (the end of a bulk edit): spare chunks
  // for m entries, and room in the index arrays for them. An insert that then cannot allocate a
  // chunk takes a spare, or, when none is left, moves one entry across each chunk boundary
  // between its chunk and the nearest one with room (the spares keep the total room at m).
  // Raises std::bad_alloc; changes no entry. ReleaseSpares frees what is left.
  void ReserveInserts(size_t m);
  void ReleaseSpares() noexcept {
    std::vector<TChunkPtr>().swap(spare_);
    std::vector<std::vector<uint64_t>>().swap(spareLevels_);
  }

  // Removes every entry whose record number satisfies drop, keeping the order. O(n).
  template <class Pred>
  void EraseIf(Pred&& drop) {
    std::vector<int32_t> kept;
    std::vector<uint64_t> keys;
    kept.reserve(static_cast<size_t>(count_));
    keys.reserve(static_cast<size_t>(count_));
    ForEachKeyed([&](int32_t r, uint64_t k) {
      if (!drop(r)) {
        kept.push_back(r);
        keys.push_back(k);
      }
    });
    if (static_cast<int32_t>(kept.size()) != count_) Assign(kept, keys);
  }

 private:
  static constexpr uint32_t kChunkCap = 512;     // slots per chunk
  static constexpr size_t kMinCompact = 1024;    // dead serials tolerated before a rewrite

  static constexpr uint32_t kBlock = 32;        // entries per fence of a chunk
  static constexpr uint32_t kFences = kChunkCap / kBlock;  // fences per chunk (two cache lines)
  static constexpr uint32_t kFan = 8;           // entries of a level under one of the level above

  // Entries of one chunk (how many are in use is its fences' f[0]). The keys come first and the
  // chunk is aligned to a cache line, so block j of kBlock keys is exactly four lines, its hints
  // four and its serials two.
  struct alignas(64) TChunk {
    uint64_t k[kChunkCap];             // the entries' keys
    const uint8_t* p[kChunkCap];       // the entries' buffer hints (prefetched, never read)
    uint32_t v[kChunkCap];             // serials, in view order
  };
  // The fences of one chunk: its entry count in f[0] (the one record of the chunk's size) and
  // k[j * kBlock] in f[j] for every block j >= 1 in use (block 0 starts with the chunk's head).
  // They sit in one array beside the chunk heads (two cache lines a chunk), so a search reads
  // them without touching the chunk and then fetches one block of keys and serials at once. The slots of blocks not in use hold a key
  // at or after the first key of the last block in use (the last key when they were written),
  // so the search counts all slots without asking which are in use.
  struct alignas(64) TFences {
    uint64_t f[kFences];               // f[0]: entries in use; f[j]: first key of block j
  };

  // A chunk is allocated without clearing its slots: only the first n are ever read or copied.
  using TChunkPtr = std::unique_ptr<TChunk>;
  static TChunkPtr NewChunk() { return TChunkPtr(new TChunk); }

  // Record number of a live serial.
  int32_t ToNumber(uint32_t serial) const {
    if (dead_.empty()) return static_cast<int32_t>(serial);
    return static_cast<int32_t>(serial) - DeadBelow(serial);
  }
  int32_t DeadBelow(uint32_t serial) const;      // dead serials below serial
  uint32_t ToSerial(int32_t recNo) const;        // serial of a live record number
  size_t ChunkOf(int32_t pos, int32_t& first) const;  // chunk holding pos, and its first position
  int32_t ChunkStart(size_t c) const;            // first position of chunk c
  void RebuildIndex();                           // heads from every chunk, then BuildIndex
  void BuildIndex();                             // Fenwick tree from the fences; levels from heads_
  void ChunkAdded(size_t c);                     // chunk c was split off chunk c - 1: index both
  void ChunkDropped(size_t c);                   // chunk c was removed: index without it
  void AddToIndex(size_t c, int32_t delta);      // chunk c grew/shrank by delta
  void Compact();                                // rewrites every entry as its number; dead_ cleared
  const uint8_t* HintOf(int32_t recNo) const {   // the buffer of recNo now, or nullptr
    const size_t n = static_cast<size_t>(recNo);
    return records_ && n < records_->size() ? (*records_)[n] : nullptr;
  }
  // Fetches the keys, hints and serials of the block at entry base of c, all lines at once, into
  // every cache level. The prefetch functions are always inlined (docs/performance.md says why).
  [[gnu::always_inline]] static void PrefetchBlock(const TChunk& c, uint32_t base) {
    static_assert(kBlock == 32, "four lines of keys and hints, two of serials");
    const uint64_t* k = c.k + base;
    const uint8_t* const* p = c.p + base;
    const uint32_t* v = c.v + base;
    __builtin_prefetch(k, 0, 3);
    __builtin_prefetch(k + 8, 0, 3);
    __builtin_prefetch(k + 16, 0, 3);
    __builtin_prefetch(k + 24, 0, 3);
    __builtin_prefetch(p, 0, 3);
    __builtin_prefetch(p + 8, 0, 3);
    __builtin_prefetch(p + 16, 0, 3);
    __builtin_prefetch(p + 24, 0, 3);
    __builtin_prefetch(v, 0, 3);
    __builtin_prefetch(v + 16, 0, 3);
  }
  // Starts the address translation of a chunk's keys, hints and serials (one line of each, a chunk
  // spans three pages) while its fences are read.
  [[gnu::always_inline]] static void WarmChunk(const TChunk& c) {
    __builtin_prefetch(&c.k[kChunkCap / 2], 0, 0);
    __builtin_prefetch(&c.p[kChunkCap / 2], 0, 0);
    __builtin_prefetch(&c.v[kChunkCap / 2], 0, 0);
  }
  // Fetches every line of a chunk's fences at once (the search does not read them in order).
  [[gnu::always_inline]] static void PrefetchFences(const uint64_t* fence) {
    static_assert(kFences == 16, "two lines");
    __builtin_prefetch(fence + 8);
  }
  void Refence(size_t c, uint32_t from);         // fences of chunk c from entry from on
  void Recount(size_t c);                        // the unused fence slots of c: its last key
  // Moves n entries (keys, hints and serials) of from at src to to at dst; the two ranges may
  // overlap inside one chunk.
  static void MoveEntries(TChunk& to, uint32_t dst, const TChunk& from, uint32_t src, uint32_t n) {
    std::memmove(to.k + dst, from.k + src, n * sizeof(uint64_t));
    std::memmove(to.p + dst, from.p + src, n * sizeof(from.p[0]));
    std::memmove(to.v + dst, from.v + src, n * sizeof(uint32_t));
  }
  uint32_t SizeOf(size_t c) const {              // entries of chunk c, from its fences
    return static_cast<uint32_t>(fences_[c].f[0]);
  }
  void SetSize(size_t c, uint32_t n) { fences_[c].f[0] = n; }
  void SetHead(size_t c, uint64_t key) {         // heads_[c] = key, in the levels above too
    heads_[c] = key;
    for (auto& level : levels_) {
      if (c % kFan) return;
      c /= kFan;
      level[c] = key;
    }
  }
  void AppendHead(uint64_t key);                 // heads_.push_back(key), the levels grown
  void RebuildLevels();                          // levels_ from heads_
  void InsertChunk(size_t c, TChunkPtr ch, uint32_t n);  // puts ch, n entries in use, at c (fences computed)
  void GrowIndex(size_t chunks);                 // room in every index array for that many chunks
  TChunkPtr ChunkForInsert();                    // a new chunk with index room for it, a spare, or none
  bool ShiftForRoom(int32_t pos, size_t& c, int32_t& first);  // room in c without a new chunk
  void MoveLastToNext(size_t c);                 // the last entry of chunk c to the front of c + 1
  void MoveFirstToPrevious(size_t c);            // the first entry of chunk c to the end of c - 1
  void Repack(size_t keptChunks);                // index, fences and heads after DropRecords
  template <class Fill>
  bool ReplacedAside(Fill&& fill);               // fill(fresh) then Swap, unless the list is empty

  // The one key search (see the file comment): the first position whose entry is not before,
  // given that before holds for a prefix of the view, Count() when it holds everywhere. before is
  // a TKeysBefore (keys alone: each group counted without branches) or a TAskBefore (a
  // predicate of key and record number: each group halved). When found is given and the position
  // is an entry of the chunk searched, *found gets that entry. REQUIRES: Count() > 0.
  template <class Before>
  int32_t Descend(const Before& before, TFound* found) const;
  // "Before" on the keys alone: the key, its bits flipped, is below t.
  struct TKeysBefore {
    static constexpr bool kKeysAlone = true;
    uint64_t flip, t;
    template <class Number>
    bool operator()(uint64_t key, Number&&) const { return (key ^ flip) < t; }
  };
  // "Before" as pred(key, number) answers, number a callable giving the entry's record number.
  template <class Pred>
  struct TAskBefore {
    static constexpr bool kKeysAlone = false;
    Pred& pred;
    template <class Number>
    bool operator()(uint64_t key, Number&& number) const { return pred(key, number); }
  };
  // First i in [lo, end) for which before(a[i], number of entry i) is false, given that it holds
  // for a prefix; end if none. numberAt(i) gives entry i's record number, read only when asked.
  // Halves with branches, not conditional moves (docs/performance.md says why).
  template <class Before, class NumberAt>
  [[gnu::always_inline]] static uint32_t FirstNotBefore(const uint64_t* a, uint32_t lo, uint32_t end,
                                                       const Before& before, NumberAt&& numberAt) {
    uint32_t len = end - lo;
    while (len > 0) {
      const uint32_t half = len / 2, i = lo + half;
      const bool go = before(a[i], [&] { return numberAt(i); });
      lo = go ? i + 1 : lo;
      len = go ? len - half - 1 : half;
    }
    return lo;
  }
  // Entries of a[0, len) (len <= 8) whose key, flipped, is below t: a count without branches,
  // unrolled for a whole group.
  [[gnu::always_inline]] static uint32_t CountBelow(const uint64_t* a, uint32_t len, uint64_t flip, uint64_t t) {
    uint32_t below = 0;
    if (len == 8) {
#pragma GCC unroll 8
      for (uint32_t i = 0; i < 8; ++i) below += (a[i] ^ flip) < t;
    } else {
      for (uint32_t i = 0; i < len; ++i) below += (a[i] ^ flip) < t;
    }
    return below;
  }

  std::vector<TChunkPtr> chunks_;                // the entries, chunk by chunk
  std::vector<uint64_t> heads_;                  // key of the first entry of each chunk
  // levels_[0][i] = heads_[i * kFan], levels_[l][i] = levels_[l - 1][i * kFan]; the last level
  // has at most kFan entries, and there is none while heads_ has at most kFan.
  std::vector<std::vector<uint64_t>> levels_;
  std::vector<TFences> fences_;                  // fences of each chunk (parallel to chunks_)
  std::vector<int32_t> fen_;                     // Fenwick tree of chunk sizes (1-based)
  std::vector<uint32_t> dead_;                   // sorted serials of removed records
  std::vector<uint32_t> serials_;                // scratch of RecordsRemoved
  std::vector<TChunkPtr> spare_;                 // chunks kept by ReserveInserts
  std::vector<std::vector<uint64_t>> spareLevels_;  // levels with room, kept by ReserveInserts
  const TRecordList* records_ = nullptr;         // source of the buffer hints, or none
  const uint32_t* recordSize_ = nullptr;         // bytes of a record behind a hint, or none
  int32_t count_ = 0;                            // total entries
  mutable size_t cacheChunk_ = 0;                // chunk of the previous At()
  mutable int32_t cacheFirst_ = -1;              // its first position; -1 = no cache
};

template <class Renumber>
int32_t TViewList::DropRecords(const std::vector<uint32_t>& removed, Renumber&& renumber, int32_t* pos,
                               bool* posDropped) {
  *posDropped = false;
  if (removed.empty() || count_ == 0) return 0;
  const uint32_t* rm = removed.data();
  const size_t k = removed.size();
  const int32_t* table = nullptr;  // new numbers, asked for at the first entry out of order
  size_t j = 0;                    // removed numbers below the previous entry (running index)
  uint32_t prev = 0;
  const int32_t target = *pos;
  int32_t seen = 0, kept = 0, newPos = -1, dropped = 0;
  const uint32_t fill = kChunkCap * 3 / 4;
  size_t w = 0;  // chunks kept so far; chunk w - 1 takes merges
  for (size_t c = 0; c < chunks_.size(); ++c) {
    TChunk& ch = *chunks_[c];
    const uint32_t n = SizeOf(c);
    // target's entry is in this chunk: the new position is the kept entries before it.
    const uint32_t at = target >= seen && target < seen + static_cast<int32_t>(n)
                            ? static_cast<uint32_t>(target - seen) : kChunkCap;
    uint32_t out = 0;
    for (uint32_t i = 0; i < n; ++i) {
      const uint32_t r = dead_.empty() ? ch.v[i] : static_cast<uint32_t>(ToNumber(ch.v[i]));
      int32_t nr;
      if (table == nullptr && r >= prev) {
        while (j < k && rm[j] < r) ++j;
        nr = j < k && rm[j] == r ? -1 : static_cast<int32_t>(r - j);
        prev = r;
      } else {
        if (table == nullptr) table = renumber().data();
        nr = table[r];
      }
      if (i == at) {
        newPos = kept + static_cast<int32_t>(out);
        *posDropped = nr < 0;
      }
      if (nr < 0) continue;
      ch.k[out] = ch.k[i];
      ch.p[out] = ch.p[i];
      ch.v[out] = static_cast<uint32_t>(nr);
      ++out;
    }
    seen += static_cast<int32_t>(n);
    kept += static_cast<int32_t>(out);
    dropped += static_cast<int32_t>(n - out);
    if (out == 0) continue;
    // Chunk w - 1 is kept with the size in its fences; the chunks after it are read only at c.
    if (w > 0 && SizeOf(w - 1) + out <= fill) {
      MoveEntries(*chunks_[w - 1], SizeOf(w - 1), ch, 0, out);
      SetSize(w - 1, SizeOf(w - 1) + out);
    } else {
      if (w != c) std::swap(chunks_[w], chunks_[c]);
      SetSize(w, out);
      ++w;
    }
  }
  count_ = kept;
  if (target < 0)
    *pos = target;  // before the first entry: stays there
  else
    *pos = newPos >= 0 ? newPos : kept + (target - seen);  // on or past the end crack
  dead_.clear();
  Repack(w);
  return dropped;
}

template <class Pred>
int32_t TViewList::PartitionPoint(int32_t start, Pred&& pred) const {
  if (start >= count_) return count_;
  if (start < 0) start = 0;
  if (start == 0) return Descend(TAskBefore<Pred>{pred}, nullptr);
  int32_t lo = start, hi = count_;
  while (lo < hi) {
    int32_t mid = lo + (hi - lo) / 2;
    if (pred(KeyAt(mid), [&] { return At(mid); }))
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

template <class Before>
int32_t TViewList::Descend(const Before& before, TFound* found) const {
  static_assert(kFan == 8, "a group is eight entries");
  // Down the levels to the last chunk whose head is before: at each level the group under the
  // entry found above holds the answer, and its first entry is that entry, so it is before. The
  // top level is one group. Entry i of level l is the head of chunk i * kFan^l.
  size_t ci = 0;
  for (size_t l = levels_.size() + 1; l-- > 0;) {
    const std::vector<uint64_t>& level = l == 0 ? heads_ : levels_[l - 1];
    const size_t first = ci * kFan;
    const uint32_t len = static_cast<uint32_t>(std::min<size_t>(kFan, level.size() - first));
    uint32_t below;
    if constexpr (Before::kKeysAlone) {
      below = CountBelow(level.data() + first, len, before.flip, before.t);
    } else {
      const uint32_t skip = l == levels_.size() ? 0 : 1;  // below the top the first entry is before
      below = FirstNotBefore(level.data() + first, skip, len, before, [&](uint32_t i) {
        return ToNumber(chunks_[(first + i) << (3 * l)]->v[0]);
      });
    }
    if (below == 0) return 0;  // only at the top: the first entry is not before
    ci = first + below - 1;
  }
  const uint64_t* fence = fences_[ci].f;
  const TChunk& c = *chunks_[ci];
  if constexpr (Before::kKeysAlone) WarmChunk(c);
  const uint32_t n = static_cast<uint32_t>(fence[0]);
  const uint32_t blocks = (n + kBlock - 1) / kBlock;
  // The fences narrow the search to one block of kBlock entries before the chunk's keys are read.
  uint32_t f;
  if constexpr (Before::kKeysAlone) {
    // The slots past the blocks in use hold keys at or after the first key of the last block, so
    // one is before only when every fence in use is: the count then exceeds the blocks, and the
    // last block is the answer.
    f = 1;
#pragma GCC unroll 16
    for (uint32_t j = 1; j < kFences; ++j) f += before(fence[j], 0);
    f = std::min(f, blocks);
  } else {
    PrefetchFences(fence);
    f = FirstNotBefore(fence, 1, blocks, before, [&](uint32_t j) { return ToNumber(c.v[j * kBlock]); });
  }
  const uint32_t base = (f - 1) * kBlock;
  PrefetchBlock(c, base);
  const uint32_t a = FirstNotBefore(c.k, base + 1, std::min(n, base + kBlock), before,
                                    [&](uint32_t i) { return ToNumber(c.v[i]); });
  if (a < n) {
    // The record buffer, beside records[] itself.
    if (recordSize_) PrefetchRecord(c.p[a], *recordSize_);
    if (found) {
      found->recNo = ToNumber(c.v[a]);
      found->key = c.k[a];
    }
  }
  const int32_t chunkFirst = ChunkStart(ci);
  cacheChunk_ = ci;  // the caller reads the entry found next: it is in this chunk mostly
  cacheFirst_ = chunkFirst;
  return chunkFirst + static_cast<int32_t>(a);
}

}  // namespace vantle
