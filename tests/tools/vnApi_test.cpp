// Tests of the C++ API (vantle/vantle.hpp) over the engine loaded as a host loads it: reference
// ownership, errors as vantle::Error with the engine's code and message, typed field access by name
// and number with nulls as std::optional, iteration, nested datasets, parameters and the writer.
#include <gtest/gtest.h>

#include <functional>

#include "vantle/vantle.hpp"

using namespace vantle;

namespace {

// The function-local static opens the engine on the first call and keeps that Library object until
// the process exits, so the tests share one load. If open throws, the static stays uninitialised
// and the next call tries again.
Library& Engine() {
  static Library lib = Library::open(VANTLE_LIB_PATH);
  return lib;
}

// The reference count of an interface, read without changing it.
template <class I>
uint32_t RefCount(I* p) {
  // Release returns the count left after its own decrement, which cancels the AddRef before it: an
  // object held once goes 1, 2, 1 and the result is 1. The object must already be held by someone,
  // or this Release would destroy it.
  p->AddRef();
  return p->Release();
}

// A dataset with one field of every scalar kind the API converts.
Dataset AllTypes() {
  Dataset ds = Engine().dataset();
  // The numbers after a type are its sizes: 5 characters for S, 4 bytes for BY, 10 and 2 for BCD.
  // Tests also address fields by position counted from 1, so moving I4 out of second place breaks
  // get<int32_t>(2).
  ds.define("ALL", {{"I2", Type::Int16},
                    {"I4", Type::Int32},
                    {"I8", Type::Int64},
                    {"U2", Type::UInt16},
                    {"U4", Type::UInt32},
                    {"U8", Type::UInt64},
                    {"B", Type::Boolean},
                    {"F", Type::Float},
                    {"S", Type::String, 5},
                    {"W", Type::WideString, 20},
                    {"D", Type::Date},
                    {"T", Type::Time},
                    {"DT", Type::DateTime},
                    {"BCD", Type::Bcd, 10, 2},
                    {"BY", Type::Bytes, 4},
                    {"VB", Type::VarBytes, 6},
                    {"BL", Type::Blob}});
  return ds;
}

}  // namespace

// Follows one object's count as its references change hands. raw is a plain pointer that holds no
// reference, so the counts read through it are those of the Ref objects alone.
TEST(ApiRefs, CopyAddsMoveTransfersResetReleases) {
  Ref<IDSBase> a = Engine().create<IDSBase>(CLSID_DSBase_3, IID_IDSBase);
  IDSBase* raw = a.get();
  EXPECT_EQ(RefCount(raw), 1u);
  {
    Ref<IDSBase> b = a;
    EXPECT_EQ(RefCount(raw), 2u);
    // The move hands b's reference to c, so the count stays at 2 and b tests false; a copy here
    // would have made it 3.
    Ref<IDSBase> c = std::move(b);
    EXPECT_FALSE(b);
    EXPECT_EQ(RefCount(raw), 2u);
    c = a;  // assigning the same object keeps the count
    EXPECT_EQ(RefCount(raw), 2u);
  }
  // The move emptied b, so of the two Refs leaving the block just c had a reference to release: 2
  // goes to 1.
  EXPECT_EQ(RefCount(raw), 1u);
  // After detach the object still has its count of 1 but no owner, and it would leak if no Ref
  // adopted the pointer.
  IDSBase* detached = a.detach();
  EXPECT_FALSE(a);
  Ref<IDSBase> adopted(detached);  // takes over the reference detach gave up
  // A count of 2 here would mean the constructor had added a reference of its own instead of
  // adopting the detached one.
  EXPECT_EQ(RefCount(raw), 1u);
}

TEST(ApiRefs, CursorsAndNestedDatasetsKeepTheirDatasetAlive) {
  // The optionals are declared outside the inner block and filled inside it, so the cursor and the
  // child dataset outlive ds, which is destroyed at the closing brace.
  std::optional<Cursor> cur;
  std::optional<Dataset> lines;
  {
    Dataset ds = Engine().dataset();
    ds.define("M", {{"ID", Type::Int32}, {"LINES", Type::Nested, {{"Q", Type::Int32}}}});
    cur.emplace(ds);
    lines.emplace(ds.nested("LINES"));
    Record r = cur->prepare();
    r.set("ID", 5);
    cur->add(r);
  }
  // The dataset object is gone from this scope; the cursor's and the child's references hold it.
  EXPECT_EQ(cur->count(), 1);
  ASSERT_TRUE(cur->first());
  EXPECT_EQ(cur->get<int32_t>("ID"), 5);
  // LINES was defined with the single field Q, so the last field in the child's layout is one the
  // engine appended, marked as a link. The call also shows that the child still works after ds is
  // gone.
  EXPECT_EQ(lines->layout().fields.back().attributes & fldAttrLink, fldAttrLink);
}

TEST(ApiRefs, ObjectsOutliveTheLibraryObjectThatMadeThem) {
  std::optional<Dataset> ds;
  {
    // This opens its own Library rather than using Engine(), so that the object can be destroyed
    // while the dataset lives on. When the test runs alone, no other Library object keeps the
    // engine loaded; in a full run Engine() may do so as well.
    Library lib = Library::open(VANTLE_LIB_PATH);
    ds.emplace(lib.dataset());
  }
  ds->define("X", {{"A", Type::Int32}});
  const uint32_t fieldCount = ds->props().fieldCount;  // a packed record: copy, not bind
  EXPECT_EQ(fieldCount, 1u);
}

TEST(ApiErrors, EngineCodesCarryTheirMessages) {
  Dataset ds = Engine().dataset();
  struct {
    // std::function gives the lambdas one common type, so unrelated calls fit in one table. They
    // capture ds by reference and run while it is still in scope.
    std::function<void()> call;
    uint32_t code;
    const char* text;
  } cases[] = {
      {[&] { ds.define("BAD", {{"X", static_cast<Type>(dsfTimeStamp)}}); }, codes::capabilityNotSupported,
       "Capability not supported"},
      {[&] { ds.drop_index("NOPE"); }, codes::noSuchIndex, ""},
  };
  for (auto& c : cases) {
    try {
      c.call();
      // Reached when the call returns normally; without it, a call that stopped failing would pass
      // the test unnoticed.
      ADD_FAILURE() << "no error for code " << c.code;
    } catch (const Error& e) {
      EXPECT_EQ(e.code(), c.code) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.text), std::string::npos) << e.what();
    }
  }
}

// One row with ID 1 is stored first. Each later step breaks one rule and must give that rule's own
// code, and the final count shows that the refused inserts left the table as it was.
TEST(ApiErrors, RecordChecksAndMisuse) {
  Dataset ds = Engine().dataset();
  ds.define("P", {{"ID", Type::Int32, 0, 0, 0, fldAttrRequired}, {"NAME", Type::String, 10}});
  ds.add_index("BY_ID", {"ID"}, true);
  Cursor cur(ds);
  Record r = cur.prepare();
  r.set("ID", 1);
  cur.add(r);
  // Turns the outcome of a call into a code that can be compared. A call that succeeds yields
  // codes::ok, so a missing error shows up as a mismatch. Exceptions of other types pass through
  // and fail the test.
  auto codeOf = [](auto&& f) -> uint32_t {
    try {
      f();
    } catch (const Error& e) {
      return e.code();
    }
    return codes::ok;
  };
  Record dup = cur.prepare();
  dup.set("ID", 1);
  EXPECT_EQ(codeOf([&] { cur.add(dup); }), codes::keyViolation);
  // ID is left unassigned, which its fldAttrRequired forbids. The check comes when the record is
  // added, not when it is prepared.
  Record blank = cur.prepare();
  EXPECT_EQ(codeOf([&] { cur.add(blank); }), codes::fieldRequired);
  EXPECT_EQ(codeOf([&] { r.set("MISSING", 1); }), codes::noSuchField);
  // Field numbers start at 1 and P has two fields, so 3 is the first number past the end.
  EXPECT_EQ(codeOf([&] { r.set(3, 1); }), codes::noSuchField);
  EXPECT_EQ(codeOf([&] { r.get<int32_t>("NAME"); }), codes::typeMismatch);
  EXPECT_EQ(codeOf([&] { r.set("NAME", 1.5); }), codes::typeMismatch);
  // The source type is acceptable but the value is not: 2 to the power 40 needs 41 bits and the
  // field holds 32. An overflow is refused with typeMismatch rather than truncated.
  EXPECT_EQ(codeOf([&] { r.set("ID", int64_t(1) << 40); }), codes::typeMismatch);
  // ID exists but is not a nested field, and asking for its child dataset gives the same code as
  // an unknown name.
  EXPECT_EQ(codeOf([&] { ds.nested("ID"); }), codes::noSuchField);
  EXPECT_EQ(codeOf([&] { Library::open("/nonexistent/libvantle.so"); }), codes::libraryError);
  EXPECT_EQ(cur.count(), 1);  // the failed inserts added nothing
}

TEST(ApiFields, EveryTypeRoundTripsThroughARecord) {
  Dataset ds = AllTypes();
  Cursor cur(ds);
  Record r = cur.prepare();
  const Date date = Date::from_civil(2024, 2, 29);
  // Time counts milliseconds since midnight: 46800000 + 300000 + 7000 + 250 = 47107250, which must
  // print as 13:05:07.250.
  const Time time{13 * 3600000 + 5 * 60000 + 7 * 1000 + 250};
  r.set("I2", int16_t(-12345));
  r.set("I4", -7);
  r.set("I8", int64_t(-1) << 40);
  // Several values are set with a C++ type other than the field's own, such as an int for the
  // UInt16 field U2, so conversion on writing is tested along with storage.
  r.set("U2", 65535);
  r.set("U4", 4000000000u);
  r.set("U8", ~uint64_t(0));
  r.set("B", true);
  r.set("F", 0.1);
  r.set("S", "abcdefgh");  // cut to the field's 5 characters
  r.set("W", std::string("grüße €"));
  r.set("D", date);
  r.set("T", time);
  r.set("DT", DateTime::from(date, time));
  r.set("BCD", "-1234.50");
  r.set("BY", Bytes{1, 2, 3, 4, 5});  // cut to 4 bytes
  r.set("VB", Bytes{9, 8, 7});
  r.set("BL", Bytes(1000, 0xAB));
  cur.add(r);
  ASSERT_TRUE(cur.first());
  EXPECT_EQ(cur.get<int16_t>("I2"), -12345);
  EXPECT_EQ(cur.get<int32_t>(2), -7);
  EXPECT_EQ(cur.get<int64_t>("I8"), int64_t(-1) << 40);
  EXPECT_EQ(cur.get<int32_t>("U2"), 65535);
  EXPECT_EQ(cur.get<uint32_t>("U4"), 4000000000u);
  EXPECT_EQ(cur.get<uint64_t>("U8"), ~uint64_t(0));
  EXPECT_EQ(cur.get<bool>("B"), true);
  EXPECT_EQ(cur.get<double>("F"), 0.1);
  EXPECT_EQ(cur.get<std::string>("S"), "abcde");
  EXPECT_EQ(cur.get<std::string>("W"), "grüße €");
  EXPECT_EQ(cur.get<Date>("D"), date);
  EXPECT_EQ(cur.get<Time>("T"), time);
  EXPECT_EQ(cur.get<DateTime>("DT"), DateTime::from(date, time));
  // The decimal keeps the field's two places, so the trailing zero survives in the text, while the
  // same field read as a double is plain -1234.5.
  EXPECT_EQ(cur.get<Decimal>("BCD")->to_string(), "-1234.50");
  EXPECT_EQ(cur.get<double>("BCD"), -1234.5);
  EXPECT_EQ(cur.get<Bytes>("BY"), (Bytes{1, 2, 3, 4}));
  EXPECT_EQ(cur.get<Bytes>("VB"), (Bytes{9, 8, 7}));
  EXPECT_EQ(cur.get<Bytes>("BL"), Bytes(1000, 0xAB));
  // Out of range for the asked type.
  EXPECT_THROW(cur.get<int16_t>("U4"), Error);
  EXPECT_THROW(cur.get<uint32_t>("I4"), Error);
  EXPECT_THROW(cur.get<int64_t>("U8"), Error);

  // The text forms.
  const std::pair<const char*, const char*> texts[] = {
      {"I2", "-12345"}, {"U8", "18446744073709551615"}, {"B", "true"}, {"F", "0.1"}, {"S", "abcde"},
      {"W", "grüße €"}, {"D", "2024-02-29"}, {"T", "13:05:07.250"}, {"DT", "2024-02-29T13:05:07.250"},
      {"BCD", "-1234.50"}, {"BY", "01020304"}, {"VB", "090807"},
  };
  for (auto [field, text] : texts) EXPECT_EQ(cur.text(field), text) << field;
}

// Tells apart a field never assigned (nullBlank) and one set to null (nullNull). Both read back as
// an empty optional, so null_state is what shows the difference.
TEST(ApiFields, NullsAreOptional) {
  Dataset ds = AllTypes();
  Cursor cur(ds);
  Record r = cur.prepare();
  EXPECT_EQ(r.null_state("I4"), nullBlank);  // a prepared record is unassigned
  r.set("I4", 3);
  r.set("S", "x");
  r.set("BL", Bytes{1});
  // S and BL already hold values here, so this checks that a null replaces an assigned value, for
  // an inline field and for a blob.
  r.set("S", std::nullopt);
  r.set("BL", std::nullopt);
  r.set("F", std::optional<double>());
  r.set("I2", std::optional<int16_t>(4));
  cur.add(r);
  ASSERT_TRUE(cur.first());
  EXPECT_EQ(cur.get<int32_t>("I4"), 3);
  EXPECT_EQ(cur.get<int16_t>("I2"), 4);
  EXPECT_EQ(cur.get<std::string>("S"), std::nullopt);
  EXPECT_EQ(cur.get<Bytes>("BL"), std::nullopt);
  EXPECT_EQ(cur.get<double>("F"), std::nullopt);
  // D was not assigned at all, unlike S, BL and F, and still reads as an empty optional, both
  // typed and as text.
  EXPECT_EQ(cur.get<Date>("D"), std::nullopt);
  EXPECT_EQ(cur.text("D"), std::nullopt);
  EXPECT_TRUE(cur.is_null("S"));
  EXPECT_EQ(cur.current().null_state("F"), nullNull);
}

TEST(ApiFields, BlobEditsThatAreNotStoredAreReleased) {
  Dataset ds = Engine().dataset();
  ds.define("B", {{"ID", Type::Int32}, {"DATA", Type::Blob}});
  Cursor cur(ds);
  {
    Record dropped = cur.prepare();
    dropped.set("DATA", Bytes(64, 1));  // never inserted: its pending buffer is released
  }
  Record kept = cur.prepare();
  kept.set("ID", 1);
  kept.set("DATA", Bytes(64, 2));
  cur.add(kept);
  // Modify the stored blob through an edit copy; the old committed buffer goes with the old version.
  ASSERT_TRUE(cur.first());
  Record e = cur.edit();
  e.set("DATA", Bytes(10, 3));
  cur.update(e);
  ASSERT_TRUE(cur.first());
  EXPECT_EQ(cur.get<Bytes>("DATA"), Bytes(10, 3));
  EXPECT_EQ(cur.text("DATA"), "03030303030303030303");
}

TEST(ApiCursor, RangeForWalksTheOrderAndEditsFollow) {
  Dataset ds = Engine().dataset();
  ds.define("N", {{"ID", Type::Int32}, {"NAME", Type::String, 10}});
  ds.add_index("BY_NAME", {"NAME"});
  Cursor cur(ds);
  int seen = 0;
  // Adds 1 for a row whose ID is not null, so the sum also shows whether the loop body ran at all.
  for (const Record& r : cur) seen += r.get<int32_t>("ID").has_value();
  EXPECT_EQ(seen, 0);  // an empty dataset yields nothing
  const char* names[] = {"pear", "apple", "fig"};
  for (int i = 0; i < 3; ++i) {
    Record r = cur.prepare();
    r.set("ID", i + 1);
    r.set("NAME", names[i]);
    cur.add(r);
    EXPECT_EQ(cur.get<int32_t>("ID"), i + 1);  // the cursor moved to the new record
  }
  // The rows went in as pear, apple, fig. After the switch the same cursor walks them by name, so
  // the loop's order comes from the index and not from insertion.
  cur.select_index("BY_NAME");
  std::vector<std::string> order;
  for (const Record& r : cur) order.push_back(*r.get<std::string>("NAME"));
  EXPECT_EQ(order, (std::vector<std::string>{"apple", "fig", "pear"}));

  ASSERT_TRUE(cur.first());
  cur.remove();
  EXPECT_EQ(cur.count(), 2);
  // The removal is still in the change log, so undo can take it back and the count returns to 3.
  EXPECT_TRUE(cur.undo());
  EXPECT_EQ(cur.count(), 3);
  // Merging makes the current rows the new baseline and empties the change log, which is why the
  // next undo reports false.
  ds.merge_changes();
  EXPECT_FALSE(cur.undo());  // nothing left to undo

  // The flag asks for descending order on ID, so the rows inserted as 1, 2, 3 come back as 3, 2,
  // 1.
  cur.order_on({"ID"}, {true});
  std::vector<int32_t> ids;
  for (const Record& r : cur) ids.push_back(*r.get<int32_t>("ID"));
  EXPECT_EQ(ids, (std::vector<int32_t>{3, 2, 1}));
}

TEST(ApiDataset, ParametersComeBackWithTheirFieldNumbers) {
  Dataset ds = Engine().dataset();
  ds.define("P", {{"A", Type::Int32}, {"B", Type::String, 8}});
  const Bytes four{4, 0, 0, 0};
  const std::string text = "hello";
  ds.add_param(0, "OWNER", 0x490002, Bytes(text.begin(), text.end() + 1));
  ds.add_param(2, "WIDTH", 0x10004, four);
  // Same name as the parameter before it but another field number. Both are kept, and they are
  // listed in the order they were added, not by field number.
  ds.add_param(1, "WIDTH", 0x10004, four);
  const std::vector<OptParam> params = ds.params();
  ASSERT_EQ(params.size(), 3u);
  EXPECT_EQ(params[0].name, "OWNER");
  EXPECT_EQ(params[0].fieldNo, 0u);
  // The upper half of 0x490002 is 0x49, that is 0x40 + 9, and packetType() gives the 9 without the
  // 0x40.
  EXPECT_EQ(params[0].packetType(), 9u);
  EXPECT_EQ(params[1].fieldNo, 2u);
  EXPECT_EQ(params[2].fieldNo, 1u);
  EXPECT_EQ(params[2].value, four);
  // Name and field number together select the parameter, so the WIDTH of field 1 stays and two
  // parameters remain.
  ds.drop_param(2, "WIDTH");
  EXPECT_EQ(ds.params().size(), 2u);
}

TEST(ApiDataset, LayoutExpandsArraysAndIndexesAreListed) {
  Dataset ds = Engine().dataset();
  ds.define("A", {{"ID", Type::Int32}, FieldDef::array("V", 3, {"E", Type::Int16}), {"AFTER", Type::String, 4}});
  const Layout l = ds.layout();
  ASSERT_EQ(l.fields.size(), 6u);  // ID, the array, three elements, AFTER
  // An array takes one number for itself and one for each element: ID is 1, V is 2, its elements
  // are 3 to 5, and AFTER is 6.
  EXPECT_EQ(l.find("AFTER"), 6u);
  EXPECT_EQ(ds.field_list().size(), 4u);  // GetFieldList: one element per array
  Cursor cur(ds);
  Record r = cur.prepare();
  r.set(5, int16_t(9));  // the third element
  r.set("AFTER", "z");
  cur.add(r);
  ASSERT_TRUE(cur.first());
  EXPECT_EQ(cur.get<int16_t>(5), 9);
  // Element one was not assigned, so it is null although element three of the same array has a
  // value.
  EXPECT_EQ(cur.get<int16_t>(3), std::nullopt);
  EXPECT_EQ(cur.get<std::string>("AFTER"), "z");
  ds.add_index("BY_AFTER", {"AFTER"}, true);
  const auto idx = ds.indexes();
  ASSERT_EQ(idx.size(), 3u);  // DEFAULT_ORDER, CHANGEINDEX, BY_AFTER
  EXPECT_EQ(idx[2].name, "BY_AFTER");
  EXPECT_EQ(idx[2].fields, (std::vector<uint32_t>{6}));
  EXPECT_TRUE(idx[2].unique);
}

TEST(ApiValues, DecimalTextTable) {
  // Parsing keeps trailing zeros after the point, drops a plus sign and leading zeros, and takes
  // the sign off a negative zero. The last case has 34 digits, far more than a 64-bit integer or a
  // double could carry exactly.
  const std::pair<const char*, const char*> cases[] = {
      {"0", "0"}, {"12.50", "12.50"}, {"-0.05", "-0.05"}, {"+7", "7"}, {"000123.4", "123.4"}, {"-0.00", "0.00"},
      {"12345678901234567890123456789012.34", "12345678901234567890123456789012.34"}};
  for (auto [in, out] : cases) EXPECT_EQ(Decimal::parse(in).to_string(), out) << in;
  for (const char* bad : {"", "-", "1.2.3", "12a", "1e5", "."}) EXPECT_THROW(Decimal::parse(bad), Error) << bad;
  EXPECT_THROW(Decimal::parse(std::string(65, '9')), Error);
}

TEST(ApiValues, DatesOnTheDayOneScale) {
  // Day 1 is 1 January of year 1. The table covers both ends of the range and a leap day, and each
  // row is checked in both directions, from the calendar date to the day and back.
  struct {
    int y;
    unsigned m, d;
    int32_t day;
  } cases[] = {{1, 1, 1, 1}, {1899, 12, 30, 693594}, {1970, 1, 1, 719163}, {2000, 2, 29, 730179}, {9999, 12, 31, 3652059}};
  for (auto c : cases) {
    EXPECT_EQ(Date::from_civil(c.y, c.m, c.d).day, c.day) << c.y;
    int y;
    unsigned m, d;
    Date{c.day}.civil(y, m, d);
    EXPECT_EQ(y, c.y);
    EXPECT_EQ(m, c.m);
    EXPECT_EQ(d, c.d);
  }
  // DateTime counts milliseconds on the same scale: day 693594 times 86400000 is midnight of
  // 1899-12-30, and the extra 1500 gives the 1.5 seconds.
  EXPECT_EQ(DateTime{693594.0 * 86400000.0 + 1500}.to_string(), "1899-12-30T00:00:01.500");
}

TEST(ApiWriter, BuildsAPacketAndReportsItsErrors) {
  Writer w = Engine().writer();
  w.init(1);
  w.add_column("N", 0x10004);  // signed integer, 4 bytes
  // Values go in as raw bytes in row order, with the state byte before the column. The integer
  // must be four bytes wide, because that is what the column was declared as.
  w.put(uint8_t(0));           // row state
  w.put(int32_t(42));
  const Bytes packet = w.packet();
  EXPECT_EQ(DetectFormat(packet.data(), packet.size()), Format::Binary);
  EXPECT_EQ(packet.back(), 0xFF);
  // Ten bytes are too few to recognise, so the answer is an empty optional and not a guess at the
  // format.
  EXPECT_EQ(DetectFormat(packet.data(), 10), std::nullopt);
  EXPECT_THROW(w.add_column(std::string(32, 'N'), 0x10004), Error);  // no room for the name
}

TEST(ApiPackets, SaveAndLoadThroughBytesAndFiles) {
  Dataset ds = Engine().dataset();
  ds.define("P", {{"ID", Type::Int32}, {"NAME", Type::String, 10}, {"LINES", Type::Nested, {{"Q", Type::Int32}}}});
  Cursor cur(ds);
  for (int i = 1; i <= 3; ++i) {
    Record r = cur.prepare();
    r.set("ID", i);
    r.set("NAME", std::string(i, 'x'));
    cur.add(r);
  }
  ds.merge_changes();
  ASSERT_TRUE(cur.first());
  cur.remove();  // a pending delete travels with its state
  const Bytes packet = ds.save(Format::Binary);
  EXPECT_EQ(DetectFormat(packet.data(), packet.size()), Format::Binary);
  EXPECT_EQ(ds.property(dspXMLMode), 0u);

  Dataset copy = Engine().dataset();
  copy.load(packet);
  // Byte equality covers the change log as well as the visible rows: a load that dropped the
  // pending delete would save a different packet.
  EXPECT_EQ(copy.save(Format::Binary), packet);
  Cursor c2(copy);
  EXPECT_EQ(c2.count(), 2);
  // The default view hides the deleted row, hence the count of 2 above. This index walks the
  // change log, where the row can still be read with its old values.
  c2.select_index("CHANGEINDEX");
  ASSERT_TRUE(c2.first());
  EXPECT_EQ(c2.state(), dsRecDeleted);
  EXPECT_EQ(c2.get<std::string>("NAME"), "x");

  const std::string path = testing::TempDir() + "/vantle_api_packet.bin";
  copy.save_file(path);
  Dataset fromFile = Engine().dataset();
  fromFile.load_file(path);
  EXPECT_EQ(fromFile.save(), packet);
  std::remove(path.c_str());

  Dataset bad = Engine().dataset();
  try {
    bad.load(Bytes{'n', 'o', 't', ' ', 'a', ' ', 'p', 'a', 'c', 'k', 'e', 't', '.', '.', '.', '.', '.', '.', '.',
                   '.', '.', '.', '.', '.', '.', '.', '.', '.', '.', '.', '.', '.', '.', '.', '.', '.', '.', '.', '.'});
    ADD_FAILURE() << "a text loaded as a packet";
  } catch (const Error& e) {
    EXPECT_EQ(e.code(), codes::packetMismatch) << e.what();
    EXPECT_NE(std::string(e.what()).find("AppendPacket: "), std::string::npos);
  }
  EXPECT_THROW(bad.load_file("/nonexistent/packet.bin"), Error);
}

TEST(ApiReconcile, HandlerAnswersAndFailuresOfTheHandler) {
  // A dataset with one modified and one inserted record, its delta, and an answer that refuses the
  // modification with the server's value 7.
  auto setup = [](Dataset& ds) {
    ds.define("R", {{"K", Type::Int32}, {"V", Type::Int32}});
    Cursor cur(ds);
    Record r = cur.prepare();
    r.set("K", 1);
    r.set("V", 1);
    cur.add(r);
    ds.merge_changes();
    Record e = cur.edit();
    e.set("V", 2);
    cur.update(e);
    Record n = cur.prepare();
    n.set("K", 2);
    cur.add(n);
  };
  auto answer = [](const Bytes& deltaPacket) {
    Dataset delta = Engine().dataset();
    delta.load(deltaPacket);
    // This clone supplies the ERROR_ fields next to the data fields, so one record can carry both
    // the refusal and the server's value for V.
    Dataset errors = delta.clone(2, false);
    Cursor in(delta), out(errors);
    for (const Record& r : in)
      if (r.status() == dsRecModified) {
        Record e = out.prepare();
        // The refused record is named by its number in the delta, which is its id plus one: id 0
        // would be written as 1. The inserted record gets no entry and so counts as accepted.
        e.set("ERROR_RECORDNO", static_cast<int32_t>(r.id() + 1));
        e.set("ERROR_RESPONSE", 1);
        e.set("ERROR_MESSAGE", "conflict");
        e.set("ERROR_CODE", 9);
        e.set("V", 7);
        out.add(e);
      }
    return errors.save();
  };
  auto valueOfKey1 = [](Dataset& ds) {
    Cursor cur(ds);
    for (const Record& r : cur)
      if (r.get<int32_t>("K") == 1) return *r.get<int32_t>("V");
    return -1;
  };

  Dataset ds = Engine().dataset();
  setup(ds);
  EXPECT_THROW(ds.clone().extract_delta(), Error);  // a fresh copy has nothing pending
  const Bytes delta = ds.extract_delta().save();
  const Bytes errors = answer(delta);
  std::vector<ReconcileError> seen;
  // Refresh takes the server's value, so V ends as 7 and not as the local 2. The handler runs
  // once, for the one refused record.
  ds.reconcile(delta, errors, [&](const ReconcileError& e) {
    seen.push_back(e);
    return ReconcileAction::Refresh;
  });
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].status, dsRecModified);
  EXPECT_EQ(seen[0].code, 9u);
  EXPECT_EQ(seen[0].message, "conflict");
  EXPECT_NE(seen[0].conflictRecord, nullptr);
  EXPECT_EQ(valueOfKey1(ds), 7);

  // Abort, and a handler that throws: nothing is applied, the throw comes back to the caller.
  for (int throwing = 0; throwing < 2; ++throwing) {
    Dataset other = Engine().dataset();
    setup(other);
    const Bytes d = other.extract_delta().save();
    const Bytes answerOther = answer(d);
    if (throwing) {
      EXPECT_THROW(other.reconcile(d, answerOther, [](const ReconcileError&) -> ReconcileAction {
                     throw std::runtime_error("handler failed");
                   }),
                   std::runtime_error);
    } else {
      other.reconcile(d, answerOther, [](const ReconcileError&) { return ReconcileAction::Abort; });
    }
    EXPECT_EQ(valueOfKey1(other), 2) << throwing;
    // The insert was accepted by the answer, yet it stays pending too: a reconcile that is stopped
    // takes over none of the changes.
    EXPECT_EQ(other.property(dspChangedRecordCount), 2u) << throwing;
  }
}
