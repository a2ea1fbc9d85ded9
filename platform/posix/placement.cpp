#include "platform/posix/placement.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string>
#include <utility>

#include "platform/posix/errors.h"
#include "platform/posix/names.h"
#include "platform/posix/owners_settings.h"
#include "platform/posix/refusals.h"
#include "platform/posix/syscalls.h"

namespace layer {

namespace {

// Gives a file made without a name the name it was created under, as
// Windows shows a new file under its name from its making. Linking never
// replaces: where the name was taken meanwhile (only outside this layer
// can it be: on Windows nobody could), the file stays without it.
BOOL GiveOwnName(HandleObject& file) {
  if (file.named) return TRUE;
  if (file.refusal != 0) return Fail(file.refusal);
  if (LinkByDescriptor(file.fd, file.path) != 0) {
    if (errno != EEXIST) return Fail(ErrorFromErrnoForPath(errno, file.path));
    // Another opening holds the name: a file of another run of this layer,
    // between its own failed rename and its mark, or a program's that
    // locks it; where the file system refuses locks, another run's may
    // hold it without a lock. Worth another try. Anything else keeps it.
    return Fail(MayBeHeld(file.path) ? ERROR_SHARING_VIOLATION : ERROR_FILE_EXISTS);
  }
  file.named = true;
  return TRUE;
}

// The folder of a rename, locked for the rename and its check: two
// processes of this layer that place files in one folder do it one at a
// time, so that neither's check meets the other's file. Tried once: a
// folder held reads as a target in use, and the caller's wait for a hold
// is the one wait. Where the folder cannot be opened (no read permission)
// or locked (a file system that refuses locks), the rename goes unlocked.
class FolderLock {
 public:
  explicit FolderLock(const std::string& target) : folder(OpenFolderOf(target)) {}
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  ~FolderLock() {
    if (folder >= 0) CloseKeepingErrno(folder);
  }
  // False where another holds the folder.
  bool Take() {
    if (folder < 0) return true;
    if (sys.flock(folder, LOCK_EX | LOCK_NB) == 0) {
      locked = true;
      return true;
    }
    return errno != EWOULDBLOCK;
  }
  bool Locked() const { return locked; }

 private:
  int folder;
  bool locked = false;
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
// then. A check before the rename that cannot be made fails the call with
// the system's code; after it, the rename's own answer stands.
//
// Unlocked, another run may rename its own listing over the target just
// after this rename, as Windows lets it once this run's handle is closed:
// a target that is another file while the handle's file has no name left
// is then taken as placed and replaced, not told from a swap that another
// process made in the instant before the rename.
BOOL PlaceNamedFile(HandleObject& file, const std::string& target, bool replace, bool locked) {
  const Naming own = NameAt(file.path, file.fd);
  if (own == Naming::Unknown) return Fail(ErrorFromErrno(errno));
  // Its name taken by another process: as Windows refuses a file in use.
  if (own != Naming::Own) return Fail(ERROR_ACCESS_DENIED);
  const unsigned flags = replace ? 0 : RENAME_NOREPLACE;
  if (sys.rename(file.path.c_str(), target.c_str(), flags) != 0) {
    // A file system that cannot refuse to replace: the target was checked
    // free just before.
    if (flags == 0 || (errno != EINVAL && errno != ENOSYS))
      return Fail(errno == EEXIST ? ERROR_ALREADY_EXISTS : ErrorFromErrnoForPath(errno, target));
    if (sys.rename(file.path.c_str(), target.c_str(), 0) != 0)
      return Fail(ErrorFromErrnoForPath(errno, target));
  }
  const Naming placed = NameAt(target, file.fd);
  if (placed == Naming::Own || placed == Naming::Unknown) return TRUE;
  struct stat info {};
  if (!locked && placed == Naming::Other && sys.fstat(file.fd, &info) == 0 && info.st_nlink == 0) return TRUE;
  file.named = false;
  return Fail(ERROR_GEN_FAILURE);
}

}  // namespace

BOOL TakeOwnNameBack(HandleObject& file) {
  if (!file.madeUnnamed || !file.named) return TRUE;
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
    const Naming naming = NameAt(target, file.fd);
    if (naming == Naming::Unknown) return Fail(ErrorFromErrno(errno));
    if (naming == Naming::Own) return TRUE;  // already its name
    if (!replace) return Fail(ERROR_ALREADY_EXISTS);
    // Windows answers a refused replacement with access denied, held or not.
    if (RefusalToDelete(target, there) != ERROR_SUCCESS) return Fail(ERROR_ACCESS_DENIED);
  } else if (errno != ENOENT) {
    return Fail(ErrorFromErrnoForPath(errno, target));
  }
  // The settings go on before the file has a name of its own, or while
  // its own gives nobody else any access. Only a file's: a link's mode
  // says nothing of what its target allows.
  if (exists && S_ISREG(there.st_mode)) {
    const DWORD refused = TakeOwnersSettings(file.fd, target, there);
    if (refused != ERROR_SUCCESS) return Fail(refused);
    file.madeShut = false;
  }
  if (!GiveOwnName(file)) return FALSE;
  if (!PlaceNamedFile(file, target, replace, lock.Locked())) {
    const DWORD error = GetLastError();
    if (file.madeUnnamed) file.refusal = error;
    // As it was: marked, without a name (one that cannot be taken back now
    // goes at the close, as a marked file's name does).
    if (file.marked) TakeOwnNameBack(file);
    return Fail(error);
  }
  file.path = std::move(target);  // nothing to allocate once the file is renamed
  GiveNewFilesMode(file);
  return TRUE;
}

}  // namespace layer
