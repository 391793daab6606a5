// TViewList: chunked record-number list with a Fenwick count index and lazy renumbering (the
// costs and invariants are stated in vnView.h).
#include "cursor/vnView.h"

#include <algorithm>
#include <bit>
#include <cstring>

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
  for (uint32_t j = std::max(1u, from / kBlock); j * kBlock < ch.n; ++j) f[j] = ch.k[j * kBlock];
  Recount(c);
}

// The entry count, and the last key in every unused slot. The unused slots need only be at or
// after the first key of the last block in use: then one of them is below a key only when every
// fence in use is. The last key is, and an entry added at the end of a block in use changes
// neither the blocks nor that first key.
void TViewList::Recount(size_t c) {
  const TChunk& ch = *chunks_[c];
  uint64_t* f = fences_[c].f;
  f[0] = ch.n;
  if (ch.n == 0) return;
  for (uint32_t j = (ch.n + kBlock - 1) / kBlock; j < kFences; ++j) f[j] = ch.k[ch.n - 1];
}

void TViewList::RebuildLevels() {
  // Rewritten in place: the levels shrink with the heads, so that a rebuild after removals
  // (DropRecords) allocates nothing.
  size_t depth = 0;
  for (size_t size = heads_.size(); size > kFan; size = (size + kFan - 1) / kFan) ++depth;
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

void TViewList::InsertChunk(size_t c, TChunkPtr ch) {
  chunks_.insert(chunks_.begin() + static_cast<ptrdiff_t>(c), std::move(ch));
  fences_.insert(fences_.begin() + static_cast<ptrdiff_t>(c), TFences{});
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
  // From the chunks themselves, without a table of sizes: after removals (fewer chunks) this
  // allocates nothing.
  size_t c = chunks_.size();
  heads_.resize(c);
  for (size_t i = 0; i < c; ++i) heads_[i] = chunks_[i]->k[0];
  RebuildLevels();
  FillFenwick(fen_, c, [&](size_t i) { return static_cast<int32_t>(chunks_[i]->n); });
  cacheFirst_ = -1;
}

void TViewList::BuildIndex(const std::vector<int32_t>& sizes) {
  RebuildLevels();
  FillFenwick(fen_, sizes.size(), [&](size_t i) { return sizes[i]; });
  cacheFirst_ = -1;
}

std::vector<int32_t> TViewList::IndexedSizes() const {
  // Node i holds its own size plus the nodes j with j + lowbit(j) == i: take those off again.
  const size_t c = fen_.empty() ? 0 : fen_.size() - 1;
  std::vector<int32_t> sizes(fen_.begin() + (c ? 1 : 0), fen_.end());
  for (size_t i = 1; i <= c; ++i) {
    size_t j = i + (i & (~i + 1));
    if (j <= c) sizes[j - 1] -= fen_[i];
  }
  return sizes;
}

void TViewList::ChunkAdded(size_t c) {
  std::vector<int32_t> sizes = IndexedSizes();
  sizes.insert(sizes.begin() + static_cast<ptrdiff_t>(c), static_cast<int32_t>(chunks_[c]->n));
  if (c > 0) sizes[c - 1] = static_cast<int32_t>(chunks_[c - 1]->n);  // the half it came from
  heads_.insert(heads_.begin() + static_cast<ptrdiff_t>(c), chunks_[c]->k[0]);
  BuildIndex(sizes);
}

void TViewList::ChunkDropped(size_t c) {
  std::vector<int32_t> sizes = IndexedSizes();
  sizes.erase(sizes.begin() + static_cast<ptrdiff_t>(c));
  heads_.erase(heads_.begin() + static_cast<ptrdiff_t>(c));
  BuildIndex(sizes);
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
      pos < cacheFirst_ + static_cast<int32_t>(chunks_[cacheChunk_]->n)) {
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
  if (i / kBlock == (ch.n - 1) / kBlock) Recount(c);
  if (i == 0) SetHead(c, key);
}

void TViewList::ReplaceRecord(int32_t pos, int32_t recNo) {
  int32_t first;
  TChunk& ch = *chunks_[ChunkOf(pos, first)];
  const uint32_t i = static_cast<uint32_t>(pos - first);
  ch.v[i] = ToSerial(recNo);
  ch.p[i] = HintOf(recNo);
}

void TViewList::Insert(int32_t pos, int32_t recNo, uint64_t key) {
  uint32_t serial = ToSerial(recNo);
  if (chunks_.empty()) {
    InsertChunk(0, NewChunk());
    RebuildIndex();
  }
  size_t c;
  int32_t first;
  if (pos == count_) {
    c = chunks_.size() - 1;
    first = count_ - static_cast<int32_t>(chunks_[c]->n);
  } else {
    c = ChunkOf(pos, first);
  }
  TChunk* ch = chunks_[c].get();
  if (ch->n == kChunkCap && pos == count_) {
    // Appending to a full last chunk: a new chunk after it, the count index grown by one node
    // in O(log c) (node i covers the chunks after i - lowbit(i); the new one is still empty).
    InsertChunk(chunks_.size(), NewChunk());
    size_t i = chunks_.size();
    fen_.push_back(0);
    fen_[i] = count_ - ChunkStart(i - (i & (~i + 1)));
    AppendHead(key);
    c = i - 1;
    first = count_;
    ch = chunks_[c].get();
  } else if (ch->n == kChunkCap && c + 1 < chunks_.size() && chunks_[c + 1]->n < kChunkCap) {
    // The next chunk has room: its front takes this chunk's last entry (two count updates,
    // no change of the chunk list); the new entry still falls inside this chunk.
    TChunk* next = chunks_[c + 1].get();
    MoveEntries(*next, 1, *next, 0, next->n);
    next->p[0] = ch->p[kChunkCap - 1];
    next->v[0] = ch->v[kChunkCap - 1];
    next->k[0] = ch->k[kChunkCap - 1];
    ++next->n;
    Refence(c + 1, 0);
    SetHead(c + 1, next->k[0]);
    --ch->n;
    Recount(c);
    AddToIndex(c, -1);
    AddToIndex(c + 1, 1);
    cacheFirst_ = -1;
  } else if (ch->n == kChunkCap) {
    // Split in two halves; the new entry goes into the half that holds pos.
    auto right = NewChunk();
    uint32_t half = kChunkCap / 2;
    right->n = kChunkCap - half;
    MoveEntries(*right, 0, *ch, half, right->n);
    ch->n = half;
    Recount(c);
    InsertChunk(c + 1, std::move(right));
    ChunkAdded(c + 1);
    if (pos - first > static_cast<int32_t>(half)) {
      first += static_cast<int32_t>(half);
      ++c;
    }
    ch = chunks_[c].get();
  }
  uint32_t at = static_cast<uint32_t>(pos - first);
  if (at < ch->n) MoveEntries(*ch, at + 1, *ch, at, ch->n - at);  // an append moves nothing
  ch->p[at] = HintOf(recNo);
  ch->v[at] = serial;
  ch->k[at] = key;
  ++ch->n;
  if (at + 1 == ch->n && at % kBlock != 0)
    fences_[c].f[0] = ch->n;  // added at the end of a block in use: no fence and no unused slot moves
  else
    Refence(c, at);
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
  MoveEntries(*ch, at, *ch, at + 1, ch->n - at - 1);
  --ch->n;
  Refence(c, at);
  --count_;
  if (ch->n == 0) {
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

void TViewList::Assign(const std::vector<int32_t>& recNos, const std::vector<uint64_t>& keys) {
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
    ch->n = static_cast<uint32_t>(n);
    InsertChunk(chunks_.size(), std::move(ch));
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
  Clear();
  chunks_.reserve(other.chunks_.size());
  for (const auto& c : other.chunks_) {
    TChunkPtr ch = NewChunk();
    ch->n = c->n;
    MoveEntries(*ch, 0, *c, 0, c->n);
    chunks_.push_back(std::move(ch));
  }
  fences_ = other.fences_;
  dead_ = other.dead_;
  fen_ = other.fen_;
  heads_ = other.heads_;
  levels_ = other.levels_;
  count_ = other.count_;
}

void TViewList::CopyRangeFrom(const TViewList& other, int32_t first, int32_t last) {
  if (&other == this) return;
  Clear();
  dead_ = other.dead_;  // the serials are other's: so is their numbering
  const uint32_t fill = kChunkCap * 3 / 4;
  int32_t start;
  size_t c = other.ChunkOf(first, start);
  uint32_t at = static_cast<uint32_t>(first - start);
  int32_t left = last - first + 1;
  TChunkPtr out;
  while (left > 0 && c < other.chunks_.size()) {
    const TChunk& src = *other.chunks_[c];
    while (at < src.n && left > 0) {
      if (!out) out = NewChunk();
      uint32_t take = std::min({src.n - at, static_cast<uint32_t>(left), fill - out->n});
      MoveEntries(*out, out->n, src, at, take);
      out->n += take;
      at += take;
      left -= static_cast<int32_t>(take);
      count_ += static_cast<int32_t>(take);
      if (out->n == fill) InsertChunk(chunks_.size(), std::move(out));
    }
    ++c;
    at = 0;
  }
  if (out && out->n) InsertChunk(chunks_.size(), std::move(out));
  RebuildIndex();
}

namespace {

// First i in [lo, end) with !before(a[i]) given that before holds for a prefix; end if none.
// Branches, not conditional moves: measured on a seek whose block misses the cache, the
// processor's running ahead on predicted steps beats the shorter dependent chain of a
// branch-free halving (which wins only while everything is cached).
template <class Before>
uint32_t FirstNotBefore(const uint64_t* a, uint32_t lo, uint32_t end, Before before) {
  uint32_t len = end - lo;
  while (len > 0) {
    uint32_t half = len / 2;
    bool go = before(a[lo + half]);
    lo = go ? lo + half + 1 : lo;
    len = go ? len - half - 1 : half;
  }
  return lo;
}

// Entries of a[0, len) (len <= 8) whose key, flipped, is below t: a count without branches,
// unrolled for a whole group.
[[gnu::always_inline]] inline uint32_t CountBelow(const uint64_t* a, uint32_t len, uint64_t flip, uint64_t t) {
  uint32_t below = 0;
  if (len == 8) {
#pragma GCC unroll 8
    for (uint32_t i = 0; i < 8; ++i) below += (a[i] ^ flip) < t;
  } else {
    for (uint32_t i = 0; i < len; ++i) below += (a[i] ^ flip) < t;
  }
  return below;
}

}  // namespace

int32_t TViewList::KeyBound(uint64_t key, bool upper, bool descending, TFound* found) const {
  if (count_ == 0) return 0;
  static_assert(kFan == 8, "a group is one count of eight");
  // Reversing every bit reverses the order: descending keys search as ascending ones. The
  // search looks for the first key not below t; "at or below the greatest key" is every key.
  const uint64_t flip = descending ? ~uint64_t{0} : 0, target = key ^ flip;
  if (upper && target == ~uint64_t{0}) return count_;
  const uint64_t t = upper ? target + 1 : target;
  // Down the levels to the last chunk whose head is below t: at each level the group under the
  // entry found above holds the answer, and its first entry is that entry, so it counts at
  // least one. The top level is one group.
  size_t ci = 0;
  for (size_t l = levels_.size() + 1; l-- > 0;) {
    const std::vector<uint64_t>& level = l == 0 ? heads_ : levels_[l - 1];
    const size_t first = ci * kFan;
    const uint32_t len = static_cast<uint32_t>(std::min<size_t>(kFan, level.size() - first));
    const uint32_t below = CountBelow(level.data() + first, len, flip, t);
    if (below == 0) return 0;  // only at the top: the key is before every head
    ci = first + below - 1;
  }
  const uint64_t* fence = fences_[ci].f;
  const TChunk& c = *chunks_[ci];
  WarmChunk(c);
  const uint32_t n = static_cast<uint32_t>(fence[0]);
  const uint32_t blocks = (n + kBlock - 1) / kBlock;
  // The slots past the blocks in use hold keys at or after the first key of the last block, so
  // one is below t only when every fence in use is: the count then exceeds the blocks, and the
  // last block is the answer.
  uint32_t f = 1;
#pragma GCC unroll 16
  for (uint32_t j = 1; j < kFences; ++j) f += (fence[j] ^ flip) < t;
  f = std::min(f, blocks);
  const uint32_t base = (f - 1) * kBlock;
  PrefetchBlock(c, base);
  const uint32_t a = FirstNotBefore(c.k, base + 1, std::min(n, base + kBlock),
                                    [&](uint64_t k) { return (k ^ flip) < t; });
  if (a < n) {
    // The record buffer, beside records[] itself.
    if (recordSize_) PrefetchRecord(c.p[a], *recordSize_);
    if (found) {
      found->recNo = ToNumber(c.v[a]);
      found->key = c.k[a];
    }
  }
  const int32_t chunkFirst = ChunkStart(ci);
  cacheChunk_ = ci;  // the caller reads the entry found next
  cacheFirst_ = chunkFirst;
  return chunkFirst + static_cast<int32_t>(a);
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
    end -= static_cast<int32_t>(ch.n);
    for (uint32_t i = ch.n; i-- > 0;)
      if (ch.v[i] == s) return end + static_cast<int32_t>(i);
  }
  return -1;
}

int32_t TViewList::FindFromStart(int32_t recNo) const {
  uint32_t s = ToSerial(recNo);
  int32_t first = 0;
  for (const auto& c : chunks_) {
    for (uint32_t i = 0; i < c->n; ++i)
      if (c->v[i] == s) return first + static_cast<int32_t>(i);
    first += static_cast<int32_t>(c->n);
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

void TViewList::Compact() {
  for (auto& c : chunks_)
    for (uint32_t i = 0; i < c->n; ++i) c->v[i] = static_cast<uint32_t>(ToNumber(c->v[i]));
  dead_.clear();
}

}  // namespace vantle
