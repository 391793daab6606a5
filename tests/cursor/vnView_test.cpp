// The view container against a plain vector model: positions, inserts, removals, searches and
// the renumbering after records leave the record list, across chunk splits and rewrites.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <vector>

#include "cursor/vnView.h"

namespace vantle {
namespace {

// The images the tests store beside each record number: three times the number.
std::vector<uint64_t> Images(const std::vector<int32_t>& recs) {
  std::vector<uint64_t> out;
  for (int32_t r : recs) out.push_back(static_cast<uint64_t>(r) * 3);
  return out;
}

void ExpectSame(const TViewList& v, const std::vector<int32_t>& model, bool images = true) {
  ASSERT_EQ(v.Count(), static_cast<int32_t>(model.size()));
  EXPECT_EQ(v.ToVector(), model);
  for (size_t i = 0; i < model.size(); i += 97) EXPECT_EQ(v.At(static_cast<int32_t>(i)), model[i]);
  // Images travel with their entries through splits, removals and copies.
  int32_t pos = 0;
  if (images) v.ForEachKeyed([&](int32_t r, uint64_t img) {
    (void)r;
    EXPECT_EQ(img, static_cast<uint64_t>(model[static_cast<size_t>(pos)]) * 3);
    ++pos;
  });
}

TEST(ViewList, RandomEditsMatchVector) {
  std::mt19937 rng(7);
  TViewList v;
  std::vector<int32_t> model;
  int32_t nextRec = 0;
  for (int step = 0; step < 20000; ++step) {
    uint32_t op = rng() % 10;
    if (op < 6 || model.empty()) {
      int32_t pos = static_cast<int32_t>(rng() % (model.size() + 1));
      v.Insert(pos, nextRec, static_cast<uint64_t>(nextRec) * 3);
      model.insert(model.begin() + pos, nextRec++);
    } else {
      int32_t pos = static_cast<int32_t>(rng() % model.size());
      v.Erase(pos);
      model.erase(model.begin() + pos);
    }
    if (step % 1000 == 0) ExpectSame(v, model);
  }
  ExpectSame(v, model);
  for (size_t i = 0; i < model.size(); ++i) ASSERT_EQ(v.At(static_cast<int32_t>(i)), model[i]);
  int32_t probe = model[model.size() / 3];
  EXPECT_EQ(v.FindFromStart(probe), static_cast<int32_t>(model.size() / 3));
  EXPECT_EQ(v.FindFromEnd(probe), static_cast<int32_t>(model.size() / 3));
  EXPECT_EQ(v.FindFromEnd(nextRec + 5), -1);
  // A slice across many chunks.
  TViewList slice;
  int32_t first = 100, last = static_cast<int32_t>(model.size()) - 50;
  slice.CopyRangeFrom(v, first, last);
  ExpectSame(slice, std::vector<int32_t>(model.begin() + first, model.begin() + last + 1));
}

// Sorted images with many duplicates, built by inserts at their places (splits, hand-overs to
// the next chunk, fence updates) and removals: the image-only bound and the predicate search
// agree with the bounds over a plain sorted vector, ascending and descending.
TEST(ViewList, KeyBoundsMatchSortedVector) {
  for (bool descending : {false, true}) {
    std::mt19937 rng(descending ? 11 : 3);
    TViewList v;
    std::vector<uint64_t> model;
    auto before = [&](uint64_t a, uint64_t b) { return descending ? a > b : a < b; };
    for (int step = 0; step < 30000; ++step) {
      if (rng() % 5 == 0 && !model.empty()) {
        int32_t pos = static_cast<int32_t>(rng() % model.size());
        v.Erase(pos);
        model.erase(model.begin() + pos);
        continue;
      }
      uint64_t key = rng() % 4000;
      auto at = std::upper_bound(model.begin(), model.end(), key, before);
      int32_t pos = static_cast<int32_t>(at - model.begin());
      v.Insert(pos, step, key);
      model.insert(at, key);
    }
    ASSERT_GT(model.size(), 10000u);
    std::vector<uint64_t> keys{~uint64_t{0}};  // the largest image: every entry is at or below it
    for (uint64_t key = 0; key <= 4001; key += (key % 7) + 1) keys.push_back(key);
    for (uint64_t key : keys) {
      int32_t lower = static_cast<int32_t>(std::lower_bound(model.begin(), model.end(), key, before) - model.begin());
      int32_t upper = static_cast<int32_t>(std::upper_bound(model.begin(), model.end(), key, before) - model.begin());
      TViewList::TFound hit;
      EXPECT_EQ(v.KeyBound(key, false, descending, &hit), lower) << key;
      if (hit.recNo >= 0) {
        EXPECT_EQ(hit.recNo, v.At(lower)) << key;
        EXPECT_EQ(hit.key, v.KeyAt(lower)) << key;
      }
      EXPECT_EQ(v.KeyBound(key, true, descending), upper) << key;
      EXPECT_EQ(v.PartitionPoint(0, [&](uint64_t k, auto&&) { return before(k, key); }), lower) << key;
      if (lower < v.Count()) {
        EXPECT_EQ(v.KeyAt(lower), model[static_cast<size_t>(lower)]);
      }
    }
  }
  TViewList empty;
  EXPECT_EQ(empty.KeyBound(5, false, false), 0);
}

// A view of more than 4096 chunks, so four levels stand above the chunk heads: edits at the
// fronts of chunks that open a group must move the levels with the heads.
TEST(ViewList, KeyBoundsOverManyChunkGroups) {
  const int32_t n = 1700000;
  std::vector<int32_t> recs(n);
  std::iota(recs.begin(), recs.end(), 0);
  std::vector<uint64_t> model(n);
  for (int32_t i = 0; i < n; ++i) model[static_cast<size_t>(i)] = static_cast<uint64_t>(i / 3) * 4;
  TViewList v;
  v.Assign(recs, model);
  std::mt19937 rng(5);
  auto check = [&](uint64_t key) {
    int32_t lower = static_cast<int32_t>(std::lower_bound(model.begin(), model.end(), key) - model.begin());
    int32_t upper = static_cast<int32_t>(std::upper_bound(model.begin(), model.end(), key) - model.begin());
    ASSERT_EQ(v.KeyBound(key, false, false), lower) << key;
    ASSERT_EQ(v.KeyBound(key, true, false), upper) << key;
  };
  const uint64_t top = model.back() + 8;
  for (int i = 0; i < 300; ++i) ASSERT_NO_FATAL_FAILURE(check(rng() % top));
  // The chunks that open a group of 512 and of 64 chunks (512 and 64 after Assign) lose their
  // first key (three equal entries): their heads grow in two levels and in one.
  for (int32_t pos : {384 * 512, 384 * 64}) {
    const uint64_t old = model[static_cast<size_t>(pos)];
    for (int k = 0; k < 3; ++k) {
      v.Erase(pos);
      model.erase(model.begin() + pos);
    }
    ASSERT_GT(model[static_cast<size_t>(pos)], old + 1);
    ASSERT_NO_FATAL_FAILURE(check(old));
    ASSERT_NO_FATAL_FAILURE(check(old + 1));
  }
  // Inserts before and removals of the first entries of chunks (every 384th entry after Assign),
  // new keys between the old ones.
  for (int i = 0; i < 200; ++i) {
    int32_t pos = static_cast<int32_t>((rng() % (model.size() / 384)) * 384);
    if (i % 2) {
      v.Erase(pos);
      model.erase(model.begin() + pos);
    } else {
      uint64_t key = pos > 0 ? model[static_cast<size_t>(pos) - 1] + 1 : 0;
      if (key > model[static_cast<size_t>(pos)]) key = model[static_cast<size_t>(pos)];
      v.Insert(pos, n + i, key);
      model.insert(model.begin() + pos, key);
    }
    ASSERT_NO_FATAL_FAILURE(check(model[static_cast<size_t>(pos)]));
    ASSERT_NO_FATAL_FAILURE(check(model[static_cast<size_t>(pos)] + 1));
  }
  for (int i = 0; i < 300; ++i) ASSERT_NO_FATAL_FAILURE(check(rng() % top));
  // The first head grows: the first top must follow it, or a key below the new head but above
  // the old one finds no chunk before it.
  while (model[0] == model[1]) {
    v.Erase(0);
    model.erase(model.begin());
  }
  v.Erase(0);
  model.erase(model.begin());
  check(model[0] - 1);
  check(0);
  check(top);
}

// Entries appended in key order (a load in index order) fill chunks and add new ones at the
// end: the levels over the chunk heads grow by appends too, and one level more each time the
// top one overflows. Checked as the chunk count crosses each level's size.
TEST(ViewList, KeyBoundsWhileAppending) {
  constexpr int32_t kPerChunk = 512;  // appends fill every chunk before a new one is started
  const std::vector<int32_t> checkpoints{2, 8, 9, 10, 64, 65, 66, 512, 513, 514, 600};
  TViewList v;
  size_t next = 0;
  for (int32_t i = 0; next < checkpoints.size(); ++i) {
    v.Insert(i, i, 2 * static_cast<uint64_t>(i));
    const int32_t n = i + 1;
    if (n != (checkpoints[next] - 1) * kPerChunk + 1) continue;
    ++next;
    std::vector<int32_t> probes;  // every chunk's first and last entry, and some between
    for (int32_t r = 0; r < n; r += kPerChunk) probes.insert(probes.end(), {r, r + 1, r + kPerChunk - 1});
    for (int32_t r = 0; r < n; r += 1 + r / 7) probes.push_back(r);
    for (int32_t r : probes) {
      if (r >= n) continue;
      ASSERT_EQ(v.KeyBound(2 * static_cast<uint64_t>(r), false, false), r) << n << " " << r;
      ASSERT_EQ(v.KeyBound(2 * static_cast<uint64_t>(r) + 1, false, false), r + 1) << n << " " << r;
      ASSERT_EQ(v.KeyBound(2 * static_cast<uint64_t>(r), true, false), r + 1) << n << " " << r;
    }
    ASSERT_EQ(v.KeyBound(2 * static_cast<uint64_t>(n), false, false), n);
  }
}

// Replacing entries in place, the last one of a chunk with a greater key: a search past every
// other key must still find it, in ascending and in descending order. The chunk has 353 entries,
// so its last block holds that entry alone.
TEST(ViewList, KeyBoundAfterReplacingTheLastEntry) {
  for (bool descending : {false, true}) {
    std::vector<int32_t> recs(353);
    std::iota(recs.begin(), recs.end(), 0);
    std::vector<uint64_t> keys;
    for (int32_t r : recs) keys.push_back(descending ? 1000 - 2 * static_cast<uint64_t>(r) : 2 * r);
    TViewList v;
    v.Assign(recs, keys);
    const uint64_t past = descending ? 200 : 800, probe = descending ? 250 : 750;
    v.Replace(352, 900, past);
    EXPECT_EQ(v.KeyBound(probe, false, descending), 352);
    EXPECT_EQ(v.KeyBound(past, true, descending), 353);
    v.Replace(320, 901, keys[320]);  // the first entry of the last full block, same key
    EXPECT_EQ(v.At(v.KeyBound(keys[320], false, descending)), 901);
  }
}

// Records leave the list in random places (dropped from the view first); every entry above must
// read one lower, including after the rewrite that empties the dead list, and new records that
// get the freed numbers must be told apart from old ones.
TEST(ViewList, RenumberingAfterRemovals) {
  std::mt19937 rng(11);
  int32_t records = 6000;  // the dataset's record list: numbers 0..records-1
  std::vector<int32_t> model;
  for (int32_t i = 0; i < records; ++i) model.push_back(i);
  std::shuffle(model.begin(), model.end(), rng);
  TViewList v;
  v.Assign(model, Images(model));
  for (int round = 0; round < 5000; ++round) {
    int32_t pos = static_cast<int32_t>(rng() % model.size());
    int32_t gone = model[pos];
    v.Erase(pos);
    model.erase(model.begin() + pos);
    bool last = gone == records - 1;
    v.RecordRemoved(gone, last);
    --records;
    for (auto& r : model)
      if (r > gone) --r;
    if (round % 3 == 0) {  // append a record and show it somewhere
      int32_t at = static_cast<int32_t>(rng() % (model.size() + 1));
      v.Insert(at, records, static_cast<uint64_t>(records) * 3);
      model.insert(model.begin() + at, records++);
    }
    if (round % 500 == 0) ExpectSame(v, model, false);
  }
  ExpectSame(v, model, false);
  EXPECT_EQ(v.FindFromStart(model.back()), static_cast<int32_t>(model.size()) - 1);

  // Sorted by number, the partition search finds the first entry above a bound.
  std::vector<int32_t> sorted = model;
  std::sort(sorted.begin(), sorted.end());
  TViewList s;
  s.CopyFrom(v);
  s.Assign(sorted, Images(sorted));
  for (int32_t bound : {-1, 0, 17, sorted[sorted.size() / 2], records + 3}) {
    int32_t want = static_cast<int32_t>(std::upper_bound(sorted.begin(), sorted.end(), bound) - sorted.begin());
    EXPECT_EQ(s.PartitionPoint(0, [&](uint64_t, auto&& number) { return number() <= bound; }), want) << bound;
    EXPECT_EQ(s.PartitionPoint(5, [&](uint64_t, auto&& number) { return number() <= bound; }), std::max(want, 5)) << bound;
  }
}

// Bulk removal against a model: views in record order (running count, no table asked for) and
// out of it (the table), with serials of earlier removals pending, dropping a few, most or all
// entries; kept entries keep their images and order, positions map to the first kept entry at or
// after them, and the view stays usable for searches and edits afterwards.
TEST(ViewList, DropRecordsRenumbersInPlace) {
  struct TCase {
    const char* name;
    bool shuffled;
    bool pending;      // a record removed one at a time first (serials pending)
    uint32_t dropOf;   // one record in dropOf leaves (1: all)
  };
  for (const TCase& tc : {TCase{"ascending few", false, false, 97}, TCase{"ascending pending", false, true, 5},
                          TCase{"ascending most", false, false, 1}, TCase{"shuffled few", true, false, 61},
                          TCase{"shuffled pending most", true, true, 2}}) {
    SCOPED_TRACE(tc.name);
    std::mt19937 rng(23);
    int32_t records = 5000;
    std::vector<int32_t> model;  // record numbers in view order; every other record is shown
    for (int32_t i = 0; i < records; i += 2) model.push_back(i);
    if (tc.shuffled) std::shuffle(model.begin(), model.end(), rng);
    std::vector<uint64_t> images = Images(model);
    TViewList v;
    v.Assign(model, images);
    if (tc.pending) {  // record 1 (not shown) leaves: every number above goes down by one
      v.RecordRemoved(1, false);
      --records;
      for (auto& r : model)
        if (r > 1) --r;
    }
    std::vector<uint8_t> drop(static_cast<size_t>(records), 0);
    std::vector<uint32_t> removed;
    for (int32_t r = 0; r < records; ++r)
      if (rng() % tc.dropOf == 0 || r % 7 == 3) {
        drop[static_cast<size_t>(r)] = 1;
        removed.push_back(static_cast<uint32_t>(r));
      }
    std::vector<int32_t> table(drop.size());
    for (int32_t r = 0, gone = 0; r < records; ++r) {
      table[static_cast<size_t>(r)] = drop[static_cast<size_t>(r)] ? -1 : r - gone;
      gone += drop[static_cast<size_t>(r)];
    }
    bool asked = false;
    auto renumber = [&]() -> const std::vector<int32_t>& {
      asked = true;
      return table;
    };
    std::vector<int32_t> keptModel;
    std::vector<uint64_t> keptImages;
    for (size_t i = 0; i < model.size(); ++i)
      if (!drop[static_cast<size_t>(model[i])]) {
        keptModel.push_back(table[static_cast<size_t>(model[i])]);
        keptImages.push_back(images[i]);
      }
    // Positions: a dropped one, a kept one, the end crack and before the first entry.
    int32_t droppedAt = -1, keptAt = -1;
    for (size_t i = model.size() / 2; i < model.size() && (droppedAt < 0 || keptAt < 0); ++i)
      (drop[static_cast<size_t>(model[i])] ? droppedAt : keptAt) = static_cast<int32_t>(i);
    auto newPos = [&](int32_t p) {  // kept entries before p
      int32_t n = 0;
      for (int32_t i = 0; i < std::min(p, static_cast<int32_t>(model.size())); ++i)
        n += !drop[static_cast<size_t>(model[static_cast<size_t>(i)])];
      return n + std::max(0, p - static_cast<int32_t>(model.size()));
    };
    const int32_t end = static_cast<int32_t>(model.size());
    int32_t pos = 0;
    bool posDropped = true;
    TViewList w;
    for (int32_t p : {droppedAt, keptAt, end, end + 1, -1}) {
      w.CopyFrom(v);
      pos = p;
      const int32_t gone = w.DropRecords(removed, renumber, &pos, &posDropped);
      EXPECT_EQ(gone, end - static_cast<int32_t>(keptModel.size()));
      EXPECT_EQ(pos, p < 0 ? p : newPos(p)) << p;
      EXPECT_EQ(posDropped, p >= 0 && p < end && drop[static_cast<size_t>(model[static_cast<size_t>(p)])]) << p;
    }
    EXPECT_EQ(asked, tc.shuffled);
    ExpectSame(w, keptModel, false);
    std::vector<uint64_t> got;
    w.ForEachKeyed([&](int32_t, uint64_t k) { got.push_back(k); });
    EXPECT_EQ(got, keptImages);
    if (!tc.shuffled && !keptModel.empty()) {  // images ascending: the bound search still agrees
      for (size_t i = 0; i < keptImages.size(); i += 37)
        EXPECT_EQ(w.KeyBound(keptImages[i], false, false), static_cast<int32_t>(i));
      EXPECT_EQ(w.KeyBound(keptImages.back() + 1, false, false), static_cast<int32_t>(keptImages.size()));
    }
    // Edits after the removal: inserts fill the merged chunks, erases empty them.
    for (int step = 0; step < 3000; ++step) {
      if (step % 3 != 2 || keptModel.empty()) {
        int32_t at = static_cast<int32_t>(rng() % (keptModel.size() + 1));
        w.Insert(at, records, static_cast<uint64_t>(records) * 3);
        keptModel.insert(keptModel.begin() + at, records++);
      } else {
        int32_t at = static_cast<int32_t>(rng() % keptModel.size());
        w.Erase(at);
        keptModel.erase(keptModel.begin() + at);
      }
    }
    ExpectSame(w, keptModel, false);
  }
}

// Bulk removal of few records: their entries erased one by one, then RecordsRemoved renumbers
// the rest lazily, to the same numbers as the one-pass removal: with serials of earlier
// removals pending, with few removed (their serials stay pending) and with many (the dead list
// outgrows its bound and every entry is rewritten); later removals and inserts still agree.
TEST(ViewList, RecordsRemovedRenumbersLazily) {
  for (uint32_t dropOf : {97u, 3u}) {
    SCOPED_TRACE(testing::Message() << "one in " << dropOf);
    std::mt19937 rng(31);
    int32_t records = 5000;
    std::vector<int32_t> model;  // every other record is shown, out of record order
    for (int32_t i = 0; i < records; i += 2) model.push_back(i);
    std::shuffle(model.begin(), model.end(), rng);
    TViewList v;
    v.Assign(model, Images(model));
    // Twenty records not shown leave first, one at a time (highest first, so the numbers of the
    // others stay): their serials are pending.
    std::vector<int32_t> early;
    for (int32_t o = records - 1; early.size() < 20; o -= 2 * static_cast<int32_t>(1 + rng() % 100)) early.push_back(o);
    for (int32_t o : early) v.RecordRemoved(o, false);
    records -= static_cast<int32_t>(early.size());
    for (auto& r : model) r -= static_cast<int32_t>(std::count_if(early.begin(), early.end(), [&](int32_t o) { return o < r; }));
    std::vector<uint32_t> removed;
    for (int32_t r = 0; r < records; ++r)
      if (rng() % dropOf == 0) removed.push_back(static_cast<uint32_t>(r));
    std::vector<int32_t> expected;
    for (int32_t r : model) {
      auto below = std::lower_bound(removed.begin(), removed.end(), static_cast<uint32_t>(r));
      if (below == removed.end() || *below != static_cast<uint32_t>(r))
        expected.push_back(r - static_cast<int32_t>(below - removed.begin()));
    }
    v.ReserveRemovals(removed.size());
    for (uint32_t r : removed)
      if (int32_t p = v.FindFromStart(static_cast<int32_t>(r)); p >= 0) v.Erase(p);
    v.RecordsRemoved(removed);
    records -= static_cast<int32_t>(removed.size());
    ExpectSame(v, expected, false);
    // One more removal of a shown record, then inserts of new records at the end of the list.
    const int32_t gone = expected[expected.size() / 2];
    v.Erase(static_cast<int32_t>(expected.size() / 2));
    v.RecordRemoved(gone, false);
    expected.erase(expected.begin() + static_cast<std::ptrdiff_t>(expected.size() / 2));
    --records;
    for (auto& r : expected)
      if (r > gone) --r;
    for (int i = 0; i < 50; ++i) {
      const int32_t at = static_cast<int32_t>(rng() % (expected.size() + 1));
      v.Insert(at, records, 0);
      expected.insert(expected.begin() + at, records++);
    }
    ExpectSame(v, expected, false);
  }
}

TEST(ViewList, CopyKeepsPendingRenumbering) {
  TViewList a;
  a.Assign({4, 0, 3, 1}, Images({4, 0, 3, 1}));
  a.Erase(0);                 // record 4 dropped...
  a.RecordRemoved(2, false);  // ...record 2 (not shown) leaves the list: 3 becomes 2
  TViewList b;
  b.CopyFrom(a);
  EXPECT_EQ(b.ToVector(), (std::vector<int32_t>{0, 2, 1}));
  TViewList slice;
  slice.CopyRangeFrom(a, 1, 2);
  EXPECT_EQ(slice.ToVector(), (std::vector<int32_t>{2, 1}));
  EXPECT_EQ(slice.KeyAt(0), 9u);  // images come along: record 3 was stored with image 9
  b.EraseIf([](int32_t r) { return r == 2; });
  EXPECT_EQ(b.ToVector(), (std::vector<int32_t>{0, 1}));
  EXPECT_EQ(a.ToVector(), (std::vector<int32_t>{0, 2, 1}));
}

// Each entry carries the address its record's buffer had when the entry was stored, taken from
// the bound record list, for the search to prefetch. It is never read: buffers freed after the
// entries were stored change no answer (and AddressSanitizer sees no access to them).
TEST(ViewList, StaleBufferHintsAreNeverRead) {
  TRecordList records;
  for (int i = 0; i < 3000; ++i) records.push_back(new uint8_t[16]);
  std::vector<int32_t> recs(records.size());
  std::iota(recs.begin(), recs.end(), 0);
  TViewList v;
  const uint32_t recordSize = 16;
  v.BindRecords(&records, &recordSize);
  v.Assign(recs, Images(recs));
  v.Insert(v.Count(), 2999, 2999 * 3);  // an insert takes its hint too (a duplicate entry)
  for (uint8_t* r : records) delete[] r;
  records.clear();  // numbers past the list's end get no hint
  v.Insert(0, 0, 0);
  for (int32_t r = 0; r < 3000; r += 7) {
    EXPECT_EQ(v.KeyBound(static_cast<uint64_t>(r) * 3, false, false), r + (r > 0 ? 1 : 0)) << r;
    EXPECT_EQ(v.At(v.KeyBound(static_cast<uint64_t>(r) * 3, true, false) - 1), r) << r;
  }
  v.BindRecords(nullptr, nullptr);
}

}  // namespace
}  // namespace vantle
