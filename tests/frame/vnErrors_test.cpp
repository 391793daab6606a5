// Tests of the failure model: raising codes, the method guard's mapping of every exception family,
// and the message table.
#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <stdexcept>

#include "frame/vnErrors.h"

using namespace vantle;

// The third code sets all the high bits over DBERR_BOF: the class is chosen, and the exception's
// code filled, from the low 16 bits alone.
TEST(RaiseCode, NavigationCodesRaiseTheNavigationClass) {
  for (uint32_t code : {uint32_t{DBERR_BOF}, uint32_t{DBERR_EOF}, 0xFFFF0000u | DBERR_BOF}) {
    try {
      RaiseCode(code);
      FAIL() << "RaiseCode returned";
    } catch (const EVDBNavigation& e) {
      EXPECT_EQ(e.code, code & 0xFFFF);
    }
  }
  // The navigation handler comes first, so a wrongly chosen class ends in its FAIL even if a
  // handler for EVDBError would also match it.
  try {
    RaiseCode(0x1234);
    FAIL() << "RaiseCode returned";
  } catch (const EVDBNavigation&) {
    FAIL() << "0x1234 is not a navigation code";
  } catch (const EVDBError& e) {
    EXPECT_EQ(e.code, 0x1234);
    EXPECT_STREQ(MessageTextOfCode(e.code), "No information available");
  }
}

TEST(CheckCode, OnlyTheLowSixteenBitsCount) {
  EXPECT_NO_THROW(CheckCode(0));
  // The low word is 0, so this counts as success although the whole value is not zero.
  EXPECT_NO_THROW(CheckCode(0x12340000));
  // Masking leaves 0x2201, which is nonzero and raises the navigation class.
  EXPECT_THROW(CheckCode(0x00012201), EVDBNavigation);
  EXPECT_THROW(CheckCode(DBERR_NOTSUPPORTED), EVDBError);
}

TEST(MethodGuard, MapsEveryExceptionFamilyToItsCode) {
  EXPECT_EQ(MethodGuard([] {}), 0u);
  EXPECT_EQ(MethodGuard([] { return DBERR_NOTIMPLEMENTED; }), DBERR_NOTIMPLEMENTED);
  EXPECT_EQ(MethodGuard([] { RaiseCode(DBERR_EOF); }), DBERR_EOF);
  EXPECT_EQ(MethodGuard([] { RaiseCode(DBERR_TABLEREADONLY); }), DBERR_TABLEREADONLY);
  EXPECT_EQ(MethodGuard([] { throw std::bad_alloc(); }), DBERR_NOMEMORY);
  EXPECT_EQ(MethodGuard([] { throw EInvalidOp("invalid floating-point operation"); }), DBERR_INVALIDHNDL);
  EXPECT_EQ(MethodGuard([] { throw EInvalidPointer(); }), DBERR_INVALIDHNDL);
  // The fallback has no code of its own: the outermost frame answers DBERR_INVALIDHNDL.
  EXPECT_EQ(MethodGuard([] { throw std::out_of_range("list index"); }), DBERR_INVALIDHNDL);
  // An int is outside the std::exception family, so only a catch-all can turn it into a code.
  EXPECT_EQ(MethodGuard([] { throw 42; }), DBERR_INVALIDHNDL);
}

TEST(MethodGuard, RunsTheCleanupOnlyWhenTheBodyFails) {
  int cleanups = 0;
  EXPECT_EQ(MethodGuard([] {}, [&] { ++cleanups; }), 0u);
  EXPECT_EQ(cleanups, 0);
  // The cleanup runs once and does not replace the body's code in the answer.
  EXPECT_EQ(MethodGuard([] { RaiseCode(DBERR_REQDERR); }, [&] { ++cleanups; }), DBERR_REQDERR);
  EXPECT_EQ(cleanups, 1);
}

TEST(CodeFromException, FallbackRaisesAnInvalidOperationCarryingTheMessage) {
  try {
    try {
      throw std::runtime_error("bad conversion");
    } catch (...) {
      (void)CodeFromException();
      FAIL() << "fallback returned a code";
    }
  } catch (const EInvalidOp& e) {
    EXPECT_STREQ(e.what(), "bad conversion");
  }
}

TEST(MessageOfCode, TableTexts) {
  struct {
    uint32_t code;
    const char* text;
  } cases[] = {
      {DBERR_BOF, "Beginning of table"},
      {DBERR_KEYORRECDELETED, "Record/Key deleted"},
      {DBERR_CONSTRAINTFAILED, "Record or field constraint failed"},
      {DBERR_NOTIMPLEMENTED, "Not implemented yet"},
      {DBERR_FLYAWAY_WRONGORDER, "Special case: wrong order of updates for fly-away"},
      {DBERR_DATATYPENOTSUPPORTED, "Data type not supported in XML"},
      {0, "No information available"},
      {0x2200, "No information available"},
      {0x10000 | DBERR_KEYVIOL, "Key violation"},
  };
  for (const auto& c : cases) {
    char buf[64];
    // Filling the buffer with 'x' leaves no NUL in it, so the comparison holds only if
    // MessageOfCode writes the terminator itself. The longest text here takes 50 of the 64 bytes,
    // NUL included.
    std::memset(buf, 'x', sizeof buf);
    MessageOfCode(c.code, buf);
    EXPECT_STREQ(buf, c.text) << std::hex << c.code;
  }
}
