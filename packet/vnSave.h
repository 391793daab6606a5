// Packet: streaming a dataset into a data packet (SaveToPacket), and the walk over a dataset's
// fields that a packet describes, which the loader shares to decode rows by a dataset's own
// fields.
//
// A packet describes the fields of a level in field-number order, leaving out link fields and
// calculated fields with everything below them; an ADT is followed by its children, an array by
// the description of its first element only (it stands for every element), and a nested field by
// the metadata of its nested dataset. A row carries one value per field of the same walk, every
// array element included.
//
// Rows of a nested dataset go out grouped under their master rows, so that a nested level's
// packet order is in general not its record-list order. Streaming therefore works out each
// level's packet order first (one pass per level, O(records)) and writes the change-log entries
// of a nested level as positions in that order, which is the order the loader rebuilds the
// record list in; an entry naming a record that goes into no packet row (a detail record whose
// master is not there) is left out with that record.
//
// Costs: O(fields + records + log entries) over the whole tree, plus the writer's cost per value.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>

#include "frame/vnIntf.h"
#include "frame/vnTypes.h"
#include "store/vnAttrInfos.h"

namespace vantle {

class TDSBase;

// Streams ds with its nested datasets, parameters, properties and change log into a new packet,
// binary or XML by ds's XML-mode property, through a private TDSWriter. Returns the packet (the
// caller owns it). Raises the writer's codes, DBERR_NOTSUPPORTED2 for a field a packet cannot describe (an
// array whose elements are composite, a subtree of more than 65535 descriptions), DBERR_INVALIDBLOBHANDLE for a
// blob whose bytes are gone.
SAFEARRAY* SaveDataSetToPacket(TDSBase& ds);

// True when field d is left out of packets together with its subtree (a link field, a
// calculated field).
bool IsUnstreamedField(const DSFLDDesc& d);

// Index just past the subtree of the field at index i of ds's field list.
size_t FieldSubtreeEnd(const TDSBase& ds, size_t i);

// The child dataset of the nested field at index i of ds's field list, or null.
TDSBase* ChildOfFieldIndex(const TDSBase& ds, size_t i);

// Calls describe(i) for every field index i of ds that a packet describes, in the order above
// (one level: nested datasets are not entered). Raises DBERR_NOTSUPPORTED2 for an array whose element is an
// ADT, an array or a nested field.
void ForEachDescribedField(const TDSBase& ds, const std::function<void(size_t)>& describe);

// Calls value(i) for every field index i of ds that carries a value in a row, in row order (every
// array element included).
void ForEachValueField(const TDSBase& ds, const std::function<void(size_t)>& value);

// The column description of the field at index i of ds, with a nested field's size bits counted
// from its nested dataset; derived parameters go to params under field number i + 1.
DSColumnDesc ColumnOfField(const TDSBase& ds, size_t i, TAttrInfos& params);

}  // namespace vantle
