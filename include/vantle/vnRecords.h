// Vantle public header: the packed little-endian records that cross the interfaces, and the
// constants hosts pass or read: field types, sub-types, attribute bits, dataset properties,
// record status bits, change-log kinds, callback types.
//
// Every record has exactly the size its static_assert states; fields follow one another without
// gaps.
#pragma once
#include <cstdint>
#include "vantle/vnBase.h"

namespace vantle {

// ---- field type codes ----
constexpr uint32_t dsfString = 1;
constexpr uint32_t dsfDate = 2;
constexpr uint32_t dsfBlob = 3;
constexpr uint32_t dsfBoolean = 4;
constexpr uint32_t dsfInt16 = 5;
constexpr uint32_t dsfInt32 = 6;
constexpr uint32_t dsfFloat = 7;
constexpr uint32_t dsfBcd = 8;
constexpr uint32_t dsfBytes = 9;
constexpr uint32_t dsfTime = 10;
constexpr uint32_t dsfDateTime = 11;
constexpr uint32_t dsfUInt16 = 12;
constexpr uint32_t dsfUInt32 = 13;
constexpr uint32_t dsfVarBytes = 15;
constexpr uint32_t dsfInt64 = 18;
constexpr uint32_t dsfUInt64 = 19;
constexpr uint32_t dsfADT = 20;
constexpr uint32_t dsfArray = 21;
constexpr uint32_t dsfNested = 23;
constexpr uint32_t dsfTimeStamp = 24;  // has a packet name but is refused in records
constexpr uint32_t dsfFmtBcd = 25;
constexpr uint32_t dsfWideString = 4103;

// ---- sub-type codes ----
constexpr uint32_t fldstMoney = 21;
constexpr uint32_t fldstMemo = 22;  // "Text"
constexpr uint32_t fldstBinary = 23;
constexpr uint32_t fldstFmtMemo = 24;  // "Formatted"
constexpr uint32_t fldstOleObj = 25;
constexpr uint32_t fldstGraphic = 26;
constexpr uint32_t fldstDbSOle = 27;
constexpr uint32_t fldstTypedBinary = 28;
constexpr uint32_t fldstAutoInc = 29;
constexpr uint32_t fldstFixed = 31;
constexpr uint32_t fldstHMemo = 33;
constexpr uint32_t fldstADTNestedTable = 35;
constexpr uint32_t fldstHBinary = 36;
constexpr uint32_t fldstGuid = 38;
constexpr uint32_t fldstReference = 70;

// ---- field attribute bits ----
constexpr uint32_t fldAttrHidden = 1;
constexpr uint32_t fldAttrReadOnly = 2;
constexpr uint32_t fldAttrRequired = 4;
constexpr uint32_t fldAttrLink = 8;

// ---- null indicator values (the byte before each field's data) ----
constexpr uint8_t nullValue = 0;     // the field holds a value
constexpr uint8_t nullNull = 1;      // the field is null
constexpr uint8_t nullBlank = 2;     // the field was never assigned

// ---- record status bits (byte 0 of a record buffer) ----
constexpr uint8_t dsRecUnmodified = 0x00;
constexpr uint8_t dsRecOrg = 0x01;          // superseded older version
constexpr uint8_t dsRecDeleted = 0x02;
constexpr uint8_t dsRecNew = 0x04;
constexpr uint8_t dsRecModified = 0x08;
constexpr uint8_t dsRecDeltaModified = 0x10;
constexpr uint8_t dsRecRemoving = 0x20;

// ---- change-log kinds ----
constexpr uint8_t chkDelete = 2;
constexpr uint8_t chkInsert = 4;
constexpr uint8_t chkModify = 8;
constexpr uint8_t chkDetail = 0x40;

// ---- dataset property identifiers (GetProperty / SetProperty) ----
constexpr int32_t dspSelf = -1;
constexpr int32_t dspLogChanges = 0;
constexpr int32_t dspReadOnly = 1;
constexpr int32_t dspChangedRecordCount = 2;
constexpr int32_t dspConstraints = 3;
constexpr int32_t dspRecordCount = 5;
constexpr int32_t dspNoAutoIncrement = 6;
constexpr int32_t dspIsDelta = 7;
constexpr int32_t dspOmitMetadata = 8;
constexpr int32_t dspDeltaOption = 9;
constexpr int32_t dspSavePoint = 10;
constexpr int32_t dspMDSemantics = 12;
constexpr int32_t dspChangeViewMask = 16;
constexpr int32_t dspXMLMode = 19;
constexpr int32_t dspReserved23 = 23;
constexpr int32_t dspResetBlobSlots = 25;
// Identifiers without a property of their own: writes are accepted and change nothing ...
constexpr int32_t dspNoEffect4 = 4;
constexpr int32_t dspNoEffect11 = 11;
constexpr int32_t dspNoEffect24 = 24;  // reads -1
// ... or refused with "Not implemented yet".
constexpr int32_t dspNotImplemented13 = 13;
constexpr int32_t dspNotImplemented14 = 14;
constexpr int32_t dspNotImplemented15 = 15;
constexpr int32_t dspNotImplemented18 = 18;

// ---- cursor property identifiers (GetCursorProp / SetCursorProp) ----
constexpr int32_t dcpSelf = -1;            // the cursor object itself (engine-internal)
constexpr int32_t dcpDataSet = 1;          // a counted reference of the attached dataset
constexpr int32_t dcpNoCurrent = 2;        // no current record whatever the position (BOOL; writable)
constexpr int32_t dcpOriginalRecord = 3;   // the original version of the current record
constexpr int32_t dcpIsLinkedDetail = 4;   // the cursor is linked to a master (BOOL)

// ---- booleans crossing the interface ----
constexpr int32_t vnTrue = -1;
constexpr int32_t vnFalse = 0;

// ---- sizes ----
constexpr uint32_t dsRecHeaderSize = 5;    // status byte + u32 record ID
constexpr uint32_t dsBookmarkSize = 20;
constexpr uint32_t dsBlobSlotSize = 17;
constexpr uint32_t dsMaxKeyFields = 16;
constexpr uint32_t dsNameSize = 32;

#pragma pack(push, 1)

// Field descriptor, 76 bytes. The host fills name..units2, calculated, attributes; the engine
// computes length, offset, nullOffset and parentField when it lays the field out.
struct DSFLDDesc {
  char name[32];          // field name, NUL-terminated
  uint32_t fieldType;     // type code
  uint32_t subType;       // sub-type code, 0 = none
  uint32_t units1;        // size or count, per type
  uint32_t units2;        // decimals; for a nested field in a delta: descriptors of the child
  uint32_t length;        // data bytes in the record (computed)
  uint32_t offset;        // position of the data in the record buffer (computed)
  uint32_t nullOffset;    // position of the null-indicator byte: offset - 1 (computed)
  uint16_t reserved1;     // carried unchanged
  uint16_t parentField;   // 1-based enclosing ADT/array field, 0 = top level (computed)
  uint32_t calculated;    // non-zero: computed by the host's calculated-field handler
  uint32_t attributes;    // attribute bits
  uint32_t reserved2;     // carried unchanged
};
static_assert(sizeof(DSFLDDesc) == 76, "DSFLDDesc is 76 bytes");

// Index descriptor, 236 bytes.
struct DSIDXDesc {
  char name[32];                     // index name, NUL-terminated
  uint32_t fieldCount;               // number of key fields, 0..16
  uint32_t fields[16];               // 1-based field numbers of the key fields
  uint32_t keyLength;                // sum of the key fields' lengths (computed)
  uint32_t unique;                   // boolean
  uint32_t descending[16];           // per key field: non-zero = descending
  uint32_t caseInsensitive[16];      // per key field: non-zero = case-insensitive
};
static_assert(sizeof(DSIDXDesc) == 236, "DSIDXDesc is 236 bytes");

// Dataset properties record, 325 bytes (GetDataSetProps).
struct DSProps {
  char name[261];          // dataset name, NUL-terminated
  uint32_t fieldCount;     // descriptors GetFieldList returns
  uint32_t recordSize;     // record buffer size in bytes
  uint32_t bookmarkSize;   // always 20
  uint32_t readOnly;       // -1 if dspReadOnly is set, else 0
  uint32_t indexCount;     // index descriptors, the two built-in ones included
  uint32_t optParamCount;  // optional parameters of the dataset (all field numbers)
  uint32_t isDelta;        // -1 if the dataset is a delta, else 0
  uint32_t localeId;       // locale identifier for string comparison
  uint8_t reserved[32];    // zero
};
static_assert(sizeof(DSProps) == 325, "DSProps is 325 bytes");

// Bookmark, 20 bytes.
struct DSBookmark {
  uint32_t cursorId;   // id of the cursor that made it
  uint32_t poolKey;    // pool key of the dataset
  uint32_t recordId;   // record ID
  uint32_t position;   // sequence position when it was made
  uint32_t zero;       // always 0
};
static_assert(sizeof(DSBookmark) == 20, "DSBookmark is 20 bytes");

// Change-log entry, 12 bytes.
struct DSChangeInfo {
  uint8_t kind;            // 2 delete, 4 insert, 8 modify, 0x40 detail changed
  uint8_t pad[3];          // zero
  uint32_t recordNo;       // record number the entry is about
  uint32_t otherRecordNo;  // the other version (modify: new version)
};
static_assert(sizeof(DSChangeInfo) == 12, "DSChangeInfo is 12 bytes");

// Record buffer header, 5 bytes; field storage follows from byte 5.
struct DSRecHeader {
  uint8_t status;     // status bits
  uint32_t recordId;  // stable record ID within the dataset
};
static_assert(sizeof(DSRecHeader) == 5, "DSRecHeader is 5 bytes");

// Packet column description, 38 bytes.
struct DSColumnDesc {
  char name[32];         // column name, NUL-terminated, NUL-padded
  uint32_t props;        // type word
  uint16_t attributes;   // 1 hidden, 2 read-only, 4 required, other low bits passed through
};
static_assert(sizeof(DSColumnDesc) == 38, "DSColumnDesc is 38 bytes");

// The 34-byte packed decimal record: precision, sign (bit 7) and places (bits 0-5), 32 bytes of
// packed digits, two per byte, more significant digit in the high nibble.
struct DSBcd {
  uint8_t precision;
  uint8_t signPlaces;
  uint8_t fraction[32];
};
static_assert(sizeof(DSBcd) == 34, "DSBcd is 34 bytes");

#pragma pack(pop)

// ---- host callbacks (C calling convention) ----
using CalcFieldsFn = void(VN_CALL*)(uintptr_t clientData, void* record);
using FilterFn = int32_t(VN_CALL*)(uintptr_t clientData, const void* record);  // non-zero keeps
using ChangeFn = void(VN_CALL*)(uintptr_t clientData);
using ReconcileFn = uint32_t(VN_CALL*)(uintptr_t clientData, uint32_t prevAction, uint32_t status,
                                       uint32_t response, uint32_t code, const char* message,
                                       const char* context, void* newRec, void* oldRec,
                                       void* conflictRec);
using ReconcileWithFn = uint32_t(VN_CALL*)(uintptr_t context, uint32_t prevAction, uint32_t status,
                                           uint32_t response, uint32_t code, const char* message,
                                           const char* contextText, void* newRec, void* oldRec,
                                           void* conflictRec, uint32_t linkCount,
                                           const uint32_t* linkPath);

}  // namespace vantle
