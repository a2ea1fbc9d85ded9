/*
 * Turns each report into a time-stamped line, keeps it in memory and appends it to a buffered file
 * stream, with one switch deciding whether reports are taken. LogStart publishes a Logger only
 * once its file is open, so LogReport tests the switch alone before it uses pLogger. Destroying
 * the Logger closes its stream, which writes the lines still buffered.
 */
#include "ravik/log.h"

#include <cstdlib>

#include "ravik/numtext.h"

namespace Ravik {

// Plain zero-initialised data: no constructor or destructor takes part in
// the order of process-wide objects; the exit clean-up is registered.
bool bLogEnabled = false;
Logger* pLogger = nullptr;

namespace {

bool bCleanupRegistered = false;

void LogCleanup() {
  delete pLogger;
  pLogger = nullptr;
}

}  // namespace

Logger::~Logger() {
  tsLog.Close();
}

WString LogLine(const SYSTEMTIME& time, const WString& strMessage) {
  WString line;
  line += NumberToText(time.wYear);
  line += TEXT("-");
  line += NumberToText(time.wMonth);
  line += TEXT("-");
  line += NumberToText(time.wDay);
  line += TEXT("  ");
  line += NumberToText(time.wHour);
  line += TEXT(":");
  line += NumberToText(time.wMinute);
  line += TEXT("    ");
  line += strMessage;
  line += TEXT('\n');
  return line;
}

void LogReport(const WString& strMessage, bool bFlush) {
  if (!bLogEnabled) return;
  SYSTEMTIME time{};
  GetLocalTime(&time);
  const WString line = LogLine(time, strMessage);
  pLogger->strLogText += line;
  pLogger->tsLog.Append(line);
  // Without bFlush the line waits in tsLog's buffer until a later flush or the close.
  if (bFlush) pLogger->tsLog.Flush();
}

StreamResult LogStart(const WString& strFileName) {
  RegisterLogCleanup();
  LogEnd();
  auto* logger = new Logger;
  // Set before Open, so that neither a failed Open nor the destructor's Close reports.
  logger->tsLog.bReportErrors = false;
  const StreamResult result = logger->tsLog.Open(strFileName);
  if (result != ResultOk) {
    delete logger;
    return result;
  }
  pLogger = logger;
  bLogEnabled = true;
  return ResultOk;
}

void LogEnd() {
  bLogEnabled = false;
  LogCleanup();
}

void RegisterLogCleanup() {
  if (bCleanupRegistered) return;
  bCleanupRegistered = true;
  std::atexit(LogCleanup);
}

}  // namespace Ravik
