// TDSBase: construction, reset and destruction of the dataset.
#include <atomic>

#include "store/vnCore.h"
#include "store/vnRecMM.h"

namespace vantle {

namespace {

std::atomic<uint32_t> gLastPoolKey{0};  // pool keys handed out so far (first dataset: 1)

// A built-in order: no key fields, the given unique word.
DSIDXDesc BuiltInOrder(const char* name, uint32_t unique) {
  DSIDXDesc d{};
  CopyName(d.name, sizeof d.name, name);
  d.unique = unique;
  return d;
}

}  // namespace

TDSBase::TDSBase() : poolKey(gLastPoolKey.fetch_add(1) + 1) {
  DefineIndex(*this, BuiltInOrder("DEFAULT_ORDER", 0xFFFFFFFFu));
  DefineIndex(*this, BuiltInOrder("CHANGEINDEX", 0));
}

TDSBase::~TDSBase() {
  indexes.clear();
  DestroyPool(poolKey);
}

}  // namespace vantle
