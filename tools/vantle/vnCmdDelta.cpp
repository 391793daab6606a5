// vantle delta IN OUT [--to binary|xml]: the delta of IN's pending changes (ExtractDelta) as a
// packet: deleted and inserted rows, and each modified row as its original values followed by its
// changed ones. The format follows OUT's suffix as in convert. A packet without pending changes
// fails with the engine's "Delta is empty".
#include "vnToolCommands.h"
#include "vnToolModel.h"

namespace vantle::tool {

void AddDeltaCommand(CLI::App& app, const Library& lib, int* status) {
  AddPacketToPacketCommand(app, "delta", "Write the delta of a packet's pending changes as a packet",
                           "The packet whose pending changes to extract (binary or XML)", "The delta packet to write",
                           status, [&lib](const std::string& in, const std::string& out, Format format) {
                             Dataset ds = LoadDataset(lib, in);
                             Dataset delta = [&] {
                               try {
                                 return ds.extract_delta();
                               } catch (const Error& e) {
                                 throw Error(e.code(), in + ": " + e.what());
                               }
                             }();
                             SavePacket(delta, out, format);
                           });
}

}  // namespace vantle::tool
