/*
 * Checks the log's line format and its life from LogStart to LogEnd. LogLine is tested alone with
 * fixed times; the other tests go through bLogEnabled and pLogger, which the whole process shares,
 * so a test that starts the log has to end it before the next one runs. Reports gather in the
 * Logger's memory text and go on to its file, at the latest when LogEnd closes it.
 */
#include "ravik/log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/ravik/logcapture.h"
#include "tests/support/testdir.h"

namespace {

// Seconds and milliseconds are set to 59 and 999 so that a line that showed them, or rounded the
// minute up, would fail the comparison.
SYSTEMTIME Time(WORD year, WORD month, WORD day, WORD hour, WORD minute) {
  SYSTEMTIME time{};
  time.wYear = year;
  time.wMonth = month;
  time.wDay = day;
  time.wHour = hour;
  time.wMinute = minute;
  time.wSecond = 59;
  time.wMilliseconds = 999;
  return time;
}

}  // namespace

TEST(LogLine, TimeStampPiecesWithoutLeadingZeros) {
  const struct {
    SYSTEMTIME time;
    const char* message;
    const char* line;
  } cases[] = {
      {Time(2011, 10, 9, 16, 47),
       "Ravik::FStream::Open >> CrateFile returned INVALID_HANDLE_VALUE. Error code: 0x5",
       "2011-10-9  16:47    Ravik::FStream::Open >> CrateFile returned INVALID_HANDLE_VALUE. Error code: "
       "0x5\n"},
      {Time(2012, 1, 1, 0, 0), "", "2012-1-1  0:0    \n"},
      {Time(2026, 12, 31, 9, 5), "m", "2026-12-31  9:5    m\n"},
      {Time(999, 7, 10, 23, 59), "two\nlines", "999-7-10  23:59    two\nlines\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(Narrow(Ravik::LogLine(c.time, Widen(c.message))), c.line);
}

TEST(LogReport, SwitchedOffDropsEveryReport) {
  ASSERT_FALSE(Ravik::bLogEnabled);
  ASSERT_EQ(Ravik::pLogger, nullptr);
  Ravik::LogReport(TEXT(""), false);
  Ravik::LogReport(TEXT("anything"), true);
  EXPECT_EQ(Ravik::pLogger, nullptr);
}

TEST(LogReport, LinesGoToMemoryAndFileInOrder) {
  TestDir dir;
  {
    SYSTEMTIME before{};
    GetLocalTime(&before);
    ASSERT_EQ(Ravik::LogStart(dir.Wide("app.log")), Ravik::ResultOk);
    EXPECT_TRUE(Ravik::bLogEnabled);
    Ravik::LogReport(TEXT("first"), false);
    // The CR LF inside this message must reach the file as it is, with no second CR, while the LF
    // that ends each line gains one.
    Ravik::LogReport(TEXT("second\r\nhalf"), true);
    Ravik::LogReport(TEXT("third"), false);
    SYSTEMTIME after{};
    GetLocalTime(&after);
    // Each line carries the stamp of the minute it was reported in: the one
    // read before the reports or, when the minute turned meanwhile, after.
    const std::string stampBefore = Narrow(Ravik::LogLine(before, TEXT("")));
    const std::string stampAfter = Narrow(Ravik::LogLine(after, TEXT("")));
    // An empty message gives only the stamp, four spaces and LF; dropping that last character
    // leaves the prefix expected before a message.
    const auto stamped = [&](const std::string& line, const std::string& message) {
      return line == stampBefore.substr(0, stampBefore.size() - 1) + message ||
             line == stampAfter.substr(0, stampAfter.size() - 1) + message;
    };
    // The text has to be copied before LogEnd, which leaves pLogger null.
    const std::string memory = Narrow(Ravik::pLogger->strLogText);
    const std::vector<std::string> messages = {"first", "second\r\nhalf", "third"};
    std::size_t at = 0;
    std::vector<std::string> lines;  // as they must reach the file
    for (const std::string& message : messages) {
      // A message's own LF would end the line early: find the line by its end.
      const std::size_t end = memory.find(message + "\n", at);
      ASSERT_NE(end, std::string::npos) << message;
      const std::string line = memory.substr(at, end + message.size() - at);
      EXPECT_TRUE(stamped(line, message)) << line;
      lines.push_back(line);
      at = end + message.size() + 1;
    }
    // Nothing may follow the third line's LF.
    EXPECT_EQ(at, memory.size());
    Ravik::LogEnd();
    EXPECT_FALSE(Ravik::bLogEnabled);
    EXPECT_EQ(Ravik::pLogger, nullptr);
    // The unflushed last line reached the file through the close.
    EXPECT_EQ(dir.ReadFile("app.log"), lines[0] + "\r\n" + lines[1] + "\r\n" + lines[2] + "\r\n");
  }
}

TEST(LogStart, UnwritableLogFileLeavesTheSwitchOff) {
  TestDir dir;
  // The folder does not exist, so the log file cannot be created; no log runs and the test needs
  // no LogEnd.
  EXPECT_EQ(Ravik::LogStart(dir.Wide("missing/app.log")), Ravik::ResultOpenFailed);
  EXPECT_FALSE(Ravik::bLogEnabled);
  EXPECT_EQ(Ravik::pLogger, nullptr);
}
