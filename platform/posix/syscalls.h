// The system calls that tests steer, in one table of pointers, as SQLite's
// os_unix.c keeps its aSyscall[]: the layer's files make these calls
// through `layer::sys`, and a test replaces an entry with a wrapper that
// fails, or acts between two steps as another process could, or records
// what reached the disk, and then calls the system's own
// (platform/posix/testing/faults.h). Unless a test changed it, the table
// holds the system's functions; calling through it costs an indirect call,
// nothing else.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>

namespace layer {

struct Syscalls {
  int (*open)(const char* path, int flags, mode_t mode);
  int (*linkat)(int fromFolder, const char* from, int toFolder, const char* to, int flags);
  int (*flock)(int fd, int operation);
  int (*fsync)(int fd);
  // renameat2(2) relative to the current folder: `flags` 0, RENAME_NOREPLACE
  // or RENAME_EXCHANGE.
  int (*rename)(const char* from, const char* to, unsigned flags);
  int (*unlink)(const char* path);
  int (*close)(int fd);
  int (*stat)(const char* path, struct stat* info);
  ssize_t (*write)(int fd, const void* data, std::size_t size);
};

extern Syscalls sys;

// The system's own functions, as the table holds them at start.
const Syscalls& SystemCalls();

}  // namespace layer
