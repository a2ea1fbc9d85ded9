#include "platform/posix/testing/faults.h"

#include <sys/time.h>

#include <gtest/gtest.h>

#include <csignal>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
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

// A file and a search open, and what the calls on them fill in.
class EveryFunction : public Faults {
 protected:
  void SetUp() override {
    file = Create("a");
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    search = FindFirstFileW((dir.Wide() + u"\\*").c_str(), &data);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
  }
  HANDLE file = INVALID_HANDLE_VALUE;
  HANDLE search = INVALID_HANDLE_VALUE;
  WIN32_FIND_DATAW data{};
  LARGE_INTEGER value{};
  DWORD count = 0;
  char bytes[4] = {};
};

}  // namespace

// Every function counts each of its calls, once, whether it succeeds or
// fails.
TEST_F(EveryFunction, IsCounted) {
  FILE_DISPOSITION_INFO disposition{};
  SYSTEMTIME now{};
  const struct {
    Call call;
    std::function<void()> make;
  } cases[] = {
      {Call::FindFirstFile, [&] { FindFirstFileW(u"no pattern", &data); }},  // fails: no "\\*"
      {Call::FindNextFile, [&] { FindNextFileW(search, &data); }},
      {Call::FindClose, [&] { FindClose(search); }},
      {Call::CreateFile, [&] { Create("a"); }},  // fails: it exists
      {Call::ReadFile, [&] { ReadFile(file, bytes, 1, &count, nullptr); }},
      {Call::WriteFile, [&] { WriteFile(file, "x", 1, &count, nullptr); }},
      {Call::SetFilePointer, [&] { SetFilePointerEx(file, value, nullptr, FILE_BEGIN); }},
      {Call::GetFileSize, [&] { GetFileSizeEx(file, &value); }},
      {Call::FlushFileBuffers, [&] { FlushFileBuffers(file); }},
      {Call::SetFileInformation,
       [&] { SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition); }},
      {Call::CloseHandle, [&] { CloseHandle(file); }},
      {Call::DeleteFile, [&] { DeleteFileW(dir.Wide("a").c_str()); }},
      {Call::GetACP, [] { GetACP(); }},
      {Call::WideCharToMultiByte,
       [&] { WideCharToMultiByte(CP_ACP, 0, u"a", 1, bytes, 4, nullptr, nullptr); }},
      {Call::GetLocalTime, [&] { GetLocalTime(&now); }},
      {Call::Sleep, [] { Sleep(0); }},
      {Call::MessageBox, [] { MessageBoxW(nullptr, u"counted", u"Test", MB_OK); }},
      {Call::GetModuleHandle, [] { GetModuleHandleW(u"kernel32.dll"); }},
      {Call::LoadLibrary, [] { LoadLibraryW(u"user32.dll"); }},
      {Call::GetProcAddress, [] { GetProcAddress(GetModuleHandleW(u"kernel32.dll"), "NoSuchProcedure"); }},
      {Call::SetDefaultDllDirectories, [] { SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32); }},
      {Call::GetConsoleProcessList, [&] { GetConsoleProcessList(&count, 1); }},
      {Call::FreeConsole, [] { FreeConsole(); }},
      {Call::VirtualAlloc, [] { VirtualAlloc(nullptr, 0, MEM_RESERVE, PAGE_NOACCESS); }},  // fails: no size
      {Call::VirtualFree, [] { VirtualFree(nullptr, 0, MEM_RELEASE); }},  // fails: nothing reserved there
  };
  static_assert(sizeof cases / sizeof cases[0] == static_cast<unsigned>(Call::Count), "every function");
  for (const auto& c : cases) {
    const layer::CallCounts before = layer::AllCalls();
    c.make();
    layer::CallCounts expected = before;
    ++expected[static_cast<unsigned>(c.call)];
    // GetProcAddress's module comes from GetModuleHandleW, counted too.
    if (c.call == Call::GetProcAddress) ++expected[static_cast<unsigned>(Call::GetModuleHandle)];
    EXPECT_EQ(layer::AllCalls(), expected) << layer::CallName(c.call);
  }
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

// Once a cascade has fired, every file call fails with its code; the box
// that says so can still be loaded and shown.
TEST_F(Faults, CascadeFailsEveryFileCallButNotTheBox) {
  layer::ArmCascade(Call::FlushFileBuffers, 1, ERROR_GEN_FAILURE);
  HANDLE h = Create("a");
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(FlushFileBuffers(h));
  DWORD written = 0;
  EXPECT_FALSE(WriteFile(h, "x", 1, &written, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_GEN_FAILURE);
  EXPECT_EQ(Create("b"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_GEN_FAILURE);
  EXPECT_FALSE(DeleteFileW(dir.Wide("a").c_str()));
  const HMODULE user32 = LoadLibraryW(u"user32.dll");
  EXPECT_NE(user32, nullptr);
  EXPECT_NE(GetProcAddress(user32, "MessageBoxW"), nullptr);
  layer::Disarm();
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_FALSE(dir.Exists("b"));
  EXPECT_EQ(dir.ReadFile("a"), "");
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

// Every function that can fail can be made to fail, with the code asked.
TEST_F(EveryFunction, CanBeFailed) {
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
      {Call::VirtualAlloc, [] { return VirtualAlloc(nullptr, 4096, MEM_RESERVE, PAGE_NOACCESS) == nullptr; }},
      {Call::VirtualFree,
       [] {
         // The failed release keeps the room reserved: the next one gives
         // it back.
         LPVOID room = VirtualAlloc(nullptr, 4096, MEM_RESERVE, PAGE_NOACCESS);
         const bool failed = !VirtualFree(room, 0, MEM_RELEASE);
         return failed && VirtualFree(room, 0, MEM_RELEASE);
       }},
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

// A handle that was closed is no handle: every call on it fails, none
// reports success.
TEST_F(Faults, ClosedHandleFailsEveryCall) {
  HANDLE h = Create("a");
  ASSERT_TRUE(CloseHandle(h));
  const HANDLE closed = h;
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
      {[&] { return FlushFileBuffers(h); }, false},
      {[&] {
         FILE_DISPOSITION_INFO info{};
         return SetFileInformationByHandle(h, FileDispositionInfo, &info, sizeof info);
       },
       false},
      {[&] { return CloseHandle(h); }, false},
  };
  // Nor is a value that the layer never gave out: just past its table, or
  // between two of its handles.
  const auto slots = static_cast<std::uintptr_t>(layer::HandleSlots());
  for (const HANDLE none :
       {closed, reinterpret_cast<HANDLE>((slots + 1) * 4), reinterpret_cast<HANDLE>(slots * 4 - 2)}) {
    for (const auto& c : calls) {
      h = none;
      count = 7;
      SetLastError(0);
      EXPECT_FALSE(c.call());
      EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
      EXPECT_EQ(count, c.counts ? 0U : 7U);
    }
  }
  EXPECT_EQ(dir.ReadFile("a"), "");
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

// The system calls' log names each call in order, as far as it has room
// (the first 8192), while the count goes on past it.
TEST_F(Faults, SystemCallLogKeepsTheFirstCallsInOrder) {
  HANDLE h = Create("a");
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  layer::BeforeSystemCall(std::uint64_t{1} << 40, [] {});
  constexpr std::uint64_t kCalls = 8192 + 100;
  DWORD written = 0;
  LARGE_INTEGER start{};
  for (std::uint64_t i = 0; i < kCalls / 2; ++i) {
    EXPECT_TRUE(SetFilePointerEx(h, start, nullptr, FILE_BEGIN));
    EXPECT_TRUE(WriteFile(h, "x", 1, &written, nullptr));
  }
  const std::vector<layer::Syscall> log = layer::SystemCallLog();
  EXPECT_EQ(layer::SystemCallsMade(), kCalls);
  layer::Disarm();
  ASSERT_EQ(log.size(), 8192U);
  for (std::size_t i = 0; i < log.size(); ++i)
    ASSERT_EQ(log[i], i % 2 == 0 ? layer::Syscall::lseek : layer::Syscall::write) << i;
  EXPECT_TRUE(CloseHandle(h));
}

// A scenario armed after the counting began lies beneath the counter, as
// one armed before: its calls are counted and failed as any other.
TEST_F(Faults, ScenarioArmedLateIsCountedToo) {
  for (const bool late : {false, true}) {
    if (!late) layer::RefuseUnnamedFiles(EOPNOTSUPP);
    layer::FailEntry(layer::Syscall::flock, ENOLCK, 1, true);
    if (late) layer::RefuseUnnamedFiles(EOPNOTSUPP);
    HANDLE h = Create(late ? "late" : "early");
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << late;
    // The refused unnamed opening, then the plain one: both counted.
    EXPECT_EQ(layer::EntryCalls(layer::Syscall::open), 2U) << late;
    layer::Disarm();
    EXPECT_TRUE(CloseHandle(h)) << late;
  }
}
