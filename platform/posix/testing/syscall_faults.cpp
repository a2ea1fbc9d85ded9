#include "platform/posix/testing/syscall_faults.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace layer {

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

// The FAT family as its FUSE drivers give it: every file and folder has
// the mount's mode, a change of owner or group is refused even where it
// would change nothing, a mode is taken and ignored, and there are no
// ACLs.
mode_t mountMode = 0;

void GiveMountMode(int result, struct stat* info) {
  if (result == 0 && (S_ISREG(info->st_mode) || S_ISDIR(info->st_mode)))
    info->st_mode = (info->st_mode & ~static_cast<mode_t>(07777)) | mountMode;
}
int StatOfMount(const char* path, struct stat* info) {
  const int result = SystemCalls().stat(path, info);
  GiveMountMode(result, info);
  return result;
}
int LstatOfMount(const char* path, struct stat* info) {
  const int result = SystemCalls().lstat(path, info);
  GiveMountMode(result, info);
  return result;
}
int FstatOfMount(int fd, struct stat* info) {
  const int result = SystemCalls().fstat(fd, info);
  GiveMountMode(result, info);
  return result;
}
int FstatatOfMount(int folder, const char* name, struct stat* info, int flags) {
  const int result = SystemCalls().fstatat(folder, name, info, flags);
  GiveMountMode(result, info);
  return result;
}
int FchownRefused(int /*fd*/, uid_t /*owner*/, gid_t /*group*/) {
  return errno = EPERM, -1;
}
int FchmodIgnored(int /*fd*/, mode_t /*mode*/) {
  return 0;
}
ssize_t LgetxattrWithoutAcls(const char* /*path*/, const char* /*name*/, void* /*value*/,
                             std::size_t /*size*/) {
  return errno = ENOTSUP, -1;
}
int FsetxattrWithoutAcls(int /*fd*/, const char* /*name*/, const void* /*value*/, std::size_t /*size*/,
                         int /*flags*/) {
  return errno = ENOTSUP, -1;
}
int FremovexattrWithoutAcls(int /*fd*/, const char* /*name*/) {
  return errno = ENOTSUP, -1;
}

// The calls through the table since the count began, by name, as far as
// the log has room.
constexpr std::size_t kSyscallLogRoom = 8192;
Syscall syscallLog[kSyscallLogRoom];
bool tableCounting = false;
std::uint64_t failAt = 0;  // 0: none fails
int failError = 0;
bool failPersistent = false;

// An entry's own failure (FailEntry): at its nth call, once or from then on.
struct EntryFailure {
  std::uint64_t at = 0;  // 0: none
  int error = 0;
  bool persistent = false;
};
constexpr auto kEntries = static_cast<unsigned>(Syscall::Count);
EntryFailure entryFailures[kEntries];
std::uint64_t entryCalls[kEntries];

bool Due(std::uint64_t count, std::uint64_t at, bool persistent) {
  return at != 0 && (count == at || (persistent && count > at));
}

bool CountTableCall(Syscall kind) {
  ++tableCalls;
  if (tableCalls <= kSyscallLogRoom) syscallLog[tableCalls - 1] = kind;
  const auto entry = static_cast<unsigned>(kind);
  const std::uint64_t count = ++entryCalls[entry];
  if (tableCalls == tableHookAt && tableHook != nullptr) {
    void (*const hook)() = tableHook;
    tableHook = nullptr;
    hook();
  }
  const EntryFailure& own = entryFailures[entry];
  if (Due(count, own.at, own.persistent)) {
    errno = own.error;
    return true;
  }
  if (!Due(tableCalls, failAt, failPersistent)) return false;
  errno = failError;
  return true;
}

// Counting starts once, with the table as it is then beneath it.
void CountTableCalls() {
  if (tableCounting) return;
  tableCounting = true;
  tableCalls = 0;
  for (std::uint64_t& calls : entryCalls) calls = 0;
  underHook = sys;
  sys = PassingThrough<CountTableCall, UnderHook>();
}

// Where a scenario's wrapper goes: beneath the counter once counting has
// begun, so that its calls are counted (and failed) as any other, whichever
// was armed first.
Syscalls& Beneath() {
  return tableCounting ? underHook : sys;
}

int CloseThenFail(int fd) {
  const int closed = SystemCalls().close(fd);
  if (closed != 0 || closeFailure == 0) return closed;
  errno = closeFailure;
  closeFailure = 0;
  Beneath().close = SystemCalls().close;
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

void FailEntry(Syscall entry, int error, std::uint64_t nth, bool persistent) {
  CountTableCalls();
  const auto index = static_cast<unsigned>(entry);
  entryFailures[index] = EntryFailure{entryCalls[index] + nth, error, persistent};
}

std::uint64_t EntryCalls(Syscall entry) {
  return entryCalls[static_cast<unsigned>(entry)];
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
  Beneath().flock = FlockAfterHook;
}

void RefuseUnnamedFiles(int error) {
  unnamedFilesRefusal = error;
  Beneath().open = OpenRefusingUnnamed;
}

void GiveModesOfTheMount(mode_t mode) {
  RefuseUnnamedFiles(EOPNOTSUPP);
  mountMode = mode;
  Beneath().stat = StatOfMount;
  Beneath().lstat = LstatOfMount;
  Beneath().fstat = FstatOfMount;
  Beneath().fstatat = FstatatOfMount;
  Beneath().fchown = FchownRefused;
  Beneath().fchmod = FchmodIgnored;
  Beneath().lgetxattr = LgetxattrWithoutAcls;
  Beneath().fsetxattr = FsetxattrWithoutAcls;
  Beneath().fremovexattr = FremovexattrWithoutAcls;
}

void HideProcfs() {
  Beneath().stat = StatHidingProcfs;
  Beneath().linkat = LinkHidingProcfs;
}

void FailNextClose(int error) {
  closeFailure = error;
  Beneath().close = CloseThenFail;
}

void DisarmSystemCalls() {
  sys = SystemCalls();
  createdHook = nullptr;
  tableHook = nullptr;
  tableCounting = false;
  failAt = 0;
  for (EntryFailure& failure : entryFailures) failure = EntryFailure{};
}

}  // namespace layer
