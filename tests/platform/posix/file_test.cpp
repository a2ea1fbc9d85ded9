// The POSIX side of files: locks of other programs, permission bits,
// descriptors, kinds of file and the system's write limits.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/posix/testing/faults.h"
#include "platform/win32.h"
#include "tests/support/asuser.h"
#include "tests/support/descriptors.h"
#include "tests/support/openfile.h"
#include "tests/support/testdir.h"

namespace fs = std::filesystem;

// Another program's exclusive lock counts as share mode 0 does.
TEST(File, OtherProgramsLockIsASharingViolation) {
  TestDir dir;
  dir.WriteFile("g", "theirs");
  const int fd = open(dir.Path("g").c_str(), O_RDONLY);
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  EXPECT_EQ(OpenError(dir.Wide("g"), TRUNCATE_EXISTING), ERROR_SHARING_VIOLATION);
  close(fd);
  EXPECT_EQ(dir.ReadFile("g"), "theirs");
}

// No write permission bit is the read-only attribute, for root as well.
TEST(File, ReadOnlyFileRefusesWriting) {
  TestDir dir;
  dir.WriteFile("ro", "keep");
  fs::permissions(dir.Path("ro"), fs::perms::owner_read | fs::perms::group_read);
  EXPECT_EQ(OpenError(dir.Wide("ro"), TRUNCATE_EXISTING), ERROR_ACCESS_DENIED);
  EXPECT_EQ(dir.ReadFile("ro"), "keep");
}

TEST(File, DescriptorsAreCloseOnExec) {
  TestDir dir;
  HANDLE h = OpenExclusive(dir.Wide("f"), CREATE_NEW);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // Found by its file, not its name: a file made without a name keeps the
  // one it was made under in /proc.
  struct stat made {};
  ASSERT_EQ(stat(dir.Path("f").c_str(), &made), 0);
  bool found = false;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    struct stat info {};
    if (fstat(fd, &info) == 0 && info.st_ino == made.st_ino && info.st_dev == made.st_dev) {
      EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
      found = true;
    }
  }
  EXPECT_TRUE(found);
  CloseHandle(h);
}

// Only files and devices are opened, and never by waiting for a peer: a FIFO
// is refused at once, with or without a reader.
TEST(File, FifoIsRefusedWithoutWaiting) {
  TestDir dir;
  ASSERT_EQ(mkfifo(dir.Path("fifo").c_str(), 0666), 0);
  alarm(10);  // an opening that waits ends the test program instead of hanging it
  EXPECT_NE(OpenError(dir.Wide("fifo"), TRUNCATE_EXISTING), 0U);
  const int reader = open(dir.Path("fifo").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  EXPECT_EQ(OpenError(dir.Wide("fifo"), TRUNCATE_EXISTING), ERROR_ACCESS_DENIED);
  alarm(0);
  close(reader);
  EXPECT_EQ(OpenError(u"\\dev\\null", TRUNCATE_EXISTING), 0U);
}

// A write that the system stops part of the way fails with the system's
// reason, as Windows fails a write that does not fit; nothing claims success.
TEST(File, WriteStoppedPartWayFails) {
  TestDir dir;
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  HANDLE h = OpenExclusive(dir.Wide("f"), CREATE_NEW);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  rlimit limit = old;
  limit.rlim_cur = 4;  // the first write() gets 4 bytes out, the next one fails
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  DWORD written = 0;
  SetLastError(0);
  const BOOL ok = WriteFile(h, "0123456789", 10, &written, nullptr);
  const DWORD error = GetLastError();
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_FALSE(ok);
  EXPECT_EQ(error, ERROR_DISK_FULL);
  EXPECT_EQ(written, 4U);
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_EQ(dir.ReadFile("f"), "0123");
}

// A created file gets 0666 less the umask: no execute bit, no setuid,
// setgid or sticky bit.
TEST(File, CreatedFilesModeIsTheUmasks) {
  TestDir dir;
  for (const mode_t mask : {mode_t{022}, mode_t{0}, mode_t{077}}) {
    const mode_t old = umask(mask);
    const std::string name = "m" + std::to_string(mask);
    HANDLE h = OpenExclusive(dir.Wide(name), CREATE_NEW);
    umask(old);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << mask;
    EXPECT_TRUE(CloseHandle(h));
    struct stat info {};
    ASSERT_EQ(stat(dir.Path(name).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0666 & ~mask) << mask;
  }
}

// Where the file system cannot make a file without a name, the new file is
// made under its name and locked at once: the same file, mode and errors.
TEST(File, CreationWhereFilesNeedANameFromTheStart) {
  for (const int refusal : {EOPNOTSUPP, EISDIR}) {
    SCOPED_TRACE(refusal);
    TestDir dir;
    layer::RefuseUnnamedFiles(refusal);
    const mode_t old = umask(022);
    HANDLE h = OpenExclusive(dir.Wide("new"), CREATE_NEW);
    umask(old);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(h, "new", 3, &written, nullptr));
    EXPECT_EQ(OpenError(dir.Wide("new"), TRUNCATE_EXISTING), ERROR_SHARING_VIOLATION);
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_EQ(OpenError(dir.Wide("new"), CREATE_NEW), ERROR_FILE_EXISTS);
    EXPECT_EQ(OpenError(dir.Wide("none/new"), CREATE_NEW), ERROR_PATH_NOT_FOUND);
    layer::Disarm();
    struct stat info {};
    ASSERT_EQ(stat(dir.Path("new").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644U);
    EXPECT_EQ(dir.ReadFile("new"), "new");
  }
}

namespace {

// An opening that another process makes in the moment between a new file's
// making and its lock: what it met (a hook is a plain function).
struct Rival {
  WString path;
  DWORD disposition = 0;
  DWORD probeError = 0;  // of a TRUNCATE_EXISTING opening made first
  HANDLE handle = INVALID_HANDLE_VALUE;
} rival;

void OpenRival() {
  rival.probeError = OpenError(rival.path, TRUNCATE_EXISTING);
  rival.handle = OpenExclusive(rival.path, rival.disposition);
}

}  // namespace

// A new file is never another opening's before its creator holds it, even
// when that opening comes in the moment between the file's making and its
// lock: the two never both succeed, the loser keeps no descriptor, and its
// bytes go nowhere. Made without a name, the file is nobody's to meet: the
// rival that makes the name first wins it. Made under its name (where the
// file system needs one), the window is real: the rival holds the file, and
// the creator fails with a sharing violation.
TEST(File, RivalInTheWindowBetweenMakingAndLock) {
  const struct {
    const char* what;
    bool named;
    DWORD disposition;  // the rival's
    DWORD probeError;
    DWORD creatorError;
  } cases[] = {
      {"made without a name", false, CREATE_NEW, ERROR_FILE_NOT_FOUND, ERROR_FILE_EXISTS},
      {"made under its name", true, TRUNCATE_EXISTING, 0, ERROR_SHARING_VIOLATION},
  };
  for (const auto& c : cases) {
    TestDir folder;
    const auto descriptors = OpenDescriptors();
    const std::size_t handles = layer::OpenHandles();
    if (c.named) layer::RefuseUnnamedFiles(EOPNOTSUPP);
    rival = Rival{folder.Wide("f"), c.disposition};
    layer::OnCreated(OpenRival);
    SetLastError(0);
    const HANDLE h = OpenExclusive(folder.Wide("f"), CREATE_NEW);
    const DWORD error = GetLastError();
    layer::Disarm();
    EXPECT_EQ(h, INVALID_HANDLE_VALUE) << c.what;
    EXPECT_EQ(error, c.creatorError) << c.what;
    EXPECT_EQ(rival.probeError, c.probeError) << c.what;
    ASSERT_NE(rival.handle, INVALID_HANDLE_VALUE) << c.what;
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(rival.handle, "rival", 5, &written, nullptr)) << c.what;
    EXPECT_TRUE(CloseHandle(rival.handle)) << c.what;
    EXPECT_EQ(folder.ReadFile("f"), "rival") << c.what;
    EXPECT_EQ(OpenDescriptors(), descriptors) << c.what;
    EXPECT_EQ(layer::OpenHandles(), handles) << c.what;
  }
}

// Descriptor 0 is a descriptor like any other: with standard input closed,
// a file opened on it is written and closed as usual.
TEST(File, ClosedStandardInputIsNoObstacle) {
  TestDir dir;
  dir.WriteFile("old", "previous");
  const int savedInput = dup(STDIN_FILENO);
  ASSERT_GE(savedInput, 0);
  for (const DWORD disposition : {CREATE_NEW, TRUNCATE_EXISTING}) {
    const std::string name = disposition == CREATE_NEW ? "new" : "old";
    close(STDIN_FILENO);
    HANDLE h = OpenExclusive(dir.Wide(name), disposition);
    DWORD written = 0;
    const BOOL wrote = h != INVALID_HANDLE_VALUE && WriteFile(h, "x", 1, &written, nullptr);
    const BOOL closed = h != INVALID_HANDLE_VALUE && CloseHandle(h);
    dup2(savedInput, STDIN_FILENO);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << name;
    EXPECT_TRUE(wrote) << name;
    EXPECT_TRUE(closed) << name;
    EXPECT_EQ(dir.ReadFile(name), "x");
  }
  // A new file that may be deleted, made on descriptor 0, is made without a
  // name all the same (not the way for file systems that cannot).
  close(STDIN_FILENO);
  HANDLE h = OpenDeletable(dir.Wide("unnamed"));
  const bool named = dir.Exists("unnamed");
  const DWORD marked = h != INVALID_HANDLE_VALUE ? MarkError(h, true) : 1;
  const BOOL closed = h != INVALID_HANDLE_VALUE && CloseHandle(h);
  dup2(savedInput, STDIN_FILENO);
  EXPECT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(named);
  EXPECT_EQ(marked, 0U);
  EXPECT_TRUE(closed);
  close(savedInput);
}

// A missing file in the root is the file's absence, not the folder's; a new
// one is made there like anywhere else.
TEST(File, NamesInTheRoot) {
  EXPECT_EQ(OpenError(u"\\lister-test-no-such-file", TRUNCATE_EXISTING), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(OpenError(u"\\lister-test-no-such-folder\\f", TRUNCATE_EXISTING), ERROR_PATH_NOT_FOUND);
  if (access("/", W_OK) != 0) GTEST_SKIP() << "the root cannot be written here";
  const std::string name = "lister-test-" + std::to_string(getpid());
  const WString wide = u"\\" + WString(name.begin(), name.end());
  EXPECT_EQ(OpenError(wide, CREATE_NEW), 0U);
  EXPECT_TRUE(fs::exists("/" + name));
  EXPECT_TRUE(DeleteFileW(wide.c_str()));
}

// What errno held before a write never decides it: the bytes go out once.
TEST(File, WriteIsItsOwnWhateverErrnoHeld) {
  TestDir dir;
  HANDLE h = OpenExclusive(dir.Wide("f"), CREATE_NEW);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  for (const int leftover : {0, EINTR}) {
    errno = leftover;
    EXPECT_TRUE(WriteFile(h, "ab", 2, &written, nullptr)) << leftover;
    EXPECT_EQ(written, 2U) << leftover;
  }
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_EQ(dir.ReadFile("f"), "abab");
}

// The file pointer moves from the start only, as the code moves it: the
// other methods are refused, and the pointer stays.
TEST(File, PositionsFromTheStartOnly) {
  TestDir dir;
  HANDLE h = OpenExclusive(dir.Wide("f"), CREATE_NEW);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(h, "abc", 3, &written, nullptr));
  LARGE_INTEGER start{};
  for (const DWORD method : {DWORD{1}, DWORD{2}}) {  // from the current position, from the end
    SetLastError(0);
    EXPECT_FALSE(SetFilePointerEx(h, start, nullptr, method)) << method;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << method;
  }
  ASSERT_TRUE(WriteFile(h, "d", 1, &written, nullptr));
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_EQ(dir.ReadFile("f"), "abcd");
}

// What Windows does not replace or delete is not replaced or deleted here
// either: a read-only file, a program that runs. Renaming needs the right
// to delete, and a name relative to the current folder.
TEST(File, RenamesAndDeletesThatWindowsRefuses) {
  TestDir dir;
  dir.WriteFile("ro", "keep");
  fs::permissions(dir.Path("ro"), fs::perms::owner_read);
  fs::copy_file("/bin/sleep", dir.Path("running"));
  const pid_t running = fork();
  ASSERT_GE(running, 0);
  if (running == 0) {
    execl(dir.Path("running").c_str(), "running", "10", static_cast<char*>(nullptr));
    _exit(127);
  }
  // Until the program runs, its image is an ordinary file.
  for (int tries = 0;
       tries < 200 && fs::read_symlink("/proc/" + std::to_string(running) + "/exe") != dir.Path("running");
       ++tries)
    usleep(10000);
  HANDLE h = OpenDeletable(dir.Wide("new"));
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(RenameError(h, dir.Wide("ro")), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RenameError(h, dir.Wide("running")), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RenameError(h, dir.Wide("other"), true, h), ERROR_INVALID_PARAMETER);
  SetLastError(0);
  EXPECT_FALSE(DeleteFileW(dir.Wide("ro").c_str()));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  SetLastError(0);
  EXPECT_FALSE(DeleteFileW(dir.Wide("running").c_str()));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  kill(running, SIGKILL);
  waitpid(running, nullptr, 0);
  HANDLE plain = OpenExclusive(dir.Wide("plain"), CREATE_NEW);
  ASSERT_NE(plain, INVALID_HANDLE_VALUE);
  EXPECT_EQ(RenameError(plain, dir.Wide("other")), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(CloseHandle(plain));
  EXPECT_EQ(RenameError(h, dir.Wide("other")), 0U);
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_EQ(dir.ReadFile("ro"), "keep");
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"other", "plain", "ro", "running"}));
}

// A file that replaces another keeps what its owner set on the one it
// replaces: the permission bits and the group. Where the group cannot be
// given, the group gets no access.
TEST(File, ReplacingKeepsTheOwnersSettings) {
  TestDir dir;
  for (const mode_t mode : {mode_t{0600}, mode_t{0640}, mode_t{0664}}) {
    dir.WriteFile("listing", "old");
    ASSERT_EQ(chmod(dir.Path("listing").c_str(), mode), 0);
    // A group that is not the caller's own, where the caller may give it.
    const gid_t group = geteuid() == 0 ? 1 : getegid();
    ASSERT_EQ(chown(dir.Path("listing").c_str(), static_cast<uid_t>(-1), group), 0);
    HANDLE h = OpenDeletable(dir.Wide("new"));
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(RenameError(h, dir.Wide("listing")), 0U);
    EXPECT_TRUE(CloseHandle(h));
    struct stat info {};
    ASSERT_EQ(stat(dir.Path("listing").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, mode) << std::oct << mode;
    EXPECT_EQ(info.st_gid, group) << std::oct << mode;
  }
  // The listing of another user's group, replaced by one who is no member.
  ASSERT_EQ(chown(dir.Path().c_str(), kAnotherUser, static_cast<gid_t>(-1)), 0) << "needs root";
  ASSERT_EQ(chown(dir.Path("listing").c_str(), kAnotherUser, 0), 0);
  ASSERT_EQ(chmod(dir.Path("listing").c_str(), 0640), 0);
  EXPECT_TRUE(HoldsAsAnotherUser([&] {
    HANDLE h = OpenDeletable(dir.Wide("new"));
    return h != INVALID_HANDLE_VALUE && RenameError(h, dir.Wide("listing")) == 0 && CloseHandle(h);
  }));
  struct stat info {};
  ASSERT_EQ(stat(dir.Path("listing").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600U);
  EXPECT_NE(info.st_gid, 0U);
}

namespace {

// A POSIX access ACL as the system keeps it (system.posix_acl_access):
// version 2, then (tag, permissions, id) entries in the order of their tags.
std::string AccessAcl(std::initializer_list<std::array<std::uint32_t, 3>> entries) {
  std::string bytes;
  const auto put = [&](std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i) bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
  };
  put(2, 4);
  for (const auto& [tag, perms, id] : entries) {
    put(tag, 2);
    put(perms, 2);
    put(id, 4);
  }
  return bytes;
}

std::string AclOf(const std::filesystem::path& path) {
  char bytes[256];
  const ssize_t size = getxattr(path.c_str(), "system.posix_acl_access", bytes, sizeof bytes);
  return size < 0 ? std::string() : std::string(bytes, static_cast<std::size_t>(size));
}

}  // namespace

// An access ACL on the replaced file goes with its mode to the new one: a
// group that could only read it gains nothing (with an ACL, the mode's group
// bits are its mask, which grants more than the group's own entry).
TEST(File, ReplacingKeepsTheAccessAcl) {
  TestDir dir;
  dir.WriteFile("listing", "old");
  constexpr std::uint32_t kUserObj = 1, kUser = 2, kGroupObj = 4, kMask = 0x10, kOther = 0x20, kAnyone = ~0U;
  const std::string acl = AccessAcl({{kUserObj, 6, kAnyone},
                                     {kUser, 6, kAnotherUser},
                                     {kGroupObj, 4, kAnyone},
                                     {kMask, 6, kAnyone},
                                     {kOther, 0, kAnyone}});
  if (setxattr(dir.Path("listing").c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0)
    GTEST_SKIP() << "the file system here keeps no ACLs";
  HANDLE h = OpenDeletable(dir.Wide("new"));
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(RenameError(h, dir.Wide("listing")), 0U);
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_EQ(AclOf(dir.Path("listing")), acl);
  struct stat info {};
  ASSERT_EQ(stat(dir.Path("listing").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0660U);
  // A listing without one gets none, whatever the folder's default gives.
  dir.WriteFile("plain", "old");
  ASSERT_EQ(chmod(dir.Path("plain").c_str(), 0640), 0);
  const std::string folderDefault = AccessAcl({{kUserObj, 7, kAnyone},
                                               {kUser, 7, kAnotherUser},
                                               {kGroupObj, 7, kAnyone},
                                               {kMask, 7, kAnyone},
                                               {kOther, 7, kAnyone}});
  ASSERT_EQ(
      setxattr(dir.Path().c_str(), "system.posix_acl_default", folderDefault.data(), folderDefault.size(), 0),
      0);
  h = OpenDeletable(dir.Wide("new"));
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(RenameError(h, dir.Wide("plain")), 0U);
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_EQ(AclOf(dir.Path("plain")), "");
  ASSERT_EQ(stat(dir.Path("plain").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640U);
}

// A new file that may be deleted has a name only while it is not marked
// for deletion, from its placement on: a process that ends before, killed
// or not, leaves nothing, and nothing can meet the file meanwhile; closed
// unmarked, it has its name.
TEST(File, DeletableNewFileHasNoNameUntilPlaced) {
  TestDir dir;
  for (const int signal : {0, SIGKILL}) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      HANDLE h = OpenDeletable(dir.Wide("new"));
      DWORD written = 0;
      if (h == INVALID_HANDLE_VALUE || !WriteFile(h, "partial", 7, &written, nullptr)) _exit(1);
      if (signal != 0) raise(signal);
      _exit(0);  // without a close
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(dir.Names(), std::vector<std::string>{}) << signal;
  }
  HANDLE h = OpenDeletable(dir.Wide("new"));
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(dir.Exists("new"));
  // The name is checked free at the making, as for any new file.
  dir.WriteFile("taken", "");
  SetLastError(0);
  EXPECT_EQ(OpenDeletable(dir.Wide("taken")), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
  EXPECT_EQ(MarkError(h, true), 0U);
  EXPECT_EQ(MarkError(h, false), 0U);
  EXPECT_FALSE(dir.Exists("new"));
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_TRUE(dir.Exists("new"));
}

// Placed, the file has its name, and a mark takes it back at once; linked
// once, the file cannot take a name again (Linux links a file made without
// one only once), so a later placement fails as the first failed.
TEST(File, NameTakenBackByAMark) {
  TestDir dir;
  HANDLE h = OpenDeletable(dir.Wide("new"));
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(MarkError(h, false), 0U);
  EXPECT_EQ(RenameError(h, dir.Wide("listing")), 0U);
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"listing"});
  EXPECT_EQ(MarkError(h, true), 0U);
  EXPECT_EQ(dir.Names(), std::vector<std::string>{});
  EXPECT_EQ(MarkError(h, false), 0U);
  EXPECT_EQ(RenameError(h, dir.Wide("listing")), ERROR_ACCESS_DENIED);
  EXPECT_EQ(MarkError(h, true), 0U);
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_EQ(dir.Names(), std::vector<std::string>{});
}

// Without procfs a new file is made under its name from the start, and
// serves all the same: marked, it goes at its close; renamed, it takes the
// new name; a plain one is there as usual.
TEST(File, NewFilesWithoutProcfs) {
  TestDir dir;
  layer::HideProcfs();
  HANDLE marked = OpenDeletable(dir.Wide("marked"));
  ASSERT_NE(marked, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(dir.Exists("marked"));
  EXPECT_EQ(OpenError(dir.Wide("marked"), TRUNCATE_EXISTING), ERROR_SHARING_VIOLATION);
  EXPECT_EQ(MarkError(marked, true), 0U);
  EXPECT_TRUE(CloseHandle(marked));
  EXPECT_FALSE(dir.Exists("marked"));
  dir.WriteFile("listing", "old");
  HANDLE kept = OpenDeletable(dir.Wide("kept"));
  ASSERT_NE(kept, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  EXPECT_TRUE(WriteFile(kept, "new", 3, &written, nullptr));
  EXPECT_EQ(RenameError(kept, dir.Wide("listing")), 0U);
  EXPECT_TRUE(CloseHandle(kept));
  EXPECT_EQ(OpenError(dir.Wide("plain"), CREATE_NEW), 0U);
  layer::Disarm();
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"listing", "plain"}));
  EXPECT_EQ(dir.ReadFile("listing"), "new");
}

namespace {

int failWith = 0;
int steps = 0;

int LinkFails(int, const char*, int, const char*, int) {
  errno = failWith;
  return -1;
}
int RenameFails(const char*, const char*, unsigned) {
  errno = failWith;
  return -1;
}
// A file system that knows neither an exchange nor a rename that refuses
// to replace.
int RenameWithoutFlags(const char* from, const char* to, unsigned flags) {
  if (flags != 0) return errno = EINVAL, -1;
  return layer::SystemCalls().rename(from, to, 0);
}
// Writes that a signal interrupts, or that the system takes in pieces.
ssize_t WriteInterrupted(int fd, const void* data, std::size_t size) {
  if (steps-- > 0) return errno = EINTR, -1;
  return layer::SystemCalls().write(fd, data, size);
}
ssize_t WriteByteByByte(int fd, const void* data, std::size_t size) {
  return layer::SystemCalls().write(fd, data, size > 0 ? 1 : 0);
}

}  // namespace

// A step of a placement that the system fails fails the rename with the
// system's code and changes nothing: the earlier file stays, and the new
// one, marked again, leaves nothing. A file system that cannot exchange
// takes a plain rename.
TEST(File, PlacementStepsThatTheSystemFails) {
  const struct {
    const char* what;
    void (*steer)();
    DWORD error;
  } cases[] = {
      {"link, EIO", [] { failWith = EIO, layer::sys.linkat = LinkFails; }, ERROR_GEN_FAILURE},
      {"link, no room", [] { failWith = ENOSPC, layer::sys.linkat = LinkFails; }, ERROR_DISK_FULL},
      {"rename, EIO", [] { failWith = EIO, layer::sys.rename = RenameFails; }, ERROR_GEN_FAILURE},
      {"rename, not permitted", [] { failWith = EPERM, layer::sys.rename = RenameFails; },
       ERROR_ACCESS_DENIED},
      {"no exchange", [] { layer::sys.rename = RenameWithoutFlags; }, 0},
  };
  for (const auto& c : cases) {
    for (const bool earlier : {false, true}) {
      const std::string what = std::string(c.what) + (earlier ? ", over an earlier file" : "");
      TestDir dir;
      if (earlier) dir.WriteFile("listing", "old");
      HANDLE h = OpenDeletable(dir.Wide("new"));
      ASSERT_NE(h, INVALID_HANDLE_VALUE) << what;
      DWORD written = 0;
      EXPECT_TRUE(WriteFile(h, "new", 3, &written, nullptr)) << what;
      EXPECT_EQ(MarkError(h, false), 0U) << what;
      c.steer();
      EXPECT_EQ(RenameError(h, dir.Wide("listing")), c.error) << what;
      layer::Disarm();
      if (c.error != 0) {
        EXPECT_EQ(MarkError(h, true), 0U) << what;
      }
      EXPECT_TRUE(CloseHandle(h)) << what;
      const bool listing = earlier || c.error == 0;
      EXPECT_EQ(dir.Names(), listing ? std::vector<std::string>{"listing"} : std::vector<std::string>{})
          << what;
      if (listing) {
        EXPECT_EQ(dir.ReadFile("listing"), c.error == 0 ? "new" : "old") << what;
      }
    }
  }
}

// Writes that a signal interrupts, or that the system takes a piece at a
// time, are made again until every byte went out.
TEST(File, InterruptedAndPartialWritesAreRetried) {
  for (const auto write : {WriteInterrupted, WriteByteByByte}) {
    TestDir dir;
    HANDLE h = OpenExclusive(dir.Wide("f"), CREATE_NEW);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    steps = 3;
    layer::sys.write = write;
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(h, "bytes", 5, &written, nullptr));
    layer::Disarm();
    EXPECT_EQ(written, 5U);
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_EQ(dir.ReadFile("f"), "bytes");
  }
}

// A file made without a name takes its own name as it is put in place. Where
// another process (outside the layer: on Windows nobody could) took that name
// meanwhile, the rename fails with "file exists" and changes nothing: the
// other file and the listing stay as they were.
TEST(File, RenameWhereTheOwnNameWasTaken) {
  TestDir dir;
  dir.WriteFile("listing", "old");
  HANDLE h = OpenDeletable(dir.Wide("new"));
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  dir.WriteFile("new", "another's");
  EXPECT_EQ(RenameError(h, dir.Wide("listing")), ERROR_FILE_EXISTS);
  EXPECT_EQ(MarkError(h, true), 0U);
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"listing", "new"}));
  EXPECT_EQ(dir.ReadFile("listing"), "old");
  EXPECT_EQ(dir.ReadFile("new"), "another's");
}

namespace {

// Another process that takes the name being renamed in the moment before
// the rename: a link to a file outside the folder stands in its place.
std::string outsideFile;
int RenameAfterASwap(const char* from, const char* to, unsigned flags) {
  if (!layer::SwapForLink(from, outsideFile)) std::abort();
  layer::sys.rename = layer::SystemCalls().rename;  // once
  return layer::SystemCalls().rename(from, to, flags);
}

}  // namespace

// A rename renames the handle's own file or fails: a file that took its
// name in the moment before is not placed with success, the file that lay
// at the target lies there again, and no file outside the folder is moved,
// written or deleted. The other's link stays where it put it.
TEST(File, RenameThatMeetsAnotherFileFails) {
  for (const bool named : {false, true}) {
    SCOPED_TRACE(named ? "made under its name" : "made without a name");
    TestDir dir;
    dir.WriteFile("outside", "keep");
    outsideFile = dir.Path("outside").string();
    fs::create_directory(dir.Path("folder"));
    dir.WriteFile("folder/listing", "old");
    if (named) layer::RefuseUnnamedFiles(EOPNOTSUPP);
    HANDLE h = OpenDeletable(dir.Wide("folder/new"));
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    layer::sys.rename = RenameAfterASwap;
    EXPECT_EQ(RenameError(h, dir.Wide("folder/listing")), ERROR_GEN_FAILURE);
    layer::Disarm();
    EXPECT_EQ(MarkError(h, true), 0U);
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_EQ(dir.ReadFile("outside"), "keep");
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"folder", "outside"}));
    EXPECT_EQ(dir.Names("folder"), (std::vector<std::string>{"listing", "new"}));
    EXPECT_EQ(dir.ReadFile("folder/listing"), "old");
    EXPECT_TRUE(fs::is_symlink(dir.Path("folder/new")));
  }
}
