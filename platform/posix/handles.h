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
  // File: made without a name, so that its descriptor can give it one
  // (procfs links it), once: a name taken back cannot be given again.
  bool linkable = false;
  // File: the code of the placement that failed after the file had taken
  // its own name, once that name was taken back: every later placement
  // fails with it, as the refusal that caused it would fail it on Windows.
  DWORD refusal = 0;
};

// A new handle for `object`, or null when the table cannot grow (no
// memory): the caller still owns what the object holds.
HANDLE AddHandle(HandleObject&& object) noexcept;

// The object behind `handle` when it is open and of `kind`, else null.
HandleObject* FindHandle(HANDLE handle, HandleObject::Kind kind);

void RemoveHandle(HANDLE handle);

// Handles open now.
std::size_t CountHandles();

// Slots in the table, free ones included.
std::size_t CountSlots();

}  // namespace layer
