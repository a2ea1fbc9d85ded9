// The POSIX side of files: locks of other programs, permission bits,
// descriptors, kinds of file and the system's write limits.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

#include "platform/posix/testing/faults.h"
#include "platform/win32.h"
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

// That way leaves a window between the making and the lock: an opening
// that comes in it holds the file, and the creator fails with a sharing
// violation, keeping no descriptor.
TEST(File, RivalInTheWindowOfANamedCreation) {
  static TestDir* dir;
  static HANDLE rival;
  TestDir folder;
  dir = &folder;
  const auto descriptors = [] {
    return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator{});
  };
  const auto before = descriptors();
  layer::RefuseUnnamedFiles(EOPNOTSUPP);
  layer::OnCreated([] { rival = OpenExclusive(dir->Wide("f"), TRUNCATE_EXISTING); });
  SetLastError(0);
  EXPECT_EQ(OpenExclusive(folder.Wide("f"), CREATE_NEW), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  layer::Disarm();
  ASSERT_NE(rival, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(CloseHandle(rival));
  EXPECT_EQ(descriptors(), before);
  dir = nullptr;  // the folder goes with this scope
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

namespace {

BOOL Move(TestDir& dir, const std::string& from, const std::string& to) {
  return MoveFileExW(dir.Wide(from).c_str(), dir.Wide(to).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
}

}  // namespace

// A move replaces whatever lies under the new name, a link included, and
// never writes through it: a link's target keeps its bytes.
TEST(File, MoveReplacesLinksWithoutFollowing) {
  TestDir dir;
  dir.WriteFile("outside", "keep");
  ASSERT_EQ(symlink(dir.Path("outside").c_str(), dir.Path("soft").c_str()), 0);
  ASSERT_EQ(link(dir.Path("outside").c_str(), dir.Path("hard").c_str()), 0);
  for (const char* name : {"soft", "hard"}) {
    dir.WriteFile("new", name);
    errno = 0;  // the move's outcome is its own, never an earlier call's
    ASSERT_TRUE(Move(dir, "new", name)) << name;
    EXPECT_FALSE(fs::is_symlink(dir.Path(name))) << name;
    EXPECT_EQ(dir.ReadFile(name), name);
    EXPECT_FALSE(dir.Exists("new"));
  }
  EXPECT_EQ(dir.ReadFile("outside"), "keep");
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

// A file that its mover cannot read is moved all the same, through: its
// bytes are then left for the system to write out.
TEST(File, MoveThroughOfAFileThatCannotBeRead) {
  TestDir dir;
  dir.WriteFile("new", "bytes");
  fs::permissions(dir.Path("new"), fs::perms::owner_write);
  // Root reads every file: the move is made as another user then.
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chown(dir.Path().c_str(), 65534, 65534), 0);
    ASSERT_EQ(chown(dir.Path("new").c_str(), 65534, 65534), 0);
  }
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (root && setuid(65534) != 0) _exit(2);
    _exit(Move(dir, "new", "listing") ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_FALSE(dir.Exists("new"));
  EXPECT_EQ(fs::file_size(dir.Path("listing")), 5U);  // its owner cannot read it back either
}

// What Windows does not replace is not replaced here either, and the file
// to move stays where it was.
TEST(File, MovesThatFail) {
  TestDir dir;
  fs::create_directory(dir.Path("folder"));
  dir.WriteFile("ro", "keep");
  fs::permissions(dir.Path("ro"), fs::perms::owner_read);
  dir.WriteFile("held", "keep");
  const int holder = open(dir.Path("held").c_str(), O_RDONLY);
  ASSERT_EQ(flock(holder, LOCK_EX), 0);
  dir.WriteFile("new", "new");
  const struct {
    const char* from;
    const char* to;
    DWORD error;
  } cases[] = {
      {"new", "folder", ERROR_ACCESS_DENIED},
      {"new", "ro", ERROR_ACCESS_DENIED},
      {"new", "held", ERROR_ACCESS_DENIED},
      {"held", "other", ERROR_SHARING_VIOLATION},  // a file held open does not move
      {"missing", "other", ERROR_FILE_NOT_FOUND},
      {"new", "no-folder/x", ERROR_PATH_NOT_FOUND},
  };
  for (const auto& c : cases) {
    SetLastError(0);
    EXPECT_FALSE(Move(dir, c.from, c.to)) << c.to;
    EXPECT_EQ(GetLastError(), c.error) << c.from << " to " << c.to;
  }
  // Moves the code never asks for are refused: one that must not replace,
  // one that may copy (0x2).
  for (const DWORD flags : {DWORD{MOVEFILE_WRITE_THROUGH}, DWORD{MOVEFILE_REPLACE_EXISTING | 0x2}}) {
    SetLastError(0);
    EXPECT_FALSE(MoveFileExW(dir.Wide("new").c_str(), dir.Wide("other").c_str(), flags)) << flags;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << flags;
  }
  close(holder);
  EXPECT_EQ(dir.ReadFile("new"), "new");
  EXPECT_EQ(dir.ReadFile("ro"), "keep");
  EXPECT_EQ(dir.ReadFile("held"), "keep");
  EXPECT_FALSE(dir.Exists("other"));
}

TEST(File, DeleteFile) {
  TestDir dir;
  dir.WriteFile("f", "");
  dir.WriteFile("ro", "keep");
  fs::permissions(dir.Path("ro"), fs::perms::owner_read);
  EXPECT_TRUE(DeleteFileW(dir.Wide("f").c_str()));
  EXPECT_FALSE(dir.Exists("f"));
  EXPECT_FALSE(DeleteFileW(dir.Wide("f").c_str()));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(DeleteFileW(dir.Wide("ro").c_str()));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(dir.Exists("ro"));
}

// A new file is never another opening's before its creator holds it, even
// when that opening comes in the moment between the file's making and its
// lock: the two never both succeed, and the loser's bytes go nowhere.
TEST(File, CreationAndLockAreOneStep) {
  static TestDir* dir;
  static DWORD truncateError;
  static HANDLE rival;
  TestDir folder;
  dir = &folder;
  const std::size_t handles = layer::OpenHandles();
  layer::OnCreated([] {
    truncateError = OpenError(dir->Wide("f"), TRUNCATE_EXISTING);
    rival = OpenExclusive(dir->Wide("f"), CREATE_NEW);
  });
  SetLastError(0);
  HANDLE h = OpenExclusive(folder.Wide("f"), CREATE_NEW);
  const DWORD error = GetLastError();
  EXPECT_EQ(truncateError, ERROR_FILE_NOT_FOUND);
  // The rival came first to the name: it holds the file, the creator fails.
  ASSERT_NE(rival, INVALID_HANDLE_VALUE);
  EXPECT_EQ(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(error, ERROR_FILE_EXISTS);
  DWORD written = 0;
  EXPECT_TRUE(WriteFile(rival, "rival", 5, &written, nullptr));
  EXPECT_TRUE(CloseHandle(rival));
  EXPECT_EQ(folder.ReadFile("f"), "rival");
  EXPECT_EQ(layer::OpenHandles(), handles);
  dir = nullptr;  // the folder goes with this scope
}
