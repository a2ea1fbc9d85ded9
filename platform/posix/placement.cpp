#include "platform/posix/placement.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "platform/posix/errors.h"
#include "platform/posix/fileinfo.h"
#include "platform/posix/syscalls.h"

namespace layer {

namespace {

// The access ACL that POSIX keeps beside a file's mode bits.
constexpr const char* kAccessAcl = "system.posix_acl_access";

// A file that replaces another keeps what the owner set on the one it
// replaces: its permission bits, its group and its access ACL. Where the
// group cannot be given (the caller is no member), or the ACL (a file
// system that refuses it), the group gets no access: the file is never open
// to more users or groups than the one it replaces (with an ACL, the mode's
// group bits are its mask, which may grant more than the group's own entry).
void TakeOwnersSettings(int fd, const std::string& replacedPath, const struct stat& replaced) {
  const mode_t mode = replaced.st_mode & 0777;
  const mode_t noGroup = mode & ~static_cast<mode_t>(S_IRWXG);
  if (sys.fchown(fd, static_cast<uid_t>(-1), replaced.st_gid) != 0) {
    sys.fchmod(fd, noGroup);
    sys.fremovexattr(fd, kAccessAcl);  // one that the folder's default gave it
    return;
  }
  sys.fchmod(fd, mode);
  char acl[4096];
  const ssize_t size = sys.lgetxattr(replacedPath.c_str(), kAccessAcl, acl, sizeof acl);
  if (size <= 0 && errno != ERANGE) {
    sys.fremovexattr(fd, kAccessAcl);  // the mode says it all, as on the replaced file
    return;
  }
  // Set after the mode, the ACL is the replaced file's own, mask included.
  if (size <= 0 || sys.fsetxattr(fd, kAccessAcl, acl, static_cast<std::size_t>(size), 0) != 0) {
    sys.fremovexattr(fd, kAccessAcl);
    sys.fchmod(fd, noGroup);
  }
}

// Gives a file made without a name the name it was created under, as
// Windows shows a new file under its name from its making. Linking never
// replaces: where the name was taken meanwhile (only outside this layer
// can it be: on Windows nobody could), the file stays without it.
BOOL GiveOwnName(HandleObject& file) {
  if (file.named) return TRUE;
  if (file.refusal != 0) return Fail(file.refusal);
  if (sys.linkat(AT_FDCWD, ProcName(file.fd).text, AT_FDCWD, file.path.c_str(), AT_SYMLINK_FOLLOW) != 0) {
    if (errno != EEXIST) return Fail(ErrorFromErrnoForPath(errno, file.path));
    // Another opening holds the name for a moment (another run's new file,
    // about to be renamed): worth another try. Anything else keeps it.
    return Fail(IsHeld(file.path) ? ERROR_SHARING_VIOLATION : ERROR_FILE_EXISTS);
  }
  file.named = true;
  return TRUE;
}

// The folder of a rename, locked for the rename and its check: two
// processes of this layer that place files in one folder do it one at a
// time, so that neither's check meets the other's file. Never waits for
// long: a folder held longer reads as a target in use. Where the folder
// cannot be opened (no read permission), the rename goes unlocked.
class FolderLock {
 public:
  explicit FolderLock(const std::string& target) : folder(OpenFolderOf(target)) {}
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  ~FolderLock() {
    if (folder >= 0) CloseKeepingErrno(folder);
  }
  bool Take() {
    if (folder < 0) return true;
    for (int attempt = 0; attempt < 100; ++attempt) {
      if (sys.flock(folder, LOCK_EX | LOCK_NB) == 0) return true;
      if (errno != EWOULDBLOCK) return true;  // a folder that cannot be locked: as unlocked
      usleep(1000);
    }
    return false;
  }

 private:
  int folder;
};

// The handle's named file takes `target`, as one step of Windows does,
// from POSIX steps that name files by path: under the folder's lock, the
// file's own name is checked and renamed over the target, which replaces
// what lies there in the same step (a link there is replaced, never
// followed), and the target is checked. Nothing is ever moved back, and no
// file is left under another name: where another process swapped the
// file's name between the check and the rename (only outside this layer
// can it: on Windows nobody renames a file held without sharing), the
// rename placed what that process put there, as it could have placed it
// itself at any moment, and the call fails; the handle's file has no name
// then. A check that cannot be made leaves the rename's own answer.
BOOL PlaceNamedFile(HandleObject& file, const std::string& target, bool replace) {
  if (!NamesFile(file.path, file.fd)) return Fail(ERROR_ACCESS_DENIED);
  const unsigned flags = replace ? 0 : RENAME_NOREPLACE;
  if (sys.rename(file.path.c_str(), target.c_str(), flags) != 0) {
    // A file system that cannot refuse to replace: the target was checked
    // free just before.
    if (flags == 0 || (errno != EINVAL && errno != ENOSYS))
      return Fail(errno == EEXIST ? ERROR_ALREADY_EXISTS : ErrorFromErrnoForPath(errno, target));
    if (sys.rename(file.path.c_str(), target.c_str(), 0) != 0)
      return Fail(ErrorFromErrnoForPath(errno, target));
  }
  if (NameAt(target, file.fd) != Naming::Other) return TRUE;
  file.named = false;
  return Fail(ERROR_GEN_FAILURE);
}

}  // namespace

BOOL TakeOwnNameBack(HandleObject& file) {
  if (!file.linkable || !file.named) return TRUE;
  const Naming naming = NameAt(file.path, file.fd);
  if (naming == Naming::Unknown || (naming == Naming::Own && sys.unlink(file.path.c_str()) != 0))
    return Fail(ErrorFromErrnoForPath(errno, file.path));
  file.named = false;
  if (file.refusal == 0) file.refusal = ERROR_ACCESS_DENIED;
  return TRUE;
}

BOOL PlaceFile(HandleObject& file, std::string target, bool replace) {
  FolderLock lock(target);
  // A folder held longer is another run's placement: its target is in use,
  // which Windows refuses with access denied.
  if (!lock.Take()) return Fail(ERROR_ACCESS_DENIED);
  struct stat there {};
  const bool exists = sys.lstat(target.c_str(), &there) == 0;
  if (exists) {
    if (NamesFile(target, file.fd)) return TRUE;  // already its name
    if (!replace) return Fail(ERROR_ALREADY_EXISTS);
    // Windows answers a refused replacement with access denied, held or not.
    if (RefusalToDelete(target, there) != ERROR_SUCCESS) return Fail(ERROR_ACCESS_DENIED);
  } else if (errno != ENOENT) {
    return Fail(ErrorFromErrnoForPath(errno, target));
  }
  if (!GiveOwnName(file)) return FALSE;
  if (exists && S_ISREG(there.st_mode)) TakeOwnersSettings(file.fd, target, there);
  if (!PlaceNamedFile(file, target, replace)) {
    const DWORD error = GetLastError();
    if (file.linkable) file.refusal = error;
    // As it was: marked, without a name (one that cannot be taken back now
    // goes at the close, as a marked file's name does).
    if (file.marked) TakeOwnNameBack(file);
    return Fail(error);
  }
  file.path = std::move(target);  // nothing to allocate once the file is renamed
  return TRUE;
}

}  // namespace layer
