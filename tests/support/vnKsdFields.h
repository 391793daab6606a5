// The field list shared by the cursor and store tests and benchmarks: K int32, S string of 20 characters, D float.
#pragma once
#include <cstring>

#include "vantle/vnRecords.h"

namespace vantle {

// Fills f[0..2] with the descriptors of K, S and D.
inline void KsdFields(DSFLDDesc (&f)[3]) {
  std::memset(f, 0, sizeof f);
  std::strcpy(f[0].name, "K");
  f[0].fieldType = dsfInt32;
  std::strcpy(f[1].name, "S");
  f[1].fieldType = dsfString;
  f[1].units1 = 20;
  std::strcpy(f[2].name, "D");
  f[2].fieldType = dsfFloat;
}

}  // namespace vantle
