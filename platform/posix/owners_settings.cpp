#include "platform/posix/owners_settings.h"

#include <sys/stat.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstddef>
#include <string>

#include "platform/posix/errors.h"
#include "platform/posix/syscalls.h"

namespace layer {

namespace {

// The access ACL that POSIX keeps beside a file's mode bits.
constexpr const char* kAccessAcl = "system.posix_acl_access";

// The process's umask, read once before anything else could run: umask(2)
// reads it only by setting it.
mode_t ReadUmask() {
  const mode_t mask = umask(022);
  umask(mask);
  return mask;
}
const mode_t kUmask = ReadUmask();

// What a name's file has of an access ACL: none, one (its bytes), or
// Unknown where the system would not say (errno then says why).
struct AccessAcl {
  enum class State { None, Present, Unknown } state = State::None;
  std::string bytes;
};

bool NoAclHere(int e) {
  return e == ENODATA || e == ENOTSUP;  // EOPNOTSUPP is ENOTSUP on Linux
}

// The ACL of the file at `path`, read whole, whatever its size: asked for
// its size, then read, again while it grows meanwhile.
AccessAcl ReadAccessAcl(const std::string& path) {
  AccessAcl acl;
  for (int attempt = 0; attempt < 8; ++attempt) {
    const ssize_t size = sys.lgetxattr(path.c_str(), kAccessAcl, nullptr, 0);
    if (size < 0) {
      acl.state = NoAclHere(errno) ? AccessAcl::State::None : AccessAcl::State::Unknown;
      return acl;
    }
    acl.bytes.resize(static_cast<std::size_t>(size));
    const ssize_t read = sys.lgetxattr(path.c_str(), kAccessAcl, acl.bytes.data(), acl.bytes.size());
    if (read >= 0) {
      acl.bytes.resize(static_cast<std::size_t>(read));
      acl.state = read == 0 ? AccessAcl::State::None : AccessAcl::State::Present;
      return acl;
    }
    if (errno != ERANGE) break;
  }
  acl.state = AccessAcl::State::Unknown;
  return acl;
}

// The first failure among a file's settings, kept as its errno.
struct FirstFailure {
  int error = 0;
  bool Note(bool done) {
    if (!done && error == 0) error = errno;
    return done;
  }
};

}  // namespace

// A file that replaces another takes what the owner set on the one it
// replaces: its permission bits, its group and its access ACL, while it has
// no name yet, or only its own name with no access for group and others.
// The settings fail closed: where the group cannot be given (the caller is
// no member), the group gets no access; where the ACL cannot be read whole
// or given, or another left on the file (the folder's default) cannot be
// taken off, only the owner has any. With an ACL, the mode's group bits are
// its mask, and clearing them clears every named entry.
//
// What counts is the result, read back at the end: access beyond what was
// meant (a mode that could not be set) fails the placement with the first
// failed step's code, the replaced file kept. A step that would change
// nothing is not made: the group that the file has already is not given
// again. So the FAT family, which gives every file its mount's mode and
// owner, refuses every change of them and ignores a mode, places a file
// exactly as open as the one it replaces.
DWORD TakeOwnersSettings(int fd, const std::string& replacedPath, const struct stat& replaced) {
  const AccessAcl acl = ReadAccessAcl(replacedPath);
  struct stat now {};
  if (sys.fstat(fd, &now) != 0) return ErrorFromErrno(errno);
  FirstFailure failure;
  if (acl.state == AccessAcl::State::Unknown) failure.Note(false);
  mode_t meant = replaced.st_mode & 0777;
  const bool groupGiven = now.st_gid == replaced.st_gid ||
                          failure.Note(sys.fchown(fd, static_cast<uid_t>(-1), replaced.st_gid) == 0);
  if (!groupGiven) meant &= ~static_cast<mode_t>(S_IRWXG);
  const bool mode = failure.Note(sys.fchmod(fd, meant) == 0);
  bool aclGiven = false;
  if (acl.state == AccessAcl::State::Present && groupGiven && mode)
    // Set after the mode, the ACL is the replaced file's own, mask included.
    aclGiven = failure.Note(sys.fsetxattr(fd, kAccessAcl, acl.bytes.data(), acl.bytes.size(), 0) == 0);
  if (!aclGiven) {
    const bool removed = sys.fremovexattr(fd, kAccessAcl) == 0 || NoAclHere(errno);
    if (!failure.Note(removed) || acl.state != AccessAcl::State::None) {
      meant &= S_IRWXU;
      failure.Note(sys.fchmod(fd, meant) == 0);
    }
  }
  if (sys.fstat(fd, &now) != 0) return ErrorFromErrno(errno);
  if ((now.st_mode & 0777 & ~meant) == 0) return ERROR_SUCCESS;
  return failure.error != 0 ? ErrorFromErrno(failure.error) : ERROR_GEN_FAILURE;
}

// A file made with no access for group and others gets, once it has taken
// a name that nothing held, the mode that the folder gives a new file: a
// run stopped before leaves it to its owner alone. Should that fail, it
// keeps the narrower one.
void GiveNewFilesMode(HandleObject& file) {
  if (!file.madeShut) return;
  if (sys.fchmod(file.fd, 0666 & ~kUmask) == 0) file.madeShut = false;
}

}  // namespace layer
