// Platform: the whole contract the engine asks of its platform, in one place. The engine
// includes this header and nothing of the operating system for these services; a port to another
// system provides every declaration reached from here, with the behaviour stated below and in the
// header that declares it. The Linux implementation lives in the .cpp files of this folder.
//
// 1. Component objects (platform/vnCom.h): GUIDs and their text form, the reference-counted
//    object base TComObject, the generic class factory TComClassFactory and the class manager
//    (RegisterClassObject, FindClassObject, UnregisterAllClassObjects), the server hooks
//    (TComServerBase, ComServer, SetComServer).
//
// 2. Synchronisation (platform/vnSync.h): a recursive critical section TCriticalSection, the
//    one-byte spin lock TSpinLock with its 0 ms / 10 ms back-off, SleepMs, atomic increment and
//    decrement of 32-bit counters.
//
// 3. Safe arrays (include/vantle/vnSafeArray.h, C linkage, exported from libvnplatform.so so
//    that hosts link them too): SafeArrayCreateVector (bytes only, zero-filled),
//    SafeArrayAccessData / SafeArrayUnaccessData (lock count; unlocking an unlocked array is
//    E_UNEXPECTED), SafeArrayGetLBound / SafeArrayGetUBound (dimension 1), SafeArrayDestroy
//    (DISP_E_ARRAYISLOCKED for a locked array, S_OK for null).
//    With them (platform/vnMappings.h): arrays laid over a large mapping that they own
//    (SafeArrayAdoptMapping), and the mappings the process keeps for the next large packet.
//
// 4. Locale text (platform/vnText.h): CompareTextA / CompareTextW under a locale identifier with
//    the string-sort (0x1000) and ignore-case (0x0001) flags; CompareTextDefault and the
//    one-to-one case mappings UpperCaseInPlace / LowerCaseInPlace under the process locale;
//    CodePageToUtf16 / Utf16ToCodePage between the system code page (Windows-1252) and UTF-16.
//    Locale identifiers 0, 0x400 and 0x800 mean the process locale (LC_ALL, then LC_COLLATE or
//    LC_NUMERIC, then LANG; C/POSIX/unset = en_US), read once until ReloadProcessLocale.
//    Every comparison answers -1, 0 or 1.
//
// 5. Decimal arithmetic (platform/vnBcd.h) on the 34-byte DSBcd record: BcdAdd, BcdSubtract,
//    BcdMultiply (exact up to 64 digits), BcdDivide (32 significant digits, half away from zero),
//    BcdCompare, BcdNormalise, BcdToText / BcdFromText in the process locale's number form
//    (failure: EBcdError with "<text> is not a valid BCD value"), BcdFromCurrency /
//    BcdToCurrency (int64 scaled by 10 000; precision 32, 4 places), int64 and double helpers,
//    BcdPlaces. Decimal failures are EBcdError, never EVDBError: the engine layers map them.
//
// 6. Date and time (platform/vnDateTime.h): CurrentLocalDateTime / CurrentLocalDays in the
//    process's local time zone, and the conversions between day numbers (day 1 = 0001-01-01),
//    milliseconds of the day, stored date-times (ms since the start of day 0) and the expression
//    form (days since 1899-12-30).
//
// 7. Memory: the C++ heap (operator new / malloc); allocation failure is std::bad_alloc.
//
// 8. Worker threads (platform/vnWorkers.h): ParallelFor splits a large pure computation over
//    up to WorkerLimit() threads, the calling thread's part included, and raises a part's
//    failure on the calling thread; SetWorkerLimit(1) keeps every batch on the calling thread.
//
// Thread safety: every service here may be called from any thread at once, except that a
// TSpinLock or TCriticalSection protects only what its user puts behind it.
#pragma once

#include "platform/vnCom.h"
#include "platform/vnSync.h"
#include "vantle/vnSafeArray.h"
#include "platform/vnText.h"
#include "platform/vnBcd.h"
#include "platform/vnDateTime.h"
