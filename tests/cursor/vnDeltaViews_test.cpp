// Cursors across a reconcile: an index order and the default order stay right while accepted
// changes take their records' places, versions leave the list and corrected values move records.
#include <gtest/gtest.h>

#include "tests/cursor/vnCursorFixture.h"
#include "tests/store/vnDeltaFixture.h"

namespace vantle::test {
namespace {

TEST(DeltaViews, OrdersFollowTheAppliedActions) {
  TTable t;
  ASSERT_EQ(0, t.AddIndex("BYK", {1}, true));
  for (int32_t k = 1; k <= 6; ++k) ASSERT_EQ(0, t.Insert(k));
  ASSERT_EQ(0u, t.base()->MergeChanges());
  IDSCursor* byKey = t.Cursor();
  ASSERT_EQ(0u, byKey->SelectIndex("BYK"));
  IDSCursor* plain = t.Cursor();
  TDSBase& ds = t.ds();
  SetField(ds, 1, 1, 20);  // K 2 -> 20
  ds.DeleteRecord(2);      // K 3
  ASSERT_EQ(0, t.Insert(7));
  SetField(ds, 3, 1, 0);   // K 4 -> 0
  ASSERT_EQ((std::vector<int32_t>{0, 1, 5, 6, 7, 20}), t.Keys(byKey));

  TDeltaAndAnswer d(ds);
  ErrorRow(*d.answer, 2, 1, 7, "K 2: cancel");
  ErrorRow(*d.answer, 3, 1, 7, "K 3: cancel the delete");
  ErrorRow(*d.answer, 4, 1, 0, "K 7: the server made it 8", {{1, 8}});
  ErrorRow(*d.answer, 6, 1, 7, "K 4: refresh with 40", {{1, 40}});
  TReconcileScript s{{raCancel, raCancel, raRefresh}};
  ASSERT_EQ(0, CodeOf([&] { ReconcileLoaded(ds, *d.delta, *d.answer, s.Context(), &TReconcileScript::Call); }));
  EXPECT_EQ(3u, s.calls.size());
  EXPECT_TRUE(ds.ownChanges.empty());
  EXPECT_EQ((std::vector<int32_t>{1, 2, 5, 6, 8, 40}), t.Keys(byKey));
  EXPECT_EQ((std::vector<int32_t>{1, 2, 40, 5, 6, 8}), t.Keys(plain));  // record order: K 3 left
  IDSCursor* fresh = t.Cursor();  // a new cursor copies the index cursor's view
  ASSERT_EQ(0u, fresh->SelectIndex("BYK"));
  EXPECT_EQ((std::vector<int32_t>{1, 2, 5, 6, 8, 40}), t.Keys(fresh));
}

}  // namespace
}  // namespace vantle::test
