// The POSIX side of files: locks of other programs, permission bits,
// descriptors, kinds of file and the system's write limits.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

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
  bool found = false;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    if (fs::read_symlink(entry.path(), error) == dir.Path("f")) {
      const int fd = std::stoi(entry.path().filename().string());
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

// Descriptor 0 is a descriptor like any other: with standard input closed,
// a file opened on it is written and closed as usual.
TEST(File, ClosedStandardInputIsNoObstacle) {
  TestDir dir;
  const int savedInput = dup(STDIN_FILENO);
  ASSERT_GE(savedInput, 0);
  close(STDIN_FILENO);
  HANDLE h = OpenExclusive(dir.Wide("f"), CREATE_NEW);
  DWORD written = 0;
  const BOOL wrote = h != INVALID_HANDLE_VALUE && WriteFile(h, "x", 1, &written, nullptr);
  const BOOL closed = h != INVALID_HANDLE_VALUE && CloseHandle(h);
  dup2(savedInput, STDIN_FILENO);
  close(savedInput);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(wrote);
  EXPECT_TRUE(closed);
  EXPECT_EQ(dir.ReadFile("f"), "x");
}

// A missing file in the root is the file's absence, not the folder's.
TEST(File, MissingNamesInTheRoot) {
  EXPECT_EQ(OpenError(u"\\lister-test-no-such-file", TRUNCATE_EXISTING), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(OpenError(u"\\lister-test-no-such-folder\\f", TRUNCATE_EXISTING), ERROR_PATH_NOT_FOUND);
}
