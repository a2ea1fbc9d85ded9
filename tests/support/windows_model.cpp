#include "tests/support/windows_model.h"

#include <vector>

#include "platform/win32.h"

// The names are the layer's own (C++) names: the link redirects the
// driver's calls to these wrappers, which call the layer's. The linker
// makes the names (__wrap_ and __real_ before the symbol).
// NOLINTBEGIN(bugprone-reserved-identifier)

extern "C" {
HANDLE __real__Z11CreateFileWPKDsjjP19SECURITY_ATTRIBUTESjjPv(LPCWSTR, DWORD, DWORD, SECURITY_ATTRIBUTES*,
                                                              DWORD, DWORD, HANDLE);
BOOL __real__Z26SetFileInformationByHandlePv25FILE_INFO_BY_HANDLE_CLASSS_j(HANDLE, FILE_INFO_BY_HANDLE_CLASS,
                                                                           LPVOID, DWORD);
BOOL __real__Z11CloseHandlePv(HANDLE);
BOOL __real__Z11DeleteFileWPKDs(LPCWSTR);
}

namespace {

struct NewFile {
  HANDLE handle;
  WString name;
  bool open = true;
  bool marked = false;
  bool gone = false;  // renamed (it is the listing now) or deleted
};

std::vector<NewFile> newFiles;
// Set while a call runs whose outcome leaves a new file unmarked: a stop
// inside it may leave the file either way.
bool leavesDuringCall = false;

NewFile* Find(HANDLE handle) {
  for (NewFile& file : newFiles)
    if (file.open && file.handle == handle) return &file;
  return nullptr;
}

}  // namespace

namespace windows_model {

bool LeavesANewFile() {
  for (const NewFile& file : newFiles)
    if (!file.gone && !file.marked) return true;
  return leavesDuringCall;
}

std::size_t NewFilesSeen() {
  return newFiles.size();
}

}  // namespace windows_model

extern "C" {

HANDLE __wrap__Z11CreateFileWPKDsjjP19SECURITY_ATTRIBUTESjjPv(LPCWSTR name, DWORD access, DWORD share,
                                                              SECURITY_ATTRIBUTES* security,
                                                              DWORD disposition, DWORD flags, HANDLE model) {
  const bool fresh = disposition == CREATE_NEW && (access & DELETE) != 0;
  leavesDuringCall = fresh;
  const HANDLE handle = __real__Z11CreateFileWPKDsjjP19SECURITY_ATTRIBUTESjjPv(name, access, share, security,
                                                                               disposition, flags, model);
  leavesDuringCall = false;
  if (fresh && handle != INVALID_HANDLE_VALUE) newFiles.push_back({handle, name});
  return handle;
}

BOOL __wrap__Z26SetFileInformationByHandlePv25FILE_INFO_BY_HANDLE_CLASSS_j(HANDLE handle,
                                                                           FILE_INFO_BY_HANDLE_CLASS kind,
                                                                           LPVOID info, DWORD size) {
  NewFile* file = Find(handle);
  const bool unmark =
      kind == FileDispositionInfo && static_cast<const FILE_DISPOSITION_INFO*>(info)->DeleteFile == FALSE;
  leavesDuringCall = file != nullptr && unmark;
  const BOOL done =
      __real__Z26SetFileInformationByHandlePv25FILE_INFO_BY_HANDLE_CLASSS_j(handle, kind, info, size);
  leavesDuringCall = false;
  if (file != nullptr && done) {
    if (kind == FileDispositionInfo) file->marked = !unmark;
    if (kind == FileRenameInfo) file->gone = true;
  }
  return done;
}

BOOL __wrap__Z11CloseHandlePv(HANDLE handle) {
  NewFile* file = Find(handle);
  const BOOL closed = __real__Z11CloseHandlePv(handle);
  if (file != nullptr) {
    file->open = false;
    if (file->marked) file->gone = true;
  }
  return closed;
}

BOOL __wrap__Z11DeleteFileWPKDs(LPCWSTR name) {
  const BOOL deleted = __real__Z11DeleteFileWPKDs(name);
  if (deleted)
    for (NewFile& file : newFiles)
      if (!file.open && file.name == name) file.gone = true;
  return deleted;
}

}  // extern "C"

// NOLINTEND(bugprone-reserved-identifier)
