// libFuzzer target: arbitrary bytes as a cursor's filter block (SetFilterExpr) over a dataset
// with a field of every type (fuzz/vnFuzzFilter.h). After each input the filtered view must hold
// exactly the records of an unfiltered cursor, in its order, for which a separate evaluator's
// tree walk of the same block answers true record by record (the filter runs the compiled
// program of the block where it has one); again after a modify, an insert and a delete
// reach the filtered cursor as events; and after the filter is removed the view is the
// unfiltered one. A block the cursor refuses leaves its view as it was. (A block that names
// GETDATE is run but not compared: the clock moves between the two evaluations.)
// Never a crash, a read outside the block or a leak.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/vnFuzzCursor.h"
#include "expr/vnDSExpr.h"
#include "fuzz/vnFuzzFilter.h"

using namespace vantle;
using fuzz::NewCursor;
using fuzz::ViewOf;

namespace {

// The block's answer for rec by the tree walk alone, not by the compiled program a filter runs
// where it can: true only for a non-null value that converts to true, every failure false.
bool TreeWalk(TDSExprEvaluator& ev, const uint8_t* rec) {
  ev.SetRecord(rec);
  uint32_t type = 0, size = 0;
  TExprValue value;
  try {
    ev.EvaluateTruth(type, size, value);
    return !value.IsNull() && ValueToBool(value);
  } catch (...) {
    return false;
  }
}

// The filtered view must be the unfiltered one narrowed by the block, record by record.
void Compare(TDSCursor& filtered, TDSCursor& all, TDSExprEvaluator& oracle, const char* when) {
  std::vector<int32_t> expected;
  for (int32_t n : ViewOf(all))
    if (TreeWalk(oracle, all.dataSet->records[static_cast<size_t>(n)])) expected.push_back(n);
  if (ViewOf(filtered) != expected) {
    std::fprintf(stderr, "%s: the filtered view differs from the block evaluated record by record\n", when);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A private copy whose end is the end of the allocation, so that any overread is caught.
  std::vector<uint8_t> block(data, data + size);
  std::string lower(block.begin(), block.end());
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char ch) { return std::tolower(ch); });
  const bool clock = lower.find("getdate") != std::string::npos;
  TDSBase* ds = fuzz::FilterDataSet();
  TDSCursor* filtered = NewCursor(*ds);
  TDSCursor* all = NewCursor(*ds);
  uint32_t handle = 0;
  const uint32_t code =
      filtered->SetFilterExpr(block.empty() ? nullptr : block.data(), static_cast<uint32_t>(block.size()), &handle);
  if (code != 0 || block.empty()) {
    if (ViewOf(*filtered) != ViewOf(*all)) {
      std::fprintf(stderr, "a refused filter (code 0x%x) changed the view\n", code);
      std::abort();
    }
  } else {
    TDSExprEvaluator oracle(ds);
    oracle.SetExpressionBounded(block.data(), block.size());
    if (!clock) Compare(*filtered, *all, oracle, "after SetFilterExpr");
    // A modify of record 1 (its values become record 4's, K kept), an insert of a copy of
    // record 6 (K 100) and a delete of record 8, each announced to the cursors.
    std::vector<uint8_t> r(ds->recordSize);
    r.assign(ds->records[1], ds->records[1] + ds->recordSize);  // the record's header (its id) kept
    for (uint32_t f = 1; f <= ds->fieldDescs.size(); ++f) fuzz::FilterValue(*ds, r.data(), f, f == fuzz::ffK ? 1 : 4);
    ds->ModifyRecord(1, r.data());
    ds->BlankRecord(r.data());
    for (uint32_t f = 1; f <= ds->fieldDescs.size(); ++f) fuzz::FilterValue(*ds, r.data(), f, f == fuzz::ffK ? 100 : 6);
    ds->InsertRecord(r.data());
    ds->DeleteRecord(8);
    if (!clock) Compare(*filtered, *all, oracle, "after a modify, an insert and a delete");
    if (filtered->RemoveFilter(handle) != 0 || ViewOf(*filtered) != ViewOf(*all)) {
      std::fprintf(stderr, "removing the filter did not give the unfiltered view back\n");
      std::abort();
    }
  }
  all->Release();
  filtered->Release();
  ds->Release();
  return 0;
}
