// Support of the filter fuzz target and its seeds: a dataset with a field of every type the
// engine stores (and an ADT and an array), ten records of varied values and nulls.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/vnFuzzLoad.h"
#include "platform/vnBcd.h"

namespace vantle::fuzz {

// Field numbers of the filter dataset.
enum : uint16_t {
  ffK = 1, ffS, ffW, ffDate, ffTime, ffStamp, ffBool, ffI2, ffU2, ffI4, ffU4, ffI8, ffU8, ffFloat, ffBcd,
  ffFmtBcd, ffBytes, ffVarBytes, ffBlob, ffAdt, ffAdtX, ffAdtY, ffArray, ffArray1, ffArray2,
};

// Writes record i's value of field f into rec (a buffer of ds), or null for some (i, f).
// Composite fields follow their children.
inline void FilterValue(TDSBase& ds, uint8_t* rec, uint32_t f, int32_t i) {
  const DSFLDDesc& d = ds.fieldDescs[f - 1];
  if (d.fieldType == dsfADT || d.fieldType == dsfArray) return;
  if (f != ffK && (i * 7 + static_cast<int32_t>(f)) % 6 == 0) {
    ds.SetNullState(rec, f, nullNull);
    return;
  }
  uint8_t* at = rec + d.offset;
  if (d.fieldType != dsfBlob) std::memset(at, 0, d.length);
  const char* texts[] = {"abc", "ABC", "Abd", "", "zebra", "a%b", "abc ", "\xE9t\xE9", "10", "co-op"};
  const std::string text = texts[i % 10];
  const int64_t n = (i % 5 - 2) * 1000003LL + i;  // negative, zero and positive, some equal by part
  switch (d.fieldType) {
    case dsfString: std::memcpy(at, text.c_str(), std::min<size_t>(text.size() + 1, d.length)); break;
    case dsfWideString: {
      const uint16_t bytes = static_cast<uint16_t>(2 * std::min<size_t>(text.size(), (d.length - 2) / 2));
      StoreAt<uint16_t>(at, bytes);
      for (size_t k = 0; k < bytes / 2u; ++k) StoreAt<uint16_t>(at + 2 + 2 * k, static_cast<uint8_t>(text[k]));
      break;
    }
    case dsfDate: StoreAt<int32_t>(at, 730000 + i % 4); break;
    case dsfTime: StoreAt<int32_t>(at, 3600000 * (i % 3)); break;
    case dsfDateTime: StoreAt<double>(at, 63000000000000.0 + 86400000.0 * (i % 3)); break;
    case dsfBoolean: StoreAt<uint16_t>(at, i % 2 ? 0xFFFF : 0); break;
    case dsfInt16: StoreAt<int16_t>(at, static_cast<int16_t>(n % 30000)); break;
    case dsfUInt16: StoreAt<uint16_t>(at, static_cast<uint16_t>(i * 9000)); break;
    case dsfInt32: StoreAt<int32_t>(at, f == ffK ? i : static_cast<int32_t>(n)); break;
    case dsfUInt32: StoreAt<uint32_t>(at, static_cast<uint32_t>(i) * 500000000u); break;
    case dsfInt64: StoreAt<int64_t>(at, n * 1000000007LL); break;
    case dsfUInt64: StoreAt<uint64_t>(at, static_cast<uint64_t>(i) * 2000000000000000000ull); break;
    case dsfFloat: StoreAt<double>(at, static_cast<double>(n) / 7.0); break;
    case dsfBcd: case dsfFmtBcd: {
      const DSBcd v = BcdFromText(std::to_string(n) + ".25", '.');
      std::memcpy(at, &v, sizeof v);
      break;
    }
    case dsfBytes: for (uint32_t k = 0; k < d.length; ++k) at[k] = static_cast<uint8_t>(i + k); break;
    case dsfVarBytes: StoreAt<uint16_t>(at, 3); at[2] = 1; at[3] = static_cast<uint8_t>(i); at[4] = 0; break;
    case dsfBlob:
      if (ds.WriteBlob(rec, f, 0, text.data(), static_cast<uint32_t>(text.size())) != 0) std::abort();
      return;
    default: std::abort();
  }
  ds.SetNullState(rec, f, nullValue);
}

// The filter dataset with its ten records (K 0..9). One reference, the caller's.
inline TDSBase* FilterDataSet() {
  TDSBase* ds = new TDSBase(NewEngineHooks());
  ds->AddRef();
  const DSFLDDesc fields[] = {
      Field("K", dsfInt32),       Field("S", dsfString, 12),   Field("W", dsfWideString, 24), Field("D", dsfDate),
      Field("T", dsfTime),        Field("TS", dsfDateTime),    Field("BO", dsfBoolean),       Field("I2", dsfInt16),
      Field("U2", dsfUInt16),     Field("I4", dsfInt32),       Field("U4", dsfUInt32),        Field("I8", dsfInt64),
      Field("U8", dsfUInt64),     Field("F", dsfFloat),        Field("BCD", dsfBcd, 20),      Field("FB", dsfFmtBcd, 24),
      Field("BY", dsfBytes, 4),   Field("VB", dsfVarBytes, 8), Field("BL", dsfBlob),          Field("A", dsfADT, 2),
      Field("AX", dsfInt32),      Field("AY", dsfString, 6),   Field("AR", dsfArray, 2),      Field("E", dsfInt16)};
  if (ds->DefineDataSet(static_cast<uint32_t>(std::size(fields)), fields, "FILTER") != 0) std::abort();
  std::vector<uint8_t> r(ds->recordSize);
  for (int32_t i = 0; i < 10; ++i) {
    ds->BlankRecord(r.data());
    for (uint32_t f = 1; f <= ds->fieldDescs.size(); ++f) FilterValue(*ds, r.data(), f, i);
    ds->InsertRecord(r.data());
  }
  if (ds->records.size() != 10) std::abort();
  return ds;
}

}  // namespace vantle::fuzz
