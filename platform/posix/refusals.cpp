#include "platform/posix/refusals.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/syscalls.h"

namespace layer {

bool HasWriteBit(const struct stat& info) {
  return (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0;
}

namespace {

// What a moment's exclusive lock of the file at `path` meets: a file that
// nothing holds (or none that can be opened), another opening's lock, a
// file system that refuses locks, or no file any more.
enum class Hold { None, Held, Unknown, Gone };

Hold HoldAt(const std::string& path) {
  const int fd = sys.open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0);
  if (fd < 0) return errno == ENOENT ? Hold::Gone : Hold::None;
  Hold hold = Hold::None;
  if (sys.flock(fd, LOCK_EX | LOCK_NB) != 0) hold = errno == EWOULDBLOCK ? Hold::Held : Hold::Unknown;
  sys.close(fd);
  return hold;
}

}  // namespace

bool IsHeld(const std::string& path) {
  return HoldAt(path) == Hold::Held;
}

bool MayBeHeld(const std::string& path) {
  return HoldAt(path) != Hold::None;
}

namespace {

// Whether the file at `path` is a program that runs now: the system refuses
// to open it for writing (ETXTBSY), as Windows refuses to replace or delete
// an image that it has mapped.
bool IsRunningImage(const std::string& path) {
  const int fd = sys.open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0);
  if (fd >= 0) sys.close(fd);
  return fd < 0 && errno == ETXTBSY;
}

}  // namespace

DWORD RefusalToDelete(const std::string& path, const struct stat& info) {
  if (S_ISDIR(info.st_mode)) return ERROR_ACCESS_DENIED;
  if (!S_ISREG(info.st_mode)) return ERROR_SUCCESS;
  if (IsHeld(path)) return ERROR_SHARING_VIOLATION;
  // Only a file with an execute bit was started.
  if (!HasWriteBit(info) || ((info.st_mode & 0111) != 0 && IsRunningImage(path))) return ERROR_ACCESS_DENIED;
  return ERROR_SUCCESS;
}

}  // namespace layer
