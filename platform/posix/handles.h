// The POSIX layer's handle table: a HANDLE names a slot that holds a file
// descriptor or an open folder search. Using a closed handle, or one of the
// wrong kind, fails with ERROR_INVALID_HANDLE instead of touching memory.
#pragma once

#include <dirent.h>

#include <string>

#include "platform/win32_posix.h"

namespace layer {

struct HandleObject {
  enum class Kind { Free, File, Search } kind = Kind::Free;
  int fd = -1;         // File
  DIR* dir = nullptr;  // Search
  // Search: the folder, for "." and "..". File: the name the file has, or,
  // while it has none yet (`named` false), the name it was created under.
  std::string path;
  // File: opened with DELETE access, marked for deletion, and whether
  // `path` names it. A file made with DELETE access gets its name as it is
  // renamed, or at its close unmarked, and loses it when it is marked: a
  // process killed while it is marked leaves nothing, as Windows leaves
  // nothing of a file marked for deletion (see CreateFileW and
  // FileDispositionInfo).
  bool mayDelete = false;
  bool marked = false;
  bool named = true;
  // File: made without a name, so that its descriptor gives it its name
  // (procfs links it) when it is placed or closed unmarked, once: a name
  // taken back cannot be given again.
  bool madeUnnamed = false;
  // File: made under its name with no access for group and others, to be
  // given the replaced file's settings, or the folder's for a new file, as
  // it is placed.
  bool madeShut = false;
  // File made without a name: once its own name was taken back, the code
  // that every later placement fails with, as the step that took it would
  // on Windows: the placement's own failure, or access denied after a mark
  // (0 while the name can still be given).
  DWORD refusal = 0;
};

// A new handle for `object`, or null when the table cannot grow (no
// memory): the caller still owns what the object holds.
HANDLE AddHandle(HandleObject&& object) noexcept;

// The object behind `handle` when it is open and of `kind`, else null.
HandleObject* FindHandle(HANDLE handle, HandleObject::Kind kind);

void RemoveHandle(HANDLE handle);

// The file behind `handle`, or null when it is no open file handle.
HandleObject* FileOf(HANDLE handle);

// Closes `fd` without changing errno, for the failure paths that report it.
void CloseKeepingErrno(int fd);

// Handles open now.
std::size_t CountHandles();

// Slots in the table, free ones included.
std::size_t CountSlots();

}  // namespace layer
