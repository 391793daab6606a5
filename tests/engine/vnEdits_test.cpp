// Field access and record edits through the cursor interface: the field-number check, blank
// records, inserting/modifying/deleting with every write guard, the required, auto-increment and
// unique-key checks, undo with follow, and reverting a record.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "cursor/vnCursor.h"
#include "support/vnExprBuilder.h"
#include "frame/vnInit.h"
#include "store/vnCore.h"
#include "tests/support/vnFieldDesc.h"

namespace vantle {
namespace {

// Builds a field descriptor in two steps: MakeFieldDesc takes the type, size and attributes, and
// the sub-type is stored afterwards. The two trailing arguments are easy to swap: fldstAutoInc
// goes in subType, while fldAttrRequired goes in attributes and so needs an explicit 0 before it,
// as in Field("NAME", dsfString, 8, 0, fldAttrRequired).
DSFLDDesc Field(const char* name, uint32_t type, uint32_t units1, uint32_t subType = 0, uint32_t attributes = 0) {
  DSFLDDesc d = MakeFieldDesc(name, type, units1, 0, attributes);
  d.subType = subType;
  return d;
}

// Field numbers of the fixture's dataset.
constexpr uint32_t fKey = 1, fName = 2, fMemo = 4, fPrice = 5;  // 3 is AMOUNT

// A dataset KEY i4, NAME string(8), AMOUNT r8, MEMO blob, PRICE bcd and one user cursor on it.
class CursorEdits : public ::testing::Test {
 protected:
  // The empty list selects the default five-field layout. A test that needs other fields calls
  // Open again, which drops this dataset and cursor first.
  void SetUp() override { Open({}); }
  void TearDown() override { Close(); }

  // Replaces the dataset, the cursor and the record buffer together, so pointers taken from them
  // before the call must not be used after it. The field list is flat: a composite or nested field
  // is followed by its children and gives their number as its size, as in POINT with 2, then X and
  // Y. The ASSERT macros leave only this helper on failure, not the test that called it.
  void Open(std::vector<DSFLDDesc> fields) {
    Close();
    if (fields.empty())
      fields = {Field("KEY", dsfInt32, 0), Field("NAME", dsfString, 8), Field("AMOUNT", dsfFloat, 0),
                Field("MEMO", dsfBlob, 0), Field("PRICE", dsfBcd, 10)};
    IUnknown* u = CreateDSBaseObject();
    ASSERT_EQ(u->QueryInterface(&IID_IDSBase, reinterpret_cast<void**>(&ds)), 0);
    ASSERT_EQ(ds->DefineDataSet(static_cast<uint32_t>(fields.size()), fields.data(), "T"), 0u);
    // The implementation object behind ds, for tests that look at or set internals. No release
    // goes with it in this fixture, so it is good only as long as ds is held.
    base = TDSBase::FromInterface(ds);
    cur = NewCursor();
    // The record size depends on the field list, so the shared buffer is sized again for each
    // layout.
    rec.assign(base->recordSize, 0);
  }
  // Returns a further cursor on the fixture's dataset, which the caller has to release; Close
  // releases only cur. The checks are EXPECT because the ASSERT macros cannot be used in a
  // function that returns a value.
  IDSCursor* NewCursor() {
    IDSCursor* c = nullptr;
    IUnknown* u = CreateDSCursorObject();
    EXPECT_EQ(u->QueryInterface(&IID_IDSCursor, reinterpret_cast<void**>(&c)), 0);
    EXPECT_EQ(c->AttachDataSet(ds), 0u);
    return c;
  }
  // Releases the cursor before the dataset it is attached to. Clearing both pointers lets this run
  // repeatedly: it is called by SetUp through Open while they are still null, by a test's own
  // Open, and by TearDown.
  void Close() {
    if (cur) cur->Release();
    if (ds) ds->Release();
    cur = nullptr;
    ds = nullptr;
  }

  // Inserts a record with KEY k and NAME name through the cursor; returns the code.
  uint32_t Add(int32_t k, const char* name = "n") {
    // PrepareRecord blanks the shared rec, so whatever a test kept there is lost after Add. Fields
    // other than the first two stay unassigned, and the layout must have an integer as field 1 and
    // a string as field 2.
    EXPECT_EQ(cur->PrepareRecord(rec.data()), 0u);
    EXPECT_EQ(cur->WriteField(rec.data(), fKey, &k), 0u);
    EXPECT_EQ(cur->WriteField(rec.data(), fName, name), 0u);
    return cur->AddRecord(rec.data());
  }
  // KEY of the current record, or the code that reading it gave (as a negative number).
  int64_t CurrentKey() {
    std::vector<uint8_t> r(base->recordSize);
    uint32_t code = cur->ReadCurrentRecord(r.data());
    // The code is unsigned, so it is widened to 64 bits before the sign changes; negated as 32
    // bits it would wrap to a positive number.
    if (code != 0) return -static_cast<int64_t>(code);
    int32_t k = 0;
    // ReadField reports 0 for a field with a value, 1 for null and 2 for unassigned. Starting from
    // 9 shows a call that stored no state. Both null and unassigned come back from CurrentKey as
    // -1.
    uint32_t blank = 9;
    EXPECT_EQ(cur->ReadField(r.data(), fKey, &k, &blank), 0u);
    return blank == 0 ? k : -1;
  }
  // Keys of the cursor's records in view order.
  std::vector<int32_t> Keys() {
    std::vector<int32_t> out;
    // The start lies before the first record, so the first MoveBy(1) lands on record one. The walk
    // leaves the cursor past the last record, and a test that goes on to use the current record
    // has to move to a position first.
    cur->MoveToStart();
    while (cur->MoveBy(1) == 0) out.push_back(static_cast<int32_t>(CurrentKey()));
    return out;
  }
  int32_t Count() {
    // Starting at -1 keeps a call that stored nothing from looking like an empty view. The number
    // is that of the cursor's view, not of the dataset: under a range, hidden records are left
    // out.
    int32_t n = -1;
    EXPECT_EQ(cur->CountRecords(&n), 0u);
    return n;
  }
  // Adds an index named name on the one field field, unique or not.
  void AddFieldIndex(const char* name, uint32_t field, bool unique) {
    // Zero-initialised, so the descriptor members not set here are 0. Field numbers count from 1,
    // and only the first fieldCount entries of fields are filled.
    DSIDXDesc x{};
    CopyName(x.name, sizeof x.name, name);
    x.fieldCount = 1;
    x.fields[0] = field;
    x.unique = unique ? 1 : 0;
    ASSERT_EQ(ds->AddIndex(&x), 0u);
  }
  // Adds a unique index on KEY named name.
  void AddUniqueKeyIndex(const char* name) { AddFieldIndex(name, fKey, true); }

  // Two references are held here, ds and cur; base is another view of ds. All tests write through
  // the one buffer rec, so a record that must outlive the next Add needs a buffer of its own.
  IDSBase* ds = nullptr;
  TDSBase* base = nullptr;
  IDSCursor* cur = nullptr;
  std::vector<uint8_t> rec;
};

// ---- field access ----

TEST_F(CursorEdits, FieldNumberOutsideTheListTouchesNothing) {
  ASSERT_EQ(cur->PrepareRecord(rec.data()), 0u);
  const std::vector<uint8_t> before = rec;
  const uint32_t count = base->FieldCount();
  // Field numbers count from 1 while descriptors are indexed from 0. The cases are therefore 0,
  // which would wrap if 1 were taken off unchecked, the first number past the end (6 for the
  // default five fields) and the greatest 32-bit value.
  for (uint32_t bad : {0u, count + 1, 0xFFFFFFFFu}) {
    SCOPED_TRACE(bad);
    uint8_t value[64];
    std::memset(value, 0x5C, sizeof value);
    // The outputs start with recognisable values, so the checks below show that a refused call
    // stored neither a state, a length nor any data.
    uint32_t blank = 77, length = 77;
    EXPECT_EQ(cur->ReadField(rec.data(), bad, value, &blank), DBERR_NOTSUPPORTED2);
    EXPECT_EQ(blank, 77u);
    EXPECT_EQ(value[0], 0x5C);
    int32_t v = 5;
    EXPECT_EQ(cur->WriteField(rec.data(), bad, &v), DBERR_NOTSUPPORTED2);
    // A null pointer asks for the field to be set to null rather than to a value, so the number
    // check has to cover that request too.
    EXPECT_EQ(cur->WriteField(rec.data(), bad, nullptr), DBERR_NOTSUPPORTED2);
    EXPECT_EQ(cur->ReadBlobSize(rec.data(), bad, &length), DBERR_NOTSUPPORTED2);
    EXPECT_EQ(cur->ReadBlob(rec.data(), bad, 0, value, &length), DBERR_NOTSUPPORTED2);
    EXPECT_EQ(cur->WriteBlob(rec.data(), bad, 0, value, 4), DBERR_NOTSUPPORTED2);
    EXPECT_EQ(length, 77u);
    EXPECT_EQ(rec, before);
  }
}

TEST_F(CursorEdits, BlankRecordNullWritesAndBlobRefusal) {
  // Fills the buffer with a pattern first: a status or field state that PrepareRecord failed to
  // set would otherwise pass as a lucky zero.
  std::memset(rec.data(), 0xA5, rec.size());
  ASSERT_EQ(cur->PrepareRecord(rec.data()), 0u);
  EXPECT_EQ(RecStatus(rec.data()), 0);
  for (uint32_t f = 1; f <= base->FieldCount(); ++f) {
    uint32_t blank = 0;
    uint8_t value[64];
    std::memset(value, 0x11, sizeof value);
    EXPECT_EQ(cur->ReadField(rec.data(), f, f == fMemo ? value : nullptr, &blank), 0u);
    EXPECT_EQ(blank, 2u) << "field " << f;
  }
  // The decimal is a valid zero with precision 1.
  EXPECT_EQ(LoadAt<uint32_t>(rec.data() + base->fieldDescs[fPrice - 1].offset), 1u);

  int32_t k = 42;
  EXPECT_EQ(cur->WriteField(rec.data(), fMemo, &k), DBERR_INVALIDMODIFYREQUEST) << "blobs are written with WriteBlob";
  ASSERT_EQ(cur->WriteField(rec.data(), fKey, &k), 0u);
  ASSERT_EQ(cur->WriteField(rec.data(), fKey, nullptr), 0u);
  // Null was written over the 42, so the state is 1, not the 2 of a field untouched since
  // PrepareRecord, and the 99 must survive the read.
  int32_t out = 99;
  uint32_t blank = 0;
  EXPECT_EQ(cur->ReadField(rec.data(), fKey, &out, &blank), 0u);
  EXPECT_EQ(blank, 1u);
  EXPECT_EQ(out, 99) << "a null field leaves the value buffer alone";

  // Eleven characters go into a field of 8. The write succeeds and keeps the first eight, so an
  // overlong string is cut without an error code.
  ASSERT_EQ(cur->WriteField(rec.data(), fName, "abcdefghijk"), 0u);
  char name[16] = {};
  EXPECT_EQ(cur->ReadField(rec.data(), fName, name, &blank), 0u);
  EXPECT_EQ(blank, 0u);
  EXPECT_STREQ(name, "abcdefgh");
}

TEST_F(CursorEdits, WritesInsideACompositeFieldKeepItsStateCurrent) {
  // Numbers run through the flat list: KEY is 1, POINT 2, X 3 and Y 4. X and Y are written by
  // their own numbers, while POINT's state has to follow from theirs.
  Open({Field("KEY", dsfInt32, 0), Field("POINT", dsfADT, 2), Field("X", dsfInt32, 0), Field("Y", dsfInt32, 0)});
  auto blankOf = [&](uint32_t f) {
    uint32_t blank = 9;
    EXPECT_EQ(cur->ReadField(rec.data(), f, nullptr, &blank), 0u);
    return blank;
  };
  ASSERT_EQ(cur->PrepareRecord(rec.data()), 0u);
  int32_t x = 3;
  ASSERT_EQ(cur->WriteField(rec.data(), 3, &x), 0u);
  EXPECT_EQ(blankOf(2), 0u) << "a child with a value gives the ADT a value";
  ASSERT_EQ(cur->WriteField(rec.data(), 3, nullptr), 0u);
  // Y was only unassigned until now. Both children are set to null explicitly before the parent is
  // expected to read as null.
  ASSERT_EQ(cur->WriteField(rec.data(), 4, nullptr), 0u);
  EXPECT_EQ(blankOf(2), 1u) << "all children null: the ADT is null";
  // Y gets a value first, because it is already null at this point; without this write the next
  // check could not tell that nulling POINT reached it.
  ASSERT_EQ(cur->WriteField(rec.data(), 4, &x), 0u);
  ASSERT_EQ(cur->WriteField(rec.data(), 2, nullptr), 0u);
  EXPECT_EQ(blankOf(4), 1u) << "a null ADT makes its children null";
}

TEST_F(CursorEdits, BlobRoutinesReachTheDataset) {
  ASSERT_EQ(cur->PrepareRecord(rec.data()), 0u);
  const char text[] = "0123456789";
  ASSERT_EQ(cur->WriteBlob(rec.data(), fMemo, 0, text, 10), 0u);
  uint32_t length = 0;
  ASSERT_EQ(cur->ReadBlobSize(rec.data(), fMemo, &length), 0u);
  EXPECT_EQ(length, 10u);
  char out[100] = {};
  // The length works both ways: it goes in as the room in the buffer and comes out as the bytes
  // copied. Reading from offset 4 of 10 bytes with room for 100 gives 6.
  length = 100;
  ASSERT_EQ(cur->ReadBlob(rec.data(), fMemo, 4, out, &length), 0u);
  EXPECT_EQ(length, 6u);
  EXPECT_EQ(std::string(out, 6), "456789");
  EXPECT_EQ(cur->WriteBlob(rec.data(), fKey, 0, text, 4), DBERR_INVALIDMODIFYREQUEST);
  int32_t k = 1;
  ASSERT_EQ(cur->WriteField(rec.data(), fKey, &k), 0u);
  ASSERT_EQ(cur->AddRecord(rec.data()), 0u);
  // A fresh buffer, so the size below is found through the record the dataset stored and not
  // through the one the blob was written to.
  std::vector<uint8_t> r(base->recordSize);
  ASSERT_EQ(cur->ReadCurrentRecord(r.data()), 0u);
  length = 0;
  ASSERT_EQ(cur->ReadBlobSize(r.data(), fMemo, &length), 0u);
  EXPECT_EQ(length, 10u) << "the stored record holds the blob";
}

TEST_F(CursorEdits, PrepareRecordBlanksThenAppliesDefaultsInOrder) {
  // A default parameter's value: message length, target field, one unread byte, the message, the
  // expression block.
  auto addDefault = [&](const char* name, uint32_t fieldNo, int32_t v) {
    test::TExprBuilder b;
    const std::vector<uint8_t> block = b.Build(b.Int32(v));
    // Ten zeroed bytes come before the expression: 4 for the message length, 4 for the field
    // number, 1 that is not read, and 1 for the message itself, whose length is stored as 1. A
    // longer message would need both the size and the stored length changed.
    std::vector<uint8_t> value(9 + 1);
    StoreAt<uint32_t>(value.data(), 1);
    StoreAt<uint32_t>(value.data() + 4, fieldNo);
    value.insert(value.end(), block.begin(), block.end());
    ASSERT_EQ(ds->AddOptParam(0, name, 0, static_cast<uint32_t>(value.size()), value.data()), 0u);
  };
  // The two values differ so that the order can be seen: run as listed, the field would end at 7;
  // with this one last it ends at 8.
  addDefault("BDEDEFAULT_CL", fKey, 8);  // listed first, runs second
  addDefault("BDEDEFAULT_X", fKey, 7);
  std::memset(rec.data(), 0xA5, rec.size());
  ASSERT_EQ(cur->PrepareRecord(rec.data()), 0u);
  int32_t k = 0;
  uint32_t blank = 9;
  ASSERT_EQ(cur->ReadField(rec.data(), fKey, &k, &blank), 0u);
  EXPECT_EQ(blank, 0u);
  EXPECT_EQ(k, 8) << "BDEDEFAULT_CL runs after BDEDEFAULT_X";
  ASSERT_EQ(cur->ReadField(rec.data(), fName, nullptr, &blank), 0u);
  EXPECT_EQ(blank, 2u) << "fields without a default stay unassigned";
}

TEST_F(CursorEdits, DescribeFieldsAndADetachedCursor) {
  std::vector<DSFLDDesc> viaCursor(base->FieldCount()), viaDataSet(base->FieldCount());
  ASSERT_EQ(cur->DescribeFields(viaCursor.data()), 0u);
  ASSERT_EQ(ds->GetFieldList(viaDataSet.data()), 0u);
  EXPECT_EQ(std::memcmp(viaCursor.data(), viaDataSet.data(), viaCursor.size() * sizeof(DSFLDDesc)), 0);
  EXPECT_STREQ(viaCursor[fName - 1].name, "NAME");

  // A cursor without a dataset fails in two ways. Access by field number is refused like a number
  // outside the list, since there are no fields, while calls that need the dataset itself return
  // DBERR_INVALIDHNDL.
  IUnknown* u = CreateDSCursorObject();
  IDSCursor* loose = nullptr;
  ASSERT_EQ(u->QueryInterface(&IID_IDSCursor, reinterpret_cast<void**>(&loose)), 0);
  int32_t k = 1;
  uint32_t blank = 7;
  EXPECT_EQ(loose->ReadField(rec.data(), 1, &k, &blank), DBERR_NOTSUPPORTED2) << "no dataset: no field numbers";
  EXPECT_EQ(blank, 7u);
  EXPECT_EQ(loose->WriteField(rec.data(), 1, &k), DBERR_NOTSUPPORTED2);
  EXPECT_EQ(loose->PrepareRecord(rec.data()), DBERR_INVALIDHNDL);
  EXPECT_EQ(loose->AddRecord(rec.data()), DBERR_INVALIDHNDL);
  EXPECT_EQ(loose->DescribeFields(viaCursor.data()), DBERR_INVALIDHNDL);
  loose->Release();
}

// ---- current record ----

TEST_F(CursorEdits, CurrentRecordAndStateOnCracks) {
  std::vector<uint8_t> r(base->recordSize, 0x33);
  uint8_t state = 0x77;
  // The dataset is still empty, so the cursor stands before the first record. The 0x33 and 0x77
  // set above must survive the refused reads.
  cur->MoveToStart();
  EXPECT_EQ(cur->ReadCurrentRecord(r.data()), DBERR_BOF);
  EXPECT_EQ(cur->GetRecordState(&state), DBERR_BOF);
  EXPECT_EQ(state, 0x77);
  EXPECT_EQ(r[0], 0x33);
  ASSERT_EQ(Add(1), 0u);
  EXPECT_EQ(cur->ReadCurrentRecord(nullptr), 0u) << "without a buffer: the record exists";
  ASSERT_EQ(cur->GetRecordState(&state), 0u);
  EXPECT_EQ(state, dsRecNew);
  cur->MoveToEnd();
  EXPECT_EQ(cur->ReadCurrentRecord(nullptr), DBERR_EOF);
  EXPECT_EQ(cur->UpdateCurrent(rec.data()), DBERR_EOF);
  EXPECT_EQ(cur->RemoveCurrent(), DBERR_EOF);
  EXPECT_EQ(cur->RevertCurrent(), DBERR_EOF);
  // The cursor is still at the end, yet the answer changes from DBERR_EOF to DBERR_NOCURRREC: the
  // property is looked at before the position.
  ASSERT_EQ(cur->SetCursorProp(dcpNoCurrent, 1), 0u);
  EXPECT_EQ(cur->ReadCurrentRecord(nullptr), DBERR_NOCURRREC);
}

TEST_F(CursorEdits, ModifiedInsertReportsInsertedOnly) {
  ASSERT_EQ(Add(1, "a"), 0u);
  ASSERT_EQ(cur->ReadCurrentRecord(rec.data()), 0u);
  ASSERT_EQ(cur->WriteField(rec.data(), fName, "b"), 0u);
  ASSERT_EQ(cur->UpdateCurrent(rec.data()), 0u);
  uint8_t state = 0;
  ASSERT_EQ(cur->GetRecordState(&state), 0u);
  EXPECT_EQ(state, dsRecNew) << "0x08 is cleared for an inserted record";
  // With logging off, a new record carries no inserted state. The state therefore tells of a
  // logged change, not merely of a record added since the dataset was opened.
  ASSERT_EQ(ds->SetProperty(dspLogChanges, 0), 0u);
  ASSERT_EQ(Add(2, "c"), 0u);
  ASSERT_EQ(cur->GetRecordState(&state), 0u);
  EXPECT_EQ(state, 0);
}

// ---- edits ----

TEST_F(CursorEdits, InsertsMoveToTheNewRecordAndIndexOrderWalks) {
  AddUniqueKeyIndex("BYKEY");
  ASSERT_EQ(cur->SelectIndex("BYKEY"), 0u);
  for (int32_t k : {30, 10, 20}) {
    ASSERT_EQ(Add(k), 0u);
    EXPECT_EQ(CurrentKey(), k) << "the cursor stands on the record it inserted";
  }
  EXPECT_EQ(Keys(), (std::vector<int32_t>{10, 20, 30}));
  // A null name goes back to the order of insertion, which shows that the index ordered only the
  // view and left the records where they were.
  ASSERT_EQ(cur->SelectIndex(nullptr), 0u);
  EXPECT_EQ(Keys(), (std::vector<int32_t>{30, 10, 20}));
}

TEST_F(CursorEdits, InsertOutsideTheViewKeepsThePosition) {
  AddUniqueKeyIndex("BYKEY");
  ASSERT_EQ(cur->SelectIndex("BYKEY"), 0u);
  for (int32_t k : {10, 20, 30}) ASSERT_EQ(Add(k), 0u);
  // The bounds are ordinary record buffers with just the key written; the other fields stay
  // unassigned. Both bounds belong to the range, since 10 and 20 are counted below.
  std::vector<uint8_t> low(base->recordSize), high(base->recordSize);
  int32_t lo = 10, hi = 20;
  ASSERT_EQ(cur->PrepareRecord(low.data()), 0u);
  ASSERT_EQ(cur->WriteField(low.data(), fKey, &lo), 0u);
  ASSERT_EQ(cur->PrepareRecord(high.data()), 0u);
  ASSERT_EQ(cur->WriteField(high.data(), fKey, &hi), 0u);
  ASSERT_EQ(cur->RestrictToRange(1, low.data(), 1, high.data(), 1), 0u);
  // The pointer is borrowed from cur and not released here. Edits go through cur, which accepts
  // them while the range is on; the same insert made directly on this inner cursor is refused as
  // read-only.
  IDSCursor* rangeCursor = TDSCursor::FromInterface(cur)->rangeCursor;  // internal: serves the range
  ASSERT_NE(rangeCursor, nullptr);
  EXPECT_EQ(rangeCursor->AddRecord(low.data()), DBERR_INDEXREADONLY);
  ASSERT_EQ(cur->MoveToPosition(1), 0u);
  // The insert succeeds although 25 lies outside 10 to 20, because a range limits what the cursor
  // shows and not what may be stored. The 15 that follows is visible, so the cursor does move to
  // it.
  ASSERT_EQ(Add(25), 0u);
  EXPECT_EQ(CurrentKey(), 10) << "a record the range hides does not move the cursor";
  EXPECT_EQ(Count(), 2);
  ASSERT_EQ(Add(15), 0u);
  EXPECT_EQ(CurrentKey(), 15);
  EXPECT_EQ(Keys(), (std::vector<int32_t>{10, 15, 20}));
}

TEST_F(CursorEdits, ModifyAndDeleteFollowTheRecord) {
  AddUniqueKeyIndex("BYKEY");
  ASSERT_EQ(cur->SelectIndex("BYKEY"), 0u);
  for (int32_t k : {1, 2, 3}) ASSERT_EQ(Add(k), 0u);
  // Positions count from 1. Changing key 1 to 9 moves that record from the first place to the
  // last, giving 2, 3, 9.
  ASSERT_EQ(cur->MoveToPosition(1), 0u);
  ASSERT_EQ(cur->ReadCurrentRecord(rec.data()), 0u);
  int32_t k = 9;
  ASSERT_EQ(cur->WriteField(rec.data(), fKey, &k), 0u);
  ASSERT_EQ(cur->UpdateCurrent(rec.data()), 0u);
  EXPECT_EQ(CurrentKey(), 9) << "the position follows the modified record to its new place";
  EXPECT_EQ(Keys(), (std::vector<int32_t>{2, 3, 9}));
  // Keys left the cursor past the end, so it is placed again. The second record is now the one
  // with key 3, and removing it leaves 2 and 9.
  ASSERT_EQ(cur->MoveToPosition(2), 0u);
  ASSERT_EQ(cur->RemoveCurrent(), 0u);
  EXPECT_EQ(Keys(), (std::vector<int32_t>{2, 9}));
  EXPECT_EQ(Count(), 2);
}

TEST_F(CursorEdits, WriteGuardsRefuseAndChangeNothing) {
  AddUniqueKeyIndex("BYKEY");
  ASSERT_EQ(Add(1), 0u);
  ASSERT_EQ(cur->ReadCurrentRecord(rec.data()), 0u);
  const uint32_t records = base->RecordCount();

  // Each guard is switched on, tried and switched off again before the next, so that every refusal
  // can come from one cause only.
  ASSERT_EQ(ds->SetProperty(dspReadOnly, 1), 0u);
  EXPECT_EQ(cur->AddRecord(rec.data()), DBERR_TABLEREADONLY);
  EXPECT_EQ(cur->UpdateCurrent(rec.data()), DBERR_TABLEREADONLY);
  EXPECT_EQ(cur->RemoveCurrent(), DBERR_TABLEREADONLY);
  ASSERT_EQ(ds->SetProperty(dspReadOnly, 0), 0u);

  base->isDelta = true;  // only packet loading and delta extraction make a delta
  EXPECT_EQ(cur->AddRecord(rec.data()), DBERR_NOTSUPPORTED);
  EXPECT_EQ(cur->RemoveCurrent(), DBERR_NOTSUPPORTED);
  base->isDelta = false;

  IDSCursor* changes = NewCursor();
  // No AddIndex made this name; the dataset offers it by itself. The logged insert above gives it
  // an entry, so MoveBy(1) finds a record and the refusals below come from the view being
  // read-only, not from a missing current record.
  ASSERT_EQ(changes->SelectIndex("CHANGEINDEX"), 0u);
  ASSERT_EQ(changes->MoveBy(1), 0u);
  EXPECT_EQ(changes->AddRecord(rec.data()), DBERR_INDEXREADONLY);
  EXPECT_EQ(changes->UpdateCurrent(rec.data()), DBERR_INDEXREADONLY);
  EXPECT_EQ(changes->RemoveCurrent(), DBERR_INDEXREADONLY);
  changes->Release();
  IDSCursor* indexCursor = CursorLayer(*base).indexCursors.at(0);  // internal: keeps BYKEY in order
  EXPECT_EQ(indexCursor->AddRecord(rec.data()), DBERR_INDEXREADONLY);

  ASSERT_EQ(cur->SelectIndex("BYKEY"), 0u);
  TDSCursor* ic = TDSCursor::FromInterface(TDSCursor::FromInterface(cur)->indexCursor);
  ASSERT_NE(ic, nullptr);
  // The flag is set by hand on the cursor behind the selected index. While that index is selected,
  // a broken order refuses edits; when it is not selected, the unique check merely passes over it,
  // as UniqueCheckSkipsBrokenAndNonUniqueIndexesRefusesAMismatch shows.
  ic->orderBroken = true;
  EXPECT_EQ(cur->AddRecord(rec.data()), DBERR_INDEXCORRUPT);
  EXPECT_EQ(cur->RemoveCurrent(), DBERR_INDEXCORRUPT);
  ic->orderBroken = false;
  // Turns the kept name from BYKEY into XYKEY, so it no longer agrees with the index. It must be
  // put back before later edits, which would otherwise be refused for the same reason.
  ic->order.name[0] = 'X';
  EXPECT_EQ(cur->UpdateCurrent(rec.data()), DBERR_INVALIDINDEXSTRUCT);
  ic->order.name[0] = 'B';
  EXPECT_EQ(base->RecordCount(), records) << "no guard let anything through";
  EXPECT_EQ(Count(), 1);
}

TEST_F(CursorEdits, RequiredFieldBlocksInsertAndModify) {
  Open({Field("KEY", dsfInt32, 0), Field("NAME", dsfString, 8, 0, fldAttrRequired)});
  int32_t k = 1;
  ASSERT_EQ(cur->PrepareRecord(rec.data()), 0u);
  ASSERT_EQ(cur->WriteField(rec.data(), fKey, &k), 0u);
  EXPECT_EQ(cur->AddRecord(rec.data()), DBERR_REQDERR);
  EXPECT_EQ(base->RecordCount(), 0u);
  // The refused insert left rec usable: only the missing field is filled in and the same buffer is
  // accepted. An unassigned required field blocks the insert, and an explicit null blocks the
  // update below.
  ASSERT_EQ(cur->WriteField(rec.data(), fName, "x"), 0u);
  ASSERT_EQ(cur->AddRecord(rec.data()), 0u);
  ASSERT_EQ(cur->ReadCurrentRecord(rec.data()), 0u);
  ASSERT_EQ(cur->WriteField(rec.data(), fName, nullptr), 0u);
  EXPECT_EQ(cur->UpdateCurrent(rec.data()), DBERR_REQDERR);
  EXPECT_EQ(base->RecordCount(), 1u);
}

TEST_F(CursorEdits, AutoIncrementCountsOnUnlessSwitchedOff) {
  Open({Field("ID", dsfInt32, 0, fldstAutoInc), Field("NAME", dsfString, 8)});
  // Leaves ID unassigned so that the insert has to number it. CurrentKey works for this layout
  // too, as ID takes the place of KEY as field 1.
  auto insertBlank = [&]() {
    EXPECT_EQ(cur->PrepareRecord(rec.data()), 0u);
    EXPECT_EQ(cur->WriteField(rec.data(), 2, "x"), 0u);
    return cur->AddRecord(rec.data());
  };
  ASSERT_EQ(insertBlank(), 0u);
  EXPECT_EQ(CurrentKey(), 1);
  ASSERT_EQ(insertBlank(), 0u);
  EXPECT_EQ(CurrentKey(), 2);
  int32_t k = 40;  // a value given by the host is kept and the count goes on from the greatest
  ASSERT_EQ(cur->PrepareRecord(rec.data()), 0u);
  ASSERT_EQ(cur->WriteField(rec.data(), 1, &k), 0u);
  ASSERT_EQ(cur->AddRecord(rec.data()), 0u);
  // The numbers so far are 1, 2 and 40, so the next is 41 and not 3.
  ASSERT_EQ(insertBlank(), 0u);
  EXPECT_EQ(CurrentKey(), 41);
  ASSERT_EQ(ds->SetProperty(dspNoAutoIncrement, 1), 0u);
  ASSERT_EQ(insertBlank(), 0u);
  EXPECT_EQ(CurrentKey(), -1) << "left null";
}

TEST_F(CursorEdits, AutoIncrementKeepsToTheFieldsWidth) {
  // A sub-type 29 on a 2-byte integer counts in 2 bytes and leaves its neighbour alone; on a
  // non-integer field it means nothing.
  Open({Field("ID", dsfInt16, 0, fldstAutoInc), Field("NAME", dsfString, 3), Field("TAG", dsfString, 3, fldstAutoInc)});
  for (int16_t expected : {1, 2}) {
    ASSERT_EQ(cur->PrepareRecord(rec.data()), 0u);
    ASSERT_EQ(cur->WriteField(rec.data(), 2, "abc"), 0u);
    ASSERT_EQ(cur->AddRecord(rec.data()), 0u);
    std::vector<uint8_t> r(base->recordSize);
    ASSERT_EQ(cur->ReadCurrentRecord(r.data()), 0u);
    // ReadField stores a value of the field's own width, so the variable has to match the 2-byte
    // field.
    int16_t id = 0;
    char name[8] = {};
    uint32_t blank = 9;
    ASSERT_EQ(cur->ReadField(r.data(), 1, &id, &blank), 0u);
    EXPECT_EQ(id, expected);
    ASSERT_EQ(cur->ReadField(r.data(), 2, name, &blank), 0u);
    EXPECT_STREQ(name, "abc");
    // TAG is not written by the test, so a state of 2 shows that its auto-increment sub-type put
    // nothing there.
    ASSERT_EQ(cur->ReadField(r.data(), 3, nullptr, &blank), 0u);
    EXPECT_EQ(blank, 2u);
  }
}

TEST_F(CursorEdits, AutoIncrementRestartsPerMasterInANestedDataset) {
  DSFLDDesc nested = Field("LINES", dsfNested, 2);
  Open({Field("ID", dsfInt32, 0), nested, Field("LINE", dsfInt32, 0, fldstAutoInc), Field("TEXT", dsfString, 8)});
  IDSBase* child = nullptr;
  // The child dataset numbers its own fields from 1: LINE is 1 and TEXT is 2. The link to the
  // master is a further field, found through linkField.
  ASSERT_EQ(ds->GetNestedDataSet(2, &child), 0u);
  TDSBase* cb = TDSBase::FromInterface(child);
  ASSERT_NE(cb->linkField, 0u);
  IUnknown* u = CreateDSCursorObject();
  IDSCursor* lines = nullptr;
  ASSERT_EQ(u->QueryInterface(&IID_IDSCursor, reinterpret_cast<void**>(&lines)), 0);
  ASSERT_EQ(lines->AttachDataSet(child), 0u);
  std::vector<uint8_t> r(cb->recordSize);
  // Details are written with the master's record id in the link field, as a linked detail does.
  auto addLine = [&](uint32_t masterId) -> int32_t {
    EXPECT_EQ(lines->PrepareRecord(r.data()), 0u);
    EXPECT_EQ(lines->WriteField(r.data(), 2, "t"), 0u);
    // This cursor has no master set, so the id is stored as given. The master dataset holds no
    // records at all here; numbering depends only on the link value.
    EXPECT_EQ(lines->WriteField(r.data(), cb->linkField, &masterId), 0u);
    EXPECT_EQ(lines->AddRecord(r.data()), 0u);
    std::vector<uint8_t> stored(cb->recordSize);
    EXPECT_EQ(lines->ReadCurrentRecord(stored.data()), 0u);
    int32_t line = 0;
    EXPECT_EQ(lines->ReadField(stored.data(), 1, &line, nullptr), 0u);
    return line;
  };
  // The masters are interleaved on purpose. Master 0 gets 1, 2, 3, master 5 gets 1, 2 and master 3
  // gets 1; a single counter for the dataset would run from 1 to 6.
  EXPECT_EQ(addLine(0), 1);
  EXPECT_EQ(addLine(0), 2);
  EXPECT_EQ(addLine(5), 1);
  EXPECT_EQ(addLine(0), 3);
  EXPECT_EQ(addLine(3), 1);
  EXPECT_EQ(addLine(5), 2);
  lines->Release();
  // GetNestedDataSet handed out a reference of its own, to be released apart from the parent's.
  child->Release();
}

TEST_F(CursorEdits, DetailInsertsTakeTheMastersRecordId) {
  Open({Field("ID", dsfInt32, 0), Field("LINES", dsfNested, 2), Field("LINE", dsfInt32, 0, fldstAutoInc),
        Field("TEXT", dsfString, 8)});
  for (int32_t id : {100, 200}) {  // master record ids 0 and 1
    ASSERT_EQ(cur->PrepareRecord(rec.data()), 0u);
    ASSERT_EQ(cur->WriteField(rec.data(), fKey, &id), 0u);
    ASSERT_EQ(cur->AddRecord(rec.data()), 0u);
  }
  IDSBase* child = nullptr;
  ASSERT_EQ(ds->GetNestedDataSet(2, &child), 0u);
  TDSBase* cb = TDSBase::FromInterface(child);
  IUnknown* u = CreateDSCursorObject();
  IDSCursor* lines = nullptr;
  ASSERT_EQ(u->QueryInterface(&IID_IDSCursor, reinterpret_cast<void**>(&lines)), 0);
  ASSERT_EQ(lines->AttachDataSet(child), 0u);
  // Linking itself belongs to a later feature; the detail only needs to know its master cursor.
  TDSCursor* detail = TDSCursor::FromInterface(lines);
  detail->master = TDSCursor::FromInterface(cur);
  const DSFLDDesc& link = cb->fieldDescs[cb->linkField - 1];
  std::vector<uint8_t> r(cb->recordSize), stored(cb->recordSize);
  auto addLine = [&]() -> uint32_t {
    EXPECT_EQ(lines->PrepareRecord(r.data()), 0u);
    uint32_t wrong = 77;
    EXPECT_EQ(lines->WriteField(r.data(), cb->linkField, &wrong), 0u);  // the host's value loses
    EXPECT_EQ(lines->WriteField(r.data(), 2, "t"), 0u);
    return lines->AddRecord(r.data());
  };
  auto storedLine = [&](uint32_t* masterId) {
    EXPECT_EQ(lines->ReadCurrentRecord(stored.data()), 0u);
    *masterId = LoadAt<uint32_t>(stored.data() + link.offset);
    return LoadAt<int32_t>(stored.data() + cb->fieldDescs[0].offset);
  };
  uint32_t masterId = 9;
  // Three numbers must be kept apart: the second position holds the master with ID 200, whose
  // record id is 1. The link field takes the record id.
  ASSERT_EQ(cur->MoveToPosition(2), 0u);  // master record id 1
  ASSERT_EQ(lines->PrepareRecord(r.data()), 0u);
  EXPECT_EQ(LoadAt<uint32_t>(r.data() + link.offset), 1u) << "a prepared detail carries its master's id";
  ASSERT_EQ(addLine(), 0u);
  EXPECT_EQ(storedLine(&masterId), 1);
  EXPECT_EQ(masterId, 1u);
  ASSERT_EQ(addLine(), 0u);
  EXPECT_EQ(storedLine(&masterId), 2);
  std::vector<uint8_t> m(base->recordSize);
  ASSERT_EQ(cur->ReadCurrentRecord(m.data()), 0u);
  // Adding details changed the master's own record: its nested field now holds this marker. A copy
  // of the master read before the first detail was added would be out of date.
  EXPECT_EQ(LoadAt<uint32_t>(m.data() + base->fieldDescs[1].offset), 0xFFFFFFFFu)
      << "the master record now holds fetched details";
  ASSERT_EQ(cur->MoveToPosition(1), 0u);  // master record id 0: its lines count from 1
  ASSERT_EQ(addLine(), 0u);
  EXPECT_EQ(storedLine(&masterId), 1);
  EXPECT_EQ(masterId, 0u);
  const uint32_t records = cb->RecordCount();
  cur->MoveToEnd();  // no master record
  EXPECT_EQ(lines->PrepareRecord(r.data()), DBERR_NOMASTERRECORD);
  // The insert looks for the master record itself and does not rely on PrepareRecord having been
  // refused first.
  EXPECT_EQ(lines->AddRecord(r.data()), DBERR_NOMASTERRECORD);
  EXPECT_EQ(cb->RecordCount(), records);
  // The link was set by hand, so it is also taken back by hand before the detail cursor is
  // released.
  detail->master = nullptr;
  lines->Release();
  child->Release();
}

TEST_F(CursorEdits, UniqueKeysRefuseOtherRecordsKeyOnly) {
  AddUniqueKeyIndex("BYKEY");
  ASSERT_EQ(Add(1, "a"), 0u);
  ASSERT_EQ(Add(2, "b"), 0u);
  EXPECT_EQ(Add(1, "c"), DBERR_KEYVIOL);
  EXPECT_EQ(Count(), 2);
  // The refused insert did not move the cursor, which still stands on the last record added.
  ASSERT_EQ(cur->ReadCurrentRecord(rec.data()), 0u);  // the record with key 2
  int32_t k = 1;
  ASSERT_EQ(cur->WriteField(rec.data(), fKey, &k), 0u);
  EXPECT_EQ(cur->UpdateCurrent(rec.data()), DBERR_KEYVIOL);
  // The check leaves out the record being changed. Key 1 belongs to another record and was
  // refused; key 2 is its own, so changing only the name goes through.
  k = 2;
  ASSERT_EQ(cur->WriteField(rec.data(), fKey, &k), 0u);
  ASSERT_EQ(cur->WriteField(rec.data(), fName, "z"), 0u);
  EXPECT_EQ(cur->UpdateCurrent(rec.data()), 0u) << "its own unchanged key is no violation";
}

// Random inserts, key changes and deletes against two unique indexes, one on an integer (whose
// key image decides) and one on a string (whose image ties for equal prefixes): each refusal
// matches a model of the keys in use, and the index views stay what a rebuild gives.
TEST_F(CursorEdits, UniqueIndexesAgreeWithAModelOverRandomEdits) {
  AddUniqueKeyIndex("BYKEY");
  AddFieldIndex("BYNAME", fName, true);
  // Four of the names share their first seven characters and differ only in the eighth, so a
  // comparison that stops at a prefix would refuse names that are free. All fit the 8 characters
  // of NAME, so none is cut into a duplicate.
  const char* names[] = {"abcdefg1", "abcdefg2", "abcdefg3", "b", "c", "abcdefgh"};
  std::vector<std::pair<int32_t, std::string>> live;  // the model: the keys of the live records
  // Says whether either key is taken by a live record other than the one at except. An insert
  // passes live.size(), which matches no entry, and a change passes its own index so that
  // unchanged keys do not count.
  auto used = [&](int32_t k, const std::string& n, size_t except) {
    for (size_t i = 0; i < live.size(); ++i)
      if (i != except && (live[i].first == k || live[i].second == n)) return true;
    return false;
  };
  std::mt19937 rng(5);
  // Both keys are unique and there are just six names, so at most six records are live at a time.
  // Refusals are therefore frequent, and deletes keep freeing keys for use again.
  for (int step = 0; step < 400; ++step) {
    const int32_t k = static_cast<int32_t>(rng() % 12);
    const std::string n = names[rng() % 6];
    const uint32_t op = rng() % 3;
    if (op == 0 || live.empty()) {
      const bool refused = used(k, n, live.size());
      ASSERT_EQ(Add(k, n.c_str()), refused ? DBERR_KEYVIOL : 0u) << "step " << step;
      if (!refused) live.emplace_back(k, n);
    } else {
      // The view's order need not be that of the model, so the record is picked by position and
      // then found in live by its key, which is unique there.
      ASSERT_EQ(cur->MoveToPosition(static_cast<uint32_t>(rng() % live.size()) + 1), 0u);
      ASSERT_EQ(cur->ReadCurrentRecord(rec.data()), 0u);
      int32_t oldKey = 0;
      ASSERT_EQ(cur->ReadField(rec.data(), fKey, &oldKey, nullptr), 0u);
      size_t at = 0;
      while (live[at].first != oldKey) ++at;
      if (op == 1) {
        const bool refused = used(k, n, at);
        ASSERT_EQ(cur->WriteField(rec.data(), fKey, &k), 0u);
        ASSERT_EQ(cur->WriteField(rec.data(), fName, n.c_str()), 0u);
        ASSERT_EQ(cur->UpdateCurrent(rec.data()), refused ? DBERR_KEYVIOL : 0u) << "step " << step;
        if (!refused) live[at] = {k, n};
      } else {
        ASSERT_EQ(cur->RemoveCurrent(), 0u);
        live.erase(live.begin() + static_cast<ptrdiff_t>(at));
      }
    }
    // Logging is flipped at step 0 and every 50 steps after it, so the keys of changed and deleted
    // records have to become free with the log on as well as off.
    if (step % 50 == 0) base->logChanges = !base->logChanges;
    for (IDSCursor* ic : CursorLayer(*base).indexCursors) {
      TDSCursor* kept = TDSCursor::FromInterface(ic);
      // Copies the view as the edits left it before the rebuild replaces it. Equal lists mean that
      // keeping the order edit by edit gives the same result as sorting anew.
      const std::vector<int32_t> before = kept->view.ToVector();
      ASSERT_EQ(kept->RebuildView(false, false, true), 0u);
      ASSERT_EQ(before, kept->view.ToVector()) << "step " << step;
      ASSERT_EQ(kept->view.Count(), static_cast<int32_t>(live.size()));
    }
  }
}

TEST_F(CursorEdits, UniqueCheckSkipsBrokenAndNonUniqueIndexesRefusesAMismatch) {
  AddUniqueKeyIndex("BYKEY");
  AddFieldIndex("BYNAME", fName, false);
  ASSERT_EQ(Add(1, "same"), 0u);
  ASSERT_EQ(Add(2, "same"), 0u) << "a non-unique index allows equal keys";
  // BYKEY was added first, so its cursor is at 0. No index is selected on cur in this test, which
  // leaves the unique check as the only user of this cursor's order.
  TDSCursor* ic = TDSCursor::FromInterface(CursorLayer(*base).indexCursors.at(0));
  ic->order.name[0] = 'X';
  // Key 3 is free, so the refusal comes from the mismatch and not from a duplicate. Below, the
  // duplicate key 1 does go in, because the broken index is skipped.
  EXPECT_EQ(Add(3), DBERR_INVALIDINDEXSTRUCT) << "the index cursor keeps another order than its index";
  ic->order.name[0] = 'B';
  ic->orderBroken = true;
  EXPECT_EQ(Add(1), 0u) << "a broken index is not checked (its next selection rebuilds it)";
  EXPECT_EQ(Count(), 3);
}

TEST_F(CursorEdits, UndoFollowsAndRevertRestores) {
  EXPECT_EQ(cur->UndoNewestChange(1), DBERR_NOTHINGTOUNDO);
  EXPECT_EQ(Add(1, "a"), 0u);
  EXPECT_EQ(Add(2, "b"), 0u);
  ASSERT_EQ(cur->MoveToPosition(1), 0u);
  ASSERT_EQ(cur->ReadCurrentRecord(rec.data()), 0u);
  ASSERT_EQ(cur->WriteField(rec.data(), fName, "a2"), 0u);
  ASSERT_EQ(cur->UpdateCurrent(rec.data()), 0u);
  // Moves away from the changed record, so that landing on key 1 after the undo can only come from
  // the follow argument. Undo takes the newest change in the log, whichever record is current.
  ASSERT_EQ(cur->MoveToPosition(2), 0u);
  ASSERT_EQ(cur->UndoNewestChange(1), 0u);
  EXPECT_EQ(CurrentKey(), 1) << "follow moves to the restored record";
  char name[16] = {};
  ASSERT_EQ(cur->ReadCurrentRecord(rec.data()), 0u);
  ASSERT_EQ(cur->ReadField(rec.data(), fName, name, nullptr), 0u);
  EXPECT_STREQ(name, "a");

  // Two changes of record 2, then revert: the inserted record goes altogether.
  ASSERT_EQ(cur->MoveToPosition(2), 0u);
  ASSERT_EQ(cur->ReadCurrentRecord(rec.data()), 0u);
  ASSERT_EQ(cur->WriteField(rec.data(), fName, "b2"), 0u);
  ASSERT_EQ(cur->UpdateCurrent(rec.data()), 0u);
  ASSERT_EQ(cur->ReadCurrentRecord(rec.data()), 0u);
  ASSERT_EQ(cur->WriteField(rec.data(), fName, "b3"), 0u);
  ASSERT_EQ(cur->UpdateCurrent(rec.data()), 0u);
  // One call takes back both modifications and the insert, unlike UndoNewestChange, which took
  // back a single change above. Nothing is left of record 2, as its insert was itself a logged
  // change.
  ASSERT_EQ(cur->RevertCurrent(), 0u);
  EXPECT_EQ(Keys(), (std::vector<int32_t>{1}));
  // Merging accepts the remaining insert and empties the log, so the record stays and both revert
  // and undo find nothing to do.
  ASSERT_EQ(ds->MergeChanges(), 0u);
  ASSERT_EQ(cur->MoveToPosition(1), 0u);
  EXPECT_EQ(cur->RevertCurrent(), DBERR_NOTHINGTOUNDO);
  EXPECT_EQ(cur->UndoNewestChange(0), DBERR_NOTHINGTOUNDO);
}

TEST_F(CursorEdits, FailedInsertLeavesNotificationCounterAsItWas) {
  AddUniqueKeyIndex("BYKEY");
  ASSERT_EQ(Add(1), 0u);
  TDSCursor* c = TDSCursor::FromInterface(cur);
  // The insert fails on the duplicate key, and the counter has to be back at its old value on that
  // path as well as on the successful one.
  const int32_t depth = c->notifyDepth;
  EXPECT_EQ(Add(1), DBERR_KEYVIOL);
  EXPECT_EQ(c->notifyDepth, depth);
}

// Inserts reach the cursors in one batch when no cursor has a hook (a change callback), and one
// event at a time otherwise. Two datasets given the same random history, one with callbacks on
// its cursors and one without, must leave every cursor with the same view and position.
TEST(CursorInsertAnnouncement, BatchedAndStepwiseInsertsLeaveTheSameCursors) {
  struct TSide {
    IDSBase* ds = nullptr;
    std::vector<IDSCursor*> cursors;
    // Sets up one dataset with three cursors in different orders: insertion, by KEY through the
    // index, and by KEY descending. The callback does nothing; its presence alone is what sends
    // inserts to the cursors one event at a time.
    explicit TSide(bool hooks) {
      DSFLDDesc f[2] = {MakeFieldDesc("KEY", dsfInt32), MakeFieldDesc("NAME", dsfString, 8)};
      CreateDSBaseObject()->QueryInterface(&IID_IDSBase, reinterpret_cast<void**>(&ds));
      EXPECT_EQ(ds->DefineDataSet(2, f, "T"), 0u);
      DSIDXDesc x{};
      CopyName(x.name, sizeof x.name, "BYKEY");
      x.fieldCount = 1;
      x.fields[0] = 1;
      EXPECT_EQ(ds->AddIndex(&x), 0u);
      for (int i = 0; i < 3; ++i) {
        IDSCursor* c = nullptr;
        CreateDSCursorObject()->QueryInterface(&IID_IDSCursor, reinterpret_cast<void**>(&c));
        EXPECT_EQ(c->AttachDataSet(ds), 0u);
        if (hooks) c->SetChangeCallback(0, [](uintptr_t) {});
        cursors.push_back(c);
      }
      EXPECT_EQ(cursors[1]->SelectIndex("BYKEY"), 0u);
      uint32_t field = 1;
      int32_t descending = vnTrue;
      EXPECT_EQ(cursors[2]->OrderOnFields(1, &field, &descending, nullptr), 0u);
    }
    ~TSide() {
      for (IDSCursor* c : cursors) c->Release();
      ds->Release();
    }
    // The destructor releases the cursors and the dataset, so a copy would release them a second
    // time.
    TSide(const TSide&) = delete;
    TSide& operator=(const TSide&) = delete;
  };
  TSide hooked(true), plain(false);
  std::mt19937 rng(11);
  std::vector<uint8_t> rec(TDSBase::FromInterface(plain.ds)->recordSize);
  for (int step = 0; step < 300; ++step) {
    // All random numbers are drawn before the loop over the two sides. Drawn inside it, they would
    // differ between the sides and the histories would part.
    const uint32_t which = rng() % 3, op = rng() % 4;
    const int32_t key = static_cast<int32_t>(rng() % 20), to = static_cast<int32_t>(rng() % 12);
    for (TSide* side : {&hooked, &plain}) {
      IDSCursor* c = side->cursors[which];
      if (op < 2) {
        ASSERT_EQ(c->PrepareRecord(rec.data()), 0u);
        // Keys come from 20 values and repeat often. BYKEY is not unique, so every insert
        // succeeds, and equal keys must end up in the same order on both sides.
        ASSERT_EQ(c->WriteField(rec.data(), 1, &key), 0u);
        ASSERT_EQ(c->AddRecord(rec.data()), 0u);
      } else if (op == 2) {
        // The target runs from 0 to 11 and may lie outside the view. The code is not checked,
        // since only the positions the two sides end up with are compared.
        c->MoveToPosition(static_cast<uint32_t>(to));
      } else {
        (to % 2 ? c->MoveToEnd() : c->MoveToStart());
      }
    }
    // All three cursors are compared after each step, not just the one that acted, because an
    // insert through one has to reach the views and positions of the other two.
    for (size_t i = 0; i < 3; ++i) {
      const TDSCursor* a = TDSCursor::FromInterface(hooked.cursors[i]);
      const TDSCursor* b = TDSCursor::FromInterface(plain.cursors[i]);
      ASSERT_EQ(a->view.ToVector(), b->view.ToVector()) << "step " << step << " cursor " << i;
      ASSERT_EQ(a->viewPos, b->viewPos) << "step " << step << " cursor " << i;
      ASSERT_EQ(a->noCurrent, b->noCurrent) << "step " << step << " cursor " << i;
      ASSERT_EQ(a->notifyDepth, b->notifyDepth) << "step " << step << " cursor " << i;
    }
  }
}

}  // namespace
}  // namespace vantle
