// The model-based stream test, short: a few dozen seeded streams in each mode must agree with the
// model at every step. The long run is the vantle_model program (tests/model/vnModelMain.cpp).
#include <gtest/gtest.h>

#include "tests/support/vnModel.h"

namespace vantle::model {
namespace {

TEST(ModelStreams, FlatStreamsAgreeWithTheModel) {
  std::string report;
  EXPECT_EQ(RunSeeds(1, 40, 200, 600, TMode::Flat, report), 0u) << report;
}

TEST(ModelStreams, NestedStreamsWithBlobsAgreeWithTheModel) {
  std::string report;
  EXPECT_EQ(RunSeeds(1, 40, 200, 600, TMode::Nested, report), 0u) << report;
}

}  // namespace
}  // namespace vantle::model
