// Limits on what hosts and packets set, at the maximum and one past it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/vnEngine.h"
#include "expr/vnDSExpr.h"
#include "frame/vnErrors.h"
#include "store/vnCore.h"
#include "support/vnExprBuilder.h"
#include "tests/support/vnFieldDesc.h"

namespace vantle {
namespace {

using test::ExprParamValue;
using test::TExprBuilder;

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

}  // namespace
}  // namespace vantle
