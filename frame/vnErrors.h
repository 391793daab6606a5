// Frame: the failure model. Inside the engine a failure travels as an EVDBError carrying its
// 16-bit result code (EVDBNavigation for the begin/end-of-table codes DBERR_BOF and DBERR_EOF). Every
// interface method is one MethodGuard around its body, which turns what escapes the body into the
// method's result code; no C++ exception ever leaves the library.
//
// The other exception families the guard recognises stand in for the platform's native failures:
// EExternal (hardware faults; EInvalidOp, the fallback below, is the one the engine raises) gives
// DBERR_INVALIDHNDL, std::bad_alloc gives DBERR_NOMEMORY and EInvalidPointer DBERR_INVALIDHNDL.
// Anything else is the fallback: CodeFromException raises EInvalidOp (an EExternal) with the
// original message, which the outermost guard returns as DBERR_INVALIDHNDL.
#pragma once
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <type_traits>

#include "frame/vnErrConsts.h"

namespace vantle {

class EVDBError : public std::exception {
 public:
  explicit EVDBError(uint16_t c) : code(c) {}
  const char* what() const noexcept override { return ""; }  // the code is the whole payload
  uint16_t code;                                              // the result code
};

class EVDBNavigation : public EVDBError {
 public:
  explicit EVDBNavigation(uint16_t c) : EVDBError(c) {}
};

// The hardware-fault family.
class EExternal : public std::exception {
 public:
  explicit EExternal(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;  // text of the fault
};
class EInvalidOp : public EExternal {
 public:
  using EExternal::EExternal;
};

// An invalid pointer handed to the memory manager.
class EInvalidPointer : public std::exception {
 public:
  const char* what() const noexcept override { return "Invalid pointer operation"; }
};

// Raises EVDBNavigation for DBERR_BOF/DBERR_EOF, EVDBError otherwise; only the low 16 bits count.
[[noreturn]] void RaiseCode(uint32_t code);

// Does nothing when the low 16 bits are 0; otherwise RaiseCode.
inline void CheckCode(uint32_t code) {
  if ((code & 0xFFFF) != 0) RaiseCode(code);
}

// REQUIRES: called inside a catch handler. Returns the code of the exception being handled, or
// raises EInvalidOp carrying its message when the exception has no code of its own.
uint16_t CodeFromException();

// The most bytes GetErrorText and GetErrorString write into a host's buffer, the NUL included:
// a host's buffer of this size holds every message (a constraint's own message, set by the host
// or a packet, is cut to fit).
constexpr size_t kMaxErrorText = 256;

// Copies the message of the code, NUL-terminated, into buffer (which must hold it).
void MessageOfCode(uint32_t code, char* buffer);

// REQUIRES: called inside a catch handler. CodeFromException, with the fallback turned into
// DBERR_INVALIDHNDL because this is the outermost frame.
uint16_t GuardCode() noexcept;

// The one method frame of every interface method: runs body (returning void or an integer code)
// and returns its code, or the code of what escaped it after running cleanup (which must not
// throw).
template <class F, class C>
uint32_t MethodGuard(F&& body, C&& cleanup) noexcept {
  try {
    if constexpr (std::is_void_v<decltype(body())>) {
      body();
      return 0;
    } else {
      return static_cast<uint32_t>(body()) & 0xFFFF;
    }
  } catch (...) {
    cleanup();
    return GuardCode();
  }
}

// As above, for a body with no clean-up of its own.
template <class F>
uint32_t MethodGuard(F&& body) noexcept {
  return MethodGuard(static_cast<F&&>(body), [] {});
}

}  // namespace vantle
