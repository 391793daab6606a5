// The seed generator of the fuzz targets: writes fuzz/seeds/<target>/<name> from the engine
// itself, so that the seeds follow the formats as they change. Packets of every feature (every
// field type, an ADT and an array, nested levels, blobs and nulls, pending changes and their
// change log, optional parameters of the dataset and of fields, properties, a delta, an empty
// dataset) in the binary and the XML form; expression blocks of every node class, operator and
// function over fields of every type; aggregates at every group level; reconcile answers met
// with each action; fresh rows for both cursors of the reload target; parameters under each use
// of the parameter target.
//
// Usage: vantle_fuzz_seeds <seeds directory> (./dev seeds). Each target's folder is emptied and
// written again.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "expr/vnCanExpr.h"
#include "expr/vnDSExpr.h"
#include "fuzz/vnFuzzFilter.h"
#include "fuzz/vnFuzzLoad.h"
#include "fuzz/vnFuzzReload.h"
#include "support/vnExprBuilder.h"

using namespace vantle;
using test::TExprBuilder;
using test::TNodeId;

namespace {

namespace fs = std::filesystem;

fs::path gRoot;        // the seeds directory
size_t gWritten = 0;   // seed files written

void Write(const std::string& target, const std::string& name, const std::vector<uint8_t>& bytes) {
  const fs::path dir = gRoot / target;
  std::ofstream out(dir / name, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", (dir / name).c_str());
    std::exit(1);
  }
  ++gWritten;
}

void Empty(const std::string& target) {
  const fs::path dir = gRoot / target;
  fs::remove_all(dir);
  fs::create_directories(dir);
}

std::vector<uint8_t> Prefixed(std::vector<uint8_t> head, const std::vector<uint8_t>& rest) {
  head.insert(head.end(), rest.begin(), rest.end());
  return head;
}

// The packet of ds in the binary (xml false) or XML form; empty, with a note, when that form
// cannot hold the dataset.
std::vector<uint8_t> PacketOf(TDSBase& ds, bool xml, const char* name) {
  if (ds.SetProperty(dspXMLMode, xml ? 1 : 0) != 0) std::abort();
  SAFEARRAY* sa = nullptr;
  const uint32_t code = ds.SaveToPacket(&sa);
  if (ds.SetProperty(dspXMLMode, 0) != 0) std::abort();
  if (code != 0) {
    std::printf("%s: no %s packet (code 0x%x)\n", name, xml ? "XML" : "binary", code);
    return {};
  }
  return TakeArrayBytes(sa);
}

// ---- datasets of every feature ----

TDSBase* Merged(TDSBase* ds) {
  if (ds->MergeChanges() != 0) std::abort();
  return ds;
}

// The filter dataset with a modify, an insert and a delete pending (a change log).
TDSBase* EveryTypeChanged() {
  TDSBase* ds = Merged(fuzz::FilterDataSet());
  std::vector<uint8_t> r(ds->records[1], ds->records[1] + ds->recordSize);  // its header (id) kept
  for (uint32_t f = 1; f <= ds->fieldDescs.size(); ++f) fuzz::FilterValue(*ds, r.data(), f, f == fuzz::ffK ? 1 : 7);
  ds->ModifyRecord(1, r.data());
  ds->BlankRecord(r.data());
  for (uint32_t f = 1; f <= ds->fieldDescs.size(); ++f) fuzz::FilterValue(*ds, r.data(), f, f == fuzz::ffK ? 50 : 3);
  ds->InsertRecord(r.data());
  ds->DeleteRecord(4);
  return ds;
}

// The filled dataset (nested, ADT, array, blob, unique index) with a detail modified, a master
// inserted with a detail, and a master deleted.
TDSBase* NestedChanged() {
  TDSBase* ds = Merged(fuzz::FilledDataSet());
  TDSBase& det = *ds->children[0];
  std::vector<uint8_t> d(det.records[1], det.records[1] + det.recordSize);
  StoreAt<int32_t>(d.data() + det.fieldDescs[0].offset, 99);
  det.ModifyRecord(1, d.data());
  std::vector<uint8_t> m(ds->records[0], ds->records[0] + ds->recordSize);
  ds->BlankRecord(m.data());
  StoreAt<int32_t>(m.data() + ds->fieldDescs[0].offset, 7);
  ds->SetNullState(m.data(), 1, nullValue);
  const uint32_t n = ds->InsertRecord(m.data());
  det.BlankRecord(d.data());
  StoreAt<int32_t>(d.data() + det.fieldDescs[0].offset, 70);
  det.SetNullState(d.data(), 1, nullValue);
  StoreAt<uint32_t>(d.data() + det.fieldDescs[det.linkField - 1].offset, RecId(ds->records[n]));
  det.SetNullState(d.data(), det.linkField, nullValue);
  det.InsertRecord(d.data());
  ds->DeleteRecord(2);
  return ds;
}

// A dataset with optional parameters of the dataset (text, integer and, with expressions, a
// constraint and a default, which only the binary form holds) and of a field, read-only.
TDSBase* WithParams(bool expressions) {
  TDSBase* ds = new TDSBase(NewEngineHooks());
  ds->AddRef();
  const DSFLDDesc f[] = {fuzz::Field("K", dsfInt32), fuzz::Field("S", dsfString, 8)};
  if (ds->DefineDataSet(2, f, "P") != 0) std::abort();
  std::vector<uint8_t> r(ds->recordSize);
  ds->BlankRecord(r.data());
  StoreAt<int32_t>(r.data() + ds->fieldDescs[0].offset, 5);
  ds->SetNullState(r.data(), 1, nullValue);
  ds->InsertRecord(r.data());
  const char text[] = "a text";
  const int32_t number = 1234;
  if (ds->AddOptParam(0, "TEXT", pftString << 16, sizeof text - 1, text) != 0 ||
      ds->AddOptParam(0, "NUMBER", (pftInt << 16) | 4, 4, &number) != 0 ||
      ds->AddOptParam(2, "FIELDTEXT", pftString << 16, sizeof text - 1, text) != 0)
    std::abort();
  if (!expressions) {
    if (ds->SetProperty(dspReadOnly, 1) != 0) std::abort();
    return ds;
  }
  TExprBuilder b;
  const std::vector<uint8_t> check = test::ExprParamValue("K must be positive", 1,
                                                         b.Build(b.Binary(opGT, b.Field(1, "K"), b.Int32(0))));
  ds->optParams.Append(0, exprRecordX, 0, static_cast<uint32_t>(check.size()), check.data());
  TExprBuilder d;
  const std::vector<uint8_t> def = test::ExprParamValue("", 2, d.Build(d.Text("none")));
  ds->optParams.Append(2, exprDefaultX, 0, static_cast<uint32_t>(def.size()), def.data());
  if (ds->SetProperty(dspReadOnly, 1) != 0) std::abort();
  return ds;
}

TDSBase* Defined(const std::vector<DSFLDDesc>& fields) {
  TDSBase* ds = new TDSBase(NewEngineHooks());
  ds->AddRef();
  if (ds->DefineDataSet(static_cast<uint32_t>(fields.size()), fields.data(), "E") != 0) std::abort();
  return ds;
}

// Fields of every type the XML form holds (no decimal of the second kind, no ADT or array),
// filled as the filter dataset is, merged, then a record modified and one deleted.
TDSBase* XmlEveryType() {
  TDSBase* ds = Defined({fuzz::Field("K", dsfInt32), fuzz::Field("S", dsfString, 12), fuzz::Field("W", dsfWideString, 24),
                         fuzz::Field("D", dsfDate), fuzz::Field("T", dsfTime), fuzz::Field("TS", dsfDateTime),
                         fuzz::Field("BO", dsfBoolean), fuzz::Field("I2", dsfInt16), fuzz::Field("U2", dsfUInt16),
                         fuzz::Field("I4", dsfInt32), fuzz::Field("U4", dsfUInt32), fuzz::Field("I8", dsfInt64),
                         fuzz::Field("U8", dsfUInt64), fuzz::Field("F", dsfFloat), fuzz::Field("BCD", dsfBcd, 20),
                         fuzz::Field("BY", dsfBytes, 4), fuzz::Field("VB", dsfVarBytes, 8), fuzz::Field("BL", dsfBlob)});
  std::vector<uint8_t> r(ds->recordSize);
  for (int32_t i = 0; i < 10; ++i) {
    ds->BlankRecord(r.data());
    for (uint32_t f = 1; f <= ds->fieldDescs.size(); ++f) fuzz::FilterValue(*ds, r.data(), f, i);
    ds->InsertRecord(r.data());
  }
  Merged(ds);
  r.assign(ds->records[2], ds->records[2] + ds->recordSize);
  for (uint32_t f = 2; f <= ds->fieldDescs.size(); ++f) fuzz::FilterValue(*ds, r.data(), f, 5);
  ds->ModifyRecord(2, r.data());
  ds->DeleteRecord(6);
  return ds;
}

// Masters (K, D nested of N and T, B blob, V float) with two details each, merged, then a
// detail modified, a master inserted with a detail, and a master deleted.
TDSBase* XmlNestedChanged() {
  TDSBase* ds = Defined({fuzz::Field("K", dsfInt32), fuzz::Field("D", dsfNested, 2), fuzz::Field("N", dsfInt32),
                         fuzz::Field("T", dsfString, 8), fuzz::Field("B", dsfBlob), fuzz::Field("V", dsfFloat)});
  TDSBase& det = *ds->children[0];
  for (int32_t k = 1; k <= 3; ++k) {
    const uint32_t m = fuzz::TReloadFixture::Add(*ds, {k}, nullptr, "blob");
    fuzz::TReloadFixture::Add(det, {10 * k + 1}, ds->records[m]);
    fuzz::TReloadFixture::Add(det, {10 * k + 2}, ds->records[m]);
  }
  Merged(ds);
  std::vector<uint8_t> d(det.records[1], det.records[1] + det.recordSize);
  StoreAt<int32_t>(d.data() + det.fieldDescs[0].offset, 99);
  det.ModifyRecord(1, d.data());
  fuzz::TReloadFixture::Add(det, {70}, ds->records[fuzz::TReloadFixture::Add(*ds, {7}, nullptr)]);
  ds->DeleteRecord(2);
  return ds;
}

TDSBase* DeltaOf(TDSBase* ds) {
  IDSBase* delta = nullptr;
  if (ds->ExtractDelta(&delta) != 0) std::abort();
  ds->Release();
  return TDSBase::FromInterface(delta);
}

void Packets() {
  const struct {
    const char* name;
    std::function<TDSBase*()> make;
  } sets[] = {
      {"every_type", [] { return Merged(fuzz::FilterDataSet()); }},
      {"every_type_changes", EveryTypeChanged},
      {"nested", [] { return Merged(fuzz::FilledDataSet()); }},
      {"nested_changes", NestedChanged},
      {"nested_delta", [] { return DeltaOf(NestedChanged()); }},
      {"every_type_delta", [] { return DeltaOf(EveryTypeChanged()); }},
      {"params", [] { return WithParams(true); }},
      {"xml_params", [] { return WithParams(false); }},
      {"xml_every_type", XmlEveryType},
      {"xml_nested_changes", XmlNestedChanged},
      {"xml_nested_delta", [] { return DeltaOf(XmlNestedChanged()); }},
      {"no_records", [] { return Defined({fuzz::Field("K", dsfInt32), fuzz::Field("D", dsfNested, 1),
                                          fuzz::Field("X", dsfString, 4)}); }},
      {"no_fields", [] { return Defined({}); }},
  };
  for (const char* t : {"fuzz_load", "fuzz_load_filled", "fuzz_xml_packet", "fuzz_packet_reader"}) Empty(t);
  for (const auto& s : sets) {
    TDSBase* ds = s.make();
    const std::vector<uint8_t> bin = PacketOf(*ds, false, s.name), xml = PacketOf(*ds, true, s.name);
    ds->Release();
    if (bin.empty()) std::abort();  // every dataset here has a binary packet
    for (const char* t : {"fuzz_load", "fuzz_load_filled"}) {
      Write(t, std::string(s.name) + ".bin", bin);
      if (!xml.empty()) Write(t, std::string(s.name) + ".xml", xml);
    }
    Write("fuzz_packet_reader", std::string(s.name) + ".bin", bin);
    if (!xml.empty()) Write("fuzz_xml_packet", std::string(s.name) + ".xml", xml);
  }
}

// ---- expression blocks ----

// Blocks of every node class, operator and function over the filter dataset's fields.
std::vector<std::pair<std::string, std::vector<uint8_t>>> Blocks() {
  std::vector<std::pair<std::string, std::vector<uint8_t>>> out;
  auto add = [&](std::string name, const std::function<TNodeId(TExprBuilder&)>& root) {
    TExprBuilder b;
    out.emplace_back(std::move(name), b.Build(root(b)));
  };
  using namespace fuzz;
  const struct {
    const char* name;
    uint16_t field;
    std::function<TNodeId(TExprBuilder&)> constant;
  } typed[] = {
      {"string", ffS, [](TExprBuilder& b) { return b.Text("abc"); }},
      {"wide", ffW, [](TExprBuilder& b) { return b.Wide(u"ABC"); }},
      {"date", ffDate, [](TExprBuilder& b) { return b.Date(730001); }},
      {"time", ffTime, [](TExprBuilder& b) { return b.Time(3600000); }},
      {"datetime", ffStamp, [](TExprBuilder& b) { return b.DateTime(63000086400000.0); }},
      {"boolean", ffBool, [](TExprBuilder& b) { return b.Bool(true); }},
      {"i2", ffI2, [](TExprBuilder& b) { return b.Int16(-2); }},
      {"ui2", ffU2, [](TExprBuilder& b) { return b.UInt16(9000); }},
      {"i4", ffI4, [](TExprBuilder& b) { return b.Int32(1000004); }},
      {"ui4", ffU4, [](TExprBuilder& b) { return b.UInt32(1000000000u); }},
      {"i8", ffI8, [](TExprBuilder& b) { return b.Int64(-1000000007LL); }},
      {"ui8", ffU8, [](TExprBuilder& b) { return b.UInt64(4000000000000000000ull); }},
      {"float", ffFloat, [](TExprBuilder& b) { return b.Float(0.5); }},
      {"bcd", ffBcd, [](TExprBuilder& b) { return b.Bcd(test::BcdOf("1000004.25")); }},
      {"fmtbcd", ffFmtBcd, [](TExprBuilder& b) { return b.Bcd(test::BcdOf("-999997.25")); }},
      {"adt_child", ffAdtX, [](TExprBuilder& b) { return b.Int32(0); }},
      {"array_element", ffArray1, [](TExprBuilder& b) { return b.Int16(3); }},
  };
  const std::pair<const char*, uint32_t> compares[] = {{"eq", opEQ}, {"ne", opNE}, {"gt", opGT},
                                                       {"lt", opLT}, {"ge", opGE}, {"le", opLE}};
  for (const auto& t : typed) {
    for (const auto& [cn, cop] : compares)
      add(std::string(t.name) + "_" + cn,
          [&, op = cop](TExprBuilder& b) { return b.Binary(op, b.Field(t.field), t.constant(b)); });
    add(std::string(t.name) + "_is_null", [&](TExprBuilder& b) { return b.Unary(opIsNull, b.Field(t.field)); });
  }
  for (uint16_t f : {ffBytes, ffVarBytes, ffBlob, ffAdt, ffArray})  // fields evaluation does not read
    add("field_" + std::to_string(f) + "_is_not_null", [&](TExprBuilder& b) { return b.Unary(opIsNotNull, b.Field(f)); });
  add("text_ignore_case", [](TExprBuilder& b) { return b.Compare(opEQ, b.Field(ffS), b.Text("ABC"), true); });
  add("text_partial", [](TExprBuilder& b) { return b.Compare(opEQ, b.Field(ffS), b.Text("abx"), false, 2); });
  add("like", [](TExprBuilder& b) { return b.Compare(opLike, b.Field(ffS), b.Text("a%")); });
  add("binary_like", [](TExprBuilder& b) { return b.Binary(opLike, b.Field(ffW), b.Text("%b_")); });
  add("text_not_equal", [](TExprBuilder& b) { return b.Compare(opNE, b.Field(ffAdtY), b.Text("zebra")); });
  add("min_max", [](TExprBuilder& b) {
    return b.Binary(opGT, b.Binary(opMax, b.Field(ffI2), b.Field(ffU2)), b.Binary(opMin, b.Field(ffI4), b.Int32(5)));
  });
  add("like_ignore_case", [](TExprBuilder& b) { return b.Compare(opLike, b.Field(ffS), b.Text("_B%"), true); });
  add("in_list", [](TExprBuilder& b) {
    return b.Binary(opIn, b.Field(ffK), b.List({b.Int32(1), b.Int32(3), b.Int32(5)}));
  });
  add("and_or_not", [](TExprBuilder& b) {
    return b.Binary(opOr, b.Binary(opAnd, b.Binary(opGT, b.Field(ffK), b.Int32(2)), b.Unary(opNot, b.Field(ffBool))),
                    b.Unary(opIsNull, b.Field(ffI4)));
  });
  const std::pair<const char*, uint32_t> arithmetic[] = {{"add", opAdd}, {"sub", opSub}, {"mul", opMul},
                                                         {"div", opDiv}, {"mod", opMod}, {"rem", opRem}};
  for (const auto& [an, aop] : arithmetic) {
    const uint32_t op = aop;
    add(std::string("int_") + an, [&](TExprBuilder& b) {
      return b.Binary(opGT, b.Binary(op, b.Field(ffI4), b.Field(ffI2)), b.Int32(0));
    });
    add(std::string("float_bcd_") + an, [&](TExprBuilder& b) {
      return b.Binary(opLT, b.Binary(op, b.Field(ffFloat), b.Field(ffBcd)), b.Float(10));
    });
    add(std::string("date_") + an, [&](TExprBuilder& b) {
      return b.Binary(opNE, b.Binary(op, b.Field(ffStamp), b.Int32(1)), b.Field(ffDate));
    });
  }
  add("negate", [](TExprBuilder& b) { return b.Binary(opLT, b.Unary(opNegate, b.Field(ffI8)), b.Int64(0)); });
  add("upper_lower", [](TExprBuilder& b) {
    return b.Compare(opEQ, b.Unary(opUpper, b.Field(ffS)), b.Unary(opLower, b.Field(ffW)));
  });
  for (const char* fn : {"UPPER", "LOWER", "TRIM", "TRIMLEFT", "TRIMRIGHT"})
    add(std::string("func_") + fn, [&](TExprBuilder& b) { return b.Compare(opEQ, b.Func(fn, {b.Field(ffS)}), b.Text("ABC")); });
  add("func_SUBSTRING", [](TExprBuilder& b) {
    return b.Compare(opEQ, b.Func("SUBSTRING", {b.Field(ffS), b.Int32(2), b.Int32(2)}), b.Text("bc"));
  });
  for (const char* fn : {"YEAR", "MONTH", "DAY", "HOUR", "MINUTE", "SECOND"})
    add(std::string("func_") + fn, [&](TExprBuilder& b) { return b.Binary(opGE, b.Func(fn, {b.Field(ffStamp)}), b.Int32(1)); });
  for (const char* fn : {"DATE", "TIME"})
    add(std::string("func_") + fn, [&](TExprBuilder& b) { return b.Binary(opGT, b.Func(fn, {b.Field(ffStamp)}), b.Int32(0)); });
  add("func_IIF", [](TExprBuilder& b) {
    return b.Func("IIF", {b.Field(ffBool), b.Binary(opGT, b.Field(ffK), b.Int32(4)), b.Bool(false)});
  });
  add("func_GETDATE", [](TExprBuilder& b) { return b.Binary(opGT, b.FuncNoArgs("GETDATE"), b.Field(ffStamp)); });
  add("assign", [](TExprBuilder& b) { return b.Binary(opAssign, b.Field(ffK), b.Int32(3)); });
  add("null_constant", [](TExprBuilder& b) { return b.Binary(opEQ, b.Field(ffK), b.Null()); });
  add("true", [](TExprBuilder& b) { return b.True(); });
  return out;
}

// Aggregates of the aggregate target's fields (K int32, S string, D float) at every level.
void Aggregates() {
  Empty("fuzz_aggregates");
  for (uint8_t level = 0; level < 3; ++level) {
    const struct {
      const char* name;
      std::function<TNodeId(TExprBuilder&)> root;
    } aggs[] = {
        {"sum_d", [](TExprBuilder& b) { return b.Func("SUM", {b.Field(3, "D")}); }},
        {"count_k", [](TExprBuilder& b) { return b.Func("COUNT", {b.Field(1, "K")}); }},
        {"count_all", [](TExprBuilder& b) { return b.FuncNoArgs("COUNT(*)"); }},
        {"min_s", [](TExprBuilder& b) { return b.Func("MIN", {b.Field(2, "S")}); }},
        {"max_d", [](TExprBuilder& b) { return b.Func("MAX", {b.Field(3, "D")}); }},
        {"avg_k", [](TExprBuilder& b) { return b.Func("AVG", {b.Field(1, "K")}); }},
        {"sum_plus_count",
         [](TExprBuilder& b) { return b.Binary(opAdd, b.Func("SUM", {b.Field(3, "D")}), b.Func("COUNT", {b.Field(1, "K")})); }},
        {"max_of_upper", [](TExprBuilder& b) { return b.Func("MAX", {b.Unary(opUpper, b.Field(2, "S"))}); }},
    };
    for (const auto& a : aggs) {
      TExprBuilder b;
      Write("fuzz_aggregates", std::string(a.name) + "_level" + std::to_string(level), Prefixed({level}, b.Build(a.root(b))));
    }
  }
}

// Constraints and defaults of the parameter target (NAME, AGE, PRICE, WHEN, NOTE, FLAG, RATIO,
// BIG) under each use, and blocks it locates with.
void Params() {
  Empty("fuzz_expr_params");
  for (uint8_t use = 0; use < 6; ++use) {
    TExprBuilder b;
    const bool isDefault = use >= 4;
    const std::vector<uint8_t> block = isDefault ? b.Build(b.Int32(42))
                                                 : b.Build(b.Binary(opGT, b.Field(2, "AGE"), b.Int32(0)));
    Write("fuzz_expr_params", "use" + std::to_string(use),
          Prefixed({use}, test::ExprParamValue(isDefault ? "" : "AGE must be positive", isDefault ? 2 : 0, block)));
  }
  TExprBuilder b;
  Write("fuzz_expr_params", "locate_equal", Prefixed({6}, b.Build(b.Binary(opEQ, b.Field(2, "AGE"), b.Int32(5)))));
  TExprBuilder l;
  Write("fuzz_expr_params", "locate_like",
        Prefixed({6}, l.Build(l.Compare(opLike, l.Field(1, "NAME"), l.Text("n%"), true))));
}

// Reconcile answers: odd byte 0 patches the target's valid answer; bytes 1 to 4 the actions.
void Reconcile() {
  Empty("fuzz_reconcile");
  const uint8_t actions[] = {1, 2, 3, 4, 5, 6};  // skip, abort, merge, correct, cancel, refresh
  for (uint8_t a : actions) Write("fuzz_reconcile", "all_action" + std::to_string(a), {1, a, a, a, a});
  Write("fuzz_reconcile", "each_action", {1, 3, 4, 5, 6});
  Write("fuzz_reconcile", "action_out_of_range", {1, 0, 7, 200, 3});
  Write("fuzz_reconcile", "patched_byte", {1, 3, 4, 5, 6, 0, 40, 0xFF});
}

void Reload() {
  Empty("fuzz_reload");
  for (bool detail : {false, true}) {
    fuzz::TReloadFixture fx;
    const std::vector<uint8_t> row = fuzz::FreshRow(fx, detail);
    const uint8_t d = detail ? 2 : 0;
    const std::string who = detail ? "detail" : "master";
    Write("fuzz_reload", who + "_fresh_row", Prefixed({d}, row));
    Write("fuzz_reload", who + "_patched", {static_cast<uint8_t>(d | 1), 0, 30, 0x00});
    fx.ds->SetProperty(dspXMLMode, 1);
    IDSBase* clone = nullptr;
    if (fx.ds->CloneDataSet(0, 1, 0, &clone) != 0) std::abort();
    Write("fuzz_reload", who + "_no_row", Prefixed({d}, fuzz::SavedBytes(*TDSBase::FromInterface(clone))));
    clone->Release();
    SAFEARRAY* sa = nullptr;
    if ((detail ? fx.detail : fx.master)->BuildRowRequest(0, 0, 0, 1, &sa) != 0) std::abort();
    Write("fuzz_reload", who + "_request", Prefixed({d}, TakeArrayBytes(sa)));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <seeds directory>\n", argv[0]);
    return 2;
  }
  gRoot = argv[1];
  Packets();
  Empty("fuzz_filter");
  Empty("fuzz_expr");
  for (const auto& [name, block] : Blocks()) {
    Write("fuzz_filter", name, block);
    Write("fuzz_expr", name, block);
  }
  Aggregates();
  Params();
  Reconcile();
  Reload();
  std::printf("wrote %zu seeds under %s\n", gWritten, gRoot.c_str());
  return 0;
}
