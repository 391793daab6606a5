// The field- and index-descriptor builders of the tests and benchmarks: a DSFLDDesc with the
// fields a host fills, everything the engine computes left 0; a one-field unique index.
#pragma once
#include <cstdint>

#include "frame/vnTypes.h"

namespace vantle {

inline DSFLDDesc MakeFieldDesc(const char* name, uint32_t type, uint32_t units1 = 0, uint32_t units2 = 0,
                               uint32_t attributes = 0) {
  DSFLDDesc d{};
  CopyName(d.name, sizeof d.name, name);
  d.fieldType = type;
  d.units1 = units1;
  d.units2 = units2;
  d.attributes = attributes;
  return d;
}

// A unique ascending index named name over the one field fieldNo.
inline DSIDXDesc MakeUniqueIndexDesc(const char* name, uint32_t fieldNo) {
  DSIDXDesc d{};
  CopyName(d.name, sizeof d.name, name);
  d.fieldCount = 1;
  d.fields[0] = fieldNo;
  d.unique = 1;
  return d;
}

}  // namespace vantle
