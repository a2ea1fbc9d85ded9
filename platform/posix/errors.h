// Last error and the errno -> Win32 error table of the POSIX layer.
#pragma once

#include <string>

#include "win32_posix.h"

namespace layer {

// The Win32 code for errno `e` (the contract's table); ENOENT counts as a
// missing last component.
DWORD ErrorFromErrno(int e);

// As ErrorFromErrno, but ENOENT tells a missing last component of `path`
// (ERROR_FILE_NOT_FOUND) from a missing folder on the way
// (ERROR_PATH_NOT_FOUND).
DWORD ErrorFromErrnoForPath(int e, const std::string& path);

// Sets the last error and returns FALSE, for the failure paths of BOOL calls.
inline BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

}  // namespace layer
