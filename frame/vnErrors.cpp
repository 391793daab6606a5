// Frame: raising codes, converting caught exceptions back into codes, message lookup.
#include "frame/vnErrors.h"

#include <cstring>
#include <new>

namespace vantle {

void RaiseCode(uint32_t code) {
  const uint16_t c = static_cast<uint16_t>(code & 0xFFFF);
  // The cut to 16 bits comes first, so 0x12202 counts as 0x2202 and leaves as EVDBNavigation.
  if (c == DBERR_BOF || c == DBERR_EOF) throw EVDBNavigation(c);
  throw EVDBError(c);
}

uint16_t CodeFromException() {
  try {
    // Rethrows so the handlers below can sort by type; with no exception in flight this calls
    // std::terminate.
    throw;
  } catch (const EVDBError& e) {
    return e.code;
  } catch (const EExternal&) {
    return DBERR_INVALIDHNDL;
  } catch (const std::bad_alloc&) {
    return DBERR_NOMEMORY;
  } catch (const EInvalidPointer&) {
    return DBERR_INVALIDHNDL;
  } catch (const std::exception& e) {
    // Must follow the handlers above, whose types also derive from std::exception; the new throw
    // bypasses them and reaches the caller.
    throw EInvalidOp(e.what());
  } catch (...) {
    throw EInvalidOp("Unknown exception");
  }
}

uint16_t GuardCode() noexcept {
  try {
    return CodeFromException();
  } catch (...) {
    return DBERR_INVALIDHNDL;
  }
}

void MessageOfCode(uint32_t code, char* buffer) {
  const char* text = MessageTextOfCode(code);
  // The extra byte copies the terminating NUL.
  std::memcpy(buffer, text, std::strlen(text) + 1);
}

}  // namespace vantle
