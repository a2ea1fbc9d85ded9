// Files over open/read/write/lseek/fstat/close, with flock for share mode 0.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "errors.h"
#include "faults.h"
#include "handles.h"
#include "utf.h"

namespace {

using layer::HandleObject;

HANDLE FailHandle(DWORD error) {
  SetLastError(error);
  return INVALID_HANDLE_VALUE;
}

HANDLE FailOpen(int fd, DWORD error) {
  close(fd);
  return FailHandle(error);
}

HandleObject* FileOf(HANDLE handle) {
  return layer::FindHandle(handle, HandleObject::Kind::File);
}

}  // namespace

HANDLE CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   SECURITY_ATTRIBUTES* /*lpSecurityAttributes*/, DWORD dwCreationDisposition,
                   DWORD /*dwFlagsAndAttributes*/, HANDLE /*hTemplateFile*/) {
  if (layer::Enter(layer::Call::CreateFile)) return INVALID_HANDLE_VALUE;
  const bool readable = (dwDesiredAccess & GENERIC_READ) != 0;
  const bool writable = (dwDesiredAccess & GENERIC_WRITE) != 0;
  if (!readable && !writable) return FailHandle(ERROR_INVALID_PARAMETER);
  int flags = O_CLOEXEC | (readable && writable ? O_RDWR : writable ? O_WRONLY : O_RDONLY);
  switch (dwCreationDisposition) {
    case CREATE_NEW: flags |= O_CREAT | O_EXCL; break;
    case OPEN_EXISTING:
    case TRUNCATE_EXISTING: break;
    default: return FailHandle(ERROR_INVALID_PARAMETER);
  }
  if (dwCreationDisposition == TRUNCATE_EXISTING && !writable) return FailHandle(ERROR_INVALID_PARAMETER);

  // Opening never waits for a peer: a FIFO without a reader would block.
  const std::string path = layer::PathToSystem(lpFileName);
  const int fd = open(path.c_str(), flags | O_NONBLOCK, 0666);
  if (fd < 0) return FailHandle(layer::ErrorFromErrnoForPath(errno, path));

  struct stat info {};
  if (fstat(fd, &info) != 0) return FailOpen(fd, layer::ErrorFromErrno(errno));
  // Files and devices only: a FIFO or socket is no file to write a listing to.
  if (!S_ISREG(info.st_mode) && !S_ISCHR(info.st_mode) && !S_ISBLK(info.st_mode))
    return FailOpen(fd, ERROR_ACCESS_DENIED);
  // No write permission bit counts as the read-only attribute, also for root.
  if (writable && (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 && dwCreationDisposition != CREATE_NEW)
    return FailOpen(fd, ERROR_ACCESS_DENIED);

  // The lock comes before anything else happens to the file. Share mode 0
  // holds it alone; any other share mode shares it with its like, so that
  // every opening of a file held alone fails, whatever its share mode.
  if (flock(fd, (dwShareMode == 0 ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
    const int e = errno;
    return FailOpen(fd, e == EWOULDBLOCK ? ERROR_SHARING_VIOLATION : layer::ErrorFromErrno(e));
  }
  // A device has nothing to empty.
  if (dwCreationDisposition == TRUNCATE_EXISTING && S_ISREG(info.st_mode) && ftruncate(fd, 0) != 0)
    return FailOpen(fd, layer::ErrorFromErrno(errno));
  // Writes to a device block as usual.
  if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
    return FailOpen(fd, layer::ErrorFromErrno(errno));

  HandleObject object;
  object.kind = HandleObject::Kind::File;
  object.fd = fd;
  object.readable = readable;
  object.writable = writable;
  return layer::AddHandle(object);
}

BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
              OVERLAPPED* /*lpOverlapped*/) {
  if (lpNumberOfBytesRead) *lpNumberOfBytesRead = 0;
  if (layer::Enter(layer::Call::ReadFile)) return FALSE;
  if (layer::ArmedRead(lpBuffer, nNumberOfBytesToRead, lpNumberOfBytesRead)) return TRUE;
  const HandleObject* file = FileOf(hFile);
  if (file == nullptr) return layer::Fail(ERROR_INVALID_HANDLE);
  if (!file->readable) return layer::Fail(ERROR_ACCESS_DENIED);
  ssize_t got = 0;
  do {
    got = read(file->fd, lpBuffer, nNumberOfBytesToRead);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return layer::Fail(layer::ErrorFromErrno(errno));
  if (lpNumberOfBytesRead) *lpNumberOfBytesRead = static_cast<DWORD>(got);
  return TRUE;
}

BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
               OVERLAPPED* /*lpOverlapped*/) {
  if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = 0;
  if (layer::Enter(layer::Call::WriteFile)) return FALSE;
  const HandleObject* file = FileOf(hFile);
  if (file == nullptr) return layer::Fail(ERROR_INVALID_HANDLE);
  if (!file->writable) return layer::Fail(ERROR_ACCESS_DENIED);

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
      return layer::Fail(put < 0 ? layer::ErrorFromErrno(errno) : ERROR_GEN_FAILURE);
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
  if (file == nullptr) return layer::Fail(ERROR_INVALID_HANDLE);
  const int whence = dwMoveMethod == FILE_BEGIN     ? SEEK_SET
                     : dwMoveMethod == FILE_CURRENT ? SEEK_CUR
                     : dwMoveMethod == FILE_END     ? SEEK_END
                                                    : -1;
  if (whence < 0) return layer::Fail(ERROR_INVALID_PARAMETER);
  const off_t at = lseek(file->fd, static_cast<off_t>(liDistanceToMove.QuadPart), whence);
  if (at < 0) return layer::Fail(errno == EINVAL ? ERROR_NEGATIVE_SEEK : layer::ErrorFromErrno(errno));
  if (lpNewFilePointer) lpNewFilePointer->QuadPart = at;
  return TRUE;
}

BOOL GetFileSizeEx(HANDLE hFile, PLARGE_INTEGER lpFileSize) {
  if (layer::Enter(layer::Call::GetFileSize)) return FALSE;
  const HandleObject* file = FileOf(hFile);
  if (file == nullptr) return layer::Fail(ERROR_INVALID_HANDLE);
  struct stat info {};
  if (fstat(file->fd, &info) != 0) return layer::Fail(layer::ErrorFromErrno(errno));
  lpFileSize->QuadPart = info.st_size;
  return TRUE;
}

// Like close(), a failed CloseHandle still releases the descriptor: an
// injected fault reports the failure after the release, so that it leaks
// nothing.
BOOL CloseHandle(HANDLE hObject) {
  const bool fault = layer::Enter(layer::Call::CloseHandle);
  const DWORD faultError = GetLastError();
  const HandleObject* file = FileOf(hObject);
  if (file == nullptr) return layer::Fail(fault ? faultError : ERROR_INVALID_HANDLE);
  const int fd = file->fd;
  layer::RemoveHandle(hObject);
  const bool closed = close(fd) == 0;
  if (fault) return layer::Fail(faultError);
  if (!closed) return layer::Fail(layer::ErrorFromErrno(errno));
  return TRUE;
}
