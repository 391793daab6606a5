// The round trip against real databases: provide a table into a dataset, edit it through a cursor
// while a second connection makes some of the edits conflict, extract the delta, resolve it,
// reconcile the answer and check that the dataset and the database agree. Each test runs against
// SQLite and against a PostgreSQL server the suite starts itself (skipped, with the reason, where
// the server binaries are missing).
#include <gtest/gtest.h>
#include <unistd.h>

#include <charconv>
#include <filesystem>
#include <map>
#include <memory>
#include <random>

#include "vnPgServer.h"
#include "vnProvideReference.h"
#include "vnResolver.h"
#include "vnValues.h"

namespace vantle::resolver {
namespace {

using test::TPgServer;

TPgServer& PgServer() {
  static TPgServer server;  // started at first use, stopped at exit
  return server;
}

// A database value as text, for comparing states.
std::string Show(const TValue& v) {
  switch (v.kind) {
    case TValue::Kind::Null: return "NULL";
    case TValue::Kind::Int: return std::to_string(v.i);
    case TValue::Kind::Real: return detail::FloatText(v.r);
    case TValue::Kind::Text: return v.s;
    case TValue::Kind::Blob: return "x" + detail::HexText(reinterpret_cast<const uint8_t*>(v.s.data()), v.s.size());
  }
  return "?";
}

class ResolverTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    std::string blob = "BLOB";
    if (GetParam() == "postgresql") {
      if (!PgServer().Available()) GTEST_SKIP() << PgServer().Why();
      url_ = PgServer().Url();
      blob = "BYTEA";
    } else {
      std::string tmpl = (std::filesystem::temp_directory_path() / "vantle-resolver-XXXXXX").string();
      dir_ = mkdtemp(tmpl.data());
      url_ = "sqlite:" + dir_ + "/test.db";
    }
    db_ = TDatabase::Open(url_);
    db_->Execute("DROP TABLE IF EXISTS items");
    db_->Execute("DROP TABLE IF EXISTS other");
    db_->Execute("CREATE TABLE items (id INTEGER PRIMARY KEY, name VARCHAR(40) NOT NULL UNIQUE, "
                 "qty INTEGER CHECK (qty >= 0), price NUMERIC(10,2), born DATE, data " + blob + ")");
    db_->Execute("CREATE TABLE other (id INTEGER PRIMARY KEY, qty INTEGER)");
    const char* names[] = {"bolt", "nut", "washer", "rivet", "screw", "nail"};
    for (int i = 1; i <= 6; ++i)
      Run("INSERT INTO items (id, name, qty, price, born, data) VALUES (" + Ps(1, 6) + ")",
          {TValue::Int(i), TValue::Text(names[i - 1]), TValue::Int(i * 10), TValue::Text(std::to_string(i) + ".25"),
           TValue::Text("2024-01-0" + std::to_string(i)), i % 2 ? TValue::Blob(std::string("\x01\x00\x02", 3)) : TValue{}});
  }
  void TearDown() override {
    db_.reset();
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  // Placeholders first..last, comma-separated.
  std::string Ps(int first, int last) const {
    std::string s;
    for (int i = first; i <= last; ++i) s += (i > first ? ", " : "") + db_->Placeholder(i);
    return s;
  }
  void Run(const std::string& sql, const std::vector<TValue>& params, TDatabase* db = nullptr) {
    auto st = (db ? db : db_.get())->Prepare(sql);
    for (size_t i = 0; i < params.size(); ++i) st->Bind(static_cast<int>(i + 1), params[i]);
    while (st->Step()) {
    }
  }
  // The table's rows, one line each, in key order.
  std::vector<std::string> Rows(const std::string& table = "items") {
    auto st = db_->Prepare("SELECT * FROM " + table + " ORDER BY id");
    std::vector<std::string> out;
    while (st->Step()) {
      std::string line;
      for (int c = 0; c < st->ColumnCount(); ++c) line += (c ? "|" : "") + Show(st->Column(c));
      out.push_back(line);
    }
    return out;
  }
  // A dataset's rows as the engine renders them, in its cursor's order.
  static std::vector<std::string> Rows(const Dataset& ds) {
    Cursor cur(ds);
    std::vector<std::string> out;
    for (const Record& r : cur) {
      std::string line;
      for (uint32_t f = 1; f <= r.layout().fields.size(); ++f) line += (f > 1 ? "|" : "") + r.text(f).value_or("NULL");
      out.push_back(line);
    }
    return out;
  }
  Dataset Load(const Bytes& packet) {
    Dataset ds = lib_.dataset();
    ds.load(packet);
    return ds;
  }
  // Moves the cursor to the record with this id.
  static void Seek(Cursor& cur, int32_t id) {
    for (bool more = cur.first(); more; more = cur.next())
      if (cur.get<int32_t>("id") == id) return;
    FAIL() << "no record " << id;
  }
  // Resolve's failure code for a delta that must change nothing.
  uint32_t Refused(const Bytes& delta, const std::string& table = "items") {
    const std::vector<std::string> items = Rows("items"), other = Rows("other");
    try {
      Resolve(lib_, *db_, table, delta);
    } catch (const Error& e) {
      EXPECT_EQ(Rows("items"), items) << e.what();
      EXPECT_EQ(Rows("other"), other) << e.what();
      return e.code();
    }
    ADD_FAILURE() << "the delta was resolved";
    return 0;
  }

  Library lib_ = Library::linked();
  std::string dir_, url_;
  std::unique_ptr<TDatabase> db_;
};

INSTANTIATE_TEST_SUITE_P(Databases, ResolverTest, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return info.param; });

TEST_P(ResolverTest, RoundTripWithConflictsEndsWithDatasetAndDatabaseAgreeing) {
  Dataset ds = Load(ProvideTable(lib_, *db_, "items"));
  ASSERT_EQ(Rows(ds).size(), 6u);
  auto writer = TDatabase::Open(url_);  // another user of the same table
  Cursor cur(ds);
  auto setQty = [&](int32_t id, int32_t qty) {
    Seek(cur, id);
    Record e = cur.edit();
    e.set("qty", qty);
    cur.update(e);
  };
  auto insert = [&](int32_t id, const std::string& name) {
    Record r = cur.prepare();
    r.set("id", id);
    r.set("name", name);
    r.set("qty", 70);
    cur.add(r);
  };
  setQty(1, 11);                                       // applies
  setQty(2, 21);                                       // conflicts: the writer set 25 first
  Run("UPDATE items SET qty = 25 WHERE id = 2", {}, writer.get());
  Seek(cur, 4);                                        // the writer removed it first
  cur.remove();
  Run("DELETE FROM items WHERE id = 4", {}, writer.get());
  Seek(cur, 5);                                        // applies
  cur.remove();
  setQty(6, -1);                                       // the CHECK constraint refuses it
  const std::string hostile = "O'Brien\"); DROP TABLE items; --";
  insert(7, hostile);                                  // applies, quotes and all
  insert(8, "bolt");                                   // the UNIQUE constraint refuses it
  writer.reset();

  const Bytes delta = ds.extract_delta().save();
  const TResolveResult answer = Resolve(lib_, *db_, "items", delta);
  EXPECT_EQ(answer.applied, 3u);
  EXPECT_EQ(answer.failed, 4u);
  EXPECT_FALSE(answer.rolledBack);

  std::map<uint32_t, int> codesSeen;
  ds.reconcile(delta, answer.errors, [&](const ReconcileError& err) {
    ++codesSeen[err.code];
    switch (err.code) {
      case codes::rowChanged: EXPECT_NE(err.conflictRecord, nullptr); return ReconcileAction::Refresh;
      case vantle::codes::constraintFailed: return ReconcileAction::Refresh;
      case vantle::codes::recordNotFound: EXPECT_EQ(err.conflictRecord, nullptr); return ReconcileAction::Correct;
      case vantle::codes::keyViolation: return ReconcileAction::Skip;  // dropped below
      default: ADD_FAILURE() << err.code << ": " << err.message; return ReconcileAction::Abort;
    }
  });
  EXPECT_EQ(codesSeen, (std::map<uint32_t, int>{{codes::rowChanged, 1}, {vantle::codes::constraintFailed, 1},
                                                {vantle::codes::recordNotFound, 1}, {vantle::codes::keyViolation, 1}}));
  // The host drops its refused insert (the newest change) and keeps the rest.
  EXPECT_TRUE(cur.undo());
  ds.merge_changes();

  const std::vector<std::string> host = Rows(ds);
  const std::vector<std::string> server = Rows(Load(ProvideTable(lib_, *db_, "items")));
  EXPECT_EQ(host, server);
  ASSERT_EQ(server.size(), 5u);  // 1, 2, 3, 6, 7
  EXPECT_EQ(server[0].substr(0, 10), "1|bolt|11|");
  EXPECT_EQ(server[1].substr(0, 9), "2|nut|25|");
  EXPECT_EQ(server[3].substr(0, 10), "6|nail|60|");
  EXPECT_EQ(server[4].substr(0, 2 + hostile.size() + 4), "7|" + hostile + "|70|");
}

TEST_P(ResolverTest, ModifyKeepsAConcurrentChangeOfOtherFields) {
  Dataset ds = Load(ProvideTable(lib_, *db_, "items"));
  Cursor cur(ds);
  Seek(cur, 3);
  Record e = cur.edit();
  e.set("name", "washer2");
  cur.update(e);
  Run("UPDATE items SET price = 9.75 WHERE id = 3", {});
  const TResolveResult r = Resolve(lib_, *db_, "items", ds.extract_delta().save());
  EXPECT_EQ(r.failed, 0u);
  EXPECT_EQ(Rows()[2].substr(0, 17), "3|washer2|30|9.75");
}

TEST_P(ResolverTest, AllOrNothingRollsBackEveryChangeWhenOneFails) {
  Dataset ds = Load(ProvideTable(lib_, *db_, "items"));
  Cursor cur(ds);
  Seek(cur, 1);
  Record e = cur.edit();
  e.set("qty", 12);
  cur.update(e);
  Seek(cur, 2);
  e = cur.edit();
  e.set("qty", -5);  // refused by the CHECK constraint
  cur.update(e);
  const std::vector<std::string> before = Rows();
  const Bytes delta = ds.extract_delta().save();
  const TResolveResult r = Resolve(lib_, *db_, "items", delta, true);
  EXPECT_TRUE(r.rolledBack);
  EXPECT_EQ(r.failed, 2u);
  EXPECT_EQ(Rows(), before);
  std::vector<uint32_t> seen;
  ds.reconcile(delta, r.errors, [&](const ReconcileError& err) {
    seen.push_back(err.code);
    return ReconcileAction::Skip;
  });
  EXPECT_EQ(seen, (std::vector<uint32_t>{codes::rolledBack, vantle::codes::constraintFailed}));
}

TEST_P(ResolverTest, DeltasThatDoNotFitChangeNothing) {
  Dataset ds = Load(ProvideTable(lib_, *db_, "items"));
  {
    Cursor cur(ds);
    Seek(cur, 1);
    cur.remove();
  }
  const Bytes delta = ds.extract_delta().save();
  Bytes cut(delta.begin(), delta.begin() + static_cast<long>(delta.size() / 2));
  Bytes garbage = delta;
  for (size_t i = 40; i < garbage.size(); i += 7) garbage[i] ^= 0x5A;
  // A delta of a query over the table carries no table name; its extra field does not fit.
  Dataset q = Load(Provide(lib_, *db_, "SELECT id, qty, 1 AS extra FROM items"));
  {
    Cursor cur(q);
    cur.first();
    cur.remove();
  }
  EXPECT_EQ(Refused(cut), codes::badDelta);
  EXPECT_EQ(Refused(Bytes{1, 2, 3}), codes::badDelta);
  Refused(garbage);  // whatever it fails with, nothing changes
  EXPECT_EQ(Refused(ProvideTable(lib_, *db_, "items")), codes::badDelta);  // not a delta
  EXPECT_EQ(Refused(delta, "other"), codes::wrongTable);
  EXPECT_EQ(Refused(q.extract_delta().save()), codes::badDelta);
  EXPECT_EQ(Refused(delta, "items\"; DROP TABLE other; --"), codes::wrongTable);
  EXPECT_EQ(Rows("other").size(), 0u);
  EXPECT_EQ(Rows().size(), 6u);
}

TEST_P(ResolverTest, ProvideMapsColumnTypesAndThePrimaryKey) {
  const std::string text = "Gr\xC3\xBC\xC3\x9F" "e \xF0\x9F\x98\x80";  // accents and a character beyond 16 bits
  Run("INSERT INTO items (id, name) VALUES (" + Ps(1, 2) + ")", {TValue::Int(9), TValue::Text(text)});
  Dataset ds = Load(ProvideTable(lib_, *db_, "items"));
  const Layout l = ds.layout();
  ASSERT_EQ(l.fields.size(), 6u);
  struct TCase {
    const char* name;
    uint32_t type, units1, units2;
  } cases[] = {{"id", dsfInt32, 4, 0},  {"name", dsfWideString, 80, 0}, {"qty", dsfInt32, 4, 0},
               {"price", dsfBcd, 10, 2}, {"born", dsfDate, 4, 0},        {"data", dsfBlob, 0, 0}};
  for (const TCase& c : cases) {
    const DSFLDDesc& d = l.fields[l.find(c.name) - 1];
    EXPECT_EQ(d.fieldType, c.type) << c.name;
    if (c.type != dsfBlob) {
      EXPECT_EQ(d.units1, c.units1) << c.name;
    }
    EXPECT_EQ(d.units2, c.units2) << c.name;
  }
  const auto idx = ds.indexes();
  EXPECT_TRUE(std::any_of(idx.begin(), idx.end(), [](const IndexInfo& i) {
    return i.name == "PRIMARY_KEY" && i.fields == std::vector<uint32_t>{1} && i.unique;
  }));
  EXPECT_EQ(Rows(ds)[0], "1|bolt|10|1.25|2024-01-01|010002");
  EXPECT_EQ(Rows(ds)[1], "2|nut|20|2.25|2024-01-02|NULL");
  EXPECT_EQ(Rows(ds)[6], "9|" + text + "|NULL|NULL|NULL|NULL");

  // A query's expressions are typed by their values; text takes its measured width.
  Dataset q = Load(Provide(lib_, *db_, "SELECT id * 3000000000 AS big, name || '-x' AS label, qty * 0.5 AS half FROM items"));
  const Layout ql = q.layout();
  EXPECT_EQ(ql.fields[0].fieldType, dsfInt64);
  EXPECT_EQ(ql.fields[1].fieldType, dsfWideString);
  EXPECT_GE(ql.fields[1].units1, 16u);  // "washer-x" in UTF-16
  EXPECT_TRUE(ql.fields[2].fieldType == dsfFloat || ql.fields[2].fieldType == dsfBcd);
  EXPECT_EQ(Rows(q)[2].substr(0, 19), "9000000000|washer-x");
  EXPECT_TRUE(q.indexes().size() == 2u);  // no PRIMARY_KEY: not every column reads the table
}

TEST_P(ResolverTest, ToolProvidesAndResolves) {
  if (GetParam() == "postgresql") GTEST_SKIP() << "the tool is run against SQLite";
  const std::string packet = dir_ + "/items.xml", delta = dir_ + "/delta.bin", errors = dir_ + "/errors.xml";
  const std::string tool = VANTLE_TOOL_PATH;
  ASSERT_EQ(std::system((tool + " provide --db " + url_ + " --table items " + packet).c_str()), 0);
  Dataset ds = lib_.dataset();
  ds.load_file(packet);
  Cursor cur(ds);
  Seek(cur, 1);
  Record e = cur.edit();
  e.set("qty", -1);
  cur.update(e);
  Seek(cur, 2);
  cur.remove();
  ds.extract_delta().save_file(delta);
  const int raw = std::system((tool + " resolve --db " + url_ + " --table items " + delta + " " + errors + " >/dev/null").c_str());
  EXPECT_EQ(WEXITSTATUS(raw), 3);  // one change refused
  Dataset answer = lib_.dataset();
  answer.load_file(errors);
  EXPECT_EQ(Cursor(answer).count(), 1);
  EXPECT_EQ(Rows().size(), 5u);
  EXPECT_NE(std::system((tool + " resolve --db " + url_ + " --table other " + delta + " " + errors + " 2>/dev/null").c_str()), 0);
}

// A table of every column type the provider maps, with boundary values, nulls, empty text and bytes,
// text beyond 16 bits and text too long for a wide string; on SQLite also integers wider than their
// declared columns (the packet is started again with those columns measured).
TEST_P(ResolverTest, ProvideWritesThePacketsOfADatasetOfTheRows) {
  const bool pg = GetParam() == "postgresql";
  db_->Execute("DROP TABLE IF EXISTS kinds");
  db_->Execute(std::string("CREATE TABLE kinds (id INTEGER PRIMARY KEY, small SMALLINT, i INTEGER, big BIGINT, flag BOOLEAN, "
                           "r DOUBLE PRECISION, dec NUMERIC(12,3), num NUMERIC, vc VARCHAR(10), t TEXT, memo TEXT, "
                           "d DATE, tm TIME, ts TIMESTAMP, b ") + (pg ? "BYTEA" : "BLOB") + ", b2 " + (pg ? "BYTEA" : "BLOB") + ")");
  using V = TValue;
  const std::string beyond16 = "Gr\xC3\xBC\xC3\x9F" "e \xF0\x9F\x98\x80";
  std::vector<std::vector<V>> rows = {
      {V::Int(1), V::Int(-32768), V::Int(2147483647), V::Int(-9223372036854775807), V::Int(1), V::Real(-0.0),
       V::Text("-1234.5"), V::Text("0.000123"), V::Text(beyond16), V::Text(""), V::Text(std::string(20000, 'x')),
       V::Text("2024-02-29"), V::Text("23:59:59.999"), V::Text("2024-02-03 04:05:06.789"), V::Blob(std::string("\0\1\xFF", 3)),
       V::Blob("second")},  // two byte columns in a row: each keeps its own bytes
      {V::Int(2), V{}, V{}, V{}, V{}, V{}, V{}, V{}, V{}, V{}, V{}, V{}, V{}, V{}, V{}, V{}},
      {V::Int(3), V::Int(7), V::Int(-5), V::Int(0), V::Int(0), V::Real(1e300), V::Real(2.0005), V::Int(42),
       V::Text("abc"), V::Text("plain"), V::Text("short"), V::Text("0001-01-01"), V::Text("00:00:00"),
       V::Text("1999-12-31 23:59:59"), V::Blob(""), V::Blob("x")},
  };
  if (!pg) rows.push_back({V::Int(4), V::Int(70000), V::Int(5000000000), V::Int(1), V::Int(1), V::Real(0.125),
                           V::Real(-0.0005), V::Real(-7.25), V::Text("x"), V::Text("y"), V::Text("z"), V{}, V{}, V{}, V{}, V{}});
  for (const auto& row : rows) Run("INSERT INTO kinds VALUES (" + Ps(1, 16) + ")", row);

  const std::string queries[] = {
      "SELECT * FROM kinds",
      "SELECT small * 2 AS twice, t || '!' AS shout, r * 0.5 AS half, NULL AS none, i, i, num FROM kinds",
      "SELECT id, vc FROM kinds WHERE id > 99",  // no rows
  };
  for (const std::string& sql : queries)
    for (const Format format : {Format::Binary, Format::Xml}) {
      const Bytes packet = Provide(lib_, *db_, sql, format), expected = test::ReferenceProvide(lib_, *db_, sql, format);
      const size_t at = static_cast<size_t>(std::mismatch(packet.begin(), packet.end(), expected.begin(), expected.end()).first - packet.begin());
      EXPECT_TRUE(at == packet.size() && at == expected.size())
          << sql << (format == Format::Xml ? " (XML)" : "") << ": " << packet.size() << " bytes against " << expected.size()
          << ", the first difference at " << at << ": "
          << detail::HexText(packet.data() + std::min(at, packet.size()), std::min<size_t>(16, packet.size() - std::min(at, packet.size())))
          << " against "
          << detail::HexText(expected.data() + std::min(at, expected.size()), std::min<size_t>(16, expected.size() - std::min(at, expected.size())));
    }

  const Layout l = Load(ProvideTable(lib_, *db_, "kinds")).layout();
  auto type = [&](const char* name) { return l.fields[l.find(name) - 1].fieldType; };
  EXPECT_EQ(type("small"), pg ? dsfInt16 : dsfInt32);
  EXPECT_EQ(type("i"), pg ? dsfInt32 : dsfInt64);
  EXPECT_EQ(type("memo"), dsfBlob);
  EXPECT_EQ(l.fields[l.find("t") - 1].units1, 10u);  // "plain" in UTF-16
}

TEST_P(ResolverTest, ProvideRefusesWhatCannotBeAPacketAndLeavesTheConnectionUsable) {
  const std::vector<std::string> before = Rows();
  // A statement without columns is refused before it runs.
  try {
    Provide(lib_, *db_, "DELETE FROM items");
    ADD_FAILURE() << "a statement without columns was provided";
  } catch (const Error& e) {
    EXPECT_EQ(e.code(), codes::badQuery) << e.what();
  }
  EXPECT_EQ(Rows(), before);
  // A failure in the middle of the rows: a value the field cannot hold (SQLite), or the server's
  // error while rows are arriving (PostgreSQL).
  const std::string failing = GetParam() == "postgresql" ? "SELECT id, 10 / (3 - id) AS q FROM items ORDER BY id"
                                                         : "SELECT id, born FROM items ORDER BY id";
  if (GetParam() == "sqlite") Run("UPDATE items SET born = 'not a date' WHERE id = 3", {});
  EXPECT_ANY_THROW(Provide(lib_, *db_, failing));
  EXPECT_FALSE(db_->InTransaction());
  EXPECT_EQ(Cursor(Load(Provide(lib_, *db_, "SELECT id, name FROM items"))).count(), 6);
}

// Real values into decimal fields are converted without text; the record must be the one the text
// of std::to_chars's fixed notation gives, ties and values just off them included.
TEST(ResolverValues, RealToDecimalMatchesFixedNotation) {
  std::vector<double> values = {0.0, -0.0, 0.5, -0.5, 1.5, 2.5, 0.125, 0.375, -0.125, 1.005, 2.675, 0.045, -0.0005,
                                1e-300, -1e-20, 4503599627370495.0, 4503599627370496.0, 123456789.987654321, 1e15, 9.995};
  std::mt19937_64 rng(20270102);
  for (int k = 0; k < 20000; ++k) {
    const double magnitude = std::pow(10.0, static_cast<int>(rng() % 24) - 8);
    const double v = std::uniform_real_distribution<double>(-magnitude, magnitude)(rng);
    values.push_back(v);
    values.push_back(std::round(v * 1000) / 1000 + 0.0005);  // near a tie at 3 places
  }
  TFieldValue value;
  for (uint32_t places : {0u, 1u, 2u, 3u, 6u, 15u, 22u, 30u}) {
    DSFLDDesc d = detail::MakeDesc(FieldDef("dec", Type::Bcd, 64, places));
    for (const double v : values) {
      char buf[400];
      const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, static_cast<int>(places));
      const std::string text(buf, r.ptr);
      if (text.size() > 66) continue;  // more digits than a decimal holds: refused either way
      value.Convert(d, TValueRef(TValue::Real(v)));
      const DSBcd expected = Decimal::parse(text).bcd;
      ASSERT_EQ(std::memcmp(value.record(), &expected, sizeof expected), 0) << text << " at " << places << " places";
    }
  }
}

// UTF-8 text into a wide-string field: its UTF-16 units, as many as the field holds, whether the
// text is ASCII in blocks of eight, has a tail, or turns non-ASCII after a block.
TEST(ResolverValues, WideTextIsTheTextsUnitsCutToTheField) {
  const std::string texts[] = {"", "a", "abcdefg", "abcdefgh", "abcdefghi", "item 123456", "0123456789abcdefXYZ",
                               "abcdefgh\xC3\xBC", "abcdefghij\xC3\xBCk", "\xC3\xBC" "abcdefghij", "Gr\xC3\xBC\xC3\x9F" "e \xF0\x9F\x98\x80"};
  TFieldValue value;
  for (const uint32_t bytes : {2u, 8u, 16u, 20u, 64u}) {
    const DSFLDDesc d = detail::MakeDesc(FieldDef("w", Type::WideString, bytes));
    for (const std::string& text : texts) {
      if (text.size() > d.units1 * 3) continue;  // refused as too long for the field
      value.Convert(d, TValueRef(TValue::Text(text)));
      Bytes units = detail::Utf8ToUtf16(text);
      units.resize(std::min<size_t>(units.size(), bytes));
      const auto* at = static_cast<const uint8_t*>(value.data());
      EXPECT_EQ(Bytes(at, at + value.length()), units) << text << " in " << bytes << " bytes";
      const auto* record = static_cast<const uint8_t*>(value.record());
      EXPECT_EQ(record[0] | record[1] << 8, static_cast<int>(units.size())) << text;
    }
  }
}

// A double packed for its field's column (PackedDecimal) makes the packet bytes its Convert record
// makes, signs, zeros, ties and values wider than the field included (those it leaves to Convert).
TEST(ResolverValues, PackedDecimalWritesTheBytesOfTheConvertedRecord) {
  std::vector<double> values = {0.0, -0.0, 0.5, -0.5, 2.5, 0.125, -0.0005, 1.005, 2.675, 9.995, 99.995, -99.995, 1e9, 123.456};
  std::mt19937_64 rng(20270103);
  for (int k = 0; k < 5000; ++k) {
    const double magnitude = std::pow(10.0, static_cast<int>(rng() % 12) - 4);
    values.push_back(std::uniform_real_distribution<double>(-magnitude, magnitude)(rng));
  }
  Library lib = Library::linked();
  struct TColumn {
    uint32_t precision, places;
  };
  for (const TColumn& c : {TColumn{4, 2}, TColumn{10, 2}, TColumn{12, 3}, TColumn{5, 0}, TColumn{16, 6}, TColumn{6, 6}}) {
    const uint32_t precision = c.precision, places = c.places;
    const DSFLDDesc d = detail::MakeDesc(FieldDef("dec", Type::Bcd, precision, places));
    const uint32_t digits = 4 * ((precision + 3) / 4);
    auto packet = [&](bool packed) {
      Writer w = lib.writer();
      w.init(1);
      w.add_column("dec", 5u << 16 | (2 + digits / 2));
      TFieldValue value;
      for (const double v : values) {
        const uint8_t rowState = 0;
        w.put(0, &rowState, 1);
        if (packed && value.PackedDecimal(v, places, digits)) {
          w.put(0, value.data(), value.length());
          continue;
        }
        try {
          value.Convert(d, TValueRef(TValue::Real(v)));
          w.put(0, value.data(), value.length());
        } catch (const Error&) {
          w.put_null();  // the writer refuses what does not fit; both packets skip it
        }
      }
      return w.packet();
    };
    EXPECT_EQ(packet(true), packet(false)) << precision << "," << places;
  }
}

}  // namespace
}  // namespace vantle::resolver
