// The POSIX side of files: locks of other programs, permission bits,
// descriptors, kinds of file and the system's write limits.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/posix/errors.h"
#include "platform/posix/testing/faults.h"
#include "platform/win32.h"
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

// A step of the making without a name that the system fails (the new
// file's own stat, the check that its name is free) gives way to the making
// under the name, which decides: the file is made, and the attempt keeps no
// descriptor.
TEST(File, CreationWithoutANameThatFailsMakesItUnderItsName) {
  for (const layer::Syscall step : {layer::Syscall::stat, layer::Syscall::lstat}) {
    const char* const what = layer::SyscallName(step);
    TestDir dir;
    const auto descriptors = OpenDescriptors();
    layer::FailEntry(step, EIO);
    HANDLE h = NewFileHolding(dir.Wide("new"), "new");
    const std::uint64_t made = layer::EntryCalls(step);
    layer::Disarm();
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << what;
    EXPECT_GE(made, 1U) << what << ": the step was not reached";
    EXPECT_EQ(OpenDescriptors(), descriptors + 1) << what;
    EXPECT_TRUE(CloseHandle(h)) << what;
    EXPECT_EQ(OpenDescriptors(), descriptors) << what;
    EXPECT_EQ(dir.ReadFile("new"), "new") << what;
  }
}

// A lock that the file system refuses (ENOLCK on NFS and some FUSE file
// systems) leaves an opening unlocked, made without a name or under it, or
// of an existing file: it succeeds, and so would a second one, where
// Windows applies the share mode on any volume. Nothing is left that the
// caller cannot remove by its handle.
TEST(File, RefusedLockLeavesTheOpeningUnlocked) {
  for (const bool named : {false, true}) {
    TestDir dir;
    const auto descriptors = OpenDescriptors();
    if (named) layer::RefuseUnnamedFiles(EOPNOTSUPP);
    layer::FailEntry(layer::Syscall::flock, ENOLCK, 1, true);
    const HANDLE h = NewFileHolding(dir.Wide("new"), "new");
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << named;
    EXPECT_EQ(MarkError(h, true), 0U) << named;
    EXPECT_TRUE(CloseHandle(h)) << named;
    EXPECT_TRUE(dir.Names().empty()) << named;
    dir.WriteFile("old", "old");
    const HANDLE existing = OpenExclusive(dir.Wide("old"), TRUNCATE_EXISTING);
    ASSERT_NE(existing, INVALID_HANDLE_VALUE) << named;
    EXPECT_EQ(OpenError(dir.Wide("old"), TRUNCATE_EXISTING), 0U) << named << ": unlocked";
    layer::Disarm();
    EXPECT_TRUE(CloseHandle(existing)) << named;
    EXPECT_EQ(OpenDescriptors(), descriptors) << named;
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

int steps = 0;

// Writes that a signal interrupts, or that the system takes in pieces.
ssize_t WriteInterrupted(int fd, const void* data, std::size_t size) {
  if (steps-- > 0) return errno = EINTR, -1;
  return layer::SystemCalls().write(fd, data, size);
}
ssize_t WriteByteByByte(int fd, const void* data, std::size_t size) {
  return layer::SystemCalls().write(fd, data, size > 0 ? 1 : 0);
}

}  // namespace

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

// A new file that needs its name at once is linked in from its unnamed
// making; where the system refuses the link otherwise than for a name that
// exists (procfs mounted without the right to link from it, say), the
// plain way makes it under its name instead.
TEST(File, NewFileWhoseLinkIsRefusedIsMadeThePlainWay) {
  TestDir dir;
  const auto before = OpenDescriptors();
  layer::FailEntry(layer::Syscall::linkat, EPERM, 1, true);
  HANDLE h = OpenExclusive(dir.Wide("f"), CREATE_NEW);
  layer::Disarm();
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(dir.Exists("f"));
  EXPECT_EQ(OpenError(dir.Wide("f"), TRUNCATE_EXISTING), ERROR_SHARING_VIOLATION);
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_EQ(OpenDescriptors(), before);
}

namespace {

int FolderRefused(const char* path, int flags, mode_t mode) {
  if ((flags & O_DIRECTORY) != 0) return errno = EACCES, -1;
  return layer::SystemCalls().open(path, flags, mode);
}

}  // namespace

// A named file's flush syncs its folder too, for the name; a folder that
// cannot be opened (no read permission) is as far as the system lets it go:
// the flush of the file's bytes succeeds all the same.
TEST(File, FlushWhereTheFolderCannotBeOpened) {
  TestDir dir;
  HANDLE h = OpenExclusive(dir.Wide("f"), CREATE_NEW);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  layer::sys.open = FolderRefused;
  EXPECT_TRUE(FlushFileBuffers(h));
  layer::Disarm();
  // A file system that does not sync folders (EINVAL) is as far as it
  // goes too; a folder's sync that fails otherwise fails the flush.
  for (const auto& [error, flushed] : {std::pair{EINVAL, true}, std::pair{EIO, false}}) {
    layer::FailEntry(layer::Syscall::fsync, error, 2);  // the file's, then its folder's
    SetLastError(0);
    EXPECT_EQ(FlushFileBuffers(h), flushed ? TRUE : FALSE) << error;
    EXPECT_EQ(layer::EntryCalls(layer::Syscall::fsync), 2U) << error;
    layer::Disarm();
    if (!flushed) {
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_GEN_FAILURE));
    }
  }
  EXPECT_TRUE(CloseHandle(h));
}

// A handle is a slot of the table: a value past its last slot, or of a slot
// that is free, is an invalid handle, never memory read.
TEST(File, HandlesPastTheTableAreInvalid) {
  TestDir dir;
  HANDLE h = OpenExclusive(dir.Wide("f"), CREATE_NEW);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  const auto past = reinterpret_cast<HANDLE>(4 * (layer::HandleSlots() + 1));
  LARGE_INTEGER size{};
  SetLastError(0);
  EXPECT_FALSE(GetFileSizeEx(past, &size));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_TRUE(CloseHandle(h));
  SetLastError(0);
  EXPECT_FALSE(GetFileSizeEx(h, &size));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

// The layer opens files as the code does and no other way: another access
// or disposition is refused as an invalid parameter, with nothing made.
TEST(File, OtherAccessOrDispositionIsRefused) {
  TestDir dir;
  constexpr DWORD kOpenAlways = 4;
  SetLastError(0);
  EXPECT_EQ(CreateFileW(dir.Wide("f").c_str(), GENERIC_WRITE, 0, nullptr, kOpenAlways, FILE_ATTRIBUTE_NORMAL,
                        nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  SetLastError(0);
  EXPECT_EQ(
      CreateFileW(dir.Wide("f").c_str(), DELETE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr),
      INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(dir.Exists("f"));
}

// A marked file made under its name is deleted at its close only under its
// own name: a file that another process put in its place meanwhile stays.
TEST(File, CloseOfAMarkedFileDeletesOnlyItsOwnName) {
  TestDir dir;
  layer::RefuseUnnamedFiles(EOPNOTSUPP);
  const HANDLE h = NewFileHolding(dir.Wide("new"), "new");
  layer::Disarm();
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(MarkError(h, true), 0U);
  dir.WriteFile("other", "another's");
  ASSERT_EQ(rename(dir.Path("other").c_str(), dir.Path("new").c_str()), 0);
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_EQ(dir.ReadFile("new"), "another's");
}

// What SetFileInformationByHandle takes, and nothing else: no information,
// another class, a record that does not hold its name (too short, a name
// longer than the record, half a unit, none at all) are invalid
// parameters, and change nothing.
TEST(File, InformationThatIsNoRenameOrMarkIsRefused) {
  TestDir dir;
  HANDLE h = NewFileHolding(dir.Wide("new"), "new");
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  FILE_DISPOSITION_INFO mark{};
  mark.DeleteFile = TRUE;
  const auto error = [&](FILE_INFO_BY_HANDLE_CLASS kind, LPVOID info, DWORD size) {
    SetLastError(0);
    return SetFileInformationByHandle(h, kind, info, size) ? 0U : GetLastError();
  };
  EXPECT_EQ(error(FileDispositionInfo, nullptr, sizeof mark), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(error(static_cast<FILE_INFO_BY_HANDLE_CLASS>(0), &mark, sizeof mark),
            static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(error(FileDispositionInfo, &mark, sizeof mark - 1), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  const WString name = dir.Wide("other");
  const auto units = static_cast<DWORD>(name.size() * sizeof(WCHAR));
  std::vector<std::uint64_t> storage((sizeof(FILE_RENAME_INFO) + units + 7) / 8 + 1);
  auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(storage.data());
  rename->ReplaceIfExists = TRUE;
  std::copy(name.begin(), name.end(), rename->FileName);
  const auto size = static_cast<DWORD>(storage.size() * 8);
  const DWORD head = offsetof(FILE_RENAME_INFO, FileName);
  for (const auto& [length, given] : {std::pair{units, head - 1}, std::pair{units, head + units - 2},
                                      std::pair{units - 1, size}, std::pair{DWORD{0}, size}}) {
    rename->FileNameLength = length;
    EXPECT_EQ(error(FileRenameInfo, rename, given), static_cast<DWORD>(ERROR_INVALID_PARAMETER))
        << length << " in " << given;
  }
  rename->FileNameLength = units;
  EXPECT_EQ(error(FileRenameInfo, rename, size), 0U);
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"other"});
}

// A write that the system takes none of, without an error, fails the call
// (Windows never reports success for bytes it did not write), with the
// count of what went out before.
TEST(File, WriteThatTheSystemTakesNoneOfFails) {
  TestDir dir;
  HANDLE h = OpenExclusive(dir.Wide("f"), CREATE_NEW);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // errno as an earlier call left it: not this write's code.
  layer::sys.write = [](int, const void*, std::size_t) -> ssize_t { return errno = ENOSPC, 0; };
  DWORD written = 99;
  SetLastError(0);
  EXPECT_FALSE(WriteFile(h, "abc", 3, &written, nullptr));
  layer::Disarm();
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_GEN_FAILURE));
  EXPECT_EQ(written, 0U);
  EXPECT_TRUE(CloseHandle(h));
}

// A close whose file cannot be settled (a marked file's own name that
// cannot be looked at) fails, and still lets go of its descriptor.
TEST(File, CloseThatCannotSettleItsFileLetsGoOfItsDescriptor) {
  TestDir dir;
  layer::RefuseUnnamedFiles(EOPNOTSUPP);
  HANDLE h = OpenDeletable(dir.Wide("new"));
  layer::Disarm();
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  FILE_DISPOSITION_INFO mark{};
  mark.DeleteFile = TRUE;
  ASSERT_TRUE(SetFileInformationByHandle(h, FileDispositionInfo, &mark, sizeof mark));
  const auto descriptors = OpenDescriptors();
  layer::FailEntry(layer::Syscall::lstat, EIO, 1, true);
  SetLastError(0);
  EXPECT_FALSE(CloseHandle(h));
  layer::Disarm();
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_GEN_FAILURE));
  EXPECT_EQ(OpenDescriptors(), descriptors - 1);
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"new"});
}

// An existing file whose status cannot be read, or set back to blocking,
// as it is opened: the opening fails with the system's code and holds
// nothing.
TEST(File, OpeningWhoseStatusFailsHoldsNothing) {
  for (const int nth : {1, 2}) {
    TestDir dir;
    dir.WriteFile("f", "old");
    const auto descriptors = OpenDescriptors();
    const std::size_t handles = layer::OpenHandles();
    layer::FailEntry(layer::Syscall::fcntl, EIO, static_cast<std::uint64_t>(nth));
    SetLastError(0);
    EXPECT_EQ(OpenExclusive(dir.Wide("f"), TRUNCATE_EXISTING), INVALID_HANDLE_VALUE) << nth;
    layer::Disarm();
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_GEN_FAILURE)) << nth;
    EXPECT_EQ(OpenDescriptors(), descriptors) << nth;
    EXPECT_EQ(layer::OpenHandles(), handles) << nth;
    EXPECT_EQ(OpenError(dir.Wide("f"), TRUNCATE_EXISTING), 0U) << nth;
  }
}

// A new file to replace another that is closed without having replaced
// it (and unmarked) stays under its name, its owner's alone: the
// settings of what it was to replace never reached it.
TEST(File, NewFileClosedUnplacedIsItsOwnersAlone) {
  for (const bool named : {false, true}) {
    TestDir dir;
    if (named) layer::RefuseUnnamedFiles(EOPNOTSUPP);
    HANDLE h = OpenDeletable(dir.Wide("new"));
    layer::Disarm();
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << named;
    EXPECT_TRUE(CloseHandle(h)) << named;
    struct stat info {};
    ASSERT_EQ(stat(dir.Path("new").c_str(), &info), 0) << named;
    EXPECT_EQ(info.st_mode & 0777, 0600U) << named;
  }
}

// A query whose system call fails fails with that call's code, never
// reports a size or a position it did not read.
TEST(File, QueriesWhoseCallFailsSaySo) {
  const struct {
    const char* what;
    layer::Syscall call;
    int error;
    std::function<BOOL(HANDLE)> query;
  } cases[] = {
      {"size, EIO", layer::Syscall::fstat, EIO,
       [](HANDLE h) {
         LARGE_INTEGER size{};
         size.QuadPart = -7;
         const BOOL got = GetFileSizeEx(h, &size);
         EXPECT_EQ(size.QuadPart, -7);
         return got;
       }},
      {"size, ENOMEM", layer::Syscall::fstat, ENOMEM,
       [](HANDLE h) {
         LARGE_INTEGER size{};
         return GetFileSizeEx(h, &size);
       }},
      {"position, EIO", layer::Syscall::lseek, EIO,
       [](HANDLE h) {
         LARGE_INTEGER to{};
         return SetFilePointerEx(h, to, nullptr, FILE_BEGIN);
       }},
  };
  for (const auto& c : cases) {
    TestDir dir;
    HANDLE h = OpenExclusive(dir.Wide("f"), CREATE_NEW);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << c.what;
    layer::FailEntry(c.call, c.error);
    SetLastError(0);
    EXPECT_FALSE(c.query(h)) << c.what;
    const DWORD error = GetLastError();
    layer::Disarm();
    EXPECT_EQ(error, layer::ErrorFromErrno(c.error)) << c.what;
    EXPECT_TRUE(CloseHandle(h)) << c.what;
  }
}
