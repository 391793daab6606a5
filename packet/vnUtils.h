// Packet: field type names, packet types, sub-type names and the metadata attributes that tie a
// field descriptor (DSFLDDesc) to a packet column description (DSColumnDesc), the conversions of
// optional parameters (TAttrInfos entries) to and from TvnVariant, writing a parameter list to an
// IDSWriter, and the reserved names.
//
// Descriptor -> column adds the derived column parameters WIDTH, DECIMALS and SUBTYPE (column
// scope, include-in-delta) to a parameter list; column -> descriptor reads them back from the
// parameters collected for the column's dataset. Table lookups are O(1); finding a parameter is
// O(entries); conversions are O(value bytes).
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "frame/vnIntf.h"
#include "frame/vnTypes.h"
#include "packet/vnPacketFormat.h"
#include "packet/vnVariant.h"
#include "store/vnAttrInfos.h"

namespace vantle {

// ---- reserved names ----
constexpr char rnDefaultOrder[] = "DEFAULT_ORDER";   // built-in index: record-ID order
constexpr char rnChangeIndex[] = "CHANGEINDEX";      // built-in index: change-log order
constexpr char rnLinkField[] = "LINK_FIELD";         // a nested dataset's own link field
constexpr char rnWidth[] = "WIDTH";                  // derived column parameter: width
constexpr char rnDecimals[] = "DECIMALS";            // derived column parameter: decimal places
constexpr char rnSubType[] = "SUBTYPE";              // derived column parameter: sub-type name
constexpr char rnPrimaryKey[] = "PRIMARY_KEY";       // dataset parameter: unique key field numbers
constexpr char rnUniqueKey[] = "UNIQUE_KEY";         // dataset parameter: unique key field numbers
constexpr char rnDataSetDelta[] = "DATASET_DELTA";   // dataset property: the dataset is a delta
constexpr char rnReadOnly[] = "READONLY";            // dataset property: read-only
constexpr char rnConstraints[] = "CONSTRAINTS";      // dataset property: constraints flag
constexpr char rnMDSemantics[] = "MD_SEMANTICS";     // dataset property: master/detail semantics
constexpr char rnLcid[] = "LCID";                    // dataset property: locale identifier
constexpr char rnChangeLog[] = "CHANGE_LOG";         // dataset parameter: the change log

// Props of the derived parameters: signed 4-byte integer, and text with a 2-byte length.
constexpr uint32_t propsDerivedInt = 0x10004u | propsInDelta;
constexpr uint32_t propsDerivedText = 0x490002u | propsInDelta;

// True for DEFAULT_ORDER and CHANGEINDEX in any ASCII case.
bool IsReservedIndexName(const char* name);
// ASCII case-insensitive equality of two NUL-terminated names (null counts as "").
bool SameNameIgnoreCase(const char* a, const char* b);

// ---- type tables ----

// Packet type of an engine field type; raises DBERR_NOTSUPPORTED2 for a code the table does not list.
uint32_t PacketTypeOfFieldType(uint32_t fieldType);
// Engine field type of a packet type before refinement by size (0 for 16 and unknown codes).
uint32_t FieldTypeOfPacketType(uint32_t packetType);
// Type name of a field type ("string", "i4", "string.uni", ...); "" for types without a name.
const char* FieldTypeName(uint32_t fieldType);
// Field type of a type name (exact case); 0 for an unknown name.
uint32_t FieldTypeOfName(const char* name);
// Sub-type name written for a sub-type code, whatever the field type; null when it has none.
const char* SubTypeName(uint32_t subType);
// Sub-type code of a name for the field type a column becomes; 0 when the name is not
// recognised there (exact case).
uint32_t SubTypeOfName(uint32_t fieldType, const char* name);

// ---- descriptors and column descriptions ----

// The column description of a field. Adds, in this order, DECIMALS (decimal types, when
// units2 != 0), WIDTH (when > 0) and SUBTYPE (when the sub-type has a name) to params under
// fieldNo, replacing entries of the same field number and name. Raises DBERR_NOTSUPPORTED2 for an unknown field type or a size
// that does not fit the 16 size bits.
DSColumnDesc FieldDescToColumnDesc(const DSFLDDesc& field, uint32_t fieldNo, TAttrInfos& params);

// The field descriptor of a column, numbered columnNo, reading WIDTH, DECIMALS and SUBTYPE from
// params. Raises DBERR_NOTSUPPORTED2 for packet types that give field type 0 and for a variable bytes column
// whose prefix width is not 1, 2 or 4; DBERR_NOTIMPLEMENTED for reference, timestamp and unknown types; DBERR_REQOPTPARAM
// for a WIDTH whose value does not convert.
DSFLDDesc ColumnDescToFieldDesc(const DSColumnDesc& column, uint32_t columnNo, const TAttrInfos& params);

// ---- parameters and variants ----

// Adds (or, with replace, replaces the entry of the same field number and name) a parameter
// made from a variant; includeInDelta sets bit 31. Raises DBERR_INVALIDOPTPARAM for the empty variant, arrays of
// text or arrays, and kinds without a packet form.
void AddParamFromVariant(TAttrInfos& params, uint32_t fieldNo, const char* name, const TvnVariant& value,
                         bool replace, bool includeInDelta);

// The variant of a parameter value; the empty variant for a value that has no variant form or
// whose bytes are fewer than its props ask for. Raises DBERR_NOTSUPPORTED2 for an array-valued integer
// parameter with an element size other than 1, 2, 4, 8.
TvnVariant ParamToVariant(uint32_t props, uint32_t length, const void* value);

// The variant of the parameter with this field number and name; empty when there is none. A
// parameter that is there but converts to the empty variant raises DBERR_REQOPTPARAM when required.
TvnVariant GetParamVariant(const TAttrInfos& params, uint32_t fieldNo, const char* name, bool required);

// Entry k (1-based); raises DBERR_INVALIDOPTPARAM when there is none.
const TAttrInfo& ParamAt(const TAttrInfos& params, uint32_t k);
// The first entry with this field number and name; raises DBERR_INVALIDOPTPARAM when there is none.
const TAttrInfo& ParamByName(const TAttrInfos& params, uint32_t fieldNo, const char* name);

// Writes every entry of fieldNo to the writer, in list order, with scope 1 for field number 0
// and 0 otherwise; a writer failure is raised.
void WriteParams(const TAttrInfos& params, uint32_t fieldNo, IDSWriter* writer);

// Text parameter value: 2-byte length (text length + 1), the text, a NUL.
std::vector<uint8_t> TextParamValue(const char* text, size_t length);

}  // namespace vantle
