// Vantle public header: the three engine interfaces in slot order, and the class and interface
// identifiers.
//
// Every method returns a uint32 result whose low 16 bits are the engine's result code (0 =
// success), except CompareFieldValues (a comparison) and GetXMLMode (the mode word). Integers
// passed by value are 32 bits; where only the low 16 bits or the low byte count, the method says
// so. Booleans are int32: -1 true (any non-zero accepted), 0 false.
#pragma once
#include <cstdint>
#include "vantle/vnBase.h"
#include "vantle/vnRecords.h"
#include "vantle/vnSafeArray.h"

namespace vantle {

using R = uint32_t;  // result code in the low 16 bits

// Accepted class identifiers for DllGetClassObject.
inline constexpr GUID CLSID_DSBase_1 = {0x9E8D2F81, 0x591C, 0x11D0, {0xBF, 0x52, 0x00, 0x20, 0xAF, 0x32, 0xBD, 0x64}};
// The three dataset identifiers differ only in Data1, in steps of 0x10 (0x9E8D2F81, 0x9E8D2F91,
// 0x9E8D2FA1). DllGetClassObject maps them to one class object, so a host gets the same factory
// whichever it asks for.
inline constexpr GUID CLSID_DSBase_2 = {0x9E8D2F91, 0x591C, 0x11D0, {0xBF, 0x52, 0x00, 0x20, 0xAF, 0x32, 0xBD, 0x64}};
inline constexpr GUID CLSID_DSBase_3 = {0x9E8D2FA1, 0x591C, 0x11D0, {0xBF, 0x52, 0x00, 0x20, 0xAF, 0x32, 0xBD, 0x64}};
// The cursor identifiers follow the same steps from 0x9E8D2F83 and also share one class object.
inline constexpr GUID CLSID_DSCursor_1 = {0x9E8D2F83, 0x591C, 0x11D0, {0xBF, 0x52, 0x00, 0x20, 0xAF, 0x32, 0xBD, 0x64}};
inline constexpr GUID CLSID_DSCursor_2 = {0x9E8D2F93, 0x591C, 0x11D0, {0xBF, 0x52, 0x00, 0x20, 0xAF, 0x32, 0xBD, 0x64}};
inline constexpr GUID CLSID_DSCursor_3 = {0x9E8D2FA3, 0x591C, 0x11D0, {0xBF, 0x52, 0x00, 0x20, 0xAF, 0x32, 0xBD, 0x64}};
// The writer has two identifiers, not three: Data1 goes from 0x9E8D2F85 straight to 0x9E8D2FA5. A
// request with 0x9E8D2F95 matches no entry of the accepted table and ends in
// CLASS_E_CLASSNOTAVAILABLE.
inline constexpr GUID CLSID_DSWriter_1 = {0x9E8D2F85, 0x591C, 0x11D0, {0xBF, 0x52, 0x00, 0x20, 0xAF, 0x32, 0xBD, 0x64}};
inline constexpr GUID CLSID_DSWriter_2 = {0x9E8D2FA5, 0x591C, 0x11D0, {0xBF, 0x52, 0x00, 0x20, 0xAF, 0x32, 0xBD, 0x64}};

// Interface identifiers: each interface answers two that share one method table.
inline constexpr GUID IID_IDSBase = {0x9E8D2FA2, 0x591C, 0x11D0, {0xBF, 0x52, 0x00, 0x20, 0xAF, 0x32, 0xBD, 0x64}};
// The older identifier is the newer one with Data1 lowered by 0x20 (0x9E8D2FA2 to 0x9E8D2F82).
// Because both lead to one method table, a change of slot order or signature would reach hosts
// that ask for either. Interface identifiers have an even Data1 and class identifiers an odd one,
// so the two groups cannot collide.
inline constexpr GUID IID_IDSBase_Old = {0x9E8D2F82, 0x591C, 0x11D0, {0xBF, 0x52, 0x00, 0x20, 0xAF, 0x32, 0xBD, 0x64}};
inline constexpr GUID IID_IDSCursor = {0x9E8D2FA4, 0x591C, 0x11D0, {0xBF, 0x52, 0x00, 0x20, 0xAF, 0x32, 0xBD, 0x64}};
inline constexpr GUID IID_IDSCursor_Old = {0x9E8D2F84, 0x591C, 0x11D0, {0xBF, 0x52, 0x00, 0x20, 0xAF, 0x32, 0xBD, 0x64}};
inline constexpr GUID IID_IDSWriter = {0x9E8D2FA6, 0x591C, 0x11D0, {0xBF, 0x52, 0x00, 0x20, 0xAF, 0x32, 0xBD, 0x64}};
inline constexpr GUID IID_IDSWriter_Old = {0x9E8D2F86, 0x591C, 0x11D0, {0xBF, 0x52, 0x00, 0x20, 0xAF, 0x32, 0xBD, 0x64}};

class IDSBase;
class IDSCursor;

// The dataset interface.
class IDSBase : public IUnknown {
 public:
  // IUnknown takes slots 0 to 2, so the first method here is slot 3, at byte 24 of the table with
  // 8-byte pointers. Declaration order is the binary contract: moving or inserting a method sends
  // already built hosts to the wrong function.
  virtual R VN_CALL DefineDataSet(uint32_t descCount, const DSFLDDesc* descs, const char* name) = 0;  // 3
  virtual R VN_CALL AppendField(const DSFLDDesc* desc) = 0;                                             // 4
  virtual R VN_CALL AppendPacket(SAFEARRAY* packet, uint32_t unused) = 0;                               // 5
  // The name and the value come back as pointers, through char** and void**, so the caller passes
  // no buffers for them and learns the value's size from length.
  virtual R VN_CALL GetOptParam(uint32_t index, uint32_t fieldNo, char** name, uint32_t* props,
                                uint32_t* length, void** value) = 0;                                    // 6
  virtual R VN_CALL AddOptParam(uint32_t fieldNo, const char* name, uint32_t props, uint32_t length,
                                const void* value) = 0;                                                 // 7
  // The pointer is untyped, so the compiler cannot check that the caller passes a record of the
  // right kind and size.
  virtual R VN_CALL GetDataSetProps(void* props) = 0;                                                   // 8
  // No capacity is passed, here or in GetIndexList, so the method cannot tell how many descriptors
  // fit. The caller must provide an array large enough for all of them before the call.
  virtual R VN_CALL GetFieldList(DSFLDDesc* out) = 0;                                                   // 9
  virtual R VN_CALL GetIndexList(DSIDXDesc* out) = 0;                                                   // 10
  virtual R VN_CALL ExtractDelta(IDSBase** delta) = 0;                                                  // 11
  virtual R VN_CALL SaveToPacket(SAFEARRAY** packet) = 0;                                               // 12
  virtual R VN_CALL MergeChanges() = 0;                                                                 // 13
  virtual R VN_CALL SetFieldNull(void* record, uint32_t recordNo, uint32_t fieldNo, uint32_t state) = 0; // 14
  virtual R VN_CALL AddIndex(const DSIDXDesc* desc) = 0;                                                // 15
  virtual R VN_CALL DropIndex(const char* name) = 0;                                                    // 16
  // No buffer length is passed, so the caller must leave room for the whole message and its
  // terminator, the same demand that MessageOfCode makes.
  virtual R VN_CALL GetErrorText(uint32_t code, char* text) = 0;                                        // 17
  // The return value is signed and must not be masked like a result code: a result of -1 cut to
  // its low 16 bits would read as 65535. There is also no separate place to report a failure.
  virtual int32_t VN_CALL CompareFieldValues(uint32_t fieldType, const void* a, const void* b,
                                             uint32_t lenA, uint32_t lenB) = 0;                         // 18
  // What is written through value depends on id, so the caller's storage must suit the property
  // asked for.
  virtual R VN_CALL GetProperty(int32_t id, void* value) = 0;                                           // 19
  // The new value travels as 32 bits on every platform, so a 64-bit pointer cannot be passed
  // through it.
  virtual R VN_CALL SetProperty(int32_t id, uint32_t value) = 0;                                        // 20
  // clientData is as wide as a pointer, so a host can pass the address of its own object and have
  // no need of global state in the handler.
  virtual R VN_CALL SetCalcFieldsHandler(uintptr_t clientData, CalcFieldsFn handler) = 0;               // 21
  virtual R VN_CALL Reconcile(SAFEARRAY* delta, SAFEARRAY* errors, uintptr_t clientData,
                              ReconcileFn handler) = 0;                                                 // 22
  // The reserved methods hold slots 23 to 26, which keeps ClearRecords at 27. Their parameter
  // counts matter too: under stdcall on i386 the called function removes its own arguments, so a
  // wrong count would leave the caller's stack unbalanced.
  virtual R VN_CALL Reserved23(uint32_t a) = 0;                                                         // 23
  virtual R VN_CALL Reserved24(uint32_t a) = 0;                                                         // 24
  virtual R VN_CALL Reserved25(uint32_t a) = 0;                                                         // 25
  virtual R VN_CALL Reserved26(uint32_t a, uint32_t b, uint32_t c) = 0;                                 // 26
  virtual R VN_CALL ClearRecords() = 0;                                                                 // 27
  virtual R VN_CALL RollBackTo(int32_t savePoint) = 0;                                                  // 28
  virtual R VN_CALL GetNestedDataSet(uint32_t fieldNo, IDSBase** out) = 0;                              // 29
  // This slot keeps its six parameters for the same stack reason as the earlier reserved ones,
  // although two of its neighbours take fewer.
  virtual R VN_CALL Reserved30(IUnknown* ref, uint32_t a, uint32_t b, uint32_t c, uint32_t d,
                               uint32_t e) = 0;                                                         // 30
  virtual R VN_CALL Reserved31(uint32_t a, uint32_t b, uint32_t c, uint32_t d) = 0;                     // 31
  virtual R VN_CALL ReleaseBlobs(void* record) = 0;                                                     // 32
  virtual R VN_CALL CloneDataSet(uint32_t kind, uint32_t recurse, uint32_t copyOptParams,
                                 IDSBase** clone) = 0;                                                  // 33
  // Compared with Reconcile, this takes a further dataset as its first argument and a callback
  // declared as ReconcileWithFn, so the two slots need separate handling in a host.
  virtual R VN_CALL ReconcileWith(IDSBase* held, SAFEARRAY* delta, SAFEARRAY* errors,
                                  uintptr_t context, ReconcileWithFn callback) = 0;                     // 34
  // The field number and name are the pair that AddOptParam takes. This is the last slot, so a new
  // method can only go after it without shifting the others.
  virtual R VN_CALL DropOptParam(uint32_t fieldNo, const char* name) = 0;                               // 35
};

// The cursor interface.
class IDSCursor : public IUnknown {
 public:
  // Numbering starts again at 3, where IDSBase has DefineDataSet. A pointer cast to the wrong
  // interface would therefore call an unrelated method; QueryInterface is the way to get a
  // matching one.
  virtual R VN_CALL AttachDataSet(IDSBase* dataset) = 0;                                                // 3
  virtual R VN_CALL CopyCursor(IDSCursor* source) = 0;                                                  // 4
  virtual R VN_CALL GetDataSetProps(void* props) = 0;                                                   // 5
  // As with GetIndexList, the array arrives without a capacity and must be large enough
  // beforehand.
  virtual R VN_CALL DescribeIndexes(uint32_t currentOnly, DSIDXDesc* out) = 0;                          // 6
  virtual R VN_CALL DescribeFields(DSFLDDesc* out) = 0;                                                 // 7
  // The caller owns the buffer and must size it for a full record. Its fields are not aligned: the
  // status is byte 0 and the record id occupies bytes 1 to 4, so reads should go through memcpy,
  // as LoadAt does.
  virtual R VN_CALL ReadCurrentRecord(void* record) = 0;                                                // 8
  virtual R VN_CALL ReservedCursor9(uint32_t a, uint32_t b) = 0;                                        // 9
  // The bookmark has no length argument, so the caller must already know how many bytes to set
  // aside for it.
  virtual R VN_CALL GetBookMark(void* bookmark) = 0;                                                    // 10
  virtual R VN_CALL GetSeqNo(uint32_t* seqNo) = 0;                                                      // 11
  // Only a single byte is written through this type, so a host that keeps the state in a wider
  // variable must clear the rest itself.
  virtual R VN_CALL GetRecordState(uint8_t* state) = 0;                                                 // 12
  virtual R VN_CALL CountRecords(int32_t* count) = 0;                                                   // 13
  virtual R VN_CALL MoveToStart() = 0;                                                                  // 14
  virtual R VN_CALL MoveToEnd() = 0;                                                                    // 15
  // The step is signed, so one method serves both directions, whereas MoveToPosition takes an
  // unsigned sequence number of the type GetSeqNo returns.
  virtual R VN_CALL MoveBy(int32_t delta) = 0;                                                          // 16
  virtual R VN_CALL MoveToPosition(uint32_t seqNo) = 0;                                                 // 17
  virtual R VN_CALL GotoBookMark(const void* bookmark) = 0;                                             // 18
  virtual R VN_CALL SeekKey(uint32_t mode, uint32_t fieldCount, uint32_t partialLen, const void* key) = 0; // 19
  // Unlike CompareFieldValues, the order comes back through result, which leaves the return value
  // free for a code. Check the code before using the order.
  virtual R VN_CALL OrderBookMarks(const void* bm1, const void* bm2, int32_t* result) = 0;              // 20
  virtual R VN_CALL BuildKey(const void* record, void* key) = 0;                                        // 21
  virtual R VN_CALL FindRecordByKey(uint32_t fieldCount, uint32_t partialLen, const void* key,
                                    void* record) = 0;                                                  // 22
  // The blank state has its own 32-bit output, so a caller should test it before relying on the
  // bytes in value.
  virtual R VN_CALL ReadField(const void* record, uint32_t fieldNo, void* value, uint32_t* blank) = 0;  // 23
  virtual R VN_CALL WriteField(void* record, uint32_t fieldNo, const void* value) = 0;                  // 24
  virtual R VN_CALL ReadBlobSize(const void* record, uint32_t fieldNo, uint32_t* length) = 0;           // 25
  // Here length is a pointer, so a size can be passed back, while WriteBlob takes it by value. In
  // both, offset lets a blob be handled in pieces.
  virtual R VN_CALL ReadBlob(const void* record, uint32_t fieldNo, uint32_t offset, void* buffer,
                             uint32_t* length) = 0;                                                     // 26
  virtual R VN_CALL WriteBlob(void* record, uint32_t fieldNo, uint32_t offset, const void* buffer,
                              uint32_t length) = 0;                                                     // 27
  virtual R VN_CALL PrepareRecord(void* record) = 0;                                                    // 28
  virtual R VN_CALL RemoveCurrent() = 0;                                                                // 29
  virtual R VN_CALL UpdateCurrent(void* record) = 0;                                                    // 30
  // The record pointer is not const, here and in UpdateCurrent, so callers must pass a writable
  // buffer and not assume that its bytes stay as they were.
  virtual R VN_CALL AddRecord(void* record) = 0;                                                        // 31
  virtual R VN_CALL UndoNewestChange(uint32_t follow) = 0;                                              // 32
  // The expression is an opaque block, and size is the only statement of where it ends. Keep the
  // handle, since RemoveFilter identifies a filter by nothing else.
  virtual R VN_CALL SetFilterExpr(const void* expr, uint32_t size, uint32_t* handle) = 0;               // 33
  virtual R VN_CALL RemoveFilter(uint32_t handle) = 0;                                                  // 34
  // One fieldCount covers both keys, so low and high must be built over the same number of fields.
  // Each end has its own inclusive flag, which allows a range that is closed at one end and open
  // at the other.
  virtual R VN_CALL RestrictToRange(uint32_t fieldCount, const void* low, uint32_t lowInclusive,
                                    const void* high, uint32_t highInclusive) = 0;                      // 35
  virtual R VN_CALL ClearRange() = 0;                                                                   // 36
  // The arrays run in parallel, with entry i of each describing the same field. With fieldCount 2,
  // fieldNos {3, 1} and descending {0, -1}, field 3 sorts upwards and field 1 downwards. The flags
  // are 32-bit integers, so an array of C++ bool would have the wrong stride.
  virtual R VN_CALL OrderOnFields(uint32_t fieldCount, const uint32_t* fieldNos, const int32_t* descending,
                                  const int32_t* caseInsensitive) = 0;                                  // 37
  virtual R VN_CALL SelectIndex(const char* name) = 0;                                                  // 38
  virtual R VN_CALL SetChangeCallback(uintptr_t clientData, ChangeFn callback) = 0;                     // 39
  // The handle has the same type as the one from SetFilterExpr, and RemoveFilter is the one
  // removal method for both.
  virtual R VN_CALL SetFilterCallback(uintptr_t clientData, FilterFn callback, uint32_t* handle) = 0;   // 40
  virtual R VN_CALL ReservedCursor41(uint32_t a, uint32_t b) = 0;                                       // 41
  virtual R VN_CALL GetCursorProp(int32_t propId, void* value) = 0;                                     // 42
  virtual R VN_CALL RevertCurrent() = 0;                                                                // 43
  virtual R VN_CALL LocateByExpr(const void* expr, uint32_t size) = 0;                                  // 44
  // The handle is the key to the next three methods, which drop the aggregate, read its value and
  // describe it.
  virtual R VN_CALL AddAggregate(uint32_t level, uint32_t size, const void* expr, uint32_t* handle) = 0; // 45
  virtual R VN_CALL DropAggregate(uint32_t handle) = 0;                                                 // 46
  virtual R VN_CALL GetAggregateValue(uint32_t handle, void* value, uint32_t* blank) = 0;               // 47
  virtual R VN_CALL DescribeAggregate(uint32_t handle, DSFLDDesc* desc) = 0;                            // 48
  virtual R VN_CALL ReservedCursor49(uint32_t a) = 0;                                                   // 49
  virtual R VN_CALL GetSubGroupState(uint32_t level, uint32_t* state) = 0;                              // 50
  // The two reserved arguments must still be passed, because detail is found by its position after
  // them.
  virtual R VN_CALL LinkDetail(uint32_t mode, uint32_t reserved2, uint32_t reserved3, IDSCursor* detail) = 0; // 51
  virtual R VN_CALL FollowMaster() = 0;                                                                 // 52
  // The matching getter is at slot 42. Slots are not grouped by subject, and moving this one next
  // to it would renumber everything between.
  virtual R VN_CALL SetCursorProp(int32_t propId, uint32_t value) = 0;                                  // 53
  virtual R VN_CALL ReadRecordNo(uint32_t* recNo) = 0;                                                  // 54
  // The four flags share one type, so the compiler will not notice if two of them are swapped.
  virtual R VN_CALL BuildRowRequest(uint32_t keysOnly, uint32_t noBlobs, uint32_t noDetails,
                                    uint32_t withMetadata, SAFEARRAY** packet) = 0;                     // 55
  virtual R VN_CALL ReloadCurrent(SAFEARRAY* packet) = 0;                                               // 56
};

// The packet-writer interface.
class IDSWriter : public IUnknown {
 public:
  virtual R VN_CALL Init(uint32_t version, uint32_t columnCount) = 0;                                   // 3
  // The columns array must hold columnCount entries. Init takes the count without descriptions,
  // which AddColumnDesc can supply one at a time.
  virtual R VN_CALL InitWithColumns(uint32_t version, uint32_t columnCount, const DSColumnDesc* columns) = 0; // 4
  virtual R VN_CALL AddAttribute(uint32_t scope, const char* name, uint32_t props, uint32_t length,
                                 const void* value) = 0;                                                // 5
  virtual R VN_CALL GetDataPacket(SAFEARRAY** packet) = 0;                                              // 6
  virtual R VN_CALL GetSize(uint32_t* size) = 0;                                                        // 7
  // No column number is passed, so the column follows from the order of the calls, and skipping
  // one would shift the values after it.
  virtual R VN_CALL PutField(uint32_t status, uint32_t length, const void* data) = 0;                   // 8
  virtual R VN_CALL AddColumnDesc(const DSColumnDesc* column) = 0;                                      // 9
  virtual R VN_CALL Reset() = 0;                                                                        // 10
  virtual R VN_CALL GetColumnCount(uint32_t* count) = 0;                                                // 11
  // The array has no capacity argument; GetColumnCount gives the number of entries to allocate
  // first.
  virtual R VN_CALL GetColumnDescs(DSColumnDesc* out) = 0;                                              // 12
  virtual R VN_CALL GetErrorString(uint32_t code, char* text) = 0;                                      // 13
  virtual R VN_CALL EndNestedRows() = 0;                                                                // 14
  virtual R VN_CALL SetXMLMode(uint32_t flags) = 0;                                                     // 15
  // The whole return value is the mode word, so 0 here is a mode and not a sign of success.
  virtual uint32_t VN_CALL GetXMLMode() = 0;                                                            // 16
};

}  // namespace vantle

// The library's one exported entry point.
extern "C" int32_t VN_CALL DllGetClassObject(const GUID* clsid, const GUID* iid, void** out);
using DllGetClassObjectFn = int32_t(VN_CALL*)(const GUID* clsid, const GUID* iid, void** out);
