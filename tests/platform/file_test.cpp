// The POSIX side of files: locks of other programs, permission bits and
// descriptors.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "support/openfile.h"
#include "support/testdir.h"
#include "win32.h"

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
