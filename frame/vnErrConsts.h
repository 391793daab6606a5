// Frame: the engine's result codes and the table of their fixed English messages.
// A code the table does not list (0 included) has the message "No information available".
// Lookup is a binary search over the sorted table: O(log n).
#pragma once
#include <cstdint>

namespace vantle {

constexpr uint16_t DBERR_NONE = 0;
constexpr uint16_t DBERR_BOF = 0x2201;
constexpr uint16_t DBERR_EOF = 0x2202;
constexpr uint16_t DBERR_KEYORRECDELETED = 0x2204;
constexpr uint16_t DBERR_NOCURRREC = 0x2205;
constexpr uint16_t DBERR_RECNOTFOUND = 0x2206;
constexpr uint16_t DBERR_INDEXCORRUPT = 0x2305;
constexpr uint16_t DBERR_MAXFLDCOUNT = 0x2514;
constexpr uint16_t DBERR_KEYVIOL = 0x2601;
constexpr uint16_t DBERR_REQDERR = 0x2604;
constexpr uint16_t DBERR_INVALIDMODIFYREQUEST = 0x270C;
constexpr uint16_t DBERR_NOSUCHINDEX = 0x270D;
constexpr uint16_t DBERR_INVALIDBLOBOFFSET = 0x270E;
constexpr uint16_t DBERR_INVALIDFLDTYPE = 0x2710;
constexpr uint16_t DBERR_INVALIDINDEXSTRUCT = 0x2715;
constexpr uint16_t DBERR_NAMENOTUNIQUE = 0x2719;
constexpr uint16_t DBERR_INDEXNAMEREQUIRED = 0x271A;
constexpr uint16_t DBERR_INVALIDBOOKMARK = 0x2725;
constexpr uint16_t DBERR_INVALIDBLOBLEN = 0x272D;
constexpr uint16_t DBERR_INVALIDBLOBHANDLE = 0x272E;
constexpr uint16_t DBERR_ACTIVEINDEX = 0x2733;
constexpr uint16_t DBERR_INVALIDLINKEXPR = 0x2738;
constexpr uint16_t DBERR_INVALIDFILTERHANDLE = 0x2742;
constexpr uint16_t DBERR_READONLYFLD = 0x2906;
constexpr uint16_t DBERR_NOTSUPPORTED = 0x2A04;
constexpr uint16_t DBERR_NOASSOCINDEX = 0x2A05;
constexpr uint16_t DBERR_TABLEREADONLY = 0x2A0B;
constexpr uint16_t DBERR_INDEXREADONLY = 0x2A0F;
constexpr uint16_t DBERR_NOMEMORY = 0x2B08;
constexpr uint16_t DBERR_INVALIDHNDL = 0x2B09;
constexpr uint16_t DBERR_REQOPTPARAM = 0x2D01;
constexpr uint16_t DBERR_INVALIDOPTPARAM = 0x2D02;
constexpr uint16_t DBERR_CONSTRAINTFAILED = 0x2EAE;
constexpr uint16_t DBERR_NOTSUPPORTED2 = 0x3001;  // "Capability not supported"
constexpr uint16_t DBERR_NOTIMPLEMENTED = 0x3002;
constexpr uint16_t DBERR_ASSERTION = 0x3301;
constexpr uint16_t DBERR_DELTAISEMPTY = 0x4001;
constexpr uint16_t DBERR_NOTHINGTOUNDO = 0x4002;
constexpr uint16_t DBERR_NOMETADATA = 0x4003;
constexpr uint16_t DBERR_CANNOTAPPEND = 0x4004;
constexpr uint16_t DBERR_DATAPACKETMISMATCH = 0x4005;
constexpr uint16_t DBERR_ABORTED = 0x4006;
constexpr uint16_t DBERR_CANCELLED = 0x4007;
constexpr uint16_t DBERR_NEWERVERSIONREQ = 0x4008;
constexpr uint16_t DBERR_BLOBNOTFETCHED = 0x4009;
constexpr uint16_t DBERR_DETAILSNOTFETCHED = 0x400A;
constexpr uint16_t DBERR_NOMASTERRECORD = 0x400B;
constexpr uint16_t DBERR_LINKFIELDSNOTUNIQUE = 0x400C;
constexpr uint16_t DBERR_FLYAWAY_WRONGORDER = 0x400D;
constexpr uint16_t DBERR_NOCASCADEDUPDATES = 0x400E;
constexpr uint16_t DBERR_DATATYPENOTSUPPORTED = 0x4020;

// The message of a code (its low 16 bits); never null.
const char* MessageTextOfCode(uint32_t code);

}  // namespace vantle
