// A write-only file stream over one Win32 file handle.
//
// No buffer of its own: each Write is one positioning call, WriteFile calls
// of at most kWriteChunk bytes each and, when all bytes went out, one size
// query. Failures come back as result codes and, while bReportErrors is
// set, as messages to LogReport. Every
// failing return leaves its code as the last error: the failed system
// call's, ERROR_SUCCESS for a short write (the system gave no reason),
// ERROR_INVALID_HANDLE without a handle, ERROR_ACCESS_DENIED when not
// writable. A report never changes it, and never throws.
#pragma once

#include <cstdint>

#include "platform/win32.h"

namespace Ravik {

using StreamResult = std::int32_t;

constexpr StreamResult ResultOk = 0;
constexpr StreamResult ResultCloseFailed = 1;  // CloseHandle failed; closed all the same
constexpr StreamResult ResultNoHandle = 2;     // hFile is NULL
constexpr StreamResult ResultOpenFailed = 3;   // neither CreateFileW attempt gave a handle
constexpr StreamResult ResultWriteFailed = 4;  // WriteFile failed or wrote fewer bytes
constexpr StreamResult ResultSeekFailed = 5;   // SetFilePointerEx failed; nothing written
constexpr StreamResult ResultNotWritable = 6;  // a handle is held but bWritable is 0
constexpr StreamResult ResultKeepFailed = 7;   // Keep: not named; still marked
constexpr StreamResult ResultLeftBehind = 8;   // a new file could not be marked; closed, it stays
constexpr StreamResult ResultSyncFailed = 9;   // FlushFileBuffers failed

// The most bytes that one WriteFile is given: a single write of 64 MB or
// more to a network share fails (ERROR_NO_SYSTEM_RESOURCES).
constexpr std::uint32_t kWriteChunk = std::uint32_t{1} << 22;

// A TextStream hides Open, OpenTemporary, Sync, Keep, Discard and Close
// with versions of its own that deal with its buffered text first (the
// members are not virtual): call them through the TextStream. Through an
// FStream& its text is left unwritten.
class FStream {
 public:
  FStream() = default;
  FStream(const FStream&) = delete;
  FStream& operator=(const FStream&) = delete;
  // Closes the file when bOpen is set.
  ~FStream();

  // Empties an existing file or creates a new one, for writing only and
  // without sharing. A stream that is already open is closed first.
  StreamResult Open(const WString& strName);
  // A new file's life, for a file that must appear whole or not at all.
  // OpenTemporary creates a new file, for writing only and without sharing,
  // with the right to delete and rename it: nothing that exists under the
  // name is opened, a link included (the system's "file exists" fails it).
  // It marks it for deletion at once: the system removes it
  // when it is closed, or when the process ends, killed or not (a mark does
  // not outlive a crash or a power cut of the system, though, and a kill
  // between the making and the mark leaves the file). A file that was made
  // but could not be marked is closed and stays under its name:
  // ResultLeftBehind, with the mark's code.
  StreamResult OpenTemporary(const WString& strName);
  // Writes the file through to the disk by its handle: its bytes, and its
  // name as it stands (the system commits a file's pending metadata with
  // it).
  StreamResult Sync();
  // Clears the file's mark and gives it `strName` by its own handle,
  // replacing what lies there (a link is replaced, never followed). Sync
  // first: a rename may reach the disk sooner than the bytes it names; and
  // Sync after it for the name. The stream stays open, and holds the file
  // under its new name until Close. On failure it is marked again, and the
  // last error says why; it can be tried again.
  StreamResult Keep(const WString& strName);
  // Marks the file for deletion (again, after a failed Keep) and closes
  // it: nothing of it stays. Where it cannot be marked, it is closed all
  // the same and stays (ResultLeftBehind, with the mark's code); where its
  // close fails, it may stay (ResultLeftBehind, with the close's code).
  StreamResult Discard();
  // Writes `dwCount` bytes at liWritePos.
  StreamResult Write(const void* pData, std::uint32_t dwCount);
  // Closes the handle and resets every member but bReportErrors.
  StreamResult Close();

  // The members are the stream's documented state; TextStream and tests
  // read and set them directly.
  HANDLE hFile = nullptr;
  bool bOpen = false;
  bool bWritable = false;
  bool bReserved = false;
  std::int64_t liReadPos = 0;
  std::int64_t liWritePos = 0;
  bool bSkipBomCheck = true;
  LARGE_INTEGER liFileSize{};
  bool bReportErrors = true;
  // Set while the open file is marked for deletion (OpenTemporary).
  bool bMarked = false;

 protected:
  // The one way a failed system call ends: reported as `szText` followed by
  // the code (while bReportErrors is set), `error` left as the last error
  // for the caller, `result` returned.
  StreamResult ReportFailure(const WCHAR* szText, DWORD error, StreamResult result) const;
  // An operation that found no handle: reported as `szText`, ResultNoHandle.
  StreamResult ReportNoHandle(const WCHAR* szText, bool bFlush) const;
  // A write that the system reported as short: ResultWriteFailed.
  StreamResult ReportShortWrite(DWORD dwWritten, std::uint32_t dwCount) const;

 private:
  // Takes the handle that CreateFileW gave, or reports its failure.
  StreamResult Opened(HANDLE hCreated, const WCHAR* szFailure);
  // Marks the open file for deletion, or clears the mark; false, with the
  // last error, when the system refused.
  bool Mark(bool bDelete);
  // Gives the open file `strName` by its handle; false, with the last
  // error, when the system refused.
  bool Rename(const WString& strName);
  // Reports the refused positioning; called right after SetFilePointerEx.
  StreamResult SetFilePtr();
};

}  // namespace Ravik
