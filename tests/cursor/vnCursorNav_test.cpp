// Cursor navigation, bookmarks, properties and how views follow the dataset's events: moves on
// empty and filled views, bookmarks across cursors and datasets, the no-current property,
// inserts and removals around the position, renumbering after records leave the list,
// notification batching, and the change-view cursor being forgotten on detach.
#include <random>

#include "tests/cursor/vnCursorFixture.h"

namespace vantle::test {
namespace {

TEST(CursorNav, MovesOnEmptyAndFilledViews) {
  TTable t;
  IDSCursor* c = t.Cursor();
  EXPECT_EQ(DBERR_EOF, c->MoveBy(1));
  EXPECT_EQ(DBERR_BOF, c->MoveBy(-1));
  int32_t n = -1;
  EXPECT_EQ(0u, c->CountRecords(&n));
  EXPECT_EQ(0, n);

  for (int k : {3, 1, 2}) ASSERT_EQ(0, t.Insert(k));
  EXPECT_EQ(0u, c->CountRecords(&n));
  EXPECT_EQ(3, n);
  EXPECT_EQ((std::vector<int32_t>{3, 1, 2}), t.Keys(c));  // default order: insertion order
  uint32_t seq = 0;
  EXPECT_EQ(DBERR_EOF, c->GetSeqNo(&seq));
  EXPECT_EQ(0u, c->MoveToStart());
  EXPECT_EQ(DBERR_BOF, c->GetSeqNo(&seq));
  EXPECT_EQ(0u, c->MoveToPosition(3));
  EXPECT_EQ(DBERR_EOF, c->MoveBy(1));
  EXPECT_EQ(0u, c->MoveBy(-1));
  EXPECT_EQ(2, t.Key(c));
  EXPECT_EQ(DBERR_RECNOTFOUND, c->MoveToPosition(4));
  EXPECT_EQ(DBERR_RECNOTFOUND, c->MoveToPosition(0));
  EXPECT_EQ(0u, c->GetSeqNo(&seq));
  EXPECT_EQ(3u, seq);
  uint32_t recNo = 0;
  EXPECT_EQ(0u, c->ReadRecordNo(&recNo));
  EXPECT_EQ(3u, recNo);  // record id 2, plus one

  // No current record until the cursor moves.
  EXPECT_EQ(0u, c->SetCursorProp(dcpNoCurrent, 1));
  int32_t flag = 0;
  EXPECT_EQ(0u, c->GetCursorProp(dcpNoCurrent, &flag));
  EXPECT_EQ(vnTrue, flag);
  EXPECT_EQ(DBERR_NOCURRREC, c->GetSeqNo(&seq));
  uint8_t bm[20];
  EXPECT_EQ(DBERR_NOCURRREC, c->GetBookMark(bm));
  EXPECT_EQ(0u, c->MoveBy(0));
  EXPECT_EQ(0u, c->GetSeqNo(&seq));
  EXPECT_EQ(DBERR_NOTSUPPORTED2, c->SetCursorProp(5, 1));
}

TEST(CursorNav, BookmarksAcrossCursorsAndDatasets) {
  TTable t, other("U");
  for (int k : {30, 10, 20}) ASSERT_EQ(0, t.Insert(k));
  ASSERT_EQ(0, other.Insert(10));
  IDSCursor* a = t.Cursor();
  IDSCursor* b = t.Cursor();
  uint32_t f = 1;
  ASSERT_EQ(0u, b->OrderOnFields(1, &f, nullptr, nullptr));
  EXPECT_EQ((std::vector<int32_t>{10, 20, 30}), t.Keys(b));

  ASSERT_EQ(0u, a->MoveToPosition(1));  // 30, last in b's order
  DSBookmark bm30{}, bm10{};
  ASSERT_EQ(0u, a->GetBookMark(&bm30));
  ASSERT_EQ(0u, a->MoveToPosition(2));
  ASSERT_EQ(0u, a->GetBookMark(&bm10));
  uint32_t key = bm30.poolKey, position = bm30.position;  // packed fields: read by value
  EXPECT_EQ(t.ds().poolKey, key);
  EXPECT_EQ(0u, position);
  EXPECT_EQ(0u, b->GotoBookMark(&bm30));
  EXPECT_EQ(30, t.Key(b));
  int32_t ord = 0;
  EXPECT_EQ(0u, b->OrderBookMarks(&bm10, &bm30, &ord));
  EXPECT_EQ(-1, ord);
  EXPECT_EQ(0u, a->OrderBookMarks(&bm10, &bm30, &ord));
  EXPECT_EQ(1, ord);  // in a's order 30 comes first
  EXPECT_EQ(0u, a->OrderBookMarks(&bm10, &bm10, &ord));
  EXPECT_EQ(2, ord);

  IDSCursor* o = other.Cursor();
  EXPECT_EQ(DBERR_INVALIDBOOKMARK, o->GotoBookMark(&bm30));
  EXPECT_EQ(DBERR_INVALIDBOOKMARK, o->OrderBookMarks(&bm30, &bm10, &ord));
  EXPECT_EQ(DBERR_INVALIDBOOKMARK, a->GotoBookMark(nullptr));

  // A bookmark of a record no longer in the view (range 10..20) is not found.
  std::vector<uint8_t> lo = t.KeyOf(10), hi = t.KeyOf(20);
  ASSERT_EQ(0u, b->RestrictToRange(1, lo.data(), 1, hi.data(), 1));
  ASSERT_EQ(0u, b->MoveToPosition(1));
  EXPECT_EQ(DBERR_RECNOTFOUND, b->GotoBookMark(&bm30));
  EXPECT_EQ(10, t.Key(b));
  EXPECT_EQ(DBERR_INVALIDBOOKMARK, b->OrderBookMarks(&bm30, &bm10, &ord));
}

TEST(CursorNav, PropertiesAndCopy) {
  TTable t;
  for (int k : {2, 1}) ASSERT_EQ(0, t.Insert(k));
  IDSCursor* c = t.Cursor();
  IDSBase* ref = nullptr;
  ASSERT_EQ(0u, c->GetCursorProp(dcpDataSet, &ref));
  EXPECT_EQ(t.base(), ref);
  ref->Release();
  TDSCursor* self = nullptr;
  ASSERT_EQ(0u, c->GetCursorProp(dcpSelf, &self));
  EXPECT_EQ(TDSCursor::FromInterface(c), self);
  int32_t linked = 5;
  ASSERT_EQ(0u, c->GetCursorProp(dcpIsLinkedDetail, &linked));
  EXPECT_EQ(0, linked);
  DSProps props{};
  ASSERT_EQ(0u, c->GetDataSetProps(&props));
  uint32_t size = props.recordSize;
  EXPECT_EQ(t.ds().recordSize, size);
  EXPECT_EQ(DBERR_NOTIMPLEMENTED, c->ReservedCursor9(0, 0));
  EXPECT_EQ(0u, c->ReservedCursor41(0, 0));

  // The original version of a record changed with logging on is the older version.
  std::vector<uint8_t> rec(t.ds().recordSize);
  ASSERT_EQ(0u, c->MoveToPosition(1));
  EXPECT_EQ(DBERR_RECNOTFOUND, c->GetCursorProp(dcpOriginalRecord, rec.data()));

  uint32_t f = 1;
  ASSERT_EQ(0u, c->OrderOnFields(1, &f, nullptr, nullptr));
  ASSERT_EQ(0u, c->MoveToPosition(2));
  TDSCursor* copy = new TDSCursor;
  copy->AddRef();
  ASSERT_EQ(0u, copy->CopyCursor(c));
  EXPECT_EQ(DBERR_BOF, copy->CheckCurrent(1));  // starts before the first record
  EXPECT_EQ((std::vector<int32_t>{1, 2}), t.Keys(copy));
  copy->Release();
}

TEST(CursorEvents, InsertsAndRemovalsAroundThePosition) {
  TTable t;
  IDSCursor* c = t.Cursor();
  uint32_t f = 1;
  ASSERT_EQ(0u, c->OrderOnFields(1, &f, nullptr, nullptr));
  for (int k : {10, 20, 30}) ASSERT_EQ(0, t.Insert(k));
  EXPECT_EQ((std::vector<int32_t>{10, 20, 30}), t.Keys(c));
  ASSERT_EQ(0u, c->MoveToPosition(2));  // on 20

  ASSERT_EQ(0, t.Insert(5));  // before it: the position number grows, same record
  uint32_t seq = 0;
  ASSERT_EQ(0u, c->GetSeqNo(&seq));
  EXPECT_EQ(3u, seq);
  EXPECT_EQ(20, t.Key(c));
  ASSERT_EQ(0, t.Insert(40));  // after it: nothing moves
  EXPECT_EQ(20, t.Key(c));

  // Equal keys keep insertion order.
  ASSERT_EQ(0, t.Insert(20, "second"));
  ASSERT_EQ(0u, c->MoveToPosition(4));
  EXPECT_EQ("second", t.Text(c));

  // Deleting the current record (logged) leaves the cursor on the next one.
  ASSERT_EQ(0u, c->MoveToPosition(3));
  EXPECT_EQ(20, t.Key(c));
  t.ds().DeleteRecord(static_cast<uint32_t>(TDSCursor::FromInterface(c)->CurrentRecordNo()));
  EXPECT_EQ(20, t.Key(c));
  EXPECT_EQ("second", t.Text(c));
  EXPECT_EQ((std::vector<int32_t>{5, 10, 20, 30, 40}), t.Keys(c));

  // A delta dataset shows its deleted records.
  IDSCursor* d = t.Cursor();
  EXPECT_EQ(5u, static_cast<uint32_t>(t.Keys(d).size()));
  t.ds().isDelta = true;
  ASSERT_EQ(0u, d->AttachDataSet(t.base()));  // the rebuild applies the delta's visibility
  ASSERT_EQ(0u, d->OrderOnFields(1, &f, nullptr, nullptr));
  EXPECT_EQ((std::vector<int32_t>{5, 10, 20, 20, 30, 40}), t.Keys(d));
}

// Records leave the list (removed for good); every view must now read the records under their
// new numbers, whichever record left, including the last one and the current one.
TEST(CursorEvents, RenumberingAfterRemovals) {
  TTable t;
  for (int k = 0; k < 50; ++k) ASSERT_EQ(0, t.Insert((k * 37) % 50));
  IDSCursor* natural = t.Cursor();
  IDSCursor* sorted = t.Cursor();
  uint32_t f = 1;
  ASSERT_EQ(0u, sorted->OrderOnFields(1, &f, nullptr, nullptr));
  ASSERT_EQ(0, t.AddIndex("BYK", {1}, true));
  IDSCursor* indexed = t.Cursor();
  ASSERT_EQ(0u, indexed->SelectIndex("byk"));
  ASSERT_EQ(0u, sorted->MoveToPosition(26));  // on key 25
  std::vector<int32_t> model;
  for (int k = 0; k < 50; ++k) model.push_back((k * 37) % 50);
  for (uint32_t n : {49u, 0u, 20u, 20u, 3u, 44u}) {  // record numbers at the time of removal
    int32_t gone = model[n];
    model.erase(model.begin() + n);
    t.ds().RemoveRecord(n);
    std::vector<int32_t> want = model;
    EXPECT_EQ(want, t.Keys(natural)) << "after removing " << gone;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(want, t.Keys(indexed));
    EXPECT_EQ(want, t.Keys(sorted));
  }
  // The current record left: the cursor stands on the next one.
  ASSERT_EQ(0u, sorted->MoveToPosition(3));
  int32_t cur = t.Key(sorted);
  TDSCursor* sc = TDSCursor::FromInterface(sorted);
  t.ds().RemoveRecord(static_cast<uint32_t>(sc->CurrentRecordNo()));
  EXPECT_GT(t.Key(sorted), cur);

  // Bulk removal: every other record at once.
  std::vector<uint8_t> drop(t.ds().RecordCount(), 0);
  for (size_t i = 0; i < drop.size(); i += 2) drop[i] = 1;
  std::vector<int32_t> keep;
  {
    std::vector<int32_t> all = t.Keys(natural);
    for (size_t i = 0; i < all.size(); ++i)
      if (!drop[i]) keep.push_back(all[i]);
  }
  t.ds().RemoveRecordsBatch(drop);
  EXPECT_EQ(keep, t.Keys(natural));
  std::sort(keep.begin(), keep.end());
  EXPECT_EQ(keep, t.Keys(sorted));
  EXPECT_EQ(keep, t.Keys(indexed));
}

struct TCounter {
  int calls = 0;
  static void VN_CALL Hit(uintptr_t data) { ++reinterpret_cast<TCounter*>(data)->calls; }
};

TEST(CursorEvents, NotificationsAreBatchedWhileSuspended) {
  TTable t;
  IDSCursor* c = t.Cursor();
  TCounter n;
  EXPECT_EQ(0u, c->SetChangeCallback(reinterpret_cast<uintptr_t>(&n), &TCounter::Hit));
  ASSERT_EQ(0, t.Insert(1));
  EXPECT_EQ(1, n.calls);
  t.ds().Hooks().Notify(t.ds(), TDSEventArgs::Bracket(evNotifySuspend, true));
  for (int k : {2, 3, 4}) ASSERT_EQ(0, t.Insert(k));
  EXPECT_EQ(1, n.calls);
  t.ds().Hooks().Notify(t.ds(), TDSEventArgs::Bracket(evNotifySuspend, false));
  t.ds().Hooks().Notify(t.ds(), TDSEventArgs::Flush(false));
  EXPECT_EQ(2, n.calls);
  t.ds().Hooks().Notify(t.ds(), TDSEventArgs::Flush(false));  // nothing owed any more
  EXPECT_EQ(2, n.calls);
  EXPECT_EQ(0u, c->SetChangeCallback(0, nullptr));
  ASSERT_EQ(0, t.Insert(5));
  EXPECT_EQ(2, n.calls);
}

TEST(CursorEvents, ChangeViewAndItsMask) {
  TTable t;
  for (int k : {1, 2, 3, 4}) ASSERT_EQ(0, t.Insert(k));
  t.ds().DeleteRecord(1);  // key 2: deleted (and inserted: shown by no mask)
  t.ds().logChanges = false;
  ASSERT_EQ(0, t.Insert(5));  // unchanged record
  t.ds().logChanges = true;
  IDSCursor* c = t.Cursor();
  ASSERT_EQ(0u, c->SelectIndex("changeindex"));
  EXPECT_EQ((std::vector<int32_t>{1, 2, 3, 4, 5}), t.Keys(c));
  EXPECT_EQ(0u, t.ds().SetProperty(dspChangeViewMask, 0x04));
  EXPECT_EQ((std::vector<int32_t>{1, 3, 4}), t.Keys(c));
  EXPECT_EQ(0u, t.ds().SetProperty(dspChangeViewMask, 0x02));
  EXPECT_EQ((std::vector<int32_t>{}), t.Keys(c));
  uint8_t key[64]{};
  EXPECT_EQ(DBERR_NOASSOCINDEX, c->SeekKey(0, 0, 0, key));

  // Leaving the change view through OrderOnFields keeps the dataset's note: DBERR_NOASSOCINDEX.
  uint32_t f = 1;
  ASSERT_EQ(0u, c->OrderOnFields(1, &f, nullptr, nullptr));
  EXPECT_EQ(DBERR_NOASSOCINDEX, t.ds().SetProperty(dspChangeViewMask, 0x08));

  // A detached or destroyed change-view cursor is forgotten.
  TDSCursor* v = new TDSCursor;
  v->AddRef();
  ASSERT_EQ(0u, v->AttachDataSet(t.base()));
  ASSERT_EQ(0u, v->SelectIndex("CHANGEINDEX"));
  EXPECT_EQ(v, CursorLayer(t.ds()).changeViewCursor);
  v->Release();
  EXPECT_EQ(nullptr, CursorLayer(t.ds()).changeViewCursor);
  EXPECT_EQ(0u, t.ds().SetProperty(dspChangeViewMask, 0x08));
}

}  // namespace
}  // namespace vantle::test

namespace vantle::test {
namespace {

// Modified records (logged: a new version replaces the old one in every view; not logged:
// changed in place) move to their new place, leave a range they no longer fit and come back.
TEST(CursorEvents, ModifiedRecordsMoveAndLeaveRanges) {
  for (bool logged : {true, false}) {
    TTable t;
    t.ds().logChanges = logged;
    for (int k : {10, 20, 30, 40}) ASSERT_EQ(0, t.Insert(k));
    ASSERT_EQ(0, t.AddIndex("K", {1}, true));
    IDSCursor* all = t.Cursor();
    IDSCursor* ranged = t.Cursor();
    ASSERT_EQ(0u, all->SelectIndex("K"));
    ASSERT_EQ(0u, ranged->SelectIndex("K"));
    std::vector<uint8_t> lo = t.KeyOf(15), hi = t.KeyOf(35);
    ASSERT_EQ(0u, ranged->RestrictToRange(1, lo.data(), 1, hi.data(), 1));
    EXPECT_EQ((std::vector<int32_t>{20, 30}), t.Keys(ranged));
    ASSERT_EQ(0u, all->MoveToPosition(2));  // on 20

    auto modify = [&](int32_t from, int32_t to) {
      TDSCursor* c = TDSCursor::FromInterface(all);
      std::vector<uint8_t> key = t.KeyOf(from);
      int32_t idx = -1;
      ASSERT_EQ(0, c->SearchView(smEqual, 0, 1, key.data(), nullptr, idx, false, false));
      uint32_t n = static_cast<uint32_t>(c->view.At(idx));
      std::vector<uint8_t> rec(t.ds().records[n], t.ds().records[n] + t.ds().recordSize);
      StoreAt<int32_t>(rec.data() + t.ds().fieldDescs[0].offset, to);
      t.ds().ModifyRecord(n, rec.data());
    };
    modify(20, 50);  // the current record moves to the end; the cursor goes with it
    EXPECT_EQ(50, t.Key(all)) << int(logged);
    EXPECT_EQ((std::vector<int32_t>{10, 30, 40, 50}), t.Keys(all));
    EXPECT_EQ((std::vector<int32_t>{30}), t.Keys(ranged));
    modify(50, 25);  // back into the range
    EXPECT_EQ((std::vector<int32_t>{25, 30}), t.Keys(ranged));
    EXPECT_EQ((std::vector<int32_t>{10, 25, 30, 40}), t.Keys(all));
    if (logged) {
      // The original version of a changed record is the older one.
      ASSERT_EQ(0u, all->MoveToPosition(2));
      std::vector<uint8_t> orig(t.ds().recordSize);
      ASSERT_EQ(0u, all->GetCursorProp(dcpOriginalRecord, orig.data()));
      EXPECT_EQ(20, LoadAt<int32_t>(orig.data() + t.ds().fieldDescs[0].offset));
    }
  }
}

}  // namespace
}  // namespace vantle::test

namespace vantle::test {
namespace {

// Merging the change log removes old versions and deleted records in one bulk pass and moves
// each record's latest version to its first version's place; every view ends as if rebuilt.
TEST(CursorEvents, MergeLeavesEveryViewAsARebuildWould) {
  TTable t;
  for (int k : {5, 3, 9, 1, 7}) ASSERT_EQ(0, t.Insert(k));
  ASSERT_EQ(0, t.AddIndex("K", {1}));
  IDSCursor* natural = t.Cursor();
  IDSCursor* indexed = t.Cursor();
  ASSERT_EQ(0u, indexed->SelectIndex("K"));
  TDSCursor* ic = TDSCursor::FromInterface(indexed);
  // Modify 9 into 2 and delete 3, both logged.
  std::vector<uint8_t> key = t.KeyOf(9);
  int32_t at = -1;
  ASSERT_EQ(0, ic->SearchView(smEqual, 0, 1, key.data(), nullptr, at, false, false));
  uint32_t n = static_cast<uint32_t>(ic->view.At(at));
  std::vector<uint8_t> rec(t.ds().records[n], t.ds().records[n] + t.ds().recordSize);
  StoreAt<int32_t>(rec.data() + t.ds().fieldDescs[0].offset, 2);
  t.ds().ModifyRecord(n, rec.data());
  t.ds().DeleteRecord(1);  // key 3
  ASSERT_EQ(0u, indexed->MoveToPosition(3));  // on 5
  EXPECT_EQ(5, t.Key(indexed));
  EXPECT_EQ((std::vector<int32_t>{5, 2, 1, 7}), t.Keys(natural));
  ASSERT_EQ(0u, indexed->MoveToPosition(3));

  ASSERT_EQ(0u, t.base()->MergeChanges());
  EXPECT_EQ(4u, t.ds().RecordCount());
  EXPECT_EQ(5, t.Key(indexed));
  EXPECT_EQ((std::vector<int32_t>{1, 2, 5, 7}), t.Keys(indexed));
  EXPECT_EQ((std::vector<int32_t>{5, 2, 1, 7}), t.Keys(natural));
  IDSCursor* fresh = t.Cursor();
  EXPECT_EQ(t.Keys(fresh), t.Keys(natural));
}

}  // namespace
}  // namespace vantle::test

namespace vantle::test {
namespace {

// Views kept up by events must always equal the view a rebuild gives: random inserts, logged
// and unlogged modifications and deletions, removals from the list and merges, checked on a
// natural, a sorted, an indexed and a ranged cursor after every step.
TEST(CursorEvents, ViewsKeptByEventsEqualRebuiltViews) {
  TTable t;
  std::mt19937 rng(3);
  for (int i = 0; i < 40; ++i) ASSERT_EQ(0, t.Insert(static_cast<int32_t>(rng() % 50)));
  ASSERT_EQ(0, t.AddIndex("K", {1}));
  IDSCursor* natural = t.Cursor();
  IDSCursor* sorted = t.Cursor();
  IDSCursor* indexed = t.Cursor();
  IDSCursor* ranged = t.Cursor();
  uint32_t fields[2] = {2, 1};
  int32_t desc[2] = {vnTrue, 0};
  ASSERT_EQ(0u, sorted->OrderOnFields(2, fields, desc, nullptr));
  ASSERT_EQ(0u, indexed->SelectIndex("K"));
  ASSERT_EQ(0u, ranged->SelectIndex("K"));
  std::vector<uint8_t> lo = t.KeyOf(10), hi = t.KeyOf(30);
  ASSERT_EQ(0u, ranged->RestrictToRange(1, lo.data(), 1, hi.data(), 0));
  const char* texts[] = {"x", "y", "z"};
  auto visible = [&]() {
    std::vector<uint32_t> out;
    for (uint32_t n = 0; n < t.ds().RecordCount(); ++n)
      if ((RecStatus(t.ds().records[n]) & (dsRecOrg | dsRecDeleted | dsRecRemoving)) == 0) out.push_back(n);
    return out;
  };
  for (int step = 0; step < 400; ++step) {
    t.ds().logChanges = rng() % 2 != 0;
    std::vector<uint32_t> live = visible();
    uint32_t op = rng() % 10;
    if (op < 4 || live.empty()) {
      ASSERT_EQ(0, t.Insert(static_cast<int32_t>(rng() % 50), texts[rng() % 3]));
    } else if (op < 7) {
      uint32_t n = live[rng() % live.size()];
      std::vector<uint8_t> rec(t.ds().records[n], t.ds().records[n] + t.ds().recordSize);
      StoreAt<int32_t>(rec.data() + t.ds().fieldDescs[0].offset, static_cast<int32_t>(rng() % 50));
      std::strcpy(reinterpret_cast<char*>(rec.data() + t.ds().fieldDescs[1].offset), texts[rng() % 3]);
      t.ds().ModifyRecord(n, rec.data());
    } else if (op < 9) {
      t.ds().DeleteRecord(live[rng() % live.size()]);
    } else {
      ASSERT_EQ(0u, t.base()->MergeChanges());
    }
    for (IDSCursor* c : {natural, sorted, indexed, ranged}) {
      TDSCursor* kept = TDSCursor::FromInterface(c);
      std::vector<int32_t> before = kept->view.ToVector();
      ASSERT_EQ(0, kept->RebuildView(false, true, false));
      ASSERT_EQ(before, kept->view.ToVector()) << "step " << step << " op " << op;
    }
  }
}

}  // namespace
}  // namespace vantle::test
