// What the layer does beside files and folders: the console a process is
// attached to, the local time, and waiting.
#include <sys/time.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>

#include "platform/posix/testing/faults.h"
#include "platform/win32.h"

namespace {

class System : public ::testing::Test {
 protected:
  void TearDown() override { layer::SetConsoleProcesses(0); }
};

}  // namespace

// The console a test gives the process: its ids when they all fit, none
// when they do not, its count in any case (a count of 0 is refused, as on
// Windows); leaving it succeeds.
TEST_F(System, ConsoleProcessesAndLeaving) {
  DWORD ids[3] = {};
  EXPECT_EQ(GetConsoleProcessList(ids, 3), 0U);
  layer::SetConsoleProcesses(2);
  EXPECT_EQ(GetConsoleProcessList(ids, 1), 2U);
  EXPECT_EQ(ids[0], 0U);
  SetLastError(0);
  EXPECT_EQ(GetConsoleProcessList(ids, 0), 0U);  // no room at all is no request
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(GetConsoleProcessList(ids, 2), 2U);  // room for exactly as many
  EXPECT_NE(ids[1], 0U);
  ids[0] = ids[1] = 0;
  EXPECT_EQ(GetConsoleProcessList(ids, 3), 2U);  // more room than ids
  layer::SetConsoleProcesses(0);
  EXPECT_NE(ids[0], 0U);
  EXPECT_NE(ids[1], 0U);
  EXPECT_NE(ids[0], ids[1]);
  EXPECT_EQ(ids[2], 0U);
  SetLastError(0);
  EXPECT_TRUE(FreeConsole());
  EXPECT_EQ(GetLastError(), 0U);
}

// The local time's fields are a time, every one of them set by the call
// (each starts out of range).
TEST_F(System, LocalTimeIsInRange) {
  SYSTEMTIME now;
  std::memset(&now, 0xFF, sizeof now);
  GetLocalTime(&now);
  EXPECT_GE(now.wYear, 2024);
  EXPECT_TRUE(now.wMonth >= 1 && now.wMonth <= 12);
  EXPECT_TRUE(now.wDay >= 1 && now.wDay <= 31);
  EXPECT_LT(now.wDayOfWeek, 7);
  EXPECT_LT(now.wHour, 24);
  EXPECT_LT(now.wMinute, 60);
  EXPECT_LT(now.wSecond, 61);
  EXPECT_LT(now.wMilliseconds, 1000);
}

// The local time is the system's, in the process's time zone.
TEST_F(System, LocalTimeFollowsTheTimeZone) {
  const char* saved = std::getenv("TZ");
  const std::string old = saved ? saved : "";
  for (const int offset : {0, 5}) {  // UTC, and five hours west of it without summer time
    setenv("TZ", offset == 0 ? "UTC" : "EST5", 1);
    tzset();
    // Read again until the clock's second did not turn meanwhile.
    std::time_t now = 0;
    SYSTEMTIME local{};
    do {
      now = std::time(nullptr);
      GetLocalTime(&local);
    } while (std::time(nullptr) != now);
    const std::time_t shifted = now - std::time_t{offset} * 3600;
    std::tm expected{};
    gmtime_r(&shifted, &expected);
    EXPECT_EQ(local.wMinute, expected.tm_min) << offset;
    EXPECT_EQ(local.wYear, expected.tm_year + 1900) << offset;
    EXPECT_EQ(local.wMonth, expected.tm_mon + 1) << offset;
    EXPECT_EQ(local.wDay, expected.tm_mday) << offset;
    EXPECT_EQ(local.wDayOfWeek, expected.tm_wday) << offset;
    EXPECT_EQ(local.wHour, expected.tm_hour) << offset;
  }
  if (saved)
    setenv("TZ", old.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

// Sleep waits as long as it is asked, in milliseconds.
TEST_F(System, SleepWaitsTheTimeAsked) {
  const auto start = std::chrono::steady_clock::now();
  Sleep(30);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
  // A signal that arrives meanwhile does not cut the wait short.
  struct sigaction handler {};
  handler.sa_handler = [](int) {};
  struct sigaction old {};
  ASSERT_EQ(sigaction(SIGALRM, &handler, &old), 0);
  itimerval timer{};
  timer.it_value.tv_usec = 10000;
  ASSERT_EQ(setitimer(ITIMER_REAL, &timer, nullptr), 0);
  const auto interrupted = std::chrono::steady_clock::now();
  Sleep(60);
  EXPECT_GE(std::chrono::steady_clock::now() - interrupted, std::chrono::milliseconds(60));
  sigaction(SIGALRM, &old, nullptr);
}

// Room reserved counts against the process's address space until it is
// released (the release itself: a conformance row); room of another kind
// is not what the code asks for, and is refused.
TEST_F(System, ReservedRoomCountsUntilReleased) {
  // The bytes of the process's mappings that lie in [from, from + size):
  // the room itself, whatever else the process maps meanwhile.
  const auto mapped = [](LPVOID from, SIZE_T size) {
    const auto start = reinterpret_cast<std::uintptr_t>(from);
    const std::uintptr_t end = start + size;
    std::uintptr_t bytes = 0;
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
      const std::size_t dash = line.find('-');
      const std::uintptr_t low = std::stoull(line.substr(0, dash), nullptr, 16);
      const std::uintptr_t high = std::stoull(line.substr(dash + 1), nullptr, 16);
      if (high > start && low < end) bytes += std::min(high, end) - std::max(low, start);
    }
    return bytes;
  };
  constexpr SIZE_T kRoom = SIZE_T{64} << 20;
  LPVOID room = VirtualAlloc(nullptr, kRoom, MEM_RESERVE, PAGE_NOACCESS);
  ASSERT_NE(room, nullptr);
  EXPECT_EQ(mapped(room, kRoom), kRoom);
  EXPECT_TRUE(VirtualFree(room, 0, MEM_RELEASE));
  EXPECT_EQ(mapped(room, kRoom), 0U);
  SetLastError(0);
  EXPECT_EQ(VirtualAlloc(nullptr, 4096, MEM_RESERVE, 0x04 /* PAGE_READWRITE */), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}
