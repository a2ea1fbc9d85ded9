// Last error and the errno -> Win32 error table of the POSIX layer.
#pragma once

#include <cerrno>
#include <new>
#include <string>

#include "platform/win32_posix.h"

namespace layer {

// The Win32 code for errno `e` (the contract's table); ENOENT counts as a
// missing last component.
DWORD ErrorFromErrno(int e);

// As ErrorFromErrno, but ENOENT tells a missing last component of `path`
// (ERROR_FILE_NOT_FOUND) from a missing folder on the way
// (ERROR_PATH_NOT_FOUND).
DWORD ErrorFromErrnoForPath(int e, const std::string& path);

// The failure paths of layer functions: set the last error, return what
// the function returns on failure.
template <class Result>
Result FailWith(DWORD error, Result result) {
  SetLastError(error);
  return result;
}
inline BOOL Fail(DWORD error) {
  return FailWith(error, FALSE);
}
inline HANDLE FailHandle(DWORD error) {
  return FailWith(error, INVALID_HANDLE_VALUE);
}

// A Win32 call never throws: where the layer's own work runs out of memory,
// the call fails with ERROR_NOT_ENOUGH_MEMORY, as Windows fails it. Wraps
// the body of every layer function that allocates.
template <class Result, class Body>
Result NoThrow(Result failure, Body body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return FailWith(ERROR_NOT_ENOUGH_MEMORY, failure);
  }
}

// The end of FindClose and CloseHandle. Like close(), they release what the
// handle held even when they fail, so that a failure leaks nothing: an
// injected fault (`fault`, with `faultError`) is reported after the release,
// and a failed release (`released` false, errno set) with its own code.
inline BOOL EndRelease(bool fault, DWORD faultError, bool released) {
  if (fault) return Fail(faultError);
  if (!released) return Fail(ErrorFromErrno(errno));
  return TRUE;
}

}  // namespace layer
