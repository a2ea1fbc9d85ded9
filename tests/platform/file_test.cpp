#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "support/testdir.h"
#include "win32.h"

namespace fs = std::filesystem;

namespace {

HANDLE Open(const WString& path, DWORD disposition, DWORD access = GENERIC_WRITE) {
  return CreateFileW(path.c_str(), access, 0, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

DWORD OpenError(const WString& path, DWORD disposition) {
  SetLastError(0);
  HANDLE h = Open(path, disposition);
  if (h != INVALID_HANDLE_VALUE) {
    CloseHandle(h);
    return 0;
  }
  return GetLastError();
}

}  // namespace

TEST(File, DispositionsAndTheirErrors) {
  TestDir dir;
  dir.WriteFile("exists", "old");
  fs::create_directory(dir.Path("folder"));
  const struct {
    const char* what;
    std::string name;
    DWORD disposition;
    DWORD error;
  } cases[] = {
      {"truncate missing", "missing", TRUNCATE_EXISTING, ERROR_FILE_NOT_FOUND},
      {"truncate, folder missing", "nofolder/x", TRUNCATE_EXISTING, ERROR_PATH_NOT_FOUND},
      {"create existing", "exists", CREATE_NEW, ERROR_FILE_EXISTS},
      {"create, folder missing", "nofolder/x", CREATE_NEW, ERROR_PATH_NOT_FOUND},
      {"a folder", "folder", TRUNCATE_EXISTING, ERROR_ACCESS_DENIED},
  };
  for (const auto& c : cases) EXPECT_EQ(OpenError(dir.Wide(c.name), c.disposition), c.error) << c.what;
  EXPECT_EQ(dir.ReadFile("exists"), "old");
}

TEST(File, WriteSizeAndPosition) {
  TestDir dir;
  dir.WriteFile("f", "previous");
  HANDLE h = Open(dir.Wide("f"), TRUNCATE_EXISTING);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  LARGE_INTEGER size{};
  ASSERT_TRUE(GetFileSizeEx(h, &size));
  EXPECT_EQ(size.QuadPart, 0);
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(h, "hello", 5, &written, nullptr));
  EXPECT_EQ(written, 5U);
  LARGE_INTEGER at{};
  at.QuadPart = 1;
  ASSERT_TRUE(SetFilePointerEx(h, at, nullptr, FILE_BEGIN));
  ASSERT_TRUE(WriteFile(h, "EL", 2, &written, nullptr));
  ASSERT_TRUE(GetFileSizeEx(h, &size));
  EXPECT_EQ(size.QuadPart, 5);
  at.QuadPart = -1;
  EXPECT_FALSE(SetFilePointerEx(h, at, nullptr, FILE_BEGIN));
  EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
  char buffer[2];
  DWORD read = 0;
  EXPECT_FALSE(ReadFile(h, buffer, 2, &read, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_FALSE(CloseHandle(h));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(dir.ReadFile("f"), "hELlo");
}

// Share mode 0 locks before anything happens: the second opening fails and
// leaves the file exactly as the holder has it.
TEST(File, SharingViolationLeavesTheLockedFileUntouched) {
  TestDir dir;
  dir.WriteFile("f", "");
  HANDLE holder = Open(dir.Wide("f"), TRUNCATE_EXISTING);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(holder, "held", 4, &written, nullptr));
  EXPECT_EQ(OpenError(dir.Wide("f"), TRUNCATE_EXISTING), ERROR_SHARING_VIOLATION);
  EXPECT_EQ(OpenError(dir.Wide("f"), CREATE_NEW), ERROR_FILE_EXISTS);
  EXPECT_EQ(dir.ReadFile("f"), "held");
  ASSERT_TRUE(CloseHandle(holder));
  EXPECT_EQ(OpenError(dir.Wide("f"), TRUNCATE_EXISTING), 0U);

  // Another program's exclusive lock counts the same.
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
  HANDLE h = Open(dir.Wide("f"), CREATE_NEW);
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
