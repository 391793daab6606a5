// The field- and index-descriptor builders of the tests and benchmarks: a DSFLDDesc with the
// fields a host fills, everything the engine computes left 0; an index over given fields.
#pragma once
#include <cstdint>
#include <initializer_list>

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

// An ascending index named name over fields (field numbers from 1, at most 16), unique or not,
// every field compared with case.
inline DSIDXDesc MakeIndexDesc(const char* name, std::initializer_list<uint32_t> fields, bool unique = false) {
  DSIDXDesc d{};
  CopyName(d.name, sizeof d.name, name);
  for (uint32_t f : fields)
    if (d.fieldCount < 16) d.fields[d.fieldCount++] = f;
  d.unique = unique ? 1 : 0;
  return d;
}

// A unique ascending index named name over the one field fieldNo.
inline DSIDXDesc MakeUniqueIndexDesc(const char* name, uint32_t fieldNo) {
  return MakeIndexDesc(name, {fieldNo}, true);
}

}  // namespace vantle
