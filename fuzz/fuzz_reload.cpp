// libFuzzer target: a server's fresh row reloaded into a cursor's current record (ReloadCurrent).
// The dataset (K, V, B blob, D nested of X, a unique PRIMARY_KEY on K) holds three masters with
// two details each, merged, and a pending change (master 1's V); a master cursor stands on
// master 2 and a linked detail cursor on its second detail. Byte 0: bit 0 clear, the rest of
// the input is the packet; set, the rest patches a valid fresh row (three bytes a patch: place
// high, place low, value) for the cursor reloaded; bit 1 picks that cursor (master or detail).
//
// After each input: a reload that fails leaves the dataset saving the bytes it saved before; one
// that succeeds writes no change-log entry (every level's log keeps its length), and leaves a dataset that saves and whose packet loads again; either way the
// master cursor's view holds the records a fresh cursor on the same index holds, in its order.
// Never a crash, a read outside the bytes or a leak.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz/vnFuzzCursor.h"
#include "fuzz/vnFuzzLoad.h"
#include "fuzz/vnFuzzReload.h"

using namespace vantle;
using fuzz::NewCursor;
using fuzz::ViewOf;

namespace {

// The length of every level's own log, top first.
void LogLengths(const TDSBase& ds, std::vector<size_t>& out) {
  out.push_back(ds.ownChanges.size());
  for (const TDSBase* c : ds.children) LogLengths(*c, out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  fuzz::TReloadFixture fx;
  const bool detail = (data[0] & 2) != 0;
  std::vector<uint8_t> packet;
  if (data[0] & 1) {
    packet = fuzz::FreshRow(fx, detail);
    for (size_t k = 1; k + 2 < size; k += 3) packet[(size_t{data[k]} << 8 | data[k + 1]) % packet.size()] = data[k + 2];
  } else {
    packet.assign(data + 1, data + size);
  }
  const std::vector<uint8_t> before = fuzz::SavedBytes(*fx.ds);
  std::vector<size_t> logsBefore, logsAfter;
  LogLengths(*fx.ds, logsBefore);
  SAFEARRAY* sa = NewByteArray(packet);
  const uint32_t code = (detail ? fx.detail : fx.master)->ReloadCurrent(sa);
  SafeArrayDestroy(sa);
  const std::vector<uint8_t> after = fuzz::SavedBytes(*fx.ds);
  if (code != 0 && after != before) {
    std::fprintf(stderr, "a failed reload (code 0x%x) changed the dataset\n", code);
    std::abort();
  }
  LogLengths(*fx.ds, logsAfter);
  if (logsAfter != logsBefore) {
    std::fprintf(stderr, "a reload (code 0x%x) changed the change log\n", code);
    std::abort();
  }
  if (code == 0) {
    TDSBase* again = new TDSBase(NewEngineHooks());
    again->AddRef();
    SAFEARRAY* in = NewByteArray(after);
    const uint32_t load = again->AppendPacket(in, 0);
    SafeArrayDestroy(in);
    again->Release();
    if (load != 0) {
      std::fprintf(stderr, "the packet saved after a reload does not load (code 0x%x)\n", load);
      std::abort();
    }
  }
  TDSCursor* fresh = NewCursor(*fx.ds);
  if (fresh->SelectIndex("PRIMARY_KEY") != 0) std::abort();
  if (ViewOf(*fx.master) != ViewOf(*fresh)) {
    std::fprintf(stderr, "after a reload (code 0x%x) the master cursor's view differs from a fresh one\n", code);
    std::abort();
  }
  fresh->Release();
  return 0;
}
