// Tests of the vantle tool run as a process: its command line, and every command on the sample data
// and on malformed input.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "vantle/vantle.hpp"
#include "vnToolRun.h"

using vantle::test::RunTool;
using vantle::test::TScratchDir;

// Help is a successful request, so it must exit with 0 and print on stdout; the top-level help
// must also name each command.
TEST(ToolCommandLine, HelpOnEveryCommand) {
  for (const char* cmd : {"info", "dump", "convert", "validate", "diff", "delta"}) {
    const auto r = RunTool({cmd, "--help"});
    EXPECT_EQ(r.status, 0) << cmd;
    EXPECT_NE(r.out.find("Usage"), std::string::npos) << cmd << ": " << r.out;
  }
  const auto top = RunTool({"--help"});
  EXPECT_EQ(top.status, 0);
  for (const char* cmd : {"info", "dump", "convert", "validate", "diff", "delta"}) EXPECT_NE(top.out.find(cmd), std::string::npos);
}

TEST(ToolCommandLine, UsageErrorsAndMissingFilesFailOnStderr) {
  const std::vector<std::vector<std::string>> cases = {
      {},                                          // no command
      {"frobnicate"},                              // unknown command
      {"info"},                                    // missing FILE
      {"dump", "x.bin", "--format", "yaml"},       // not a format
      {"dump", "x.bin", "--limit", "-3"},          // not a count
      {"convert", "a.bin", "b.bin", "--to", "csv"},
      {"info", "/nonexistent/file.bin"},
      {"validate", "/nonexistent/file.bin"},
  };
  for (const auto& args : cases) {
    const auto r = RunTool(args);
    // Joins the arguments for the failure message, since the loop otherwise gives no hint of which
    // command line failed.
    std::string line;
    for (const auto& a : args) line += a + " ";
    EXPECT_NE(r.status, 0) << line;
    EXPECT_FALSE(r.err.empty()) << line;
    EXPECT_EQ(r.out.find("error"), std::string::npos) << line << ": errors belong on stderr";
  }
  // diff exits with 1 when the files differ, so trouble needs a status of its own, and a script
  // can tell the two apart.
  EXPECT_EQ(RunTool({"diff", "/nonexistent/a.bin", "/nonexistent/b.bin"}).status, 2);
}

namespace {

std::string Sample(const char* name) { return std::string(VANTLE_SOURCE_DIR) + "/examples/data/" + name; }

// The tests load the engine in their own process to build input files, while the tool under test
// runs as a separate process. The static keeps one load for them all.
vantle::Library& Engine() {
  static vantle::Library lib = vantle::Library::open(VANTLE_LIB_PATH);
  return lib;
}

// Lines of the text.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream s(text);
  for (std::string line; std::getline(s, line);) out.push_back(line);
  return out;
}

}  // namespace

TEST(ToolSampleData, GeneratorWritesTheCommittedFiles) {
  TScratchDir dir;
  // dir / "" yields the directory with a trailing slash, so the generator gets a folder name. Its
  // stdout is discarded, but its stderr stays visible when it fails.
  const std::string cmd = vantle::test::Quote(VANTLE_GENERATOR_PATH) + " " + vantle::test::Quote(dir / "") + " >/dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  for (const char* f : {"orders.bin", "orders.xml"})
    EXPECT_EQ(vantle::test::Slurp(dir / f), vantle::test::Slurp(Sample(f)))
        << f << " differs from what examples/make_orders writes: run build/bin/make_orders examples/data";
}

// The sample holds five orders, of which one is deleted but still in the change log. info
// therefore reports 4 rows, while dump lists 5.
TEST(ToolInfo, ShowsEveryLevelOfTheSample) {
  const auto text = RunTool({"info", Sample("orders.bin")});
  ASSERT_EQ(text.status, 0) << text.err;
  for (const char* s : {"format: binary", "level top: 4 rows; pending changes: 1 inserted, 1 modified, 1 deleted",
                        "level LINES: 6 rows; pending changes: 1 inserted", "PRIMARY_KEY (ORDER_ID) unique",
                        "TOTAL", "bcd", "10,2", "NOTE", "Text", "LINK_FIELD", "link"})
    EXPECT_NE(text.out.find(s), std::string::npos) << s << "\n" << text.out;

  // RunTool reuses its two output files for each run but returns their contents as strings, so the
  // result above stays valid after this call.
  const auto json = RunTool({"info", "--format", "json", Sample("orders.bin")});
  ASSERT_EQ(json.status, 0) << json.err;
  const auto doc = nlohmann::json::parse(json.out);
  EXPECT_EQ(doc["format"], "binary");
  const auto& top = doc["top"];
  EXPECT_EQ(top["rows"], 4);
  // Compares the whole object, so an extra or missing kind of change fails as well as a wrong
  // number.
  EXPECT_EQ(top["changes"], (nlohmann::json{{"inserted", 1}, {"modified", 1}, {"deleted", 1}}));
  EXPECT_EQ(top["columns"].size(), 6u);
  // Columns count from 0, so 3 is TOTAL, after ORDER_ID, CUSTOMER and ORDERED.
  EXPECT_EQ(top["columns"][3]["size"], "10,2");
  EXPECT_EQ(top["indexes"][0]["fields"], nlohmann::json::array({"ORDER_ID"}));
  ASSERT_EQ(top["nested"].size(), 1u);
  EXPECT_EQ(top["nested"][0]["level"], "LINES");
  EXPECT_EQ(top["nested"][0]["rows"], 6);
}

// Reads the same five rows in three output forms. The details that differ between them are how a
// line break, a quote, a null and a nested table are written.
TEST(ToolDump, TableCsvAndJsonShowRowsWithTheirStates) {
  const auto table = RunTool({"dump", Sample("orders.bin")});
  ASSERT_EQ(table.status, 0) << table.err;
  const auto lines = Lines(table.out);
  ASSERT_EQ(lines.size(), 7u) << table.out;  // header, rule, five rows (the deleted one included)
  EXPECT_EQ(lines[0].find("ORDER_ID"), lines[2].find("1001"));  // columns aligned
  EXPECT_NE(lines[3].find("modified"), std::string::npos);
  // The note contains a real line break. The table prints it as a backslash and an n, since a raw
  // one would split the row and upset the line count.
  EXPECT_NE(lines[4].find("Paid in advance,\\nsecond invoice"), std::string::npos);  // one line per row
  EXPECT_NE(lines[5].find("deleted"), std::string::npos);
  EXPECT_NE(lines[6].find("inserted"), std::string::npos);

  const auto csv = RunTool({"dump", "--format", "csv", Sample("orders.bin")});
  ASSERT_EQ(csv.status, 0) << csv.err;
  EXPECT_EQ(csv.out.substr(0, csv.out.find("\r\n")), "#,state,ORDER_ID,CUSTOMER,ORDERED,TOTAL,NOTE,LINES");
  // CSV keeps the raw line break inside quotes, doubles the quotes within a value, and ends rows
  // with CR LF. A nested field shrinks to its row count, here 2 rows.
  EXPECT_NE(csv.out.find("\r\n2,unchanged,1003,\"Mill Lane \"\"Cafe\"\"\",2024-04-01,1200.00,\"Paid in advance,\nsecond invoice\",2 rows\r\n"),
            std::string::npos) << csv.out;
  EXPECT_NE(csv.out.find("\r\n1,modified,1002,Ostrander and Sons,2024-03-11,15.00,,1 row\r\n"), std::string::npos);

  const auto lines_csv = RunTool({"dump", "--level", "LINES", "--format", "csv", "--limit", "2", Sample("orders.bin")});
  ASSERT_EQ(lines_csv.status, 0) << lines_csv.err;
  // A nested level gains a master column with the number of the parent row. Both lines belong to
  // order row 0, and the limit of 2 cuts off the other four.
  EXPECT_EQ(lines_csv.out, "#,state,master,LINE_NO,PRODUCT,QTY,PRICE\r\n0,unchanged,0,1,\"rope, 20 m\",2,39.95\r\n"
                           "1,unchanged,0,2,cleat,7,10.00\r\n");

  const auto json = RunTool({"dump", "--format", "json", Sample("orders.bin")});
  ASSERT_EQ(json.status, 0) << json.err;
  const auto doc = nlohmann::json::parse(json.out);
  ASSERT_EQ(doc["rows"].size(), 5u);
  const auto& first = doc["rows"][0];
  EXPECT_EQ(first["state"], "unchanged");
  EXPECT_EQ(first["values"]["ORDER_ID"], 1001);
  // Decimals are written as JSON strings, so 149.90 keeps its last zero and its exact value;
  // ORDER_ID is a plain number.
  EXPECT_EQ(first["values"]["TOTAL"], "149.90");
  ASSERT_EQ(first["values"]["LINES"].size(), 2u);
  // Nested rows have the same shape as top-level ones, with a state and values of their own,
  // instead of the row count that CSV shows.
  EXPECT_EQ(first["values"]["LINES"][1]["values"]["PRODUCT"], "cleat");
  EXPECT_TRUE(doc["rows"][1]["values"]["NOTE"].is_null());
  EXPECT_EQ(doc["rows"][4]["state"], "inserted");
  EXPECT_EQ(doc["rows"][4]["values"]["LINES"][0]["state"], "inserted");

  const auto unknown = RunTool({"dump", "--level", "NOPE", Sample("orders.bin")});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_NE(unknown.err.find("no level named NOPE"), std::string::npos);
}

TEST(ToolConvert, BinaryRoundTripsAndTheSuffixChoosesTheFormat) {
  TScratchDir dir;
  ASSERT_EQ(RunTool({"convert", Sample("orders.bin"), dir / "x.bin"}).status, 0);
  EXPECT_EQ(vantle::test::Slurp(dir / "x.bin"), vantle::test::Slurp(Sample("orders.bin")));
  // The upper-case suffix must select XML too, so the match ignores case.
  ASSERT_EQ(RunTool({"convert", Sample("orders.bin"), dir / "y.XML"}).status, 0);
  EXPECT_EQ(vantle::test::Slurp(dir / "y.XML"), vantle::test::Slurp(Sample("orders.xml")));
  // An explicit --to wins over the suffix: the file is named z.xml but must hold the binary
  // packet.
  ASSERT_EQ(RunTool({"convert", "--to", "binary", Sample("orders.bin"), dir / "z.xml"}).status, 0);
  EXPECT_EQ(vantle::test::Slurp(dir / "z.xml"), vantle::test::Slurp(Sample("orders.bin")));
  const auto bad = RunTool({"convert", Sample("orders.bin"), "/nonexistent/dir/out.bin"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("cannot create"), std::string::npos) << bad.err;
}

TEST(ToolValidate, MalformedPacketsFailWithCodeAndMessage) {
  TScratchDir dir;
  const std::string packet = vantle::test::Slurp(Sample("orders.bin"));
  // The temporary stream is closed at the end of its statement, so the bytes are on disk before
  // the path is returned and the tool opens it.
  auto write = [&](const std::string& name, const std::string& bytes) {
    std::ofstream(dir / name, std::ios::binary) << bytes;
    return dir / name;
  };
  const std::string half = write("half.bin", packet.substr(0, packet.size() / 2));
  // One good and one bad file in a single run: the good one is still reported on stdout, the bad
  // one on stderr, and the bad one decides the exit status.
  const auto r = RunTool({"validate", Sample("orders.bin"), half});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("orders.bin: ok"), std::string::npos);
  EXPECT_NE(r.err.find("half.bin: AppendPacket: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("(0x"), std::string::npos) << r.err;  // the result code
  EXPECT_EQ(RunTool({"validate", Sample("orders.bin")}).status, 0);

  // Every cut of the packet, and a few other malformed files, fail cleanly in every command.
  std::vector<std::string> bad = {write("empty.bin", ""), write("text.bin", "hello, world\n"),
                                  write("sig.bin", packet.substr(0, 21))};
  // Cuts at 1, 38, 75 and so on. Each is shorter than the packet, so none is complete. The step
  // keeps the number of tool runs bearable, as each file is given to three commands below.
  for (size_t cut = 1; cut < packet.size(); cut += 37) bad.push_back(write("cut" + std::to_string(cut), packet.substr(0, cut)));
  std::string flipped = packet;
  flipped[27] = 0;  // the first metadata marker (0xFB) replaced by a byte no marker has
  bad.push_back(write("flipped.bin", flipped));
  const std::string xml = vantle::test::Slurp(Sample("orders.xml"));
  for (size_t cut = 1; cut < xml.size(); cut += 211) bad.push_back(write("cut" + std::to_string(cut) + ".xml", xml.substr(0, cut)));
  for (const std::string& f : bad) {
    const auto v = RunTool({"validate", f});
    EXPECT_EQ(v.status, 1) << f;
    // The message must begin with the path as it was given, so that a run over many files shows
    // which one failed.
    EXPECT_NE(v.err.find(f + ": "), std::string::npos) << f << ": " << v.err;
    for (const char* cmd : {"info", "dump"}) EXPECT_EQ(RunTool({cmd, f}).status, 1) << cmd << " " << f;
  }
  // The commands that write or compare refuse them too, writing nothing.
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(RunTool({"convert", bad[i], dir / "out.xml"}).status, 1) << bad[i];
    EXPECT_EQ(RunTool({"delta", bad[i], dir / "out.xml"}).status, 1) << bad[i];
    EXPECT_EQ(RunTool({"diff", Sample("orders.bin"), bad[i]}).status, 2) << bad[i];
    EXPECT_FALSE(std::filesystem::exists(dir / "out.xml"));
  }
}

// Builds the second file by editing a copy of the sample in the engine, then compares whole output
// lines. The edits stay pending in the saved file, so diff has to compare the current values.
TEST(ToolDiff, AddedRemovedAndChangedRowsByPrimaryKey) {
  TScratchDir dir;
  // B: the sample with order 1001's customer changed, order 1003 deleted and order 1006 added.
  vantle::Dataset ds = Engine().dataset();
  ds.load_file(Sample("orders.bin"));
  {
    // The block ends the cursor's life before the nested dataset is opened and edited.
    vantle::Cursor cur(ds);
    for (bool more = cur.first(); more; more = cur.next()) {
      // ORDER_ID is dereferenced without a test, which relies on the sample having no order
      // without a number.
      const int32_t id = *cur.get<int32_t>("ORDER_ID");
      if (id == 1001) {
        vantle::Record e = cur.edit();
        e.set("CUSTOMER", "Harbour Supplies");
        cur.update(e);
      } else if (id == 1003) {
        cur.remove();
        more = cur.first();  // the view changed under the cursor: walk again from the start
      }
    }
    vantle::Record r = cur.prepare();
    // Order 1006 gets a number and a customer and nothing else, so diff also has to print a row
    // whose other fields are unassigned.
    r.set("ORDER_ID", 1006);
    r.set("CUSTOMER", "New Customer");
    cur.add(r);
  }
  {
    // A detail changed: the quantity of order 1002's one line.
    vantle::Dataset lines = ds.nested("LINES");
    vantle::Cursor cur(lines);
    for (bool more = cur.first(); more; more = cur.next())
      if (cur.get<std::string>("PRODUCT") == "shackle") {
        vantle::Record e = cur.edit();
        e.set("QTY", 6);
        cur.update(e);
        break;
      }
  }
  ds.save_file(dir / "b.bin");

  // A file compared with itself is the equal case: status 0, against 1 for the differing files
  // below.
  const auto same = RunTool({"diff", Sample("orders.bin"), Sample("orders.bin")});
  EXPECT_EQ(same.status, 0) << same.err;
  EXPECT_EQ(same.out, "");

  const auto d = RunTool({"diff", Sample("orders.bin"), dir / "b.bin"});
  EXPECT_EQ(d.status, 1) << d.err;
  const auto lines = Lines(d.out);
  // Removed rows come first, then added ones, then changed ones, with changed rows in key order.
  // The four lines are orders 1003, 1006, 1001 and 1002.
  ASSERT_EQ(lines.size(), 4u) << d.out;
  // rfind with position 0 can match at the very start alone, so this tests the beginning of the
  // line.
  EXPECT_EQ(lines[0].rfind("- ORDER_ID=1003: ", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find("NOTE=Paid in advance,\\nsecond invoice LINES=[{\"LINE_NO\":1,\"PRODUCT\":\"espresso machine\""),
            std::string::npos) << lines[0];
  EXPECT_EQ(lines[1].rfind("+ ORDER_ID=1006: ", 0), 0u) << lines[1];
  EXPECT_EQ(lines[2], "~ ORDER_ID=1001: CUSTOMER: Harbor Supplies -> Harbour Supplies");
  // A nested table is compared as a whole and printed as JSON on one line, so a change of QTY from
  // 5 to 6 shows the full old and new lists.
  EXPECT_EQ(lines[3], "~ ORDER_ID=1002: LINES: [{\"LINE_NO\":1,\"PRODUCT\":\"shackle\",\"QTY\":5,\"PRICE\":\"2.50\"}] -> "
                      "[{\"LINE_NO\":1,\"PRODUCT\":\"shackle\",\"QTY\":6,\"PRICE\":\"2.50\"}]");
}

TEST(ToolDiff, WithoutAKeyRowsMatchByPosition) {
  TScratchDir dir;
  // Writes a table with one column and no index, so diff has no key to match rows by. It returns
  // the path, so the calls can stand directly in the argument list.
  auto make = [&](const std::string& name, std::vector<int32_t> values) {
    vantle::Dataset ds = Engine().dataset();
    ds.define("N", {{"V", vantle::Type::Int32}});
    vantle::Cursor cur(ds);
    for (int32_t v : values) {
      vantle::Record r = cur.prepare();
      r.set("V", v);
      cur.add(r);
    }
    ds.save_file(dir / name);
    return dir / name;
  };
  const auto d = RunTool({"diff", make("a.bin", {1, 2, 3}), make("b.bin", {1, 5})});
  EXPECT_EQ(d.status, 1);
  // Row 1 is equal and not printed, row 2 differs, and row 3 has no partner in the shorter file.
  // Row numbers count from 1, and the removal is printed ahead of the change.
  EXPECT_EQ(d.out, "- row 3: V=3\n~ row 2: V: 2 -> 5\n");
}

TEST(ToolProgress, LargeFilesShowABarOnlyOnATerminal) {
  TScratchDir dir;
  {
    // The inner block destroys the dataset and its cursor before the tool starts, so the 66 MiB
    // are not held in two processes at once.
    vantle::Dataset ds = Engine().dataset();
    ds.define("BIG", {{"ID", vantle::Type::Int32}, {"DATA", vantle::Type::Blob}});
    vantle::Cursor cur(ds);
    const vantle::Bytes block(1 << 20, 0x5A);
    for (int i = 0; i < 66; ++i) {  // 66 MiB of blobs: above the 64 MiB threshold
      vantle::Record r = cur.prepare();
      r.set("ID", i);
      r.set("DATA", block);
      cur.add(r);
    }
    ds.save_file(dir / "big.bin");
  }
  const auto plain = RunTool({"validate", dir / "big.bin"});
  EXPECT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(plain.err, "");  // stderr is a file here: no bar
  // Under script(1) the tool's stderr is a terminal.
  const std::string cmd = "script -qec " +
                          vantle::test::Quote(vantle::test::Quote(VANTLE_TOOL_PATH) + " validate " + vantle::test::Quote(dir / "big.bin")) +
                          " /dev/null >" + vantle::test::Quote(dir / "tty.out") + " </dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  const std::string tty = vantle::test::Slurp(dir / "tty.out");
  // Both output streams of the tool end at the same terminal, so tty.out holds the progress bar as
  // well as the final ok line.
  EXPECT_NE(tty.find("reading " + (dir / "big.bin") + " ["), std::string::npos) << tty;
  EXPECT_NE(tty.find("100%"), std::string::npos);
  EXPECT_NE(tty.find("big.bin: ok"), std::string::npos);
}

// Starts from each committed sample in turn, so a value lost in one direction shows up as a byte
// difference and cannot be hidden by an error that cancels out on the way back.
TEST(ToolConvert, XmlAndBinaryGiveBackEachOthersBytes) {
  TScratchDir dir;
  const std::string xml = vantle::test::Slurp(Sample("orders.xml")), bin = vantle::test::Slurp(Sample("orders.bin"));
  // XML -> binary -> XML, and binary -> XML -> binary.
  ASSERT_EQ(RunTool({"convert", Sample("orders.xml"), dir / "x.bin"}).status, 0);
  ASSERT_EQ(RunTool({"convert", dir / "x.bin", dir / "y.xml"}).status, 0);
  EXPECT_EQ(vantle::test::Slurp(dir / "y.xml"), xml);
  EXPECT_EQ(vantle::test::Slurp(dir / "x.bin"), bin);
  ASSERT_EQ(RunTool({"convert", Sample("orders.bin"), dir / "p.xml"}).status, 0);
  ASSERT_EQ(RunTool({"convert", dir / "p.xml", dir / "q.bin"}).status, 0);
  EXPECT_EQ(vantle::test::Slurp(dir / "q.bin"), bin);

  // The XML sample reads as the binary one does.
  const auto info = RunTool({"info", Sample("orders.xml")});
  ASSERT_EQ(info.status, 0) << info.err;
  EXPECT_NE(info.out.find("format: xml"), std::string::npos);
  // The dump does not mention the source format, so the two outputs must be equal to the last
  // character.
  EXPECT_EQ(RunTool({"dump", "--format", "json", Sample("orders.xml")}).out,
            RunTool({"dump", "--format", "json", Sample("orders.bin")}).out);
  EXPECT_EQ(RunTool({"diff", Sample("orders.xml"), Sample("orders.bin")}).status, 0);

  // An XML packet cut in half fails to validate, naming the file, the code and its message.
  std::ofstream(dir / "half.xml", std::ios::binary) << xml.substr(0, xml.size() / 2);
  const auto half = RunTool({"validate", dir / "half.xml"});
  EXPECT_EQ(half.status, 1);
  EXPECT_NE(half.err.find("half.xml: AppendPacket: "), std::string::npos) << half.err;
  EXPECT_NE(half.err.find("(0x"), std::string::npos) << half.err;
}

// Extracts the delta of the sample as XML and as binary, and reads both back with dump, because
// the two formats differ in how they keep a value that was never assigned.
TEST(ToolDelta, PendingChangesAsAPacket) {
  TScratchDir dir;
  const auto r = RunTool({"delta", Sample("orders.xml"), dir / "delta.xml"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The string from Slurp lives until the end of the full expression, so its data pointer is still
  // good during the call. The file must hold at least 64 bytes.
  EXPECT_EQ(vantle::DetectFormat(reinterpret_cast<const uint8_t*>(vantle::test::Slurp(dir / "delta.xml").data()), 64),
            vantle::Format::Xml);
  const auto info = RunTool({"info", "--format", "json", dir / "delta.xml"});
  ASSERT_EQ(info.status, 0) << info.err;
  EXPECT_EQ(nlohmann::json::parse(info.out)["top"]["properties"]["DATASET_DELTA"], true);
  // The inserted order, the modified one as original then changed values, the deleted one.
  const auto doc = nlohmann::json::parse(RunTool({"dump", "--format", "json", dir / "delta.xml"}).out);
  std::vector<std::string> states;
  for (const auto& row : doc["rows"]) states.push_back(row["state"]);
  // A modification takes two rows, so the three changed orders give four rows. The original values
  // carry the state unchanged and stand directly before the modified row.
  EXPECT_EQ(states, (std::vector<std::string>{"inserted", "unchanged", "modified", "deleted"}));
  EXPECT_EQ(doc["rows"][1]["values"]["CUSTOMER"], "Ostrander & Sons");
  EXPECT_EQ(doc["rows"][2]["values"]["CUSTOMER"], "Ostrander and Sons");
  // XML has no form for a value never assigned: the modified row's unchanged values read as null.
  EXPECT_TRUE(doc["rows"][2]["values"]["ORDER_ID"].is_null());
  // A binary delta keeps them unassigned: dump leaves them out, and a null stays null.
  ASSERT_EQ(RunTool({"delta", Sample("orders.xml"), dir / "delta.bin"}).status, 0);
  const auto bin = nlohmann::json::parse(RunTool({"dump", "--format", "json", dir / "delta.bin"}).out);
  // A missing key and a null mean different things here: no ORDER_ID in the modified row says that
  // it was not changed, while a null would be a value.
  EXPECT_FALSE(bin["rows"][2]["values"].contains("ORDER_ID"));
  EXPECT_TRUE(bin["rows"][1]["values"]["NOTE"].is_null());  // the original values: NOTE was null
  EXPECT_EQ(bin["rows"][2]["values"]["CUSTOMER"], "Ostrander and Sons");
  const auto table = Lines(RunTool({"dump", dir / "delta.bin"}).out);
  // Header, rule and four rows, so table[4] is the row numbered 2, the modified one.
  ASSERT_EQ(table.size(), 6u);
  EXPECT_EQ(table[4].substr(0, 21), "2  modified          ");  // an unassigned cell is blank, not NULL
  EXPECT_EQ(doc["rows"][0]["values"]["LINES"].size(), 1u);       // the inserted order's line

  // A delta has no pending changes of its own.
  const auto empty = RunTool({"delta", dir / "delta.xml", dir / "again.bin"});
  EXPECT_EQ(empty.status, 1);
  EXPECT_NE(empty.err.find("Delta is empty (0x4001)"), std::string::npos) << empty.err;
}
