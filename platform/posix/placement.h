// The placement: a file open on a handle takes a name, replacing what lies
// there, as Windows' rename by handle (FileRenameInfo) does in one step,
// from POSIX steps that name files by path. The replaced file's owner
// settings pass to the new one; a file made without a name takes its own
// name first, as it had it on Windows; runs of this layer that place files
// in one folder do it one at a time.
#pragma once

#include <string>

#include "platform/posix/handles.h"
#include "platform/win32_posix.h"

namespace layer {

// FileRenameInfo: the handle's own file takes `target` (replacing what
// lies there only with `replace`). False, with the last error, where
// Windows would refuse, or where another process swapped the names
// meanwhile.
BOOL PlaceFile(HandleObject& file, std::string target, bool replace);

// Takes the name back from a file made without one, as it is marked for
// deletion: a process killed while the mark holds leaves nothing, as on
// Windows. A name that another file has taken meanwhile is not its own:
// that file stays. FALSE, with the last error, where the name could not be
// taken back (or checked): the file keeps it.
BOOL TakeOwnNameBack(HandleObject& file);

}  // namespace layer
