// The library's failure reports and the optional log that receives them.
//
// Streams hand every failure message to LogReport. While the switch
// bLogEnabled is off (from process start, unless LogStart turned it on) a
// report ends there. While it is on, each report becomes a time-stamped
// line, kept in the Logger's strLogText and written through its tsLog.
#pragma once

#include "ravik/textstream.h"

namespace Ravik {

// The log switch. On only while pLogger points at a Logger whose tsLog is
// open.
extern bool bLogEnabled;

void LogReport(const WString& strMessage, bool bFlush);

class Logger {
 public:
  Logger() = default;
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;
  // Closes tsLog (flushing what is buffered) whether or not it is open.
  ~Logger();

  WString strLogText;  // every line reported, in order, each with its LF
  TextStream tsLog;
};

// The one Logger; null unless LogStart created it.
extern Logger* pLogger;

// One log line: "Y-M-D  h:m    message" and LF, numbers without leading
// zeros.
WString LogLine(const SYSTEMTIME& time, const WString& strMessage);

// Creates the Logger with tsLog opened on `strFileName` (with its own
// reports off: a failing log must not report into itself), then turns the
// switch on. Returns tsLog's Open result; on failure nothing is created.
StreamResult LogStart(const WString& strFileName);

// Turns the switch off, then destroys the Logger (its close flushes).
void LogEnd();

// Registers the exit clean-up of pLogger with the process's exit list. Call
// it after constructing any process-wide object that must outlive the
// Logger: exit handlers run before the destructors of objects constructed
// earlier. Idempotent; LogStart calls it too.
void RegisterLogCleanup();

}  // namespace Ravik
