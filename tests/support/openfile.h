// Opening files the way the file stream does (for writing, share mode 0),
// for tests of the Win32 calls themselves.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "platform/win32.h"

// What a call that returned FALSE says: its last error, or, where it set
// none, kNoErrorSet, so that a failure never reads as success.
constexpr DWORD kNoErrorSet = 0xFFFFFFFF;
inline DWORD FailureOf(BOOL done) {
  if (done) return 0;
  const DWORD error = GetLastError();
  return error != 0 ? error : kNoErrorSet;
}

inline HANDLE OpenExclusive(const WString& path, DWORD disposition) {
  return CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The error of an opening, or 0 when it succeeded (the file is closed again).
inline DWORD OpenError(const WString& path, DWORD disposition) {
  SetLastError(0);
  HANDLE h = OpenExclusive(path, disposition);
  if (h == INVALID_HANDLE_VALUE) return FailureOf(FALSE);
  CloseHandle(h);
  return 0;
}

// A new file, as the stream makes one that it may rename or delete through
// its handle.
inline HANDLE OpenDeletable(const WString& path) {
  return CreateFileW(path.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                     nullptr);
}

// A new file as the stream makes one, holding `bytes`; invalid where it
// could not be made or written.
inline HANDLE NewFileHolding(const WString& path, const std::string& bytes) {
  const HANDLE h = OpenDeletable(path);
  DWORD written = 0;
  if (h == INVALID_HANDLE_VALUE || bytes.empty() ||
      (WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
       written == bytes.size()))
    return h;
  CloseHandle(h);
  return INVALID_HANDLE_VALUE;
}

// The error of marking the handle's file for deletion (or clearing the
// mark), or 0.
inline DWORD MarkError(HANDLE h, bool mark) {
  FILE_DISPOSITION_INFO info{};
  info.DeleteFile = mark ? TRUE : FALSE;
  SetLastError(0);
  return FailureOf(SetFileInformationByHandle(h, FileDispositionInfo, &info, sizeof info));
}

// The error of renaming the handle's file to `to`, or 0.
inline DWORD RenameError(HANDLE h, const WString& to, bool replace = true, HANDLE root = nullptr) {
  std::vector<unsigned char> storage(sizeof(FILE_RENAME_INFO) + (to.size() + 1) * sizeof(WCHAR));
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(storage.data());
  info->ReplaceIfExists = replace ? TRUE : FALSE;
  info->RootDirectory = root;
  info->FileNameLength = static_cast<DWORD>(to.size() * sizeof(WCHAR));
  std::copy(to.begin(), to.end(), info->FileName);
  SetLastError(0);
  return FailureOf(SetFileInformationByHandle(h, FileRenameInfo, info, static_cast<DWORD>(storage.size())));
}
