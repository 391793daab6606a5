// Faults the fuzz targets found in packets and expression parameters, each with the smallest
// fixture that shows it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/vnEngine.h"
#include "expr/vnDSExpr.h"
#include "frame/vnErrors.h"
#include "packet/vnLoad.h"
#include "store/vnCore.h"
#include "support/vnExprBuilder.h"
#include "tests/support/vnFieldDesc.h"
#include "tests/support/vnPacketArray.h"

namespace vantle {
namespace {

std::vector<uint8_t> Saved(TDSBase& ds) {
  SAFEARRAY* sa = nullptr;
  EXPECT_EQ(0u, ds.SaveToPacket(&sa));
  return sa ? TakeArrayBytes(sa) : std::vector<uint8_t>{};
}

// A detail level holding its link field alone has rows of the row-state byte alone: a master
// with two such detail rows saved (the writer took the second row's state byte for a value of
// the first and refused the save with DBERR_DATAPACKETMISMATCH) and reads back to the same bytes.
TEST(FuzzFaults, DetailOfLinkFieldAloneSavesAndLoads) {
  TDSBase* ds = new TDSBase(NewEngineHooks());
  ds->AddRef();
  const DSFLDDesc f[] = {MakeFieldDesc("ID", dsfInt32), MakeFieldDesc("D", dsfNested, 0)};
  ASSERT_EQ(0u, ds->DefineDataSet(2, f, "M"));
  TDSBase& detail = *ds->children[0];
  for (int32_t k = 0; k < 2; ++k) {
    std::vector<uint8_t> r(ds->recordSize);
    ds->BlankRecord(r.data());
    StoreAt<int32_t>(r.data() + ds->fieldDescs[0].offset, k);
    ds->SetNullState(r.data(), 1, nullValue);
    const uint32_t n = ds->InsertRecord(r.data());
    for (int d = 0; d < 2; ++d) {
      std::vector<uint8_t> rd(detail.recordSize);
      detail.BlankRecord(rd.data());
      StoreAt<uint32_t>(rd.data() + detail.fieldDescs[detail.linkField - 1].offset, RecId(ds->records[n]));
      detail.SetNullState(rd.data(), detail.linkField, nullValue);
      detail.InsertRecord(rd.data());
    }
  }
  ASSERT_EQ(4u, detail.records.size());
  const std::vector<uint8_t> packet = Saved(*ds);
  ASSERT_FALSE(packet.empty());
  TDSBase* back = new TDSBase(NewEngineHooks());
  back->AddRef();
  ASSERT_EQ(0u, AppendPacketBytes(*back, packet.data(), packet.size()));
  ASSERT_EQ(1u, back->children.size());
  EXPECT_EQ(4u, back->children[0]->records.size());
  EXPECT_EQ(packet, Saved(*back));
  back->Release();
  ds->Release();
}

}  // namespace
}  // namespace vantle
