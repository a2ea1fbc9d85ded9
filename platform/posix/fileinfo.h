// What the layer knows of a file by its name or its descriptor: whether a
// name is a given file's, whether another opening holds it, and why Windows
// would refuse to delete or replace it. Shared by the file functions and
// the placement.
#pragma once

#include <sys/stat.h>

#include <string>

#include "platform/posix/handles.h"
#include "platform/win32_posix.h"

namespace layer {

// Closes `fd` without changing errno, for the failure paths that report it.
void CloseKeepingErrno(int fd);

// The file behind `handle`, or null when it is no open file handle.
HandleObject* FileOf(HANDLE handle);

// No write permission bit counts as the read-only attribute, also for root.
bool HasWriteBit(const struct stat& info);

bool SameFile(const struct stat& a, const struct stat& b);

// What `path` names, as seen from the file open on `fd`: that file, or
// another or nothing (a link there is not it), or Unknown where the system
// would not say (errno then says why).
enum class Naming { Own, Other, Unknown };
Naming NameAt(const std::string& path, int fd);

// Whether `path` names the file open on `fd`.
bool NamesFile(const std::string& path, int fd);

// The name under which procfs shows the file open on `fd`: linking it gives
// a file made without a name one.
struct ProcName {
  explicit ProcName(int fd);
  char text[32];
};

// Whether an opening through this layer holds the file at `path` (any
// lock), as a program that opened it without sharing holds it on Windows.
bool IsHeld(const std::string& path);

// Why Windows would not delete the file at `path` (`info` its lstat), or
// ERROR_SUCCESS: one that another opening holds (none shares deletion) is in
// use; a folder, a read-only file or a running image is denied. A rename
// does not replace such a file either.
DWORD RefusalToDelete(const std::string& path, const struct stat& info);

// The folder that holds `path`, opened for reading (a descriptor), or -1
// with errno: for its fsync and its lock.
int OpenFolderOf(const std::string& path);

}  // namespace layer
