/*
 * Tells whether a name and a descriptor mean one file by comparing device and inode, and names
 * unnamed files through procfs.
 */
#include "platform/posix/names.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/posix/syscalls.h"
#include "platform/posix/utf.h"

namespace layer {

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

Naming NameAt(const std::string& path, int fd) {
  struct stat there {};
  struct stat own {};
  // lstat keeps a link from passing for its target; only ENOENT counts as Missing, so ENOTDIR
  // gives Unknown.
  if (sys.lstat(path.c_str(), &there) != 0) return errno == ENOENT ? Naming::Missing : Naming::Unknown;
  if (sys.fstat(fd, &own) != 0) return Naming::Unknown;
  return SameFile(there, own) ? Naming::Own : Naming::Other;
}

ProcName::ProcName(int fd) {
  std::snprintf(text, sizeof text, "/proc/self/fd/%d", fd);
}

int LinkByDescriptor(int fd, const std::string& path) {
  // The procfs entry is itself a link: without AT_SYMLINK_FOLLOW, linkat would take that link, not
  // the file.
  return sys.linkat(AT_FDCWD, ProcName(fd).text, AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW);
}

int OpenFolderOf(const std::string& path) {
  return sys.open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
}

}  // namespace layer
