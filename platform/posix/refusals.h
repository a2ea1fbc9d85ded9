// Why Windows would refuse to open, replace or delete a file that a name
// points at: another opening holds it, it is read-only, a folder, or a
// program that runs. Each probe looks at the file as it is now.
#pragma once

#include <sys/stat.h>

#include <string>

#include "platform/win32_posix.h"

namespace layer {

// No write permission bit counts as the read-only attribute, also for root.
bool HasWriteBit(const struct stat& info);

// Whether an opening through this layer holds the file at `path` (any
// lock), as a program that opened it without sharing holds it on Windows.
bool IsHeld(const std::string& path);

// The same, but also where the file system refuses locks, and no opening
// can be told to hold the file or not, and where the file is gone by now
// (it was held until a moment ago).
bool MayBeHeld(const std::string& path);

// Why Windows would not delete the file at `path` (`info` its lstat), or
// ERROR_SUCCESS: one that another opening holds (none shares deletion) is in
// use; a folder, a read-only file or a running image is denied. A rename
// does not replace such a file either.
DWORD RefusalToDelete(const std::string& path, const struct stat& info);

}  // namespace layer
