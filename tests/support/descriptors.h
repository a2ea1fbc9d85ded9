// The descriptors the test process has open now: an operation that leaves
// one more behind has leaked it. POSIX hosts only (procfs).
#pragma once

#include <cstddef>
#include <filesystem>
#include <iterator>

inline std::ptrdiff_t OpenDescriptors() {
  return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                       std::filesystem::directory_iterator{});
}
