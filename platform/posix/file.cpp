// Files over open/write/lseek/fstat/close, with flock for the share modes,
// and their names over rename/unlink.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <utility>

#include "platform/posix/enter.h"
#include "platform/posix/errors.h"
#include "platform/posix/handles.h"
#include "platform/posix/utf.h"

namespace {

using layer::Fail;
using layer::FailHandle;
using layer::HandleObject;

HANDLE FailOpen(int fd, DWORD error) {
  close(fd);
  return FailHandle(error);
}

HandleObject* FileOf(HANDLE handle) {
  return layer::FindHandle(handle, HandleObject::Kind::File);
}

bool HasWriteBit(const struct stat& info) {
  return (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0;
}

// The folder that holds `path`, as the system names it.
std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Share mode 0 holds the lock alone; any other share mode shares it with
// its like, so that every opening of a file held alone fails, whatever its
// share mode.
bool Lock(int fd, DWORD dwShareMode) {
  return flock(fd, (dwShareMode == 0 ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0;
}

// The handle for an open, locked descriptor; its slot is taken before the
// caller changes the file, so that a full table leaves the file as it was.
HANDLE Register(int fd) {
  HandleObject object;
  object.kind = HandleObject::Kind::File;
  object.fd = fd;
  const HANDLE handle = layer::AddHandle(std::move(object));
  if (handle == nullptr) return FailOpen(fd, ERROR_NOT_ENOUGH_MEMORY);
  return handle;
}

HANDLE Unregister(HANDLE handle, int fd, int e) {
  layer::RemoveHandle(handle);
  return FailOpen(fd, layer::ErrorFromErrno(e));
}

// Windows makes a new file and applies its share mode in one step. Here the
// file is made without a name (O_TMPFILE), locked, and only then linked in
// under its name: no other opening meets it unlocked. Where the file system
// cannot make a file without a name, it is made under its name and locked
// at once, which leaves a short window.
int OpenUnnamed(const std::string& folder) {
  if (layer::detail::unnamedFilesRefused != 0) {
    errno = layer::detail::unnamedFilesRefused;
    return -1;
  }
  return open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
}

HANDLE CreateNew(const std::string& path, DWORD dwShareMode) {
  bool named = false;
  int fd = OpenUnnamed(FolderOf(path));
  if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR)) {
    fd = open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
    named = true;
  }
  if (fd < 0) return FailHandle(layer::ErrorFromErrnoForPath(errno, path));
  layer::detail::RunCreatedHook();
  if (!Lock(fd, dwShareMode)) return FailOpen(fd, layer::ErrorFromErrno(errno));
  const HANDLE handle = Register(fd);
  if (handle == INVALID_HANDLE_VALUE || named) return handle;
  // Linking never replaces: a name that exists, a link included, fails it.
  char self[32];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
  if (linkat(AT_FDCWD, self, AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) != 0)
    return Unregister(handle, fd, errno);
  return handle;
}

// An existing file: opened, checked, locked, and only then emptied.
HANDLE OpenExisting(const std::string& path, DWORD dwShareMode) {
  // Opening never waits for a peer: a FIFO without a reader would block.
  const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return FailHandle(layer::ErrorFromErrnoForPath(errno, path));
  struct stat info {};
  if (fstat(fd, &info) != 0) return FailOpen(fd, layer::ErrorFromErrno(errno));
  // Files and devices only: a FIFO or socket is no file to write a listing to.
  if (!S_ISREG(info.st_mode) && !S_ISCHR(info.st_mode) && !S_ISBLK(info.st_mode))
    return FailOpen(fd, ERROR_ACCESS_DENIED);
  // No write permission bit counts as the read-only attribute, also for root.
  if (!HasWriteBit(info)) return FailOpen(fd, ERROR_ACCESS_DENIED);
  if (!Lock(fd, dwShareMode)) return FailOpen(fd, layer::ErrorFromErrno(errno));
  const HANDLE handle = Register(fd);
  if (handle == INVALID_HANDLE_VALUE) return handle;
  // A device has nothing to empty.
  if (S_ISREG(info.st_mode) && ftruncate(fd, 0) != 0) return Unregister(handle, fd, errno);
  // Writes to a device block as usual.
  if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) return Unregister(handle, fd, errno);
  return handle;
}

// Whether an opening through this layer holds the file at `path` (any
// lock), as a program that opened it without sharing holds it on Windows.
bool IsHeld(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  const bool held = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  close(fd);
  return held;
}

// Makes the file's bytes durable; a file that cannot be opened to that end
// is left to the system.
bool SyncFile(const std::string& path, int flags) {
  const int fd = open(path.c_str(), flags | O_RDONLY | O_CLOEXEC);
  if (fd < 0) return true;
  const bool synced = fsync(fd) == 0 || errno == EINVAL;  // EINVAL: nothing to sync here
  const int e = errno;
  close(fd);
  errno = e;
  return synced;
}

}  // namespace

// Serves what the code asks: writing (GENERIC_WRITE), the dispositions
// TRUNCATE_EXISTING and CREATE_NEW.
HANDLE CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   SECURITY_ATTRIBUTES* /*lpSecurityAttributes*/, DWORD dwCreationDisposition,
                   DWORD /*dwFlagsAndAttributes*/, HANDLE /*hTemplateFile*/) {
  if (layer::Enter(layer::Call::CreateFile)) return INVALID_HANDLE_VALUE;
  if (dwDesiredAccess != GENERIC_WRITE) return FailHandle(ERROR_INVALID_PARAMETER);
  if (dwCreationDisposition != CREATE_NEW && dwCreationDisposition != TRUNCATE_EXISTING)
    return FailHandle(ERROR_INVALID_PARAMETER);
  return layer::NoThrow(INVALID_HANDLE_VALUE, [&] {
    const std::string path = layer::PathToSystem(lpFileName);
    return dwCreationDisposition == CREATE_NEW ? CreateNew(path, dwShareMode)
                                               : OpenExisting(path, dwShareMode);
  });
}

// rename(2): a link at the new name is replaced, never followed. As on
// Windows, a read-only file, a folder or a file that another opening holds
// is not replaced, and a file that is held is not moved.
BOOL MoveFileExW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, DWORD dwFlags) {
  if (layer::Enter(layer::Call::MoveFile)) return FALSE;
  constexpr DWORD kKnown = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
  // The code always replaces; a move that must not is not served.
  if ((dwFlags & MOVEFILE_REPLACE_EXISTING) == 0 || (dwFlags & ~kKnown) != 0)
    return Fail(ERROR_INVALID_PARAMETER);
  return layer::NoThrow(FALSE, [&] {
    const std::string from = layer::PathToSystem(lpExistingFileName);
    const std::string to = layer::PathToSystem(lpNewFileName);
    struct stat source {};
    if (lstat(from.c_str(), &source) != 0) return Fail(layer::ErrorFromErrnoForPath(errno, from));
    if (S_ISREG(source.st_mode) && IsHeld(from)) return Fail(ERROR_SHARING_VIOLATION);
    struct stat target {};
    if (lstat(to.c_str(), &target) == 0) {
      if (S_ISDIR(target.st_mode)) return Fail(ERROR_ACCESS_DENIED);
      if (S_ISREG(target.st_mode) && (!HasWriteBit(target) || IsHeld(to))) return Fail(ERROR_ACCESS_DENIED);
    }
    const bool writeThrough = (dwFlags & MOVEFILE_WRITE_THROUGH) != 0;
    // Through: the bytes are on the disk before the name points at them.
    if (writeThrough && S_ISREG(source.st_mode) && !SyncFile(from, O_NOFOLLOW))
      return Fail(layer::ErrorFromErrno(errno));
    if (rename(from.c_str(), to.c_str()) != 0) return Fail(layer::ErrorFromErrnoForPath(errno, to));
    // The move is made; the folder's own record of it is synced at best.
    if (writeThrough) SyncFile(FolderOf(to), O_DIRECTORY);
    return TRUE;
  });
}

// unlink(2). As on Windows, a read-only file is not deleted, nor one that
// an opening holds (none shares deletion).
BOOL DeleteFileW(LPCWSTR lpFileName) {
  if (layer::Enter(layer::Call::DeleteFile)) return FALSE;
  return layer::NoThrow(FALSE, [&] {
    const std::string path = layer::PathToSystem(lpFileName);
    struct stat info {};
    if (lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
      if (!HasWriteBit(info)) return Fail(ERROR_ACCESS_DENIED);
      if (IsHeld(path)) return Fail(ERROR_SHARING_VIOLATION);
    }
    if (unlink(path.c_str()) != 0) return Fail(layer::ErrorFromErrnoForPath(errno, path));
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
    const ssize_t put = write(file->fd, bytes + done, wanted - done);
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
  const off_t at = lseek(file->fd, static_cast<off_t>(liDistanceToMove.QuadPart), SEEK_SET);
  if (at < 0) return Fail(errno == EINVAL ? ERROR_NEGATIVE_SEEK : layer::ErrorFromErrno(errno));
  if (lpNewFilePointer) lpNewFilePointer->QuadPart = at;
  return TRUE;
}

BOOL GetFileSizeEx(HANDLE hFile, PLARGE_INTEGER lpFileSize) {
  if (layer::Enter(layer::Call::GetFileSize)) return FALSE;
  const HandleObject* file = FileOf(hFile);
  if (file == nullptr) return Fail(ERROR_INVALID_HANDLE);
  struct stat info {};
  if (fstat(file->fd, &info) != 0) return Fail(layer::ErrorFromErrno(errno));
  lpFileSize->QuadPart = info.st_size;
  return TRUE;
}

namespace {

// close(2), failed after the release where a test says so.
bool CloseDescriptor(int fd) {
  const bool closed = close(fd) == 0;
  const int failure = layer::detail::closeFailure;
  if (failure == 0 || !closed) return closed;
  layer::detail::closeFailure = 0;
  errno = failure;
  return false;
}

}  // namespace

// Releases even when it fails (EndRelease).
BOOL CloseHandle(HANDLE hObject) {
  const bool fault = layer::Enter(layer::Call::CloseHandle);
  const DWORD faultError = GetLastError();
  const HandleObject* file = FileOf(hObject);
  if (file == nullptr) return Fail(fault ? faultError : ERROR_INVALID_HANDLE);
  const int fd = file->fd;
  layer::RemoveHandle(hObject);
  return layer::EndRelease(fault, faultError, CloseDescriptor(fd));
}
