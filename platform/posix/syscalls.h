// The system calls below the layer's Win32 functions, in one table of
// pointers, as SQLite's os_unix.c keeps its aSyscall[]: every call that the
// layer's files, placement, folder search and error codes make to the file
// system goes through `layer::sys`, and a test replaces an entry with a
// wrapper that fails, or acts between two steps as another process could,
// or records what reached the disk, and then calls the system's own
// (platform/posix/testing/syscall_faults.h). Unless a test changed it, the
// table holds the system's functions; calling through it costs an indirect
// call, nothing else.
//
// Outside the table, on purpose: the calls that touch no file system
// (memory, time, the console, signals); the entry point's, made before
// any test could arm a fault; and the system calls that the C library makes
// inside an entry (realpath's readlink and getcwd, opendir's open):
// failing the entry fails them.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>

namespace layer {

// The table's entries, each once: X(name, return type, parameters).
#define LAYER_SYSCALLS(X)                                                                       \
  X(open, int, (const char* path, int flags, mode_t mode))                                      \
  X(linkat, int, (int fromFolder, const char* from, int toFolder, const char* to, int flags))   \
  X(flock, int, (int fd, int operation))                                                        \
  X(fsync, int, (int fd))                                                                       \
  /* renameat2(2) relative to the current folder: `flags` 0 or RENAME_NOREPLACE */              \
  X(rename, int, (const char* from, const char* to, unsigned flags))                            \
  X(unlink, int, (const char* path))                                                            \
  X(close, int, (int fd))                                                                       \
  X(stat, int, (const char* path, struct stat* info))                                           \
  X(lstat, int, (const char* path, struct stat* info))                                          \
  X(fstat, int, (int fd, struct stat* info))                                                    \
  X(fstatat, int, (int folder, const char* name, struct stat* info, int flags))                 \
  X(write, ssize_t, (int fd, const void* data, std::size_t size))                               \
  X(lseek, off_t, (int fd, off_t offset, int whence))                                           \
  /* fcntl(2) with an int argument: F_GETFL, F_SETFL */                                         \
  X(fcntl, int, (int fd, int command, int argument))                                            \
  X(ftruncate, int, (int fd, off_t length))                                                     \
  X(fchown, int, (int fd, uid_t owner, gid_t group))                                            \
  X(fchmod, int, (int fd, mode_t mode))                                                         \
  X(lgetxattr, ssize_t, (const char* path, const char* name, void* value, std::size_t size))    \
  X(fsetxattr, int, (int fd, const char* name, const void* value, std::size_t size, int flags)) \
  X(fremovexattr, int, (int fd, const char* name))                                              \
  /* realpath(3) into a PATH_MAX buffer */                                                      \
  X(realpath, char*, (const char* path, char* resolved))                                        \
  X(opendir, DIR*, (const char* path))                                                          \
  X(readdir, dirent*, (DIR * dir))                                                              \
  X(closedir, int, (DIR * dir))

struct Syscalls {
// A parameter list cannot stand in parentheses of its own.
// NOLINTNEXTLINE(bugprone-macro-parentheses)
#define LAYER_SYSCALL_ENTRY(name, result, parameters) result(*name) parameters;
  LAYER_SYSCALLS(LAYER_SYSCALL_ENTRY)
#undef LAYER_SYSCALL_ENTRY
};

// The entries by name, in the table's order: what a test that fails or
// records each call tells them by.
enum class Syscall : unsigned {
#define LAYER_SYSCALL_NAME(name, result, parameters) name,
  LAYER_SYSCALLS(LAYER_SYSCALL_NAME)
#undef LAYER_SYSCALL_NAME
      Count
};

extern Syscalls sys;

// The system's own functions, as the table holds them at start.
const Syscalls& SystemCalls();

}  // namespace layer
