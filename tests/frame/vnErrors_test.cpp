// Tests of the failure model: raising codes, the method guard's mapping of every exception family,
// and the message table.
#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <stdexcept>

#include "frame/vnErrors.h"

using namespace vantle;

TEST(RaiseCode, NavigationCodesRaiseTheNavigationClass) {
  for (uint32_t code : {0x2201u, 0x2202u, 0xFFFF2201u}) {
    try {
      RaiseCode(code);
      FAIL() << "RaiseCode returned";
    } catch (const EVDBNavigation& e) {
      EXPECT_EQ(e.code, code & 0xFFFF);
    }
  }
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
  EXPECT_NO_THROW(CheckCode(0x12340000));
  EXPECT_THROW(CheckCode(0x00012201), EVDBNavigation);
  EXPECT_THROW(CheckCode(0x2A04), EVDBError);
}

TEST(MethodGuard, MapsEveryExceptionFamilyToItsCode) {
  EXPECT_EQ(MethodGuard([] {}), 0u);
  EXPECT_EQ(MethodGuard([] { return 0x3002; }), 0x3002u);
  EXPECT_EQ(MethodGuard([] { RaiseCode(0x2202); }), 0x2202u);
  EXPECT_EQ(MethodGuard([] { RaiseCode(0x2A0B); }), 0x2A0Bu);
  EXPECT_EQ(MethodGuard([] { throw std::bad_alloc(); }), 0x2B08u);
  EXPECT_EQ(MethodGuard([] { throw EInvalidOp("invalid floating-point operation"); }), 0x2B09u);
  EXPECT_EQ(MethodGuard([] { throw EInvalidPointer(); }), 0x2B09u);
  // The fallback has no code of its own: the outermost frame answers 0x2B09.
  EXPECT_EQ(MethodGuard([] { throw std::out_of_range("list index"); }), 0x2B09u);
  EXPECT_EQ(MethodGuard([] { throw 42; }), 0x2B09u);
}

TEST(MethodGuard, RunsTheCleanupOnlyWhenTheBodyFails) {
  int cleanups = 0;
  EXPECT_EQ(MethodGuard([] {}, [&] { ++cleanups; }), 0u);
  EXPECT_EQ(cleanups, 0);
  EXPECT_EQ(MethodGuard([] { RaiseCode(0x2604); }, [&] { ++cleanups; }), 0x2604u);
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
      {0x2201, "Beginning of table"},
      {0x2204, "Record/Key deleted"},
      {0x2EAE, "Record or field constraint failed"},
      {0x3002, "Not implemented yet"},
      {0x400D, "Special case: wrong order of updates for fly-away"},
      {0x4020, "Data type not supported in XML"},
      {0, "No information available"},
      {0x2200, "No information available"},
      {0x10000 | 0x2601, "Key violation"},
  };
  for (const auto& c : cases) {
    char buf[64];
    std::memset(buf, 'x', sizeof buf);
    MessageOfCode(c.code, buf);
    EXPECT_STREQ(buf, c.text) << std::hex << c.code;
  }
}
