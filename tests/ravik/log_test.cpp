#include "log.h"

#include <gtest/gtest.h>

#include "logcapture.h"
#include "support/testdir.h"

namespace {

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
    Ravik::LogReport(TEXT("second\r\nhalf"), true);
    Ravik::LogReport(TEXT("third"), false);
    SYSTEMTIME after{};
    GetLocalTime(&after);
    // A stamp from the minute before or after the reports.
    const std::string memory = Narrow(Ravik::pLogger->strLogText);
    const std::string stampBefore = Narrow(Ravik::LogLine(before, TEXT("")));
    const std::string stampAfter = Narrow(Ravik::LogLine(after, TEXT("")));
    const std::string stamp = memory.rfind(stampBefore.substr(0, stampBefore.size() - 1), 0) == 0
                                  ? stampBefore.substr(0, stampBefore.size() - 1)
                                  : stampAfter.substr(0, stampAfter.size() - 1);
    EXPECT_EQ(memory, stamp + "first\n" + stamp + "second\r\nhalf\n" + stamp + "third\n");
    Ravik::LogEnd();
    EXPECT_FALSE(Ravik::bLogEnabled);
    EXPECT_EQ(Ravik::pLogger, nullptr);
    // The unflushed last line reached the file through the close.
    EXPECT_EQ(dir.ReadFile("app.log"),
              stamp + "first\r\n" + stamp + "second\r\nhalf\r\n" + stamp + "third\r\n");
  }
}

TEST(LogStart, UnwritableLogFileLeavesTheSwitchOff) {
  TestDir dir;
  EXPECT_EQ(Ravik::LogStart(dir.Wide("missing/app.log")), Ravik::ResultOpenFailed);
  EXPECT_FALSE(Ravik::bLogEnabled);
  EXPECT_EQ(Ravik::pLogger, nullptr);
}
