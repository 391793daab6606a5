// The field list shared by the cursor and store tests and benchmarks: K int32, S string of 20 characters, D float.
#pragma once
#include <cstring>

#include "tests/support/vnFieldDesc.h"
#include "vantle/vnRecords.h"

namespace vantle {

// Fills f[0..2] with the descriptors of K, S and D.
inline void KsdFields(DSFLDDesc (&f)[3]) {
  f[0] = MakeFieldDesc("K", dsfInt32);
  f[1] = MakeFieldDesc("S", dsfString, 20);
  f[2] = MakeFieldDesc("D", dsfFloat);
}

}  // namespace vantle
