#include "platform/posix/syscalls.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace layer {

namespace {

// open(2) takes its mode through "...": a pointer needs a fixed signature.
int OpenFile(const char* path, int flags, mode_t mode) {
  return ::open(path, flags, mode);
}

int RenameRelative(const char* from, const char* to, unsigned flags) {
  return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, flags);
}

// The stat family: some C libraries declare them inline or as macros.
int StatFile(const char* path, struct stat* info) {
  return ::stat(path, info);
}
int LstatFile(const char* path, struct stat* info) {
  return ::lstat(path, info);
}
int FstatFile(int fd, struct stat* info) {
  return ::fstat(fd, info);
}
int FstatatFile(int folder, const char* name, struct stat* info, int flags) {
  return ::fstatat(folder, name, info, flags);
}

int FcntlInt(int fd, int command, int argument) {
  return ::fcntl(fd, command, argument);
}

char* Realpath(const char* path, char* resolved) {
  return ::realpath(path, resolved);
}

// In the table's order (the compiler holds the names to it).
constexpr Syscalls kSystem = {
    .open = OpenFile,
    .linkat = ::linkat,
    .flock = ::flock,
    .fsync = ::fsync,
    .rename = RenameRelative,
    .unlink = ::unlink,
    .close = ::close,
    .stat = StatFile,
    .lstat = LstatFile,
    .fstat = FstatFile,
    .fstatat = FstatatFile,
    .write = ::write,
    .lseek = ::lseek,
    .fcntl = FcntlInt,
    .ftruncate = ::ftruncate,
    .fchown = ::fchown,
    .fchmod = ::fchmod,
    .lgetxattr = ::lgetxattr,
    .fsetxattr = ::fsetxattr,
    .fremovexattr = ::fremovexattr,
    .realpath = Realpath,
    .opendir = ::opendir,
    .readdir = ::readdir,
    .closedir = ::closedir,
};

}  // namespace

Syscalls sys = kSystem;

const Syscalls& SystemCalls() {
  return kSystem;
}

}  // namespace layer
