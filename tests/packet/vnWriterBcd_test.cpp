// Decimal values through the packet writer's short path against the general walk: every size a
// decimal column can have, values that pack as they are, values that must be rounded or do not
// fit, zeros with a sign, leading zeros beyond the column's digits, and records that are not
// well formed. Both writers must give the same result codes and the same bytes.
#include <gtest/gtest.h>

#include "packet/vnPacketBytes.h"
#include "packet/vnStream.h"
#include "platform/vnBcd.h"

using namespace vantle;
using namespace vantle::testing;

namespace {

class TWriterHolder {
 public:
  TWriterHolder() : w_(new TDSWriter) { w_->AddRef(); }
  ~TWriterHolder() { w_->Release(); }
  TDSWriter* get() { return w_; }

 private:
  TDSWriter* w_;  // the writer under test
};

DSBcd WithLeadingZeros(const char* text, uint32_t zeros) {
  std::string padded(zeros, '0');
  padded += text;
  return BcdFromText(padded.c_str(), '.');
}

TEST(WriterBcd, ShortPathGivesTheBytesOfTheGeneralWalk) {
  std::vector<DSBcd> values;
  for (const char* text : {"0", "-0.00", "12.50", "-1234.5", "0.000123", "99999999", "-0.5", "123456789012345678.25",
                           "1.23456789", "3.14159265358979323846264338327950288419716939937510"})
    values.push_back(BcdFromText(text, '.'));
  values.push_back(WithLeadingZeros("42.5", 20));  // more digits than most columns, all but 3 zeros
  DSBcd odd = BcdFromText("123", '.');
  odd.fraction[1] |= 0x0F;  // a stray nibble after the last digit
  values.push_back(odd);
  DSBcd bad = BcdFromText("123", '.');
  bad.fraction[0] = 0xA1;  // not a digit
  values.push_back(bad);
  DSBcd tooPrecise = BcdFromText("1.5", '.');
  tooPrecise.precision = 70;  // beyond the record's digits
  values.push_back(tooPrecise);

  for (uint32_t size = 2; size <= 36; ++size) {
    TWriterHolder fast, slow;
    const DSColumnDesc cols[] = {Col("n", MakeProps(pftInt, 4)), Col("d", MakeProps(pftBcd, size))};
    ASSERT_EQ(static_cast<IDSWriter*>(fast.get())->InitWithColumns(1, 2, cols), 0u);
    slow.get()->DoInit(1, 2);
    for (const DSColumnDesc& c : cols) slow.get()->DoAddColumnDesc(c);
    for (const DSBcd& v : values) {
      const uint8_t state = 0;
      const int32_t n = 7;
      IDSWriter* w = fast.get();
      ASSERT_EQ(w->PutField(0, 1, &state), 0u);
      ASSERT_EQ(w->PutField(0, 4, &n), 0u);
      const uint32_t got = w->PutField(0, sizeof v, &v);
      slow.get()->DoPutField(0, 1, &state);
      slow.get()->DoPutField(0, 4, &n);
      const uint32_t expected = MethodGuard([&] { slow.get()->DoPutField(0, sizeof v, &v); });
      ASSERT_EQ(got, expected) << "size " << size << ", " << BcdToText(v, '.');
      if (got != 0) {  // the refused value left the row open: end it with a null on both
        ASSERT_EQ(w->PutField(1, 0, nullptr), 0u);
        slow.get()->DoPutField(1, 0, nullptr);
      }
    }
    SAFEARRAY* sa = nullptr;
    ASSERT_EQ(fast.get()->GetDataPacket(&sa), 0u);
    EXPECT_EQ(TakePacket(sa), TakePacket(slow.get()->DoGetDataPacket())) << "size " << size;
  }
}

}  // namespace
