#include "fstream.h"

#include "log.h"
#include "numtext.h"

namespace Ravik {

FStream::~FStream() {
  if (bOpen) Close();
}

StreamResult FStream::Open(const WString& strName) {
  if (hFile != nullptr) Close();  // never leak a held handle
  hFile = CreateFileW(strName.c_str(), GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL,
                      nullptr);
  if (hFile == INVALID_HANDLE_VALUE)
    hFile =
        CreateFileW(strName.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (hFile == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();  // the CREATE_NEW attempt's
    hFile = nullptr;
    if (bReportErrors)
      LogReport(TEXT("Ravik::FStream::Open >> CrateFile returned INVALID_HANDLE_VALUE. Error code: ") +
                    ErrorCodeToText(error),
                true);
    SetLastError(error);  // composing the message may have changed it
    return ResultOpenFailed;
  }
  bWritable = true;
  bOpen = true;
  GetFileSizeEx(hFile, &liFileSize);
  return ResultOk;
}

StreamResult FStream::SetFilePtr() {
  const DWORD error = GetLastError();
  if (bReportErrors)
    LogReport(TEXT("Ravik::FStream::SetFilePtr >> SetFilePointerEx returned an error. Error code: ") +
                  ErrorCodeToText(error),
              true);
  SetLastError(error);
  return ResultSeekFailed;
}

StreamResult FStream::Write(const void* pData, std::uint32_t dwCount) {
  if (hFile == nullptr) {
    if (bReportErrors) LogReport(TEXT("Ravik::FStream::Write >> Invalid handle. hFile is NULL"), true);
    return ResultNoHandle;
  }
  if (!bWritable) return ResultNotWritable;

  LARGE_INTEGER liDistance{};
  liDistance.QuadPart = liWritePos;
  // Writing at an unknown position could put the bytes in the wrong place.
  if (!SetFilePointerEx(hFile, liDistance, nullptr, FILE_BEGIN)) return SetFilePtr();

  DWORD dwWritten = 0;
  if (!WriteFile(hFile, pData, dwCount, &dwWritten, nullptr)) {
    const DWORD error = GetLastError();
    if (bReportErrors)
      LogReport(
          TEXT("Ravik::FStream::Write >> WriteFile returned an error. Error code: ") + ErrorCodeToText(error),
          true);
    SetLastError(error);
    return ResultWriteFailed;
  }
  liWritePos += dwWritten;
  if (dwWritten == dwCount) {
    GetFileSizeEx(hFile, &liFileSize);
    return ResultOk;
  }
  if (bReportErrors)
    LogReport(TEXT("Ravik::FStream::Write >> Only ") + NumberToText(std::uint32_t{dwWritten}) + TEXT("/") +
                  NumberToText(dwCount) + TEXT(" bytes has been written"),
              true);
  return ResultWriteFailed;
}

StreamResult FStream::Close() {
  if (hFile == nullptr) {
    if (bReportErrors) LogReport(TEXT("Ravik::FStream::Close >> Invalid handle. hFile is NULL"), false);
    return ResultNoHandle;
  }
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
  if (bReportErrors)
    LogReport(TEXT("Ravik::FStream::Close >> Function \"Close Handle\" returned an error. Error Code: ") +
                  ErrorCodeToText(error),
              true);
  SetLastError(error);
  return ResultCloseFailed;
}

}  // namespace Ravik
