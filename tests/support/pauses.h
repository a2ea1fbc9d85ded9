// The driver's pauses between two tries, skipped where a test judges what a
// run leaves and not how long it waits. The link hands the driver's Sleep
// (the layer's C++ name) to this file's wrapper: only a program linked with
// that wrap (tests/CMakeLists.txt) may include it.
#pragma once

namespace pauses {

// From now on, every Sleep of this process returns at once (still counted
// by the layer): what the pauses wait for is judged elsewhere, and in a
// sweep of many runs they would only cost time.
void Skip();

}  // namespace pauses
