// Limits on what hosts and packets set, at the maximum and one past it (docs/limits.md lists
// them): one table of limits refused with a result code past the maximum, one of names cut to
// the room their records have, and the error text's buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/vnEngine.h"
#include "expr/vnDSExpr.h"
#include "frame/vnErrors.h"
#include "packet/vnPacketFormat.h"
#include "platform/vnBcd.h"
#include "store/vnCore.h"
#include "support/vnExprBuilder.h"
#include "tests/support/vnFieldDesc.h"
#include "tests/support/vnIntfTable.h"
#include "tests/support/vnPacketArray.h"

namespace vantle {
namespace {

using test::ExprParamValue;
using test::TExprBuilder;
using test::TNodeId;

// A constraint's message comes from the host or a packet and has no length limit of its own;
// GetErrorText writes at most kMaxErrorText bytes of it (the NUL included) into the host's
// buffer. A buffer of exactly that size, guarded by a canary, with messages of the longest
// length that fits and longer ones.
TEST(Limits, ConstraintMessageFitsTheErrorTextBuffer) {
  for (const size_t length : {size_t{0}, kMaxErrorText - 1, kMaxErrorText, size_t{100000}}) {
    SCOPED_TRACE(length);
    TDSBase* ds = new TDSBase(NewEngineHooks());
    ds->AddRef();
    const DSFLDDesc f[] = {MakeFieldDesc("AGE", dsfInt32)};
    ASSERT_EQ(0u, ds->DefineDataSet(1, f, "T"));
    std::string message(length, 'm');
    if (length > 0) message.back() = 'z';
    TExprBuilder b;
    const std::vector<uint8_t> v = ExprParamValue(message, 0, b.Build(b.Bool(false)));
    ds->optParams.Append(0, exprRecordX, 0, static_cast<uint32_t>(v.size()), v.data());
    std::vector<uint8_t> r(ds->recordSize);
    ds->BlankRecord(r.data());
    const uint32_t code = MethodGuard([&] { ds->InsertRecord(r.data()); });
    ASSERT_EQ(DBERR_CONSTRAINTFAILED, code & 0xFFFF);
    std::vector<char> text(kMaxErrorText + 16, '#');
    ASSERT_EQ(0u, ds->GetErrorText(code, text.data()));
    const std::string got(text.data());
    EXPECT_EQ(message.substr(0, kMaxErrorText - 1), got);
    EXPECT_EQ(std::string(16, '#'), std::string(text.data() + kMaxErrorText, 16));  // nothing past the buffer
    ds->Release();
  }
}


// A dataset defined through the interface with fields; the code of DefineDataSet in *code.
struct TLimitTable {
  IDSBase* ds = nullptr;
  uint32_t code = 0;
  explicit TLimitTable(const std::vector<DSFLDDesc>& fields) {
    EXPECT_EQ(CreateDSBaseObject()->QueryInterface(&IID_IDSBase, reinterpret_cast<void**>(&ds)), 0);
    code = ds->DefineDataSet(static_cast<uint32_t>(fields.size()), fields.data(), "T");
  }
  ~TLimitTable() { ds->Release(); }
  TLimitTable(const TLimitTable&) = delete;
  TLimitTable& operator=(const TLimitTable&) = delete;
  // Saves, loads the packet into a fresh dataset and saves that again: the code of the first
  // step that fails, DBERR_DATAPACKETMISMATCH when the second packet differs.
  uint32_t RoundTrip() {
    SAFEARRAY* sa = nullptr;
    if (const uint32_t c = ds->SaveToPacket(&sa)) return c;
    const std::vector<uint8_t> first = TakeArrayBytes(sa);
    IDSBase* back = nullptr;
    EXPECT_EQ(CreateDSBaseObject()->QueryInterface(&IID_IDSBase, reinterpret_cast<void**>(&back)), 0);
    SAFEARRAY* in = NewByteArray(first);
    uint32_t c = back->AppendPacket(in, 0);
    SafeArrayDestroy(in);
    if (c == 0) {
      SAFEARRAY* again = nullptr;
      c = back->SaveToPacket(&again);
      if (c == 0 && TakeArrayBytes(again) != first) c = DBERR_DATAPACKETMISMATCH;
    }
    back->Release();
    return c;
  }
};

std::string Numbered(const char* prefix, uint64_t i) { return prefix + std::to_string(i); }

// n fields of type (units1) named F1, F2, ...
std::vector<DSFLDDesc> ManyFields(uint64_t n, uint32_t type, uint32_t units1 = 0) {
  std::vector<DSFLDDesc> f;
  for (uint64_t i = 1; i <= n; ++i) f.push_back(MakeFieldDesc(Numbered("F", i).c_str(), type, units1));
  return f;
}

// n composites (kind: dsfADT or dsfNested) each holding the next, the last one an int32.
std::vector<DSFLDDesc> Chain(uint64_t n, uint32_t kind) {
  std::vector<DSFLDDesc> f;
  for (uint64_t i = 1; i <= n; ++i) f.push_back(MakeFieldDesc(Numbered("C", i).c_str(), kind, 1));
  f.push_back(MakeFieldDesc("K", dsfInt32));
  return f;
}

// An index over the first n fields of ds (int32 fields named F1, F2, ...).
uint32_t AddIndexOver(IDSBase* ds, uint64_t n) {
  DSIDXDesc idx{};
  std::strcpy(idx.name, "I");
  idx.fieldCount = static_cast<uint32_t>(n);
  for (uint32_t k = 0; k < n && k < 16; ++k) idx.fields[k] = k + 1;
  return ds->AddIndex(&idx);
}

// A NOT chain of n nodes over a true leaf as a filter of a cursor over a one-field dataset.
uint32_t FilterOf(const std::vector<uint8_t>& block) {
  TLimitTable t({MakeFieldDesc("K", dsfInt32)});
  IDSCursor* c = test::NewCursor(t.ds);
  uint32_t handle = 0;
  const uint32_t code = c->SetFilterExpr(block.data(), static_cast<uint32_t>(block.size()), &handle);
  c->Release();
  return code;
}

// A tree whose one pass takes exactly work evaluations (a node's work is one plus its
// operands'), built from shared subtrees so it stays small and shallow.
TNodeId TreeOfWork(TExprBuilder& b, uint64_t work, std::map<uint64_t, TNodeId>& made) {
  if (auto it = made.find(work); it != made.end()) return it->second;
  TNodeId n;
  if (work == 1) {
    n = b.Int32(1);
  } else if (work == 2) {
    n = b.Unary(opNegate, TreeOfWork(b, 1, made));
  } else {
    const uint64_t a = (work - 1) / 2;
    n = b.Binary(opAdd, TreeOfWork(b, a, made), TreeOfWork(b, work - 1 - a, made));
  }
  made[work] = n;
  return n;
}

// A packet of a one-field dataset with its version word set to version.
uint32_t LoadVersion(uint64_t version) {
  TLimitTable t({MakeFieldDesc("K", dsfInt32)});
  SAFEARRAY* sa = nullptr;
  EXPECT_EQ(t.ds->SaveToPacket(&sa), 0u);
  std::vector<uint8_t> bytes = TakeArrayBytes(sa);
  const uint32_t v = static_cast<uint32_t>(version);
  std::memcpy(bytes.data() + 21, &v, 4);  // after the 21-byte signature
  TLimitTable into({});
  SAFEARRAY* in = NewByteArray(bytes);
  const uint32_t code = into.ds->AppendPacket(in, 0);
  SafeArrayDestroy(in);
  return code;
}

// Every limit a host or a packet can reach that is refused with a code: the call at the maximum
// succeeds (defining fields is followed by a round trip through a packet where that matters),
// and one past it answers the code.
TEST(Limits, AtTheMaximumAndOnePast) {
  const struct {
    const char* name;
    uint64_t max;
    uint16_t past;
    std::function<uint32_t(uint64_t)> at;
  } limits[] = {
      {"fields of a dataset", 65535, DBERR_NOTSUPPORTED2,
       [](uint64_t n) { return TLimitTable(ManyFields(n, dsfBoolean)).code; }},
      {"elements of an array (the array's field and its elements count as fields)", 65534, DBERR_NOTSUPPORTED2,
       [](uint64_t n) {
         return TLimitTable({MakeFieldDesc("A", dsfArray, static_cast<uint32_t>(n)), MakeFieldDesc("E", dsfBoolean)})
             .code;
       }},
      {"record size in bytes (a string field's width sets it)", 16u << 20, DBERR_NOTSUPPORTED2,
       [](uint64_t n) { return TLimitTable({MakeFieldDesc("S", dsfString, static_cast<uint32_t>(n - 7))}).code; }},
      {"depth of composite fields", 256, DBERR_NOTSUPPORTED2,
       [](uint64_t n) { return TLimitTable(Chain(n, dsfADT)).code; }},
      {"depth of nested datasets", 256, DBERR_NOTSUPPORTED2,
       [](uint64_t n) { return TLimitTable(Chain(n, dsfNested)).code; }},
      {"digits of a decimal field", bcdMaxPrecision, DBERR_NOTSUPPORTED2,
       [](uint64_t n) {
         TLimitTable t({MakeFieldDesc("B", dsfBcd, static_cast<uint32_t>(n), 2),
                        MakeFieldDesc("F", dsfFmtBcd, static_cast<uint32_t>(n), 2)});
         return t.code ? t.code : t.RoundTrip();
       }},
      {"places of a decimal field", bcdMaxPlaces, DBERR_NOTSUPPORTED2,
       [](uint64_t n) {
         TLimitTable t({MakeFieldDesc("B", dsfBcd, 64, static_cast<uint32_t>(n))});
         return t.code ? t.code : t.RoundTrip();
       }},
      {"characters of a string value in a packet", 65535, DBERR_DATAPACKETMISMATCH,
       [](uint64_t n) {
         TLimitTable t({MakeFieldDesc("S", dsfString, 70000)});
         IDSCursor* c = test::NewCursor(t.ds);
         std::vector<uint8_t> r(test::RecordSizeOf(t.ds));
         EXPECT_EQ(c->PrepareRecord(r.data()), 0u);
         const std::string text(n, 'x');
         EXPECT_EQ(c->WriteField(r.data(), 1, text.c_str()), 0u);
         EXPECT_EQ(c->AddRecord(r.data()), 0u);
         c->Release();
         return t.RoundTrip();
       }},
      {"width of a wide string field in bytes (its u16 byte count)", 65535, DBERR_NOTSUPPORTED2,
       [](uint64_t n) {
         TLimitTable t({MakeFieldDesc("W", dsfWideString, static_cast<uint32_t>(n))});
         return t.code ? t.code : t.RoundTrip();
       }},
      {"width of a varbytes field (its u16 byte count)", 65535, DBERR_NOTSUPPORTED2,
       [](uint64_t n) {
         TLimitTable t({MakeFieldDesc("V", dsfVarBytes, static_cast<uint32_t>(n))});
         return t.code ? t.code : t.RoundTrip();
       }},
      {"width of a bytes field in a packet", 65535, DBERR_NOTSUPPORTED2,
       [](uint64_t n) {
         TLimitTable t({MakeFieldDesc("B", dsfBytes, static_cast<uint32_t>(n))});
         EXPECT_EQ(t.code, 0u);  // in memory, the record size alone bounds it
         return t.RoundTrip();
       }},
      {"column descriptions of a packet, every level counted", 65535, DBERR_NOTSUPPORTED2,
       [](uint64_t n) {
         std::vector<DSFLDDesc> f = ManyFields(32767, dsfBoolean);  // then a nested field of the rest
         f.push_back(MakeFieldDesc("D", dsfNested, static_cast<uint32_t>(n - 32768)));
         for (uint64_t i = 1; i <= n - 32768; ++i) f.push_back(MakeFieldDesc(Numbered("G", i).c_str(), dsfBoolean));
         TLimitTable t(f);
         return t.code ? t.code : t.RoundTrip();
       }},
      {"bytes of a text parameter's value (its u16 length prefix)", 65535, DBERR_INVALIDOPTPARAM,
       [](uint64_t n) {
         TLimitTable t({MakeFieldDesc("K", dsfInt32)});
         const std::vector<uint8_t> value(n, 'p');
         const uint32_t text = pftString << 16;  // the packet type in bits 16-21 of the props
         const uint32_t code = t.ds->AddOptParam(0, "P", text, static_cast<uint32_t>(n), value.data());
         return code ? code : t.RoundTrip();
       }},
      {"key fields of an index", dsMaxKeyFields, DBERR_MAXFLDCOUNT,
       [](uint64_t n) {
         TLimitTable t(ManyFields(17, dsfInt32));
         return AddIndexOver(t.ds, n);
       }},
      {"key fields of an index in a nested dataset (its link field leads every key)", dsMaxKeyFields - 1,
       DBERR_MAXFLDCOUNT,
       [](uint64_t n) {
         std::vector<DSFLDDesc> f{MakeFieldDesc("D", dsfNested, 17)};
         for (const DSFLDDesc& d : ManyFields(17, dsfInt32)) f.push_back(d);
         TLimitTable t(f);
         return AddIndexOver(TDSBase::FromInterface(t.ds)->children[0], n);
       }},
      {"fields of an order", dsMaxKeyFields, DBERR_MAXFLDCOUNT,
       [](uint64_t n) {
         TLimitTable t(ManyFields(17, dsfInt32));
         IDSCursor* c = test::NewCursor(t.ds);
         std::vector<uint32_t> fields(n);
         std::vector<int32_t> flags(n, 0);
         for (uint32_t k = 0; k < n; ++k) fields[k] = k + 1;
         const uint32_t code = c->OrderOnFields(static_cast<uint32_t>(n), fields.data(), flags.data(), flags.data());
         c->Release();
         return code;
       }},
      {"aggregates of one cursor alive at once", 0xFFFF, DBERR_NOMEMORY,
       [](uint64_t n) {
         TLimitTable t({MakeFieldDesc("K", dsfInt32)});
         IDSCursor* c = test::NewCursor(t.ds);
         TExprBuilder b;
         const std::vector<uint8_t> block = b.Build(b.Func("COUNT", {b.Field(1, "K")}));
         uint32_t code = 0;
         for (uint64_t i = 0; i < n && code == 0; ++i) {
           uint32_t handle = 0;
           code = c->AddAggregate(0, static_cast<uint32_t>(block.size()), block.data(), &handle);
         }
         c->Release();
         return code;
       }},
      {"key fields of a key search", dsMaxKeyFields, DBERR_MAXFLDCOUNT,
       [](uint64_t n) {
         TLimitTable t(ManyFields(16, dsfInt32));
         EXPECT_EQ(AddIndexOver(t.ds, 16), 0u);
         IDSCursor* c = test::NewCursor(t.ds);
         EXPECT_EQ(c->SelectIndex("I"), 0u);
         std::vector<uint8_t> r(test::RecordSizeOf(t.ds));
         EXPECT_EQ(c->PrepareRecord(r.data()), 0u);
         for (uint32_t f = 1; f <= 16; ++f) {
           const int32_t v = static_cast<int32_t>(f);
           EXPECT_EQ(c->WriteField(r.data(), f, &v), 0u);
         }
         EXPECT_EQ(c->AddRecord(r.data()), 0u);
         std::vector<uint8_t> key(r.size());
         EXPECT_EQ(c->BuildKey(r.data(), key.data()), 0u);
         const uint32_t code = c->SeekKey(0, static_cast<uint32_t>(n), 0, key.data());
         c->Release();
         return code;
       }},
      {"depth of an expression tree", exprMaxDepth, DBERR_NOTSUPPORTED2,
       [](uint64_t n) {
         TExprBuilder b;
         TNodeId node = b.True();
         for (uint64_t i = 0; i < n; ++i) node = b.Unary(opNot, node);
         return FilterOf(b.Build(node));
       }},
      {"evaluations of one pass over an expression tree", exprMaxWork, DBERR_NOTSUPPORTED2,
       [](uint64_t n) {
         TExprBuilder b;
         std::map<uint64_t, TNodeId> made;
         TNodeId sum = TreeOfWork(b, n - 2, made);
         return FilterOf(b.Build(b.Compare(opGT, sum, b.Int32(0))));  // + the comparison and its constant
       }},
      {"packet version", packetMaxVersion, DBERR_DATAPACKETMISMATCH, LoadVersion},
  };
  for (const auto& l : limits) {
    SCOPED_TRACE(l.name);
    EXPECT_EQ(l.at(l.max), 0u) << "at the maximum, " << l.max;
    EXPECT_EQ(l.at(l.max + 1), l.past) << "one past the maximum, " << l.max + 1;
  }
}


// Names a host hands in records of fixed room keep what fits: a field's and an index's name 31
// characters (a 32-byte record field, its last byte not a NUL), a dataset's name 260 in the
// properties record (it is kept whole otherwise).
TEST(Limits, NamesKeepWhatTheirRecordsHold) {
  const std::string longest(31, 'n'), over(32, 'o'), wide(300, 'd');
  TLimitTable t({MakeFieldDesc(longest.c_str(), dsfInt32), MakeFieldDesc("K", dsfInt32)});
  ASSERT_EQ(t.code, 0u);
  DSFLDDesc unterminated = MakeFieldDesc("", dsfInt32);
  std::memcpy(unterminated.name, over.data(), sizeof unterminated.name);
  ASSERT_EQ(t.ds->AppendField(&unterminated), 0u);
  std::vector<DSFLDDesc> got(3);
  ASSERT_EQ(t.ds->GetFieldList(got.data()), 0u);
  EXPECT_EQ(std::string(got[0].name), longest);
  EXPECT_EQ(std::string(got[2].name), over.substr(0, 31));

  DSIDXDesc idx{};
  std::memcpy(idx.name, over.data(), sizeof idx.name);
  idx.fieldCount = 1;
  idx.fields[0] = 2;
  ASSERT_EQ(t.ds->AddIndex(&idx), 0u);
  IDSCursor* c = test::NewCursor(t.ds);
  EXPECT_EQ(c->SelectIndex(over.substr(0, 31).c_str()), 0u);
  c->Release();

  TLimitTable named({MakeFieldDesc("K", dsfInt32)});
  ASSERT_EQ(named.ds->DefineDataSet(0, nullptr, wide.c_str()), DBERR_NONE);
  DSProps props{};
  ASSERT_EQ(named.ds->GetDataSetProps(&props), 0u);
  EXPECT_EQ(std::string(props.name), wide.substr(0, 260));
}

// A blob's length word keeps bit 31 for "not fetched" (with no length of its own): a length
// with that bit and any other is refused before anything is read or allocated. (The largest
// length, 2^31 - 1 bytes, is not allocated here.)
TEST(Limits, BlobLengthsLeaveBit31ForNotFetched) {
  TLimitTable t({MakeFieldDesc("B", dsfBlob)});
  IDSCursor* c = test::NewCursor(t.ds);
  std::vector<uint8_t> r(test::RecordSizeOf(t.ds));
  ASSERT_EQ(c->PrepareRecord(r.data()), 0u);
  const char byte = 'b';
  EXPECT_EQ(c->WriteBlob(r.data(), 1, 0, &byte, 0x80000000u), 0u);  // not fetched
  EXPECT_EQ(c->WriteBlob(r.data(), 1, 0, &byte, 0x80000001u), DBERR_INVALIDBLOBLEN);
  EXPECT_EQ(c->WriteBlob(r.data(), 1, 0, &byte, 0xFFFFFFFFu), DBERR_INVALIDBLOBLEN);
  EXPECT_EQ(c->WriteBlob(r.data(), 1, 0, &byte, 1), 0u);
  EXPECT_EQ(c->AddRecord(r.data()), 0u);
  c->Release();
}

}  // namespace
}  // namespace vantle
