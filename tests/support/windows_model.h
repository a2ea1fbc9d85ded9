// What Windows would leave of a run's new files if the run ended now,
// followed beside the run through the driver's Win32 calls: a file made new
// with the right to delete it stays unless it is marked for deletion,
// renamed or deleted. The link hands the driver's CreateFileW,
// SetFileInformationByHandle, CloseHandle and DeleteFileW (the layer's C++
// names) to this file's wrappers, which call the layer's: only a
// program linked with those wraps (tests/CMakeLists.txt) may include it.
#pragma once

#include <cstddef>

namespace windows_model {

// Whether Windows would leave a new file of the run on the disk if the run
// ended now: one not marked, renamed or deleted, or one whose unmarking or
// making is under way (a stop inside it may leave the file either way).
bool LeavesANewFile();

// The new files followed so far: none means the link did not wrap the calls.
std::size_t NewFilesSeen();

}  // namespace windows_model
