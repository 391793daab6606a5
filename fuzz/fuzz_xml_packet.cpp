// libFuzzer target: arbitrary documents read through the XML packet's stages and written again
// by an XML writer (CopyPacket). The input follows the 38-byte declaration unless it begins
// with "<?xml" itself. Every malformed document must end in a result code, never in a read
// outside its bytes, a hang or a leak; a document that reads is written again, and what is
// written must read back and be written again to the same bytes. Seeds are in
// fuzz/seeds/fuzz_xml_packet, the dictionary of the format's words in fuzz/fuzz_xml_packet.dict.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "frame/vnErrors.h"
#include "packet/vnPacketStages.h"
#include "packet/vnStream.h"

using namespace vantle;

namespace {

// Reads the document and writes it again; the code, and the new document when it is 0.
uint32_t CopyDocument(const std::vector<uint8_t>& in, std::vector<uint8_t>& out) {
  TDSWriter* w = new TDSWriter;
  w->AddRef();
  w->SetXMLMode(1);
  uint32_t code = MethodGuard([&] {
    std::unique_ptr<TPacketStages> stages = OpenPacketStages(in.data(), in.size());
    CopyPacket(*stages, w);
  });
  SAFEARRAY* sa = nullptr;
  if (code == 0) code = w->GetDataPacket(&sa);
  if (sa != nullptr) {
    void* p = nullptr;
    SafeArrayAccessData(sa, &p);
    out.assign(static_cast<uint8_t*>(p), static_cast<uint8_t*>(p) + sa->rgsabound[0].cElements);
    SafeArrayUnaccessData(sa);
    SafeArrayDestroy(sa);
  }
  w->Release();
  return code;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> doc;
  if (size < 5 || std::memcmp(data, "<?xml", 5) != 0)
    doc.assign(xmlPacketDeclaration, xmlPacketDeclaration + xmlPacketDeclarationSize);
  doc.insert(doc.end(), data, data + size);
  std::vector<uint8_t> once, twice;
  if (CopyDocument(doc, once) != 0) return 0;
  // What the writer wrote from a document that read is a document of the same content.
  if (CopyDocument(once, twice) != 0 || twice != once) __builtin_trap();
  return 0;
}
