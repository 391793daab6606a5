// Tests of the checked packet reads: a decoder built only from TvnPacketReader reads back what
// the writer produced (nested levels, arrays, statuses), every truncation and every one-byte
// corruption of a packet ends in a result code without a read outside the packet, and the
// header, marker, parameter and value checks refuse what they must.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>

#include "frame/vnErrors.h"
#include "packet/vnPacketBytes.h"
#include "packet/vnPacketReader.h"
#include "packet/vnStream.h"
#include "platform/vnBcd.h"

using namespace vantle;
using namespace vantle::testing;

namespace {

// One dataset level as a loader keeps it: its direct columns, and a level per nested column.
struct TLevel {
  TFldInfos columns;                                 // direct columns, packet order
  std::vector<std::unique_ptr<TLevel>> nested;       // per column: its level, or null
  TLevel* parent = nullptr;                          // enclosing level
};

// Decodes a binary packet the way the loader walks it and prints what it finds.
class TDecoder {
 public:
  explicit TDecoder(const TByteVec& bytes) : r_(bytes.data(), bytes.size()) {}

  std::string Run() {
    if (r_.DetectFormat() != TPacketFormat::Binary) RaiseCode(DBERR_DATAPACKETMISMATCH);
    const TPacketHeader h = r_.ReadHeader();
    out_ << "v" << h.version << " n" << h.columnCount << "\n";
    TLevel* target = &top_;
    for (;;) {
      const uint8_t marker = r_.ReadMetadataMarker();
      if (marker == pmEnd) return out_.str();
      if (marker == pmRowData) break;
      if (marker == pmColumn) {
        TFldInfo info{};
        info.desc = r_.ReadColumn();
        if (!target->columns.empty() && PropsType(target->columns.back().desc.props) == pftArray) {
          info.isArrayElement = true;
          info.count = static_cast<int32_t>(PropsSize(target->columns.back().desc.props));
        }
        target->columns.push_back(info);
        target->nested.emplace_back();
        out_ << "col " << std::string(info.desc.name, strnlen(info.desc.name, 32)) << "\n";
        if (PropsType(info.desc.props) == pftNested) {
          target->nested.back() = std::make_unique<TLevel>();
          target->nested.back()->parent = target;
          target = target->nested.back().get();
        }
      } else {
        const TParamRecord p = r_.ReadParam();
        if (p.IsEndOfNested()) {
          if (target->parent == nullptr) RaiseCode(DBERR_DATAPACKETMISMATCH);
          target = target->parent;
        } else {
          out_ << "param " << p.scope << " " << p.name << " " << p.length << "\n";
        }
      }
    }
    if (r_.ReadByte() != pmRowData) RaiseCode(DBERR_DATAPACKETMISMATCH);
    if (top_.columns.empty()) RaiseCode(DBERR_NOMETADATA);
    Rows(top_, "");
    return out_.str();
  }

 private:
  void Rows(TLevel& level, const std::string& indent) {
    for (;;) {
      const uint8_t b = r_.ReadRowStart();
      if (b == pmEndNested || b == pmEnd) {
        if ((b == pmEnd) != (&level == &top_)) RaiseCode(DBERR_DATAPACKETMISMATCH);
        return;
      }
      out_ << indent << "row " << int(b) << ":";
      const TRowStatuses st = r_.TakeRowStatuses(LevelValueCount(level.columns.data(), level.columns.size()));
      uint32_t ordinal = 0;
      for (size_t i = 0; i < level.columns.size(); ++i) {
        const TFldInfo& c = level.columns[i];
        const uint32_t values = c.isArrayElement ? static_cast<uint32_t>(c.count) : 1;
        for (uint32_t k = 0; k < values; ++k) {
          const uint32_t s = st.At(ordinal++);
          if (s != pstValue) {
            out_ << " s" << s;
            continue;
          }
          const TPacketValue v = r_.TakeValue(c.desc.props);
          if (v.length & notFetchedBit)
            out_ << " (not fetched)";
          else
            out_ << " " << (v.length == 0 ? "-" : Hex(TByteVec(v.data, v.data + v.length)));
          if (PropsType(c.desc.props) == pftNested && DetailWordHasRows(LoadAt<uint32_t>(v.data))) {
            out_ << " {\n";
            Rows(*level.nested[i], indent + "  ");
            out_ << indent << "}";
          }
        }
      }
      out_ << "\n";
    }
  }

  TvnPacketReader r_;        // the packet
  TLevel top_;               // the top-level dataset
  std::ostringstream out_;   // what was found
};

// Decodes, giving the code of a refusal as "error <code>".
std::string Decode(const TByteVec& bytes) {
  // An exactly sized copy, so that a read past the end is caught by the address sanitizer.
  auto copy = std::make_unique<uint8_t[]>(bytes.size());
  if (!bytes.empty()) std::memcpy(copy.get(), bytes.data(), bytes.size());
  TByteVec exact(copy.get(), copy.get() + bytes.size());
  try {
    return TDecoder(exact).Run();
  } catch (const EVDBError& e) {
    return "error " + std::to_string(e.code);
  }
}

// ID i4, arr(2) of i2, N nested (X i2, M nested (Y i2)), Z str; two rows with detail rows,
// nulls, a delayed detail word and a blob that was not fetched.
TByteVec SamplePacket() {
  TDSWriter* w = new TDSWriter;
  w->AddRef();
  const uint32_t nested = MakeProps(pftNested, 0, propsNestedColumn);
  const DSColumnDesc cols[] = {Col("ID", MakeProps(pftInt, 4)), Col("arr", MakeProps(pftArray, 2, propsArrayColumn)),
                               Col("el", MakeProps(pftInt, 2)), Col("N", nested | 3), Col("X", MakeProps(pftInt, 2)),
                               Col("M", nested | 1), Col("Y", MakeProps(pftBytes, 4, propsVarLen)),
                               Col("Z", MakeProps(pftString, 1, propsVarLen))};
  EXPECT_EQ(w->Init(1, 8), 0u);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(w->AddColumnDesc(&cols[i]), 0u);
    if (i == 0) {
      EXPECT_EQ(w->AddAttribute(psColumn, "WIDTH", MakeProps(pftInt, 4), 4, "\x05\0\0\0"), 0u);
    }
    // After Y the metadata of M and then of N ends.
    for (int k = 0; i == 6 && k < 2; ++k) EXPECT_EQ(w->AddAttribute(psDataSet, nullptr, 0, 0, nullptr), 0u);
  }
  EXPECT_EQ(w->AddAttribute(psDataSet, "LCID", MakeProps(pftInt, 4), 4, "\x09\x04\0\0"), 0u);
  auto put = [&](uint32_t status, uint32_t len, const void* data) { EXPECT_EQ(w->PutField(status, len, data), 0u); };
  const uint8_t st0 = 0, st4 = 4;
  const int32_t id1 = 1, id2 = 2;
  const int16_t a = 10, b = 11, x = 20;
  const uint32_t all = detailAll, delayed = 0x80000002;
  put(0, 1, &st0); put(0, 4, &id1); put(0, 0, nullptr); put(0, 2, &a); put(1, 0, nullptr);
  put(0, 4, &all);
  put(0, 1, &st4); put(0, 2, &x); put(0, 4, &all);
  put(0, 1, &st0); put(0, 3, "abc");
  put(0, 1, &st0); put(0, notFetchedBit, nullptr);
  EXPECT_EQ(w->EndNestedRows(), 0u);
  EXPECT_EQ(w->EndNestedRows(), 0u);
  put(0, 2, "hi");
  put(0, 1, &st4); put(0, 4, &id2); put(2, 0, nullptr); put(0, 2, &b); put(0, 2, &b);
  put(0, 4, &delayed); put(1, 0, nullptr);
  SAFEARRAY* sa = nullptr;
  EXPECT_EQ(w->GetDataPacket(&sa), 0u);
  w->Release();
  return TakePacket(sa);
}

TEST(PacketReader, DecodesWhatTheWriterWrote) {
  EXPECT_EQ(Decode(SamplePacket()),
            "v1 n8\ncol ID\nparam 0 WIDTH 4\ncol arr\ncol el\ncol N\ncol X\ncol M\ncol Y\ncol Z\n"
            "param 1 LCID 4\n"
            "row 0: 01 00 00 00 - 0a 00 s1 ff ff ff ff {\n"
            "  row 4: 14 00 ff ff ff ff {\n"
            "    row 0: 61 62 63\n"
            "    row 0: (not fetched)\n"
            "  }\n"
            "} 68 69\n"
            "row 4: 02 00 00 00 s2 0b 00 0b 00 02 00 00 80 s1\n");
}

TEST(PacketReader, EveryTruncationFailsWithMismatch) {
  const TByteVec packet = SamplePacket();
  for (size_t n = 0; n < packet.size(); ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(Decode(TByteVec(packet.begin(), packet.begin() + n)), "error 16389");
  }
}

TEST(PacketReader, EveryOneByteCorruptionIsReadSafely) {
  const TByteVec packet = SamplePacket();
  size_t refused = 0;
  for (size_t i = 0; i < packet.size(); ++i) {
    for (int v = 0; v < 256; v += 3) {
      TByteVec bad = packet;
      bad[i] = static_cast<uint8_t>(v);
      if (Decode(bad).rfind("error", 0) == 0) ++refused;
    }
  }
  EXPECT_GT(refused, 0u);
}

TEST(PacketReader, HeaderMarkersAndRecordsAreChecked) {
  // Format detection and version.
  EXPECT_EQ(Decode(TBytes().Text("<?xml version=\"1.0\" standalone=\"yes\"?><DATAPACKET/>").Bytes()),
            "error 16389");  // the decoder only takes binary; detection itself says XML:
  const std::string xml = "<?xml version=\"1.0\" standalone=\"yes\"?>";
  TvnPacketReader rx(xml.data(), xml.size());
  EXPECT_EQ(rx.DetectFormat(), TPacketFormat::Xml);
  EXPECT_EQ(rx.Position(), 38u);
  EXPECT_EQ(Decode(TBytes().Header(3, 0).U8(pmEnd).Bytes()), "v3 n0\n");
  EXPECT_EQ(Decode(TBytes().Header(0xFFFFFFFF, 0).U8(pmEnd).Bytes()), "v4294967295 n0\n");  // -1 <= 3
  EXPECT_EQ(Decode(TBytes().Header(4, 0).U8(pmEnd).Bytes()), "error 16389");
  EXPECT_EQ(Decode(TBytes().Text("Vantle data stream\r\n").U8(1).U32(1).U16(0).U8(pmEnd).Bytes()), "error 16389");
  // A metadata byte below 0xFB, and rows without metadata.
  EXPECT_EQ(Decode(TBytes().Header(1, 0).U8(0xFA).Bytes()), "error 16389");
  EXPECT_EQ(Decode(TBytes().Header(1, 0).U8(pmRowData).U8(0).U8(pmEnd).Bytes()), "error 16387");
  // The end-of-nested record at the top level, and 0xFE at the top level.
  EXPECT_EQ(Decode(TBytes().Header(1, 0).Param(1, nullptr, 0, {}).U8(pmEnd).Bytes()), "error 16389");
  EXPECT_EQ(Decode(TBytes().Header(1, 1).Column("a", MakeProps(pftInt, 2)).U8(pmRowData).U8(pmEndNested).Bytes()),
            "error 16389");
  // A parameter name of length 0, and one without its NUL.
  EXPECT_EQ(Decode(TBytes().Header(1, 0).U8(pmParam).U32(1).U32(0).U32(0).U32(0).U8(pmEnd).Bytes()), "error 16389");
  EXPECT_EQ(Decode(TBytes().Header(1, 0).U8(pmParam).U32(1).U32(0).U32(2).Text("AB").U32(0).U8(pmEnd).Bytes()),
            "error 16389");
}

TEST(PacketReader, ValuesByPacketType) {
  struct TCase {
    uint32_t props;      // column type word
    TByteVec bytes;      // what follows in the packet
    uint32_t code;       // expected refusal, 0 = read
    uint32_t length;     // expected value length
  };
  const TCase cases[] = {
      {MakeProps(pftInt, 8), {1, 2, 3, 4, 5, 6, 7, 8}, 0, 8},
      {MakeProps(pftBcd, 6), {8, 2, 0, 1, 0x23, 0x45}, 0, 6},
      {MakeProps(pftString, 1, propsVarLen), {2, 'a', 'b'}, 0, 2},
      {MakeProps(pftWString, 2, propsVarLen), {2, 0, 'a', 0}, 0, 2},
      {MakeProps(pftBytes, 4, propsVarLen), {0, 0, 0, 0x80}, 0, notFetchedBit},
      {MakeProps(pftNested, 3, propsNestedColumn), {0xFF, 0xFF, 0xFF, 0xFF}, 0, 4},
      {MakeProps(pftArray, 3, propsArrayColumn), {}, 0, 0},
      {MakeProps(pftString, 3, propsVarLen), {1, 0, 0, 'a'}, DBERR_DATAPACKETMISMATCH, 0},
      {MakeProps(pftString, 2, propsVarLen), {5, 0, 'a'}, DBERR_DATAPACKETMISMATCH, 0},
      {MakeProps(pftTimeStamp, 8), {0, 0, 0, 0, 0, 0, 0, 0}, DBERR_NOTIMPLEMENTED, 0},
      {MakeProps(pftReference, 4), {0, 0, 0, 0}, DBERR_NOTIMPLEMENTED, 0},
      {MakeProps(pftNone, 4), {0, 0, 0, 0}, DBERR_NOTSUPPORTED2, 0},
      {MakeProps(40, 4), {0, 0, 0, 0}, DBERR_DATAPACKETMISMATCH, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.props);
    TvnPacketReader r(c.bytes.data(), c.bytes.size());
    try {
      const TPacketValue v = r.TakeValue(c.props);
      EXPECT_EQ(c.code, 0u);
      EXPECT_EQ(v.length, c.length);
      EXPECT_EQ(r.Remaining(), 0u);
      if ((v.length & notFetchedBit) == 0 && v.length) {
        EXPECT_EQ(v.data + v.length, c.bytes.data() + c.bytes.size());
      }
    } catch (const EVDBError& e) {
      EXPECT_EQ(e.code, c.code);
    }
  }
  const uint8_t packed[] = {8, 2, 0, 1, 0x23, 0x45};
  const DSBcd v = UnpackBcdValue({packed, 6});
  EXPECT_EQ(BcdToText(v, '.'), "123.45");
  EXPECT_EQ(v.fraction[4], 0);
  EXPECT_THROW(UnpackBcdValue({packed, 35}), EVDBError);
}

}  // namespace
