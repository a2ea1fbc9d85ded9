#include "platform/posix/testing/faults.h"

#include <sys/time.h>

#include <gtest/gtest.h>

#include <csignal>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/openfile.h"
#include "tests/support/testdir.h"

using layer::Call;

namespace {

class Faults : public ::testing::Test {
 protected:
  void TearDown() override { layer::Disarm(); }

  HANDLE Create(const std::string& name) { return OpenExclusive(dir.Wide(name), CREATE_NEW); }
  TestDir dir;
};

}  // namespace

TEST_F(Faults, CountersCountEveryCall) {
  const auto before = layer::Calls(Call::CreateFile);
  HANDLE h = Create("a");
  EXPECT_EQ(layer::Calls(Call::CreateFile), before + 1);
  const auto closes = layer::Calls(Call::CloseHandle);
  CloseHandle(h);
  CloseHandle(h);  // fails, but counts
  EXPECT_EQ(layer::Calls(Call::CloseHandle), closes + 2);
}

TEST_F(Faults, OneShotFaultHitsTheNthCallOnly) {
  layer::ArmFault(Call::CreateFile, 2, ERROR_DISK_FULL);
  HANDLE first = Create("a");
  EXPECT_NE(first, INVALID_HANDLE_VALUE);
  SetLastError(0);
  EXPECT_EQ(Create("b"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
  EXPECT_FALSE(dir.Exists("b"));  // a failed call does nothing
  HANDLE third = Create("c");
  EXPECT_NE(third, INVALID_HANDLE_VALUE);
  CloseHandle(first);
  CloseHandle(third);
}

TEST_F(Faults, PersistentFaultHitsEveryCallFromTheNth) {
  HANDLE h = Create("a");
  layer::ArmFault(Call::WriteFile, 1, ERROR_WRITE_PROTECT, true);
  DWORD written = 7;
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(WriteFile(h, "x", 1, &written, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_WRITE_PROTECT);
    EXPECT_EQ(written, 0U);
  }
  layer::Disarm();
  EXPECT_TRUE(WriteFile(h, "x", 1, &written, nullptr));
  CloseHandle(h);
  EXPECT_EQ(dir.ReadFile("a"), "x");
}

TEST_F(Faults, ShortWriteWritesFewerBytesAndSucceeds) {
  HANDLE h = Create("a");
  DWORD written = 0;
  layer::ArmShortWrite(1, 2);
  EXPECT_TRUE(WriteFile(h, "abcd", 4, &written, nullptr));
  EXPECT_EQ(written, 2U);
  layer::ArmShortWrite(1, 0);
  EXPECT_TRUE(WriteFile(h, "efgh", 4, &written, nullptr));
  EXPECT_EQ(written, 0U);
  EXPECT_TRUE(WriteFile(h, "ij", 2, &written, nullptr));
  EXPECT_EQ(written, 2U);
  // Armed together with a fault of the next write, both fire.
  layer::ArmShortWrite(1, 1);
  layer::ArmFault(Call::WriteFile, 2, ERROR_DISK_FULL);
  EXPECT_TRUE(WriteFile(h, "kl", 2, &written, nullptr));
  EXPECT_EQ(written, 1U);
  EXPECT_FALSE(WriteFile(h, "mn", 2, &written, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
  CloseHandle(h);
  EXPECT_EQ(dir.ReadFile("a"), "abijk");
}

// A handle just closed is not the next one handed out while another slot is
// free: a stale handle fails instead of reaching the next file opened.
TEST_F(Faults, ClosedHandleIsNotHandedOutAtOnce) {
  HANDLE a = Create("a");
  HANDLE b = Create("b");
  ASSERT_TRUE(CloseHandle(a));
  ASSERT_TRUE(CloseHandle(b));
  HANDLE c = Create("c");
  EXPECT_NE(c, b);
  LARGE_INTEGER size{};
  SetLastError(0);
  EXPECT_FALSE(GetFileSizeEx(b, &size));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  // Nor is one that was taken again and closed once more.
  ASSERT_TRUE(CloseHandle(c));
  HANDLE d = Create("d");
  EXPECT_NE(d, c);
  CloseHandle(d);
  // Nor the one that made the table grow: every slot taken, one more.
  std::vector<HANDLE> taken;
  while (layer::OpenHandles() < layer::HandleSlots())
    taken.push_back(Create("t" + std::to_string(taken.size())));
  ASSERT_FALSE(taken.empty());
  HANDLE grown = Create("grown");
  ASSERT_TRUE(CloseHandle(*std::min_element(taken.begin(), taken.end())));
  ASSERT_TRUE(CloseHandle(grown));
  HANDLE next = Create("next");
  EXPECT_NE(next, grown);
  CloseHandle(next);
  for (HANDLE h : taken) CloseHandle(h);
}

// A failed close still releases the descriptor and its lock.
TEST_F(Faults, FailedCloseReleases) {
  HANDLE h = Create("a");
  layer::ArmFault(Call::CloseHandle, 1, ERROR_GEN_FAILURE);
  EXPECT_FALSE(CloseHandle(h));
  EXPECT_EQ(GetLastError(), ERROR_GEN_FAILURE);
  HANDLE again = OpenExclusive(dir.Wide("a"), TRUNCATE_EXISTING);
  EXPECT_NE(again, INVALID_HANDLE_VALUE);
  CloseHandle(again);
}

// A close that the system fails (a network file system that could not make
// a write) fails with its code, and releases the handle and the lock all the
// same.
TEST_F(Faults, CloseThatTheSystemFails) {
  HANDLE h = Create("a");
  layer::FailNextClose(EDQUOT);
  SetLastError(0);
  EXPECT_FALSE(CloseHandle(h));
  EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
  EXPECT_FALSE(CloseHandle(h));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  HANDLE again = OpenExclusive(dir.Wide("a"), TRUNCATE_EXISTING);
  ASSERT_NE(again, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(CloseHandle(again));  // once
}

TEST_F(Faults, EveryFailingFunctionCanBeFailed) {
  HANDLE file = Create("a");
  WIN32_FIND_DATAW data;
  HANDLE search = FindFirstFileW((dir.Wide() + u"\\*").c_str(), &data);
  ASSERT_NE(search, INVALID_HANDLE_VALUE);
  LARGE_INTEGER value{};
  DWORD count = 0;
  char bytes[4];
  const struct {
    Call call;
    std::function<bool()> fails;
  } cases[] = {
      {Call::FindFirstFile,
       [&] { return FindFirstFileW((dir.Wide() + u"\\*").c_str(), &data) == INVALID_HANDLE_VALUE; }},
      {Call::FindNextFile, [&] { return !FindNextFileW(search, &data); }},
      {Call::CreateFile, [&] { return Create("b") == INVALID_HANDLE_VALUE; }},
      {Call::ReadFile, [&] { return !ReadFile(file, bytes, 1, &count, nullptr); }},
      {Call::WriteFile, [&] { return !WriteFile(file, "x", 1, &count, nullptr); }},
      {Call::SetFilePointer, [&] { return !SetFilePointerEx(file, value, nullptr, FILE_BEGIN); }},
      {Call::GetFileSize, [&] { return !GetFileSizeEx(file, &value); }},
      {Call::WideCharToMultiByte,
       [&] { return WideCharToMultiByte(CP_ACP, 0, u"x", 1, bytes, 4, nullptr, nullptr) == 0; }},
      {Call::FlushFileBuffers, [&] { return !FlushFileBuffers(file); }},
      {Call::SetFileInformation,
       [&] {
         FILE_DISPOSITION_INFO info{};
         return !SetFileInformationByHandle(file, FileDispositionInfo, &info, sizeof info);
       }},
      {Call::DeleteFile, [&] { return !DeleteFileW(dir.Wide("a").c_str()); }},
      {Call::GetModuleHandle, [] { return GetModuleHandleW(u"kernel32.dll") == nullptr; }},
      {Call::LoadLibrary, [] { return LoadLibraryW(u"user32.dll") == nullptr; }},
      {Call::GetProcAddress,
       [] {
         return GetProcAddress(GetModuleHandleW(u"kernel32.dll"), "SetDefaultDllDirectories") == nullptr;
       }},
      {Call::SetDefaultDllDirectories,
       [] { return !SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32); }},
      {Call::FreeConsole, [] { return !FreeConsole(); }},
      {Call::GetConsoleProcessList,
       [] {
         layer::SetConsoleProcesses(1);
         DWORD processes[2];
         const bool failed = GetConsoleProcessList(processes, 2) == 0;
         layer::SetConsoleProcesses(0);
         return failed;
       }},
  };
  for (const auto& c : cases) {
    layer::ArmFault(c.call, 1, 1234);
    SetLastError(0);
    EXPECT_TRUE(c.fails()) << layer::CallName(c.call);
    EXPECT_EQ(GetLastError(), 1234U) << layer::CallName(c.call);
  }
  layer::ArmFault(Call::FindClose, 1, 1234);
  EXPECT_FALSE(FindClose(search));
  EXPECT_EQ(GetLastError(), 1234U);
  CloseHandle(file);
}

// The console a test gives the process: its ids when they all fit, none
// when they do not, its count in any case (a count of 0 is refused, as on
// Windows); leaving it succeeds.
TEST_F(Faults, ConsoleProcessesAndLeaving) {
  DWORD ids[3] = {};
  EXPECT_EQ(GetConsoleProcessList(ids, 3), 0U);
  layer::SetConsoleProcesses(2);
  EXPECT_EQ(GetConsoleProcessList(ids, 1), 2U);
  EXPECT_EQ(ids[0], 0U);
  SetLastError(0);
  EXPECT_EQ(GetConsoleProcessList(ids, 0), 0U);  // no room at all is no request
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(GetConsoleProcessList(ids, 3), 2U);
  layer::SetConsoleProcesses(0);
  EXPECT_NE(ids[0], 0U);
  EXPECT_NE(ids[1], 0U);
  EXPECT_NE(ids[0], ids[1]);
  EXPECT_EQ(ids[2], 0U);
  SetLastError(0);
  EXPECT_TRUE(FreeConsole());
  EXPECT_EQ(GetLastError(), 0U);
}

// A handle that was closed is no handle: every call on it fails, none
// reports success.
TEST_F(Faults, ClosedHandleFailsEveryCall) {
  HANDLE h = Create("a");
  ASSERT_TRUE(CloseHandle(h));
  DWORD count = 7;
  char bytes[1];
  LARGE_INTEGER value{};
  const struct {
    std::function<BOOL()> call;
    bool counts;  // gives the bytes it moved, none
  } calls[] = {
      {[&] { return WriteFile(h, "x", 1, &count, nullptr); }, true},
      {[&] { return ReadFile(h, bytes, 1, &count, nullptr); }, true},
      {[&] { return SetFilePointerEx(h, value, nullptr, FILE_BEGIN); }, false},
      {[&] { return GetFileSizeEx(h, &value); }, false},
      {[&] { return CloseHandle(h); }, false},
  };
  for (const auto& c : calls) {
    count = 7;
    SetLastError(0);
    EXPECT_FALSE(c.call());
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(count, c.counts ? 0U : 7U);
  }
  EXPECT_EQ(dir.ReadFile("a"), "");
}

// The local time is counted like every call, and its fields are a time.
TEST_F(Faults, LocalTimeIsCountedAndInRange) {
  const auto before = layer::Calls(Call::GetLocalTime);
  SYSTEMTIME now{};
  GetLocalTime(&now);
  EXPECT_EQ(layer::Calls(Call::GetLocalTime), before + 1);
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
TEST_F(Faults, LocalTimeFollowsTheTimeZone) {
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
    const std::time_t shifted = now - offset * 3600;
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

// Sleep waits as long as it is asked, in milliseconds, and is counted.
TEST_F(Faults, SleepWaitsTheTimeAsked) {
  const auto before = layer::Calls(Call::Sleep);
  const auto start = std::chrono::steady_clock::now();
  Sleep(30);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
  EXPECT_EQ(layer::Calls(Call::Sleep), before + 1);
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

// An armed read delivers the chosen bytes, as many as the call asks for and
// no more than there are, once.
TEST_F(Faults, ArmedReadDeliversItsBytesOnce) {
  HANDLE h = Create("a");
  char buffer[4] = {};
  DWORD read = 0;
  layer::ArmRead("abc");
  EXPECT_TRUE(ReadFile(h, buffer, 2, &read, nullptr));
  EXPECT_EQ(read, 2U);
  EXPECT_EQ(std::string(buffer, 2), "ab");
  layer::ArmRead("x");
  EXPECT_TRUE(ReadFile(h, buffer, 4, &read, nullptr));
  EXPECT_EQ(read, 1U);
  EXPECT_EQ(buffer[0], 'x');
  // Spent: the handle, opened for writing only, reads nothing again.
  EXPECT_FALSE(ReadFile(h, buffer, 4, &read, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  CloseHandle(h);
}
