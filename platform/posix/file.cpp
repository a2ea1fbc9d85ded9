// Files over open/write/lseek/fstat/close, with flock for the share modes;
// a handle's file marked, named and deleted over linkat/unlink, and renamed
// through the placement (placement.h); names deleted over unlink.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <new>
#include <string>
#include <utility>

#include "platform/posix/enter.h"
#include "platform/posix/errors.h"
#include "platform/posix/handles.h"
#include "platform/posix/names.h"
#include "platform/posix/placement.h"
#include "platform/posix/refusals.h"
#include "platform/posix/syscalls.h"
#include "platform/posix/utf.h"

namespace {

using layer::CloseKeepingErrno;
using layer::Fail;
using layer::FailHandle;
using layer::FileOf;
using layer::HandleObject;
using layer::HasWriteBit;
using layer::LinkByDescriptor;
using layer::NameAt;
using layer::Naming;
using layer::ProcName;
using layer::sys;

HANDLE FailOpen(int fd, DWORD error) {
  sys.close(fd);
  return FailHandle(error);
}

// Share mode 0 holds the lock alone; any other share mode shares it with
// its like, so that every opening of a file held alone fails, whatever its
// share mode. False, with EWOULDBLOCK, only where another opening holds the
// file: a lock that the file system refuses (ENOLCK on NFS and some FUSE
// file systems) leaves the opening unlocked, as the system lets it be, and
// nothing is made that could not then be removed.
bool Lock(int fd, DWORD dwShareMode) {
  if (sys.flock(fd, (dwShareMode == 0 ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0) return true;
  return errno != EWOULDBLOCK;
}

// The handle for an open, locked descriptor; its slot is taken before the
// caller changes the file, so that a full table leaves the file as it was.
HANDLE Register(int fd, const std::string& path, bool mayDelete, bool named, bool madeUnnamed = false) {
  HandleObject object;
  object.kind = HandleObject::Kind::File;
  object.fd = fd;
  try {
    object.path = path;
  } catch (const std::bad_alloc&) {
    return FailOpen(fd, ERROR_NOT_ENOUGH_MEMORY);
  }
  object.mayDelete = mayDelete;
  object.named = named;
  object.madeUnnamed = madeUnnamed;
  // A file to be placed gives nobody else access until it takes the
  // settings of what it replaces, or its place where nothing was.
  object.madeShut = mayDelete;
  const HANDLE handle = layer::AddHandle(std::move(object));
  if (handle == nullptr) return FailOpen(fd, ERROR_NOT_ENOUGH_MEMORY);
  return handle;
}

// Takes back a handle whose file could not be finished, and fails with
// errno `e`.
HANDLE FailRegistered(HANDLE handle, int fd, int e) {
  layer::RemoveHandle(handle);
  return FailOpen(fd, layer::ErrorFromErrno(e));
}

// Windows makes a new file and applies its share mode in one step. Here the
// file is made without a name (O_TMPFILE) and locked before anything else
// can meet it. A file opened with DELETE access keeps it that way while it
// is marked for deletion (its name is checked free now; it gets it when
// its mark is cleared, or at its close unmarked), so that a process killed
// in the meantime leaves nothing; any other is linked in under its name at
// once.
//
// Wherever that way fails (a file system without O_TMPFILE, no procfs to
// link through, a folder deleted meanwhile), the plain way decides (null
// here), so that a failure has the code that a plain creation gives: the
// file is made under its name and locked at once, which leaves a short
// window, and a file opened with DELETE access has its name from the start
// and, until it is placed, no access for group and others.
HANDLE CreateUnnamed(const std::string& path, DWORD dwShareMode, bool mayDelete) {
  const int fd =
      sys.open(layer::FolderOf(path).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mayDelete ? 0600 : 0666);
  if (fd < 0) return nullptr;
  struct stat info {};
  if (sys.stat(ProcName(fd).text, &info) != 0) {
    sys.close(fd);
    return nullptr;
  }
  if (!Lock(fd, dwShareMode)) return FailOpen(fd, layer::ErrorFromErrno(errno));
  if (mayDelete) {
    // The name must be free now, as for any new file.
    if (sys.lstat(path.c_str(), &info) == 0) return FailOpen(fd, ERROR_FILE_EXISTS);
    if (errno != ENOENT) {
      sys.close(fd);
      return nullptr;
    }
    return Register(fd, path, true, false, true);
  }
  const HANDLE handle = Register(fd, path, false, true, true);
  if (handle == INVALID_HANDLE_VALUE) return handle;
  // Linking never replaces: a name that exists, a link included, fails it.
  if (LinkByDescriptor(fd, path) == 0) return handle;
  if (errno == EEXIST) return FailRegistered(handle, fd, errno);
  layer::RemoveHandle(handle);
  sys.close(fd);
  return nullptr;
}

HANDLE CreateNew(const std::string& path, DWORD dwShareMode, bool mayDelete) {
  const HANDLE unnamed = CreateUnnamed(path, dwShareMode, mayDelete);
  if (unnamed != nullptr) return unnamed;
  const int fd = sys.open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, mayDelete ? 0600 : 0666);
  if (fd < 0) return FailHandle(layer::ErrorFromErrnoForPath(errno, path));
  // Held already: another opening met the file in the window, and it is
  // that opening's now. A lock refused with no opening that holds the
  // file leaves it this call's own, and it goes again: the failure leaves
  // nothing.
  if (!Lock(fd, dwShareMode)) {
    const int e = errno;
    if (!layer::IsHeld(path) && NameAt(path, fd) == Naming::Own) sys.unlink(path.c_str());
    return FailOpen(fd, layer::ErrorFromErrno(e));
  }
  return Register(fd, path, mayDelete, true);
}

// An existing file: opened, checked, locked, and only then emptied.
HANDLE OpenExisting(const std::string& path, DWORD dwShareMode, bool mayDelete) {
  // Opening never waits for a peer: a FIFO without a reader would block.
  const int fd = sys.open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK, 0);
  if (fd < 0) return FailHandle(layer::ErrorFromErrnoForPath(errno, path));
  struct stat info {};
  if (sys.fstat(fd, &info) != 0) return FailOpen(fd, layer::ErrorFromErrno(errno));
  // Files and devices only: a FIFO or socket is no file to write a listing to.
  if (!S_ISREG(info.st_mode) && !S_ISCHR(info.st_mode) && !S_ISBLK(info.st_mode))
    return FailOpen(fd, ERROR_ACCESS_DENIED);
  // No write permission bit counts as the read-only attribute, also for root.
  if (!HasWriteBit(info)) return FailOpen(fd, ERROR_ACCESS_DENIED);
  if (!Lock(fd, dwShareMode)) return FailOpen(fd, layer::ErrorFromErrno(errno));
  const HANDLE handle = Register(fd, path, mayDelete, true);
  if (handle == INVALID_HANDLE_VALUE) return handle;
  // A device has nothing to empty.
  if (S_ISREG(info.st_mode) && sys.ftruncate(fd, 0) != 0) return FailRegistered(handle, fd, errno);
  // Writes to a device block as usual.
  const int status = sys.fcntl(fd, F_GETFL, 0);
  if (status < 0 || sys.fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0)
    return FailRegistered(handle, fd, errno);
  return handle;
}

}  // namespace

// Serves what the code asks: writing (GENERIC_WRITE, with DELETE where the
// file is to be renamed or deleted through its handle), the dispositions
// TRUNCATE_EXISTING and CREATE_NEW.
HANDLE CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   SECURITY_ATTRIBUTES* /*lpSecurityAttributes*/, DWORD dwCreationDisposition,
                   DWORD /*dwFlagsAndAttributes*/, HANDLE /*hTemplateFile*/) {
  if (layer::Enter(layer::Call::CreateFile)) return INVALID_HANDLE_VALUE;
  if ((dwDesiredAccess & ~DELETE) != GENERIC_WRITE) return FailHandle(ERROR_INVALID_PARAMETER);
  if (dwCreationDisposition != CREATE_NEW && dwCreationDisposition != TRUNCATE_EXISTING)
    return FailHandle(ERROR_INVALID_PARAMETER);
  const bool mayDelete = (dwDesiredAccess & DELETE) != 0;
  return layer::NoThrow(INVALID_HANDLE_VALUE, [&] {
    const std::string path = layer::PathToSystem(lpFileName);
    return dwCreationDisposition == CREATE_NEW ? CreateNew(path, dwShareMode, mayDelete)
                                               : OpenExisting(path, dwShareMode, mayDelete);
  });
}

// What NTFS does for a file handle: the file's bytes and its pending
// metadata, its name included, reach the disk. POSIX keeps a name in its
// folder: fsync of the handle's own descriptor, then, where the file has a
// name, of the folder that holds it. A folder that may not be opened (no
// read permission) or synced (a file system that does not sync folders) is
// as far as the system lets it go; any other failure fails the flush.
BOOL FlushFileBuffers(HANDLE hFile) {
  if (layer::Enter(layer::Call::FlushFileBuffers)) return FALSE;
  const HandleObject* file = FileOf(hFile);
  if (file == nullptr) return Fail(ERROR_INVALID_HANDLE);
  if (sys.fsync(file->fd) != 0) return Fail(layer::ErrorFromErrno(errno));
  if (!file->named) return TRUE;
  return layer::NoThrow(FALSE, [&] {
    const int folder = layer::OpenFolderOf(file->path);
    if (folder < 0) return errno == EACCES || errno == EPERM ? TRUE : Fail(layer::ErrorFromErrno(errno));
    const bool synced = sys.fsync(folder) == 0 || errno == EINVAL;
    CloseKeepingErrno(folder);
    return synced ? TRUE : Fail(layer::ErrorFromErrno(errno));
  });
}

// Marks the handle's file for deletion, or clears the mark
// (FileDispositionInfo), or gives it another name (FileRenameInfo, a name
// relative to the current folder, as Windows resolves one). Like Windows,
// both need a handle with DELETE access.
BOOL SetFileInformationByHandle(HANDLE hFile, FILE_INFO_BY_HANDLE_CLASS FileInformationClass,
                                LPVOID lpFileInformation, DWORD dwBufferSize) {
  if (layer::Enter(layer::Call::SetFileInformation)) return FALSE;
  HandleObject* file = FileOf(hFile);
  if (file == nullptr) return Fail(ERROR_INVALID_HANDLE);
  if (lpFileInformation == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  if (!file->mayDelete) return Fail(ERROR_ACCESS_DENIED);
  if (FileInformationClass == FileDispositionInfo) {
    if (dwBufferSize < sizeof(FILE_DISPOSITION_INFO)) return Fail(ERROR_INVALID_PARAMETER);
    const bool mark = static_cast<const FILE_DISPOSITION_INFO*>(lpFileInformation)->DeleteFile != 0;
    // Marked, a file made without a name has none, as a kill then leaves
    // nothing on Windows: a name that cannot be taken back fails the mark.
    if (mark && !layer::TakeOwnNameBack(*file)) return FALSE;
    file->marked = mark;
    return TRUE;
  }
  if (FileInformationClass != FileRenameInfo) return Fail(ERROR_INVALID_PARAMETER);
  const auto* rename = static_cast<const FILE_RENAME_INFO*>(lpFileInformation);
  constexpr std::size_t kHead = offsetof(FILE_RENAME_INFO, FileName);
  // The code renames within the current folder only, not relative to
  // another handle's folder.
  if (dwBufferSize < kHead || rename->FileNameLength > dwBufferSize - kHead ||
      rename->FileNameLength % sizeof(WCHAR) != 0 || rename->FileNameLength == 0 ||
      rename->RootDirectory != nullptr)
    return Fail(ERROR_INVALID_PARAMETER);
  return layer::NoThrow(FALSE, [&] {
    const std::u16string_view name(rename->FileName, rename->FileNameLength / sizeof(WCHAR));
    return layer::PlaceFile(*file, layer::PathToSystem(name), rename->ReplaceIfExists != 0);
  });
}

// unlink(2). As on Windows, a folder, a read-only file, one that an opening
// holds (none shares deletion) or a running image is not deleted.
BOOL DeleteFileW(LPCWSTR lpFileName) {
  if (layer::Enter(layer::Call::DeleteFile)) return FALSE;
  return layer::NoThrow(FALSE, [&] {
    const std::string path = layer::PathToSystem(lpFileName);
    struct stat info {};
    if (sys.lstat(path.c_str(), &info) == 0) {
      const DWORD refusal = layer::RefusalToDelete(path, info);
      if (refusal != ERROR_SUCCESS) return Fail(refusal);
    }
    if (sys.unlink(path.c_str()) != 0) return Fail(layer::ErrorFromErrnoForPath(errno, path));
    return TRUE;
  });
}

BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
              OVERLAPPED* /*lpOverlapped*/) {
  if (lpNumberOfBytesRead) *lpNumberOfBytesRead = 0;
  if (layer::Enter(layer::Call::ReadFile)) return FALSE;
  if (layer::ArmedRead(lpBuffer, nNumberOfBytesToRead, lpNumberOfBytesRead)) return TRUE;
  // Every file is opened for writing only, as on Windows a handle without
  // read access refuses reading.
  return Fail(FileOf(hFile) == nullptr ? ERROR_INVALID_HANDLE : ERROR_ACCESS_DENIED);
}

BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
               OVERLAPPED* /*lpOverlapped*/) {
  if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = 0;
  if (layer::Enter(layer::Call::WriteFile)) return FALSE;
  const HandleObject* file = FileOf(hFile);
  if (file == nullptr) return Fail(ERROR_INVALID_HANDLE);

  // An armed short write is the only way to a short success: the system's
  // partial writes are retried, and an error fails the call even after some
  // bytes went out, as Windows fails a write that does not fit.
  const DWORD wanted = layer::ShortWriteLimit(nNumberOfBytesToWrite);
  const auto* bytes = static_cast<const char*>(lpBuffer);
  DWORD done = 0;
  while (done < wanted) {
    const ssize_t put = sys.write(file->fd, bytes + done, wanted - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = done;
      return Fail(put < 0 ? layer::ErrorFromErrno(errno) : ERROR_GEN_FAILURE);
    }
    done += static_cast<DWORD>(put);
  }
  if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = done;
  return TRUE;
}

BOOL SetFilePointerEx(HANDLE hFile, LARGE_INTEGER liDistanceToMove, PLARGE_INTEGER lpNewFilePointer,
                      DWORD dwMoveMethod) {
  if (layer::Enter(layer::Call::SetFilePointer)) return FALSE;
  const HandleObject* file = FileOf(hFile);
  if (file == nullptr) return Fail(ERROR_INVALID_HANDLE);
  // The code positions from the start only.
  if (dwMoveMethod != FILE_BEGIN) return Fail(ERROR_INVALID_PARAMETER);
  const off_t at = sys.lseek(file->fd, static_cast<off_t>(liDistanceToMove.QuadPart), SEEK_SET);
  if (at < 0) return Fail(errno == EINVAL ? ERROR_NEGATIVE_SEEK : layer::ErrorFromErrno(errno));
  if (lpNewFilePointer) lpNewFilePointer->QuadPart = at;
  return TRUE;
}

BOOL GetFileSizeEx(HANDLE hFile, PLARGE_INTEGER lpFileSize) {
  if (layer::Enter(layer::Call::GetFileSize)) return FALSE;
  const HandleObject* file = FileOf(hFile);
  if (file == nullptr) return Fail(ERROR_INVALID_HANDLE);
  struct stat info {};
  if (sys.fstat(file->fd, &info) != 0) return Fail(layer::ErrorFromErrno(errno));
  lpFileSize->QuadPart = info.st_size;
  return TRUE;
}

namespace {

// What the last handle's close does to its file, before the descriptor
// goes: a marked file is deleted, under its name if it has one (an unnamed
// one goes with its descriptor); an unmarked file made without a name gets
// the name it was created under, with access for its owner alone. False,
// with errno, when that failed.
bool Settle(const HandleObject& file) {
  if (file.marked) {
    if (!file.named) return true;
    // Only its own name: a file that has taken the name stays. A name that
    // cannot be looked at may still be its own: the close fails.
    const Naming naming = NameAt(file.path, file.fd);
    if (naming == Naming::Unknown) return false;
    return naming != Naming::Own || sys.unlink(file.path.c_str()) == 0;
  }
  if (file.named) return true;
  // A file made to replace another that never did: it stays, as on Windows,
  // but gives nobody else access, since the settings of what it was to
  // replace never reached it. Where that cannot be made sure, it goes.
  struct stat info {};
  if (sys.fstat(file.fd, &info) != 0 || sys.fchmod(file.fd, info.st_mode & S_IRWXU) != 0) return false;
  return LinkByDescriptor(file.fd, file.path) == 0;
}

}  // namespace

// Releases even when it fails (EndRelease).
BOOL CloseHandle(HANDLE hObject) {
  const bool fault = layer::Enter(layer::Call::CloseHandle);
  const DWORD faultError = GetLastError();
  HandleObject* found = FileOf(hObject);
  if (found == nullptr) return Fail(fault ? faultError : ERROR_INVALID_HANDLE);
  const HandleObject file = std::move(*found);  // moves the name: nothing to allocate
  layer::RemoveHandle(hObject);
  const bool settled = Settle(file);
  if (!settled) CloseKeepingErrno(file.fd);
  const bool closed = settled && sys.close(file.fd) == 0;
  return layer::EndRelease(fault, faultError, closed);
}
