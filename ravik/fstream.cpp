#include "ravik/fstream.h"

#include <cstddef>
#include <cstring>
#include <memory>
#include <new>

#include "ravik/log.h"
#include "ravik/numtext.h"

namespace Ravik {

FStream::~FStream() {
  if (bOpen) Close();
}

namespace {

// Hands the composed report to LogReport while `bReportErrors` is set. A
// report that cannot be composed for lack of memory is dropped: the result
// code and the last error still tell the caller what failed.
template <class Compose>
void Report(bool bReportErrors, bool bFlush, Compose compose) {
  if (!bReportErrors) return;
  try {
    LogReport(compose(), bFlush);
  } catch (const std::bad_alloc&) {
  }
}

}  // namespace

StreamResult FStream::ReportFailure(const WCHAR* szText, DWORD error, StreamResult result) const {
  Report(bReportErrors, true, [&] { return szText + ErrorCodeToText(error); });
  // The report may have made system calls of its own (the log's file); the
  // caller gets the failed call's code.
  SetLastError(error);
  return result;
}

StreamResult FStream::ReportNoHandle(const WCHAR* szText, bool bFlush) const {
  Report(bReportErrors, bFlush, [&] { return WString(szText); });
  SetLastError(ERROR_INVALID_HANDLE);
  return ResultNoHandle;
}

StreamResult FStream::ReportShortWrite(DWORD dwWritten, std::uint32_t dwCount) const {
  Report(bReportErrors, true, [&] {
    return TEXT("Ravik::FStream::Write >> Only ") + NumberToText(std::uint32_t{dwWritten}) + TEXT("/") +
           NumberToText(dwCount) + TEXT(" bytes has been written");
  });
  // The system took part of the bytes without saying why: no system code.
  SetLastError(ERROR_SUCCESS);
  return ResultWriteFailed;
}

// The messages' texts are fixed as they are, "CrateFile" and "Close Handle"
// included: logs are read by what they say.
StreamResult FStream::Open(const WString& strName) {
  if (hFile != nullptr) Close();  // never leak a held handle
  HANDLE hCreated = CreateFileW(strName.c_str(), GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
  if (hCreated == INVALID_HANDLE_VALUE)
    hCreated =
        CreateFileW(strName.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  // A failure is the CREATE_NEW attempt's.
  return Opened(hCreated,
                TEXT("Ravik::FStream::Open >> CrateFile returned INVALID_HANDLE_VALUE. Error code: "));
}

StreamResult FStream::OpenTemporary(const WString& strName) {
  if (hFile != nullptr) Close();
  const StreamResult opened =
      Opened(CreateFileW(strName.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr),
             TEXT("Ravik::FStream::OpenTemporary >> CreateFile returned INVALID_HANDLE_VALUE. Error code: "));
  if (opened != ResultOk || Mark(true)) return opened;
  const DWORD error = GetLastError();
  Close();
  return ReportFailure(
      TEXT("Ravik::FStream::OpenTemporary >> SetFileInformationByHandle returned an error. Error code: "),
      error, ResultLeftBehind);
}

StreamResult FStream::Sync() {
  if (hFile == nullptr)
    return ReportNoHandle(TEXT("Ravik::FStream::Sync >> Invalid handle. hFile is NULL"), true);
  if (FlushFileBuffers(hFile)) return ResultOk;
  return ReportFailure(TEXT("Ravik::FStream::Sync >> FlushFileBuffers returned an error. Error code: "),
                       GetLastError(), ResultSyncFailed);
}

StreamResult FStream::Keep(const WString& strName) {
  if (hFile == nullptr)
    return ReportNoHandle(TEXT("Ravik::FStream::Keep >> Invalid handle. hFile is NULL"), true);
  if (Mark(false) && Rename(strName)) return ResultOk;
  const DWORD error = GetLastError();
  // Marked again, the file goes at its close, as if Keep had not been tried.
  if (!bMarked) Mark(true);
  return ReportFailure(
      TEXT("Ravik::FStream::Keep >> SetFileInformationByHandle returned an error. Error code: "), error,
      ResultKeepFailed);
}

StreamResult FStream::Discard() {
  if (hFile == nullptr)
    return ReportNoHandle(TEXT("Ravik::FStream::Discard >> Invalid handle. hFile is NULL"), false);
  const bool bMarkedNow = bMarked || Mark(true);
  const DWORD error = GetLastError();
  const StreamResult closed = Close();
  // A marked file whose close failed (the close reported it) may still lie
  // under its name: the system may not have deleted it. The caller deletes
  // it by its name, as one that could not be marked.
  if (bMarkedNow) return closed == ResultOk ? ResultOk : ResultLeftBehind;
  return ReportFailure(
      TEXT("Ravik::FStream::Discard >> SetFileInformationByHandle returned an error. Error code: "), error,
      ResultLeftBehind);
}

bool FStream::Mark(bool bDelete) {
  FILE_DISPOSITION_INFO info{};
  info.DeleteFile = bDelete ? TRUE : FALSE;
  if (!SetFileInformationByHandle(hFile, FileDispositionInfo, &info, sizeof info)) return false;
  bMarked = bDelete;
  return true;
}

bool FStream::Rename(const WString& strName) {
  // The name follows the fixed part, with a terminating zero that the
  // system does not count but some readers of the name rely on.
  const std::size_t nameBytes = strName.size() * sizeof(WCHAR);
  const std::size_t size = offsetof(FILE_RENAME_INFO, FileName) + nameBytes + sizeof(WCHAR);
  // A name of 2 GiB: no test makes one (nor could the system take it).
  if (size > UINT32_MAX) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
  // operator new[] gives storage aligned for the record; no lack of memory
  // is thrown from here.
  const std::unique_ptr<unsigned char[]> storage(new (std::nothrow) unsigned char[size]());
  if (storage == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  auto* info = new (storage.get()) FILE_RENAME_INFO{};
  info->ReplaceIfExists = TRUE;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(nameBytes);
  std::memcpy(info->FileName, strName.c_str(), nameBytes + sizeof(WCHAR));
  return SetFileInformationByHandle(hFile, FileRenameInfo, info, static_cast<DWORD>(size)) != FALSE;
}

StreamResult FStream::Opened(HANDLE hCreated, const WCHAR* szFailure) {
  if (hCreated == INVALID_HANDLE_VALUE) return ReportFailure(szFailure, GetLastError(), ResultOpenFailed);
  hFile = hCreated;
  bWritable = true;
  bOpen = true;
  // The size is kept for information only; nothing reads it, so a failed
  // query changes nothing.
  GetFileSizeEx(hFile, &liFileSize);
  return ResultOk;
}

StreamResult FStream::SetFilePtr() {
  return ReportFailure(TEXT("Ravik::FStream::SetFilePtr >> SetFilePointerEx returned an error. Error code: "),
                       GetLastError(), ResultSeekFailed);
}

StreamResult FStream::Write(const void* pData, std::uint32_t dwCount) {
  if (hFile == nullptr)
    return ReportNoHandle(TEXT("Ravik::FStream::Write >> Invalid handle. hFile is NULL"), true);
  if (!bWritable) {
    SetLastError(ERROR_ACCESS_DENIED);  // no message for this one
    return ResultNotWritable;
  }

  LARGE_INTEGER liDistance{};
  liDistance.QuadPart = liWritePos;
  // Writing at an unknown position could put the bytes in the wrong place.
  if (!SetFilePointerEx(hFile, liDistance, nullptr, FILE_BEGIN)) return SetFilePtr();

  // The caller's one Write is as many WriteFile calls as its chunks take;
  // the position counts what went out, also when a later chunk fails.
  const auto* bytes = static_cast<const unsigned char*>(pData);
  std::uint32_t dwDone = 0;
  do {
    const std::uint32_t dwChunk = dwCount - dwDone < kWriteChunk ? dwCount - dwDone : kWriteChunk;
    DWORD dwWritten = 0;
    if (!WriteFile(hFile, bytes + dwDone, dwChunk, &dwWritten, nullptr)) {
      const DWORD error = GetLastError();
      liWritePos += dwDone;
      return ReportFailure(TEXT("Ravik::FStream::Write >> WriteFile returned an error. Error code: "), error,
                           ResultWriteFailed);
    }
    dwDone += dwWritten;
    if (dwWritten != dwChunk) break;
  } while (dwDone < dwCount);
  liWritePos += dwDone;
  if (dwDone == dwCount) {
    GetFileSizeEx(hFile, &liFileSize);  // informational, as in Open
    return ResultOk;
  }
  return ReportShortWrite(dwDone, dwCount);
}

StreamResult FStream::Close() {
  if (hFile == nullptr)
    return ReportNoHandle(TEXT("Ravik::FStream::Close >> Invalid handle. hFile is NULL"), false);
  const BOOL closed = CloseHandle(hFile);
  const DWORD error = closed ? ERROR_SUCCESS : GetLastError();
  hFile = nullptr;
  bOpen = false;
  bWritable = false;
  bReserved = false;
  liReadPos = 0;
  liWritePos = 0;
  liFileSize.QuadPart = 0;
  bSkipBomCheck = true;
  bMarked = false;
  if (closed) return ResultOk;
  return ReportFailure(
      TEXT("Ravik::FStream::Close >> Function \"Close Handle\" returned an error. Error Code: "), error,
      ResultCloseFailed);
}

}  // namespace Ravik
