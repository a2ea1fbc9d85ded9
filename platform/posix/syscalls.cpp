#include "platform/posix/syscalls.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>

namespace layer {

namespace {

// open(2) takes its mode through "...": a pointer needs a fixed signature.
int OpenFile(const char* path, int flags, mode_t mode) {
  return ::open(path, flags, mode);
}

int RenameRelative(const char* from, const char* to, unsigned flags) {
  return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, flags);
}

int StatFile(const char* path, struct stat* info) {
  return ::stat(path, info);
}

constexpr Syscalls kSystem = {OpenFile, ::linkat, ::flock,  ::fsync, RenameRelative,
                              ::unlink, ::close,  StatFile, ::write};

}  // namespace

Syscalls sys = kSystem;

const Syscalls& SystemCalls() {
  return kSystem;
}

}  // namespace layer
