#include "platform/posix/testing/faults.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/posix/enter.h"
#include "platform/posix/handles.h"

namespace layer {

using detail::Fault;

const char* CallName(Call call) {
  static const char* const names[] = {"FindFirstFileW",
                                      "FindNextFileW",
                                      "FindClose",
                                      "CreateFileW",
                                      "ReadFile",
                                      "WriteFile",
                                      "SetFilePointerEx",
                                      "GetFileSizeEx",
                                      "FlushFileBuffers",
                                      "SetFileInformationByHandle",
                                      "CloseHandle",
                                      "DeleteFileW",
                                      "GetACP",
                                      "WideCharToMultiByte",
                                      "GetLocalTime",
                                      "Sleep",
                                      "MessageBoxW",
                                      "GetModuleHandleW",
                                      "LoadLibraryExW",
                                      "GetProcAddress",
                                      "SetDefaultDllDirectories",
                                      "GetConsoleProcessList",
                                      "FreeConsole"};
  static_assert(sizeof(names) / sizeof(names[0]) == detail::kCalls);
  return names[static_cast<unsigned>(call)];
}

std::uint64_t Calls(Call call) {
  return detail::callCounts[static_cast<unsigned>(call)];
}

CallCounts AllCalls() {
  CallCounts counts{};
  for (unsigned c = 0; c < detail::kCalls; ++c) counts[c] = detail::callCounts[c];
  return counts;
}

void ArmFault(Call call, std::uint64_t nth, DWORD error, bool persistent) {
  detail::faults[static_cast<unsigned>(call)] = Fault{Calls(call) + nth, error, true, persistent};
  detail::Recount();
}

void ArmCascade(Call call, std::uint64_t nth, DWORD error) {
  Fault fault{Calls(call) + nth, error, true, false};
  fault.cascade = true;
  detail::faults[static_cast<unsigned>(call)] = fault;
  detail::Recount();
}

void ArmShortWrite(std::uint64_t nth, DWORD bytes, bool persistent) {
  detail::shortWrite = Fault{Calls(Call::WriteFile) + nth, bytes, true, persistent};
  detail::Recount();
}

void ArmRead(std::string bytes) {
  detail::readBytes = std::move(bytes);
  detail::armedRead = Fault{Calls(Call::ReadFile) + 1, 0, true, false};
  detail::Recount();
}

void SetConsoleProcesses(DWORD processes) {
  detail::consoleProcesses = processes;
}

void RecordCalls() {
  detail::logging = true;
  detail::logLength = 0;
  detail::Recount();
}

std::vector<Call> RecordedCalls() {
  return {detail::callLog, detail::callLog + detail::logLength};
}

namespace {

// The scenarios' state: a wrapper is a plain function.
void (*createdHook)() = nullptr;
void (*tableHook)() = nullptr;
std::uint64_t tableHookAt = 0;
std::uint64_t tableCalls = 0;
Syscalls underHook;  // the table that the hook's wrappers pass on to

const Syscalls& UnderHook() {
  return underHook;
}
int unnamedFilesRefusal = 0;
int closeFailure = 0;

// A new file is locked right after it is made: the hook runs first, once
// (it may make files itself).
int FlockAfterHook(int fd, int operation) {
  if (createdHook != nullptr) {
    void (*const hook)() = createdHook;
    createdHook = nullptr;
    hook();
  }
  return SystemCalls().flock(fd, operation);
}

int OpenRefusingUnnamed(const char* path, int flags, mode_t mode) {
  if ((flags & O_TMPFILE) == O_TMPFILE) {
    errno = unnamedFilesRefusal;
    return -1;
  }
  return SystemCalls().open(path, flags, mode);
}

bool InProcfs(const char* path) {
  return std::strncmp(path, "/proc/", 6) == 0;
}

int StatHidingProcfs(const char* path, struct stat* info) {
  if (InProcfs(path)) return errno = ENOENT, -1;
  return SystemCalls().stat(path, info);
}

int LinkHidingProcfs(int fromFolder, const char* from, int toFolder, const char* to, int flags) {
  if (InProcfs(from)) return errno = ENOENT, -1;
  return SystemCalls().linkat(fromFolder, from, toFolder, to, flags);
}

// The calls through the table since the count began, by name, as far as
// the log has room.
constexpr std::size_t kSyscallLogRoom = 8192;
Syscall syscallLog[kSyscallLogRoom];
bool tableCounting = false;
std::uint64_t failAt = 0;  // 0: none fails
int failError = 0;
bool failPersistent = false;

bool CountTableCall(Syscall kind) {
  ++tableCalls;
  if (tableCalls <= kSyscallLogRoom) syscallLog[tableCalls - 1] = kind;
  if (tableCalls == tableHookAt && tableHook != nullptr) {
    void (*const hook)() = tableHook;
    tableHook = nullptr;
    hook();
  }
  if (failAt == 0 || tableCalls < failAt || (tableCalls > failAt && !failPersistent)) return false;
  errno = failError;
  return true;
}

// Counting starts once, with the table as it is then beneath it.
void CountTableCalls() {
  if (tableCounting) return;
  tableCounting = true;
  tableCalls = 0;
  underHook = sys;
  sys = PassingThrough<CountTableCall, UnderHook>();
}

int CloseThenFail(int fd) {
  const int closed = SystemCalls().close(fd);
  if (closed != 0 || closeFailure == 0) return closed;
  errno = closeFailure;
  closeFailure = 0;
  sys.close = SystemCalls().close;
  return -1;
}

}  // namespace

void BeforeSystemCall(std::uint64_t nth, void (*hook)()) {
  CountTableCalls();
  tableHook = hook;
  tableHookAt = tableCalls + nth;
}

void FailSystemCall(std::uint64_t nth, int error, bool persistent) {
  CountTableCalls();
  failAt = tableCalls + nth;
  failError = error;
  failPersistent = persistent;
}

std::uint64_t SystemCallsMade() {
  return tableCalls;
}

std::vector<Syscall> SystemCallLog() {
  return {syscallLog, syscallLog + std::min<std::uint64_t>(tableCalls, kSyscallLogRoom)};
}

const char* SyscallName(Syscall call) {
  static const char* const names[] = {
#define LAYER_SYSCALL_TEXT(name, result, parameters) #name,
      LAYER_SYSCALLS(LAYER_SYSCALL_TEXT)
#undef LAYER_SYSCALL_TEXT
  };
  return names[static_cast<unsigned>(call)];
}

bool SwapForLink(const std::string& name, const std::string& target) {
  const std::string link = name + ".swap";
  return symlink(target.c_str(), link.c_str()) == 0 &&
         SystemCalls().rename(link.c_str(), name.c_str(), 0) == 0;
}

void OnCreated(void (*hook)()) {
  createdHook = hook;
  sys.flock = FlockAfterHook;
}

void RefuseUnnamedFiles(int error) {
  unnamedFilesRefusal = error;
  sys.open = OpenRefusingUnnamed;
}

void HideProcfs() {
  sys.stat = StatHidingProcfs;
  sys.linkat = LinkHidingProcfs;
}

void FailNextClose(int error) {
  closeFailure = error;
  sys.close = CloseThenFail;
}

void Disarm() {
  sys = SystemCalls();
  createdHook = nullptr;
  tableHook = nullptr;
  tableCounting = false;
  failAt = 0;
  detail::cascadeError = 0;
  detail::logging = false;
  detail::logLength = 0;
  for (Fault& fault : detail::faults) fault = Fault{};
  detail::shortWrite = Fault{};
  detail::armedRead = Fault{};
  detail::Recount();
}

std::size_t OpenHandles() {
  return CountHandles();
}

std::size_t HandleSlots() {
  return CountSlots();
}

}  // namespace layer
