// The owner's settings of a file that replaces another: POSIX keeps a
// file's permissions with the file (its mode bits, group and access ACL),
// where Windows gives a new file the folder's, so a new listing takes the
// earlier one's, and fails closed where it cannot. Used by the placement
// (placement.h), under the folder's lock.
#pragma once

#include <sys/stat.h>

#include <string>

#include "platform/posix/handles.h"

namespace layer {

// Gives the file open on `fd` the settings of the file at `replacedPath`
// (`replaced` its lstat), while the new file has no name or only its own
// with no access for group and others. ERROR_SUCCESS, or the code of the
// first step that failed where the file's access read back is wider than
// meant (the replaced file is then kept).
DWORD TakeOwnersSettings(int fd, const std::string& replacedPath, const struct stat& replaced);

// A file made with no access for group and others, once it has taken a
// name that nothing held, gets the mode that the folder gives a new file;
// should that fail, it keeps the narrower one.
void GiveNewFilesMode(HandleObject& file);

}  // namespace layer
