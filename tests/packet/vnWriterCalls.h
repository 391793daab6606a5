// Test support for the packet tests that drive a TDSWriter: a writer held by one reference in a
// chosen mode, and the calls of a row (row state, a value, a text).
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "packet/vnPacketBytes.h"
#include "packet/vnStream.h"

namespace vantle::testing {

// A writer in binary (mode 0) or XML (mode 1) mode, held by one reference for a test.
class TModeWriter {
 public:
  explicit TModeWriter(uint32_t mode) : w_(new TDSWriter) {
    w_->AddRef();
    EXPECT_EQ(w_->SetXMLMode(mode), 0u);
  }
  TModeWriter(const TModeWriter&) = delete;
  TModeWriter& operator=(const TModeWriter&) = delete;
  ~TModeWriter() { w_->Release(); }
  IDSWriter* get() { return w_; }
  IDSWriter* operator->() { return w_; }
  // The packet GetDataPacket hands out.
  TByteVec Packet() {
    SAFEARRAY* sa = nullptr;
    EXPECT_EQ(w_->GetDataPacket(&sa), 0u);
    return TakePacket(sa);
  }

 private:
  TDSWriter* w_;  // the writer under test
};

inline uint32_t PutState(IDSWriter* w, uint8_t state) { return w->PutField(0, 1, &state); }
template <class T>
uint32_t PutValue(IDSWriter* w, T v) {
  return w->PutField(0, sizeof(T), &v);
}
inline uint32_t PutText(IDSWriter* w, const std::string& s) {
  return w->PutField(0, static_cast<uint32_t>(s.size()), s.data());
}

}  // namespace vantle::testing
