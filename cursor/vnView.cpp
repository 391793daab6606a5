// TViewList: chunked record-number list with a Fenwick count index and lazy renumbering (the
// costs and invariants are stated in vnView.h).
#include "cursor/vnView.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

namespace vantle {

int32_t TViewList::DeadBelow(uint32_t serial) const {
  return static_cast<int32_t>(std::lower_bound(dead_.begin(), dead_.end(), serial) - dead_.begin());
}

uint32_t TViewList::ToSerial(int32_t recNo) const {
  if (dead_.empty()) return static_cast<uint32_t>(recNo);
  // dead_[i] - i (the live serials below dead_[i]) never decreases; count those <= recNo.
  size_t lo = 0, hi = dead_.size();
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    if (static_cast<int64_t>(dead_[mid]) - static_cast<int64_t>(mid) <= recNo)
      lo = mid + 1;
    else
      hi = mid;
  }
  return static_cast<uint32_t>(recNo) + static_cast<uint32_t>(lo);
}

void TViewList::Refence(size_t c, uint32_t from) {
  const TChunk& ch = *chunks_[c];
  uint64_t* f = fences_[c].f;
  const uint32_t n = SizeOf(c);
  for (uint32_t j = std::max(1u, from / kBlock); j * kBlock < n; ++j) f[j] = ch.k[j * kBlock];
  Recount(c);
}

// The last key in every unused slot. The unused slots need only be at or after the first key of
// the last block in use: then one of them is below a key only when every fence in use is. The
// last key is, and an entry added at the end of a block in use changes neither the blocks nor
// that first key.
void TViewList::Recount(size_t c) {
  const TChunk& ch = *chunks_[c];
  uint64_t* f = fences_[c].f;
  const uint32_t n = SizeOf(c);
  if (n == 0) return;
  for (uint32_t j = (n + kBlock - 1) / kBlock; j < kFences; ++j) f[j] = ch.k[n - 1];
}

void TViewList::RebuildLevels() {
  // Rewritten in place: the levels shrink with the heads, so that a rebuild after removals
  // (DropRecords) allocates nothing.
  size_t depth = 0;
  for (size_t size = heads_.size(); size > kFan; size = (size + kFan - 1) / kFan) ++depth;
  // Levels given up go to the spares while they have room (kept by ReserveInserts), and a level
  // more takes a spare first: then a guarded insert finds the room it was promised.
  while (levels_.size() > depth && spareLevels_.size() < spareLevels_.capacity()) {
    spareLevels_.push_back(std::move(levels_.back()));
    levels_.pop_back();
  }
  while (levels_.size() < depth && !spareLevels_.empty() && levels_.size() < levels_.capacity()) {
    levels_.push_back(std::move(spareLevels_.back()));
    spareLevels_.pop_back();
  }
  levels_.resize(depth);
  const std::vector<uint64_t>* below = &heads_;
  for (auto& level : levels_) {
    level.resize((below->size() + kFan - 1) / kFan);
    for (size_t i = 0; i < level.size(); ++i) level[i] = (*below)[i * kFan];
    below = &level;
  }
}

void TViewList::AppendHead(uint64_t key) {
  heads_.push_back(key);
  // Index i of a level opens a new group of the level above when it is a multiple of kFan.
  size_t i = heads_.size() - 1;
  for (auto& level : levels_) {
    if (i % kFan) break;
    i /= kFan;
    level.push_back(key);
  }
  if ((levels_.empty() ? heads_ : levels_.back()).size() > kFan) RebuildLevels();  // one level more
}

void TViewList::InsertChunk(size_t c, TChunkPtr ch, uint32_t n) {
  chunks_.insert(chunks_.begin() + static_cast<ptrdiff_t>(c), std::move(ch));
  fences_.insert(fences_.begin() + static_cast<ptrdiff_t>(c), TFences{});
  SetSize(c, n);
  Refence(c, 0);
}

namespace {

// fen := the Fenwick tree (1-based) of the sizes size(0) .. size(c - 1); no allocation when fen
// has room for c + 1 nodes.
template <class Size>
void FillFenwick(std::vector<int32_t>& fen, size_t c, Size&& size) {
  fen.assign(c + 1, 0);
  for (size_t i = 1; i <= c; ++i) {
    fen[i] += size(i - 1);
    size_t j = i + (i & (~i + 1));
    if (j <= c) fen[j] += fen[i];
  }
}

}  // namespace

void TViewList::RebuildIndex() {
  // From the chunks' heads and the sizes in the fences, without a table of sizes: after
  // removals (fewer chunks) this allocates nothing.
  const size_t c = chunks_.size();
  heads_.resize(c);
  for (size_t i = 0; i < c; ++i) heads_[i] = chunks_[i]->k[0];
  BuildIndex();
}

void TViewList::BuildIndex() {
  RebuildLevels();
  FillFenwick(fen_, fences_.size(), [&](size_t i) { return static_cast<int32_t>(SizeOf(i)); });
  cacheFirst_ = -1;
}

void TViewList::ChunkAdded(size_t c) {
  heads_.insert(heads_.begin() + static_cast<ptrdiff_t>(c), chunks_[c]->k[0]);
  BuildIndex();
}

void TViewList::ChunkDropped(size_t c) {
  heads_.erase(heads_.begin() + static_cast<ptrdiff_t>(c));
  BuildIndex();
}

void TViewList::AddToIndex(size_t c, int32_t delta) {
  for (size_t i = c + 1; i < fen_.size(); i += i & (~i + 1)) fen_[i] += delta;
}

int32_t TViewList::ChunkStart(size_t c) const {
  int32_t s = 0;
  for (size_t i = c; i > 0; i -= i & (~i + 1)) s += fen_[i];
  return s;
}

size_t TViewList::ChunkOf(int32_t pos, int32_t& first) const {
  if (cacheFirst_ >= 0 && cacheChunk_ < chunks_.size() && pos >= cacheFirst_ &&
      pos < cacheFirst_ + static_cast<int32_t>(SizeOf(cacheChunk_))) {
    first = cacheFirst_;
    return cacheChunk_;
  }
  // Fenwick descent: the largest prefix of whole chunks whose sum is <= pos.
  size_t idx = 0;
  int32_t rest = pos;
  for (size_t step = fen_.size() > 1 ? std::bit_floor(fen_.size() - 1) : 0; step > 0; step /= 2) {
    size_t next = idx + step;
    if (next < fen_.size() && fen_[next] <= rest) {
      idx = next;
      rest -= fen_[next];
    }
  }
  first = pos - rest;
  cacheChunk_ = idx;
  cacheFirst_ = first;
  return idx;
}

int32_t TViewList::At(int32_t pos) const {
  int32_t first;
  size_t c = ChunkOf(pos, first);
  return ToNumber(chunks_[c]->v[pos - first]);
}

uint64_t TViewList::KeyAt(int32_t pos) const {
  int32_t first;
  size_t c = ChunkOf(pos, first);
  return chunks_[c]->k[pos - first];
}

void TViewList::Replace(int32_t pos, int32_t recNo, uint64_t key) {
  int32_t first;
  const size_t c = ChunkOf(pos, first);
  TChunk& ch = *chunks_[c];
  const uint32_t i = static_cast<uint32_t>(pos - first);
  ch.v[i] = ToSerial(recNo);
  ch.p[i] = HintOf(recNo);
  ch.k[i] = key;
  if (i % kBlock == 0 && i > 0) fences_[c].f[i / kBlock] = key;
  // The unused fence slots follow the last block's keys: only an entry of that block moves them.
  if (i / kBlock == (SizeOf(c) - 1) / kBlock) Recount(c);
  if (i == 0) SetHead(c, key);
}

void TViewList::ReplaceRecord(int32_t pos, int32_t recNo) {
  int32_t first;
  TChunk& ch = *chunks_[ChunkOf(pos, first)];
  const uint32_t i = static_cast<uint32_t>(pos - first);
  ch.v[i] = ToSerial(recNo);
  ch.p[i] = HintOf(recNo);
}

namespace {

// Room in v for n elements, grown as push_back grows it.
template <class V>
void Room(V& v, size_t n) {
  if (v.capacity() < n) v.reserve(std::max(n, 2 * v.capacity()));
}

}  // namespace

void TViewList::GrowIndex(size_t chunks) {
  Room(chunks_, chunks);
  Room(fences_, chunks);
  Room(heads_, chunks);
  Room(fen_, chunks + 1);
  // The levels RebuildLevels lays out for that many heads: those there get room, the missing
  // ones wait as spare levels with the room of the largest of them.
  size_t depth = 0, firstMissing = 0;
  for (size_t size = chunks; size > kFan; ++depth) {
    size = (size + kFan - 1) / kFan;
    if (depth < levels_.size())
      Room(levels_[depth], size);
    else if (firstMissing == 0)
      firstMissing = size;
  }
  if (depth <= levels_.size()) return;
  const size_t missing = depth - levels_.size();
  Room(levels_, depth);
  Room(spareLevels_, depth);
  while (spareLevels_.size() < missing) spareLevels_.emplace_back();
  for (auto& level : spareLevels_) Room(level, firstMissing);
}

void TViewList::ReserveInserts(size_t m) {
  const size_t spares = (m + kChunkCap - 1) / kChunkCap;
  GrowIndex(chunks_.size() + spares);
  Room(spare_, spares);
  while (spare_.size() < spares) spare_.push_back(NewChunk());
}

TViewList::TChunkPtr TViewList::ChunkForInsert() {
  try {
    GrowIndex(chunks_.size() + 1 + spare_.size());  // the spares keep their room
    return NewChunk();
  } catch (const std::bad_alloc&) {
  }
  if (spare_.empty()) return nullptr;
  TChunkPtr ch = std::move(spare_.back());  // the index has room for it (ReserveInserts)
  spare_.pop_back();
  return ch;
}

void TViewList::MoveLastToNext(size_t c) {
  TChunk& from = *chunks_[c];
  TChunk& next = *chunks_[c + 1];
  const uint32_t n = SizeOf(c);
  MoveEntries(next, 1, next, 0, SizeOf(c + 1));
  MoveEntries(next, 0, from, n - 1, 1);
  SetSize(c + 1, SizeOf(c + 1) + 1);
  Refence(c + 1, 0);
  SetHead(c + 1, next.k[0]);
  SetSize(c, n - 1);
  Recount(c);
  AddToIndex(c, -1);
  AddToIndex(c + 1, 1);
  cacheFirst_ = -1;
}

void TViewList::MoveFirstToPrevious(size_t c) {
  TChunk& from = *chunks_[c];
  TChunk& prev = *chunks_[c - 1];
  const uint32_t m = SizeOf(c - 1), n = SizeOf(c);
  MoveEntries(prev, m, from, 0, 1);
  SetSize(c - 1, m + 1);
  Refence(c - 1, m);
  MoveEntries(from, 0, from, 1, n - 1);
  SetSize(c, n - 1);
  Refence(c, 0);
  SetHead(c, from.k[0]);
  AddToIndex(c - 1, 1);
  AddToIndex(c, -1);
  cacheFirst_ = -1;
}

bool TViewList::ShiftForRoom(int32_t pos, size_t& c, int32_t& first) {
  // Chunk c is full and pos falls in it (at its end only when it is the last chunk). The chunks
  // between it and the nearest one with room each pass one entry on, so c gets a free slot.
  uint32_t at = static_cast<uint32_t>(pos - first);
  size_t r = c + 1;
  while (r < chunks_.size() && SizeOf(r) == kChunkCap) ++r;
  if (at < kChunkCap && r < chunks_.size()) {
    for (size_t j = r; j-- > c;) MoveLastToNext(j);
    return true;
  }
  if (at == 0 && c > 0) {  // the same place is the end of the chunk before
    --c;
    at = SizeOf(c);
    first -= static_cast<int32_t>(at);
    if (at < kChunkCap) return true;
  }
  size_t l = c;
  while (l > 0 && SizeOf(l - 1) == kChunkCap) --l;
  if (l == 0 || at == 0) return false;
  for (size_t j = l; j <= c; ++j) MoveFirstToPrevious(j);
  ++first;
  return true;
}

void TViewList::Insert(int32_t pos, int32_t recNo, uint64_t key) {
  uint32_t serial = ToSerial(recNo);
  if (chunks_.empty()) {
    TChunkPtr ch = ChunkForInsert();
    if (!ch) throw std::bad_alloc();
    InsertChunk(0, std::move(ch), 0);
    RebuildIndex();
  }
  size_t c;
  int32_t first;
  if (pos == count_) {
    c = chunks_.size() - 1;
    first = count_ - static_cast<int32_t>(SizeOf(c));
  } else {
    c = ChunkOf(pos, first);
  }
  if (SizeOf(c) == kChunkCap && c + 1 < chunks_.size() && SizeOf(c + 1) < kChunkCap) {
    // The next chunk has room: its front takes this chunk's last entry (two count updates,
    // no change of the chunk list); the new entry still falls inside this chunk.
    MoveLastToNext(c);
  } else if (SizeOf(c) == kChunkCap) {
    // Every allocation comes first (a new chunk and the index's room for it); without memory a
    // spare chunk, or entries moved towards a chunk with room, make the place.
    TChunkPtr fresh = ChunkForInsert();
    if (!fresh) {
      if (!ShiftForRoom(pos, c, first)) throw std::bad_alloc();
    } else if (pos == count_) {
      // Appending to a full last chunk: a new chunk after it, the count index grown by one node
      // in O(log c) (node i covers the chunks after i - lowbit(i); the new one is still empty).
      InsertChunk(chunks_.size(), std::move(fresh), 0);
      size_t i = chunks_.size();
      fen_.push_back(0);
      fen_[i] = count_ - ChunkStart(i - (i & (~i + 1)));
      AppendHead(key);
      c = i - 1;
      first = count_;
    } else {
      // Split in two halves; the new entry goes into the half that holds pos.
      TChunk& full = *chunks_[c];
      const uint32_t half = kChunkCap / 2;
      MoveEntries(*fresh, 0, full, half, kChunkCap - half);
      SetSize(c, half);
      Recount(c);
      InsertChunk(c + 1, std::move(fresh), kChunkCap - half);
      ChunkAdded(c + 1);
      if (pos - first > static_cast<int32_t>(half)) {
        first += static_cast<int32_t>(half);
        ++c;
      }
    }
  }
  TChunk* ch = chunks_[c].get();
  uint32_t at = static_cast<uint32_t>(pos - first);
  const uint32_t n = SizeOf(c) + 1;
  if (at + 1 < n) MoveEntries(*ch, at + 1, *ch, at, n - 1 - at);  // an append moves nothing
  ch->p[at] = HintOf(recNo);
  ch->v[at] = serial;
  ch->k[at] = key;
  SetSize(c, n);
  // Added at the end of a block in use: no fence and no unused slot moves.
  if (at + 1 != n || at % kBlock == 0) Refence(c, at);
  ++count_;
  if (at == 0) SetHead(c, key);
  AddToIndex(c, 1);
  if (cacheFirst_ >= 0 && cacheChunk_ > c) cacheFirst_ = -1;
}

void TViewList::Erase(int32_t pos) {
  int32_t first;
  size_t c = ChunkOf(pos, first);
  TChunk* ch = chunks_[c].get();
  uint32_t at = static_cast<uint32_t>(pos - first);
  const uint32_t n = SizeOf(c) - 1;
  MoveEntries(*ch, at, *ch, at + 1, n - at);
  SetSize(c, n);
  Refence(c, at);
  --count_;
  if (n == 0) {
    chunks_.erase(chunks_.begin() + static_cast<ptrdiff_t>(c));
    fences_.erase(fences_.begin() + static_cast<ptrdiff_t>(c));
    ChunkDropped(c);
  } else {
    if (at == 0) SetHead(c, ch->k[0]);
    AddToIndex(c, -1);
    if (cacheFirst_ >= 0 && cacheChunk_ > c) cacheFirst_ = -1;
  }
  if (count_ == 0) dead_.clear();
}

void TViewList::Clear() {
  chunks_.clear();
  fences_.clear();
  heads_.clear();
  levels_.clear();
  fen_.clear();
  dead_.clear();
  count_ = 0;
  cacheFirst_ = -1;
}

void TViewList::Swap(TViewList& other) noexcept {
  chunks_.swap(other.chunks_);
  heads_.swap(other.heads_);
  levels_.swap(other.levels_);
  fences_.swap(other.fences_);
  fen_.swap(other.fen_);
  dead_.swap(other.dead_);
  std::swap(count_, other.count_);
  std::swap(cacheChunk_, other.cacheChunk_);
  std::swap(cacheFirst_, other.cacheFirst_);
}

// The three bulk replacements fill a list that holds entries aside and swap it in, so that a
// failed allocation leaves the entries as they were; an empty list is filled in place (false).
template <class Fill>
bool TViewList::ReplacedAside(Fill&& fill) {
  if (chunks_.empty()) return false;
  TViewList fresh;
  fresh.BindRecords(records_, recordSize_);
  fill(fresh);
  Swap(fresh);
  return true;
}

void TViewList::Assign(const std::vector<int32_t>& recNos, const std::vector<uint64_t>& keys) {
  if (ReplacedAside([&](TViewList& fresh) { fresh.Assign(recNos, keys); })) return;
  Clear();
  // Chunks filled to three quarters leave room for inserts before the first split.
  const size_t fill = kChunkCap * 3 / 4;
  for (size_t i = 0; i < recNos.size(); i += fill) {
    auto ch = NewChunk();
    size_t n = std::min(fill, recNos.size() - i);
    for (size_t k = 0; k < n; ++k) {
      ch->v[k] = static_cast<uint32_t>(recNos[i + k]);
      ch->k[k] = k + i < keys.size() ? keys[i + k] : 0;
      ch->p[k] = HintOf(recNos[i + k]);
    }
    InsertChunk(chunks_.size(), std::move(ch), static_cast<uint32_t>(n));
  }
  count_ = static_cast<int32_t>(recNos.size());
  RebuildIndex();
}

void TViewList::Repack(size_t keptChunks) {
  // The chunks after keptChunks were emptied (dropped or merged forward): freed here; every kept
  // one has its fences rewritten, and the heads, levels and Fenwick tree are built again.
  chunks_.resize(keptChunks);
  fences_.resize(keptChunks);
  for (size_t c = 0; c < keptChunks; ++c) Refence(c, 0);
  RebuildIndex();
}

void TViewList::CopyFrom(const TViewList& other) {
  if (&other == this) return;
  // All or nothing, in this list's own chunks where it has them (the heap keeps its shape, as
  // with a copy after Clear): what may fail to allocate, the chunks it lacks and the copies of
  // the index arrays, is made before any entry changes.
  const size_t n = other.chunks_.size(), have = std::min(n, chunks_.size());
  std::vector<TChunkPtr> chunks;
  chunks.reserve(n);
  std::vector<TChunkPtr> extra;
  extra.reserve(n - have);
  for (size_t c = have; c < n; ++c) extra.push_back(NewChunk());
  std::vector<TFences> fences = other.fences_;
  std::vector<uint32_t> dead = other.dead_;
  std::vector<int32_t> fen = other.fen_;
  std::vector<uint64_t> heads = other.heads_;
  std::vector<std::vector<uint64_t>> levels = other.levels_;
  // Nothing below allocates.
  for (size_t c = 0; c < have; ++c) chunks.push_back(std::move(chunks_[c]));
  for (TChunkPtr& ch : extra) chunks.push_back(std::move(ch));
  chunks_.swap(chunks);
  for (size_t c = 0; c < n; ++c) MoveEntries(*chunks_[c], 0, *other.chunks_[c], 0, other.SizeOf(c));
  fences_.swap(fences);
  dead_.swap(dead);
  fen_.swap(fen);
  heads_.swap(heads);
  levels_.swap(levels);
  count_ = other.count_;
  cacheFirst_ = -1;
}

void TViewList::CopyRangeFrom(const TViewList& other, int32_t first, int32_t last) {
  if (&other == this) return;
  if (ReplacedAside([&](TViewList& fresh) { fresh.CopyRangeFrom(other, first, last); })) return;
  Clear();
  dead_ = other.dead_;  // the serials are other's: so is their numbering
  const uint32_t fill = kChunkCap * 3 / 4;
  int32_t start;
  size_t c = other.ChunkOf(first, start);
  uint32_t at = static_cast<uint32_t>(first - start);
  int32_t left = last - first + 1;
  TChunkPtr out;
  uint32_t outN = 0;  // entries in out
  while (left > 0 && c < other.chunks_.size()) {
    const TChunk& src = *other.chunks_[c];
    const uint32_t srcN = other.SizeOf(c);
    while (at < srcN && left > 0) {
      if (!out) out = NewChunk();
      uint32_t take = std::min({srcN - at, static_cast<uint32_t>(left), fill - outN});
      MoveEntries(*out, outN, src, at, take);
      outN += take;
      at += take;
      left -= static_cast<int32_t>(take);
      count_ += static_cast<int32_t>(take);
      if (outN == fill) {
        InsertChunk(chunks_.size(), std::move(out), outN);
        outN = 0;
      }
    }
    ++c;
    at = 0;
  }
  if (out && outN) InsertChunk(chunks_.size(), std::move(out), outN);
  RebuildIndex();
}

// Flattened: the descent is inlined here, as one function with the key search of SeekKey.
[[gnu::flatten]] int32_t TViewList::KeyBound(uint64_t key, bool upper, bool descending, TFound* found) const {
  if (count_ == 0) return 0;
  // Reversing every bit reverses the order: descending keys search as ascending ones. The
  // search looks for the first key not below t; "at or below the greatest key" is every key.
  const uint64_t flip = descending ? ~uint64_t{0} : 0, target = key ^ flip;
  if (upper && target == ~uint64_t{0}) return count_;
  return Descend(TKeysBefore{flip, upper ? target + 1 : target}, found);
}

std::vector<int32_t> TViewList::ToVector() const {
  std::vector<int32_t> out;
  out.reserve(static_cast<size_t>(count_));
  ForEach([&](int32_t r) { out.push_back(r); });
  return out;
}

int32_t TViewList::FindFromEnd(int32_t recNo) const {
  uint32_t s = ToSerial(recNo);
  int32_t end = count_;
  for (size_t c = chunks_.size(); c-- > 0;) {
    const TChunk& ch = *chunks_[c];
    end -= static_cast<int32_t>(SizeOf(c));
    for (uint32_t i = SizeOf(c); i-- > 0;)
      if (ch.v[i] == s) return end + static_cast<int32_t>(i);
  }
  return -1;
}

int32_t TViewList::FindFromStart(int32_t recNo) const {
  uint32_t s = ToSerial(recNo);
  int32_t first = 0;
  for (size_t c = 0; c < chunks_.size(); ++c) {
    const uint32_t n = SizeOf(c);
    for (uint32_t i = 0; i < n; ++i)
      if (chunks_[c]->v[i] == s) return first + static_cast<int32_t>(i);
    first += static_cast<int32_t>(n);
  }
  return -1;
}

void TViewList::RecordRemoved(int32_t recNo, bool wasLast) {
  if (wasLast || count_ == 0) {
    // No entry holds a greater number; an empty view keeps no serials at all.
    if (count_ == 0) dead_.clear();
    return;
  }
  uint32_t s = ToSerial(recNo);
  dead_.insert(std::upper_bound(dead_.begin(), dead_.end(), s), s);
  if (dead_.size() > std::max(kMinCompact, static_cast<size_t>(count_) / 8)) Compact();
}

void TViewList::ReserveRemovals(size_t d) {
  dead_.reserve(dead_.size() + d);
  serials_.reserve(d);
}

void TViewList::RecordsRemoved(const std::vector<uint32_t>& removed) {
  if (removed.empty()) return;
  if (count_ == 0) {
    dead_.clear();  // an empty view keeps no serials at all
    return;
  }
  // The serial of each removed number (ascending), from one walk over the dead list: dead_[j] - j
  // is the count of live serials below dead_[j], as in ToSerial.
  serials_.clear();
  size_t j = 0;
  for (uint32_t r : removed) {
    while (j < dead_.size() && static_cast<int64_t>(dead_[j]) - static_cast<int64_t>(j) <= r) ++j;
    serials_.push_back(r + static_cast<uint32_t>(j));
  }
  // Both lists merged from the back into dead_.
  size_t a = dead_.size(), b = serials_.size();
  dead_.resize(a + b);
  for (size_t w = a + b; b > 0;) {
    if (a > 0 && dead_[a - 1] > serials_[b - 1])
      dead_[--w] = dead_[--a];
    else
      dead_[--w] = serials_[--b];
  }
  if (dead_.size() > std::max(kMinCompact, static_cast<size_t>(count_) / 8)) Compact();
}

void TViewList::Compact() {
  for (size_t c = 0; c < chunks_.size(); ++c)
    for (uint32_t i = 0, n = SizeOf(c); i < n; ++i) chunks_[c]->v[i] = static_cast<uint32_t>(ToNumber(chunks_[c]->v[i]));
  dead_.clear();
}

}  // namespace vantle
