// Frame: the message table, sorted by code for binary search.
#include "frame/vnErrConsts.h"

#include <algorithm>
#include <iterator>

namespace vantle {

namespace {
// Pairs each result code with its fixed text in one constant table, which MessageTextOfCode
// searches by halves. The lookup depends on the order of the rows, and its result points at string
// literals, so callers may keep the pointer and must not free it.
struct TCodeMessage {
  uint16_t code;    // result code
  const char* text; // fixed message
};

// Rows must stay in ascending order of code. A new row goes at its sorted place, since the search
// could otherwise miss it or its neighbours.
constexpr TCodeMessage kMessages[] = {
    {0x2201, "Beginning of table"},
    {0x2202, "End of table"},
    {0x2204, "Record/Key deleted"},
    {0x2205, "No current record"},
    {0x2206, "Record was not found"},
    {0x2305, "Index corrupted"},
    {0x2514, "Maximum field count limit exceeded"},
    {0x2601, "Key violation"},
    {0x2604, "Field value required"},
    {0x270C, "Invalid modify request"},
    {0x270D, "Index does not exist"},
    {0x270E, "Invalid Offset into the Blob data"},
    {0x2710, "Invalid field type"},
    {0x2715, "Invalid index structure"},
    {0x2719, "Name not unique in this context"},
    {0x271A, "Index name required"},
    {0x2725, "Invalid BookMark"},
    {0x272D, "Invalid Blob Length"},
    {0x272E, "Invalid Blob handle"},
    {0x2733, "Index is being used to order table"},
    {0x2738, "Invalid linked cursor expression"},
    {0x2742, "Filter handle is invalid"},
    {0x2906, "Trying to modify read-only field"},
    {0x2A04, "Operation not applicable"},
    {0x2A05, "Table is not indexed"},
    {0x2A0B, "Table is read only"},
    {0x2A0F, "Index is read only"},
    {0x2B08, "Not enough memory"},
    {0x2B09, "Invalid memory block address"},
    {0x2D01, "Required optional parameter missing"},
    {0x2D02, "Optional param out-of-range or bad"},
    {0x2EAE, "Record or field constraint failed"},
    {0x3001, "Capability not supported"},
    {0x3002, "Not implemented yet"},
    {0x3301, "Assertion failed"},
    {0x4001, "Delta is empty"},
    {0x4002, "Nothing to undo"},
    {0x4003, "Datapacket contains no meta data"},
    {0x4004, "Trying to append data to a non-partial"},
    {0x4005, "Mismatch in datapacket"},
    {0x4006, "Operation was aborted"},
    {0x4007, "Operation was cancelled"},
    {0x4008, "Newer version required"},
    {0x4009, "Blob has not been fetched"},
    {0x400A, "Details has not been fetched"},
    {0x400B, "No corresponding master record found"},
    {0x400C, "Linkfields must be unique"},
    {0x400D, "Special case: wrong order of updates for fly-away"},
    {0x400E, "Cascaded updates is not enabled"},
    {0x4020, "Data type not supported in XML"},
};
}  // namespace

// Bits above the low 16 are dropped before the search, so 0x12601 finds the row 0x2601, "Key
// violation".
const char* MessageTextOfCode(uint32_t code) {
  const uint16_t c = static_cast<uint16_t>(code & 0xFFFF);
  // Finds the first row whose code is not below c, which need not be a match: 0x2203 stops at the
  // row 0x2204.
  auto it = std::lower_bound(std::begin(kMessages), std::end(kMessages), c,
                             [](const TCodeMessage& m, uint16_t v) { return m.code < v; });
  // The end test comes first because a code above 0x4020 yields the end, which must not be
  // dereferenced. The equality test then turns near misses, such as 0 stopping at 0x2201, into the
  // general text.
  if (it != std::end(kMessages) && it->code == c) return it->text;
  return "No information available";
}

}  // namespace vantle
