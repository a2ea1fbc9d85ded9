// Files over open/write/lseek/fstat/close, with flock for the share modes.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

}  // namespace

// Serves what the code asks: writing (GENERIC_WRITE), the dispositions
// TRUNCATE_EXISTING and CREATE_NEW.
HANDLE CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   SECURITY_ATTRIBUTES* /*lpSecurityAttributes*/, DWORD dwCreationDisposition,
                   DWORD /*dwFlagsAndAttributes*/, HANDLE /*hTemplateFile*/) {
  if (layer::Enter(layer::Call::CreateFile)) return INVALID_HANDLE_VALUE;
  if (dwDesiredAccess != GENERIC_WRITE) return FailHandle(ERROR_INVALID_PARAMETER);
  int flags = O_CLOEXEC | O_WRONLY;
  switch (dwCreationDisposition) {
    case CREATE_NEW: flags |= O_CREAT | O_EXCL; break;
    case TRUNCATE_EXISTING: break;
    default: return FailHandle(ERROR_INVALID_PARAMETER);
  }

  return layer::NoThrow(INVALID_HANDLE_VALUE, [&] {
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
    if ((info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 && dwCreationDisposition != CREATE_NEW)
      return FailOpen(fd, ERROR_ACCESS_DENIED);

    // The lock comes before anything else happens to the file. Share mode 0
    // holds it alone; any other share mode shares it with its like, so that
    // every opening of a file held alone fails, whatever its share mode.
    if (flock(fd, (dwShareMode == 0 ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
      const int e = errno;
      return FailOpen(fd, e == EWOULDBLOCK ? ERROR_SHARING_VIOLATION : layer::ErrorFromErrno(e));
    }
    // The handle's slot comes before the file is emptied: when the table
    // cannot grow, the file is left as it was.
    HandleObject object;
    object.kind = HandleObject::Kind::File;
    object.fd = fd;
    const HANDLE handle = layer::AddHandle(std::move(object));
    if (handle == nullptr) return FailOpen(fd, ERROR_NOT_ENOUGH_MEMORY);
    const auto fail = [&](int e) {
      layer::RemoveHandle(handle);
      return FailOpen(fd, layer::ErrorFromErrno(e));
    };
    // A device has nothing to empty.
    if (dwCreationDisposition == TRUNCATE_EXISTING && S_ISREG(info.st_mode) && ftruncate(fd, 0) != 0)
      return fail(errno);
    // Writes to a device block as usual.
    if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) return fail(errno);
    return handle;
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

// Releases even when it fails (EndRelease).
BOOL CloseHandle(HANDLE hObject) {
  const bool fault = layer::Enter(layer::Call::CloseHandle);
  const DWORD faultError = GetLastError();
  const HandleObject* file = FileOf(hObject);
  if (file == nullptr) return Fail(fault ? faultError : ERROR_INVALID_HANDLE);
  const int fd = file->fd;
  layer::RemoveHandle(hObject);
  return layer::EndRelease(fault, faultError, close(fd) == 0);
}
