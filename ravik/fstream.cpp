#include "ravik/fstream.h"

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

StreamResult FStream::OpenNew(const WString& strName) {
  if (hFile != nullptr) Close();
  return Opened(
      CreateFileW(strName.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr),
      TEXT("Ravik::FStream::OpenNew >> CreateFile returned INVALID_HANDLE_VALUE. Error code: "));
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

  DWORD dwWritten = 0;
  if (!WriteFile(hFile, pData, dwCount, &dwWritten, nullptr))
    return ReportFailure(TEXT("Ravik::FStream::Write >> WriteFile returned an error. Error code: "),
                         GetLastError(), ResultWriteFailed);
  liWritePos += dwWritten;
  if (dwWritten == dwCount) {
    GetFileSizeEx(hFile, &liFileSize);  // informational, as in Open
    return ResultOk;
  }
  return ReportShortWrite(dwWritten, dwCount);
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
  if (closed) return ResultOk;
  return ReportFailure(
      TEXT("Ravik::FStream::Close >> Function \"Close Handle\" returned an error. Error Code: "), error,
      ResultCloseFailed);
}

}  // namespace Ravik
