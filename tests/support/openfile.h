// Opening files the way the file stream does (for writing, share mode 0),
// for tests of the Win32 calls themselves.
#pragma once

#include "platform/win32.h"

inline HANDLE OpenExclusive(const WString& path, DWORD disposition) {
  return CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The error of an opening, or 0 when it succeeded (the file is closed again).
inline DWORD OpenError(const WString& path, DWORD disposition) {
  SetLastError(0);
  HANDLE h = OpenExclusive(path, disposition);
  if (h == INVALID_HANDLE_VALUE) return GetLastError();
  CloseHandle(h);
  return 0;
}
