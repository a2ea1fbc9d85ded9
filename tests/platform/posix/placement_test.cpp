// The placement: a handle's file takes a name as Windows' rename by handle
// does, refusing what Windows refuses, keeping the replaced file's owner
// settings, failing as the system fails each step, and never placing a file
// that another process swapped in.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/posix/errors.h"
#include "platform/posix/testing/faults.h"
#include "platform/win32.h"
#include "tests/support/asuser.h"
#include "tests/support/disk_trace.h"
#include "tests/support/openfile.h"
#include "tests/support/testdir.h"

namespace fs = std::filesystem;

// What Windows does not replace or delete is not replaced or deleted here
// either: a read-only file, a program that runs. Renaming needs the right
// to delete, and a name relative to the current folder.
namespace {

// Starts `image` (a copy of sleep) as a program that runs: its pid, once
// the system runs it (until then its image is an ordinary file), or -1
// where it did not start. The caller kills it.
pid_t StartRunning(const fs::path& image) {
  const pid_t running = fork();
  if (running < 0) return -1;
  if (running == 0) {
    execl(image.c_str(), "running", "10", static_cast<char*>(nullptr));
    _exit(127);
  }
  const fs::path exe = "/proc/" + std::to_string(running) + "/exe";
  std::error_code ignored;
  for (int tries = 0; tries < 200 && fs::read_symlink(exe, ignored) != image; ++tries) usleep(10000);
  if (fs::read_symlink(exe, ignored) == image) return running;
  kill(running, SIGKILL);
  waitpid(running, nullptr, 0);
  return -1;
}

}  // namespace

TEST(Placement, RenamesAndDeletesThatWindowsRefuses) {
  TestDir dir;
  dir.WriteFile("ro", "keep");
  fs::permissions(dir.Path("ro"), fs::perms::owner_read);
  fs::copy_file("/bin/sleep", dir.Path("running"));
  const pid_t running = StartRunning(dir.Path("running"));
  ASSERT_GE(running, 0);
  HANDLE h = OpenDeletable(dir.Wide("new"));
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(RenameError(h, dir.Wide("ro")), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RenameError(h, dir.Wide("running")), ERROR_ACCESS_DENIED);
  // Opened for writing, as Windows refuses an image it has mapped.
  EXPECT_EQ(OpenError(dir.Wide("running"), TRUNCATE_EXISTING), ERROR_ACCESS_DENIED);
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

// A program that runs is refused whichever execute bit it was started by:
// the owner's, the group's or the others' alone.
TEST(Placement, RunningImageIsRefusedWhateverItsExecuteBit) {
  for (const fs::perms bit : {fs::perms::owner_exec, fs::perms::group_exec, fs::perms::others_exec}) {
    TestDir dir;
    fs::copy_file("/bin/sleep", dir.Path("running"));
    fs::permissions(dir.Path("running"), fs::perms::owner_read | fs::perms::owner_write | bit);
    const pid_t running = StartRunning(dir.Path("running"));
    if (running < 0) continue;  // this user may not start it by that bit alone
    HANDLE h = NewFileHolding(dir.Wide("new"), "new");
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    const DWORD renamed = RenameError(h, dir.Wide("running"));
    kill(running, SIGKILL);
    waitpid(running, nullptr, 0);
    EXPECT_EQ(renamed, static_cast<DWORD>(ERROR_ACCESS_DENIED)) << static_cast<unsigned>(bit);
    EXPECT_EQ(MarkError(h, true), 0U);
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"running"});
  }
}

// A file that replaces another keeps what its owner set on the one it
// replaces: the permission bits and the group, never its owner (the
// caller's file is the caller's). Where the group cannot be given, the
// group gets no access.
TEST(Placement, ReplacingKeepsTheOwnersSettings) {
  TestDir dir;
  for (const mode_t mode : {mode_t{0600}, mode_t{0640}, mode_t{0664}}) {
    dir.WriteFile("listing", "old");
    ASSERT_EQ(chmod(dir.Path("listing").c_str(), mode), 0);
    // A group that is not the caller's own, where the caller may give it.
    const gid_t group = geteuid() == 0 ? 1 : getegid();
    // And, where the caller may, an owner that is not the caller: the
    // listing is the caller's own, never given away.
    const uid_t owner = geteuid() == 0 ? kAnotherUser : geteuid();
    ASSERT_EQ(chown(dir.Path("listing").c_str(), owner, group), 0);
    HANDLE h = OpenDeletable(dir.Wide("new"));
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(RenameError(h, dir.Wide("listing")), 0U);
    EXPECT_TRUE(CloseHandle(h));
    struct stat info {};
    ASSERT_EQ(stat(dir.Path("listing").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, mode) << std::oct << mode;
    EXPECT_EQ(info.st_gid, group) << std::oct << mode;
    EXPECT_EQ(info.st_uid, geteuid()) << std::oct << mode;
  }
  // The listing of another user's group, replaced by one who is no member.
  if (geteuid() != 0) GTEST_SKIP() << "a listing of another user's group needs root to make";
  ASSERT_EQ(chown(dir.Path().c_str(), kAnotherUser, static_cast<gid_t>(-1)), 0);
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
TEST(Placement, ReplacingKeepsTheAccessAcl) {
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
  // Where the ACL cannot be given (a file system that refuses it now), or
  // cannot be read whole (one that grows each time it is asked for, or
  // whose bytes fail to come once its size did), only the owner has
  // access: never more open than the replaced listing.
  const struct {
    layer::Syscall step;
    int error;
    std::uint64_t nth;
    bool persistent;
  } refusals[] = {{layer::Syscall::fsetxattr, EIO, 1, false},
                  {layer::Syscall::lgetxattr, ERANGE, 1, true},
                  {layer::Syscall::lgetxattr, EIO, 2, false}};
  for (const auto& r : refusals) {
    const char* const what = layer::SyscallName(r.step);
    ASSERT_EQ(setxattr(dir.Path("listing").c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0), 0);
    h = OpenDeletable(dir.Wide("new"));
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << what;
    layer::FailEntry(r.step, r.error, r.nth, r.persistent);
    EXPECT_EQ(RenameError(h, dir.Wide("listing")), 0U) << what;
    layer::Disarm();
    EXPECT_TRUE(CloseHandle(h)) << what;
    EXPECT_EQ(AclOf(dir.Path("listing")), "") << what;
    ASSERT_EQ(stat(dir.Path("listing").c_str(), &info), 0) << what;
    EXPECT_EQ(info.st_mode & 0777, 0600U) << what;
  }
}

// Placed, the file has its name, and a mark takes it back at once; linked
// once, the file cannot take a name again (Linux links a file made without
// one only once), so a later placement fails as the first failed.
TEST(Placement, NameTakenBackByAMark) {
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

// A step of a placement that the system fails fails the rename with the
// system's code and changes nothing: the earlier file stays, and the new
// one, marked again, leaves nothing. A failure after the file took its own
// name is the file's for good: tried again after a mark and its clearing,
// the rename fails with the first one's code.
TEST(Placement, PlacementStepsThatTheSystemFails) {
  const struct {
    layer::Syscall step;
    int error;
    DWORD code;
    bool afterItsName;
  } cases[] = {
      {layer::Syscall::linkat, EIO, ERROR_GEN_FAILURE, false},
      {layer::Syscall::linkat, ENOSPC, ERROR_DISK_FULL, false},
      {layer::Syscall::rename, EIO, ERROR_GEN_FAILURE, true},
      {layer::Syscall::rename, EPERM, ERROR_ACCESS_DENIED, true},
  };
  for (const auto& c : cases) {
    for (const bool earlier : {false, true}) {
      const std::string what = std::string(layer::SyscallName(c.step)) + " " + strerrorname_np(c.error) +
                               (earlier ? ", over an earlier file" : "");
      TestDir dir;
      if (earlier) dir.WriteFile("listing", "old");
      HANDLE h = NewFileHolding(dir.Wide("new"), "new");
      ASSERT_NE(h, INVALID_HANDLE_VALUE) << what;
      EXPECT_EQ(MarkError(h, false), 0U) << what;
      layer::FailEntry(c.step, c.error, 1, true);
      EXPECT_EQ(RenameError(h, dir.Wide("listing")), c.code) << what;
      layer::Disarm();
      EXPECT_EQ(MarkError(h, true), 0U) << what;
      if (c.afterItsName) {
        EXPECT_EQ(MarkError(h, false), 0U) << what;
        EXPECT_EQ(RenameError(h, dir.Wide("listing")), c.code) << what << ": tried again";
        EXPECT_EQ(MarkError(h, true), 0U) << what;
      }
      EXPECT_TRUE(CloseHandle(h)) << what;
      EXPECT_EQ(dir.Names(), earlier ? std::vector<std::string>{"listing"} : std::vector<std::string>{})
          << what;
      if (earlier) {
        EXPECT_EQ(dir.ReadFile("listing"), "old") << what;
      }
    }
  }
}

// A file made without a name takes its own name as it is put in place. Where
// another process (outside the layer: on Windows nobody could) took that name
// meanwhile, the rename fails with "file exists" and changes nothing: the
// other file and the listing stay as they were.
TEST(Placement, RenameWhereTheOwnNameWasTaken) {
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
// name in the moment before is not placed with success. What the other
// process put there takes the target's place, as that process could have
// put it there itself, and nothing is moved back: its link is moved, never
// followed, so no file outside the folder is moved, written or deleted.
TEST(Placement, RenameThatMeetsAnotherFileFails) {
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
    EXPECT_EQ(dir.Names("folder"), (std::vector<std::string>{"listing"}));
    EXPECT_TRUE(fs::is_symlink(dir.Path("folder/listing")));
    EXPECT_EQ(fs::read_symlink(dir.Path("folder/listing")), dir.Path("outside"));
  }
}

// A flush by the handle is NTFS's: the file's bytes, and its name as it
// stands. Before the placement the file has no name: only its bytes are
// synced; after it, the folder that holds its new name too.
TEST(Placement, FlushCoversTheBytesThenTheName) {
  TestDir dir;
  dir.WriteFile("listing", "old");
  disk::Trace* trace = disk::Trace::Create();
  HANDLE h = OpenDeletable(dir.Wide("new"));
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  disk::Record(trace);
  DWORD written = 0;
  EXPECT_TRUE(WriteFile(h, "new", 3, &written, nullptr));
  EXPECT_TRUE(FlushFileBuffers(h));
  EXPECT_EQ(MarkError(h, false), 0U);
  EXPECT_EQ(RenameError(h, dir.Wide("listing")), 0U);
  EXPECT_TRUE(FlushFileBuffers(h));
  layer::Disarm();
  EXPECT_TRUE(CloseHandle(h));
  const std::vector<disk::Change> changes = trace->Changes();
  disk::Trace::Destroy(trace);
  struct stat listing {};
  struct stat folder {};
  ASSERT_EQ(stat(dir.Path("listing").c_str(), &listing), 0);
  ASSERT_EQ(stat(dir.Path("").c_str(), &folder), 0);
  // Written, synced; given its own name, renamed over the listing (which
  // goes in the same step); synced, and its folder.
  EXPECT_EQ(disk::Letters(changes, "wfdlxru"), "wflrfd");
  std::vector<unsigned long> synced;
  for (const disk::Change& change : changes)
    if (change.op == disk::Change::Op::SyncFile || change.op == disk::Change::Op::SyncFolder)
      synced.push_back(change.ino);
  EXPECT_EQ(synced, (std::vector<unsigned long>{listing.st_ino, listing.st_ino, folder.st_ino}));
  EXPECT_EQ(dir.ReadFile("listing"), "new");
}

// Runs place their files in a folder one at a time, under a lock of the
// folder; held for longer than a placement takes, the lock refuses the
// placement as Windows refuses a target in use: access denied, with
// nothing changed.
TEST(Placement, FolderHeldByAnotherPlacementRefusesIt) {
  TestDir dir;
  dir.WriteFile("listing", "old");
  const int folder = open(dir.Path("").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  ASSERT_EQ(flock(folder, LOCK_EX), 0);  // another opening's lock: the layer's own meet it
  HANDLE h = NewFileHolding(dir.Wide("new"), "new");
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(MarkError(h, false), 0U);
  EXPECT_EQ(RenameError(h, dir.Wide("listing")), ERROR_ACCESS_DENIED);
  close(folder);
  EXPECT_EQ(dir.ReadFile("listing"), "old");
  EXPECT_EQ(RenameError(h, dir.Wide("listing")), 0U);
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"listing"});
  EXPECT_EQ(dir.ReadFile("listing"), "new");
}

// After a placement that failed once the file had taken its own name, the
// mark that follows takes the name back; where the system refuses that,
// the mark fails with its code and the file keeps its name, unmarked, for
// a delete by its name, never reported gone while it is there.
TEST(Placement, AMarkThatCannotTakeTheNameBackFails) {
  // The name is looked at (lstat), its file compared (fstat), and unlinked.
  for (const layer::Syscall refused :
       {layer::Syscall::lstat, layer::Syscall::fstat, layer::Syscall::unlink}) {
    const char* const what = layer::SyscallName(refused);
    TestDir dir;
    dir.WriteFile("listing", "old");
    HANDLE h = OpenDeletable(dir.Wide("new"));
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(MarkError(h, false), 0U);
    layer::FailEntry(layer::Syscall::rename, EIO, 1, true);
    EXPECT_EQ(RenameError(h, dir.Wide("listing")), static_cast<DWORD>(ERROR_GEN_FAILURE)) << what;
    layer::FailEntry(refused, EIO, 1, true);
    EXPECT_EQ(MarkError(h, true), static_cast<DWORD>(ERROR_GEN_FAILURE)) << what;
    layer::Disarm();
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"listing", "new"})) << what;
    EXPECT_EQ(MarkError(h, true), 0U) << what;
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"listing"}) << what;
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"listing"}) << what;
    EXPECT_EQ(dir.ReadFile("listing"), "old") << what;
  }
}

// The own name taken by a file that another opening holds (another run's new
// file between its failed rename and its mark, or a program's that locks
// it) is a hold, worth another try; one taken by a file nobody holds stays
// taken.
TEST(Placement, OwnNameHeldByAnotherOpeningIsAHold) {
  TestDir dir;
  HANDLE h = NewFileHolding(dir.Wide("new"), "");
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // Another run's new file, which it holds.
  dir.WriteFile("new", "another run's");
  HANDLE holder = OpenExclusive(dir.Wide("new"), TRUNCATE_EXISTING);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  dir.WriteFile("listing", "old");
  EXPECT_EQ(RenameError(h, dir.Wide("listing")), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_TRUE(CloseHandle(holder));
  EXPECT_EQ(RenameError(h, dir.Wide("listing")), static_cast<DWORD>(ERROR_FILE_EXISTS));
  EXPECT_EQ(MarkError(h, true), 0U);
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_EQ(dir.ReadFile("listing"), "old");
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"listing", "new"}));
}

// A file renamed to the name it has already is left as it is: success,
// nothing moved, nothing deleted.
TEST(Placement, RenameToItsOwnNameChangesNothing) {
  TestDir dir;
  HANDLE h = NewFileHolding(dir.Wide("new"), "new");
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(MarkError(h, false), 0U);
  EXPECT_EQ(RenameError(h, dir.Wide("listing")), 0U);
  EXPECT_EQ(RenameError(h, dir.Wide("listing")), 0U);
  EXPECT_EQ(RenameError(h, dir.Wide("listing"), false), 0U);
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"listing"});
  EXPECT_EQ(dir.ReadFile("listing"), "new");
}

// Records shorter than their class's are refused with a code, as Windows
// refuses them, and change nothing.
TEST(Placement, ShortRecordsAreRefused) {
  TestDir dir;
  HANDLE h = OpenDeletable(dir.Wide("new"));
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = TRUE;
  SetLastError(0);
  EXPECT_FALSE(SetFileInformationByHandle(h, FileDispositionInfo, &disposition, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  FILE_RENAME_INFO rename{};
  SetLastError(0);
  EXPECT_FALSE(SetFileInformationByHandle(h, FileRenameInfo, &rename, 1));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // A name of no units is no name.
  EXPECT_EQ(RenameError(h, u""), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"new"});  // never marked: closed under its name
}

// A file still marked for deletion whose rename fails after it took its own
// name gives that name back at once: killed then, it leaves nothing, as a
// marked file on Windows.
TEST(Placement, MarkedFileWhoseRenameFailsHasNoName) {
  TestDir dir;
  dir.WriteFile("listing", "old");
  HANDLE h = NewFileHolding(dir.Wide("new"), "new");
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(MarkError(h, true), 0U);
  layer::FailEntry(layer::Syscall::rename, EIO, 1, true);
  EXPECT_EQ(RenameError(h, dir.Wide("listing")), static_cast<DWORD>(ERROR_GEN_FAILURE));
  layer::Disarm();
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"listing"});
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"listing"});
  EXPECT_EQ(dir.ReadFile("listing"), "old");
}

namespace {

// A file system that knows no rename that refuses to replace (EINVAL for
// the flag), or a kernel without renameat2 (ENOSYS): a scenario, not a
// failure of every call.
int cannotRefuse = EINVAL;
int RenameWithoutFlags(const char* from, const char* to, unsigned flags) {
  if (flags != 0) return errno = cannotRefuse, -1;
  return layer::SystemCalls().rename(from, to, 0);
}

}  // namespace

// A rename that must not replace asks the system to refuse; a file system
// that cannot (EINVAL for the flag) or a kernel without the call (ENOSYS)
// gets a plain rename, after the check that the target is free. Either
// rename failing otherwise fails the call with its code, and names nothing.
TEST(Placement, RenameThatMustNotReplaceWhereTheSystemCannotRefuse) {
  for (const int error : {EINVAL, ENOSYS}) {
    cannotRefuse = error;
    TestDir dir;
    dir.WriteFile("taken", "keep");
    HANDLE h = NewFileHolding(dir.Wide("new"), "new");
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(MarkError(h, false), 0U);
    layer::FailEntry(layer::Syscall::rename, EIO, 1, true);
    EXPECT_EQ(RenameError(h, dir.Wide("free"), false), static_cast<DWORD>(ERROR_GEN_FAILURE)) << error;
    layer::Disarm();
    layer::sys.rename = [](const char*, const char*, unsigned flags) {
      return errno = flags != 0 ? cannotRefuse : EIO, -1;
    };
    EXPECT_EQ(RenameError(h, dir.Wide("free"), false), static_cast<DWORD>(ERROR_GEN_FAILURE)) << error;
    layer::sys.rename = RenameWithoutFlags;
    EXPECT_FALSE(dir.Exists("free")) << error;
    EXPECT_EQ(RenameError(h, dir.Wide("taken"), false), static_cast<DWORD>(ERROR_ALREADY_EXISTS)) << error;
    EXPECT_EQ(RenameError(h, dir.Wide("free"), false), 0U) << error;
    layer::Disarm();
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"free", "taken"})) << error;
    EXPECT_EQ(dir.ReadFile("free"), "new") << error;
    EXPECT_EQ(dir.ReadFile("taken"), "keep") << error;
  }
  cannotRefuse = EINVAL;
}

// With standard input closed, descriptor 0 is the first free one: the short
// openings of the layer's own (the folder's lock of a placement, the looks at
// a file before it is replaced or deleted) may take it, and give it back.
TEST(Placement, ClosedStandardInputIsGivenBack) {
  TestDir dir;
  dir.WriteFile("listing", "old");
  dir.WriteFile("program", "x");
  ASSERT_EQ(chmod(dir.Path("program").c_str(), 0755), 0);
  HANDLE h = NewFileHolding(dir.Wide("new"), "new");
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  const int savedInput = dup(STDIN_FILENO);
  ASSERT_GE(savedInput, 0);
  close(STDIN_FILENO);
  const DWORD renamed = RenameError(h, dir.Wide("listing"));
  const bool freeAfterRename = fcntl(STDIN_FILENO, F_GETFD) == -1;
  const BOOL deleted = DeleteFileW(dir.Wide("program").c_str());
  const bool freeAfterDelete = fcntl(STDIN_FILENO, F_GETFD) == -1;
  dup2(savedInput, STDIN_FILENO);
  close(savedInput);
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_EQ(renamed, 0U);
  EXPECT_TRUE(freeAfterRename);
  EXPECT_TRUE(deleted);
  EXPECT_TRUE(freeAfterDelete);
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"listing"});
  EXPECT_EQ(dir.ReadFile("listing"), "new");
}

// The replaced file's settings fail closed, whatever step the system fails,
// once or from then on: the placement either gives the new file no access
// beyond the replaced one's (a private listing stays private) or fails with
// the step's code and leaves the replaced file as it was.
TEST(Placement, OwnersSettingsThatFailLeaveNoWiderAccess) {
  const layer::Syscall steps[] = {layer::Syscall::fchmod, layer::Syscall::fchown, layer::Syscall::lgetxattr,
                                  layer::Syscall::fsetxattr, layer::Syscall::fremovexattr};
  for (const layer::Syscall step : steps) {
    for (const int error : {EIO, EPERM}) {
      for (const bool persistent : {false, true}) {
        const std::string what = std::string(layer::SyscallName(step)) + " " + strerrorname_np(error) +
                                 (persistent ? " from then on" : " once");
        TestDir dir;
        dir.WriteFile("listing", "old");
        ASSERT_EQ(chmod(dir.Path("listing").c_str(), 0600), 0);
        // A group of its own, where the caller may give one: the new file
        // has it to take (a group it has already is not given again).
        if (geteuid() == 0) {
          ASSERT_EQ(chown(dir.Path("listing").c_str(), static_cast<uid_t>(-1), 1), 0);
        }
        HANDLE h = NewFileHolding(dir.Wide("new"), "new");
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        layer::FailEntry(step, error, 1, persistent);
        const DWORD renamed = RenameError(h, dir.Wide("listing"));
        layer::Disarm();
        EXPECT_TRUE(CloseHandle(h));
        struct stat info {};
        ASSERT_EQ(stat(dir.Path("listing").c_str(), &info), 0) << what;
        EXPECT_EQ(info.st_mode & 077, 0U) << what << ": mode 0" << std::oct << (info.st_mode & 0777);
        if (renamed == 0) {
          EXPECT_EQ(dir.ReadFile("listing"), "new") << what;
        } else {
          EXPECT_EQ(renamed, layer::ErrorFromErrno(error)) << what;
          EXPECT_EQ(dir.ReadFile("listing"), "old") << what;
        }
        // An unmarked new file that was not placed stays, as on Windows,
        // for its owner alone.
        if (renamed != 0) {
          ASSERT_EQ(stat(dir.Path("new").c_str(), &info), 0) << what;
          EXPECT_EQ(info.st_mode & 077, 0U) << what;
        }
      }
    }
  }
}

// An ACL that denies a user goes with the listing whatever its size (the
// folder's own ACL entries counted in hundreds), and where it cannot be
// given, nobody but the owner has any access.
TEST(Placement, AnAclThatDeniesAUserIsKeptOrClosesTheFile) {
  constexpr std::uint32_t kUserObj = 1, kUser = 2, kGroupObj = 4, kMask = 0x10, kOther = 0x20, kAnyone = ~0U;
  std::vector<std::array<std::uint32_t, 3>> entries = {{kUserObj, 6, kAnyone}, {kUser, 0, kAnotherUser}};
  for (std::uint32_t id = 1; id <= 600; ++id) entries.push_back({kUser, 4, kAnotherUser + id});
  entries.push_back({kGroupObj, 4, kAnyone});
  entries.push_back({kMask, 4, kAnyone});
  entries.push_back({kOther, 4, kAnyone});
  int kept = 0;
  for (const auto& acl : {AccessAcl({{kUserObj, 6, kAnyone},
                                     {kUser, 0, kAnotherUser},
                                     {kGroupObj, 4, kAnyone},
                                     {kMask, 4, kAnyone},
                                     {kOther, 4, kAnyone}}),
                          std::string()}) {
    std::string bytes = acl;
    if (bytes.empty()) {  // the large one, built from the entries
      bytes.assign("\x02\0\0\0", 4);
      for (const auto& [tag, perms, id] : entries)
        for (const std::uint32_t value : {tag | (perms << 16), id})
          for (int i = 0; i < 4; ++i) bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
    }
    for (const bool refused : {false, true}) {
      const std::string what = std::to_string(bytes.size()) + " bytes" + (refused ? ", refused" : "");
      TestDir dir;
      dir.WriteFile("listing", "old");
      ASSERT_EQ(chmod(dir.Path("listing").c_str(), 0644), 0);
      // A file system keeps ACLs up to a size of its own (ext4: one block).
      if (setxattr(dir.Path("listing").c_str(), "system.posix_acl_access", bytes.data(), bytes.size(), 0) !=
          0) {
        std::printf("%s: not kept here (%s)\n", what.c_str(), std::strerror(errno));
        continue;
      }
      ++kept;
      HANDLE h = NewFileHolding(dir.Wide("new"), "new");
      ASSERT_NE(h, INVALID_HANDLE_VALUE);
      if (refused) layer::FailEntry(layer::Syscall::fsetxattr, ENOSPC);
      EXPECT_EQ(RenameError(h, dir.Wide("listing")), 0U) << what;
      layer::Disarm();
      EXPECT_TRUE(CloseHandle(h));
      struct stat info {};
      ASSERT_EQ(stat(dir.Path("listing").c_str(), &info), 0);
      if (refused) {
        EXPECT_EQ(info.st_mode & 077, 0U) << what;
      } else {
        const ssize_t size = getxattr(dir.Path("listing").c_str(), "system.posix_acl_access", nullptr, 0);
        EXPECT_EQ(size, static_cast<ssize_t>(bytes.size())) << what;
      }
    }
  }
  if (kept == 0) GTEST_SKIP() << "the file system here keeps no ACLs";
}

// A check that the system cannot make fails the placement at once with its
// code, never as a hold: each look before the rename (at the target, at
// what the new file is, at its own name), one at a time, over a file and
// where none was. A look after the rename cannot take it back: the
// rename's own answer stands.
TEST(Placement, CheckThatCannotBeMadeFailsWithTheSystemsCode) {
  for (const bool over : {false, true}) {
    // The looks of a clean placement, in order, and where its rename is.
    std::vector<layer::Syscall> log;
    {
      TestDir dir;
      if (over) dir.WriteFile("listing", "old");
      HANDLE h = NewFileHolding(dir.Wide("new"), "new");
      ASSERT_NE(h, INVALID_HANDLE_VALUE);
      layer::BeforeSystemCall(1U << 30, [] {});  // counts and logs the calls
      ASSERT_EQ(RenameError(h, dir.Wide("listing")), 0U);
      log = layer::SystemCallLog();
      layer::Disarm();
      EXPECT_TRUE(CloseHandle(h));
    }
    const auto rename = std::find(log.begin(), log.end(), layer::Syscall::rename);
    ASSERT_NE(rename, log.end());
    std::uint64_t looks[static_cast<unsigned>(layer::Syscall::Count)] = {};
    for (auto at = log.begin(); at != log.end(); ++at) {
      const layer::Syscall step = *at;
      if (step != layer::Syscall::lstat && step != layer::Syscall::fstat) continue;
      const std::uint64_t nth = ++looks[static_cast<unsigned>(step)];
      const bool before = at < rename;
      for (const int error : {EIO, ENOMEM}) {
        const std::string what = std::string(layer::SyscallName(step)) + " " + std::to_string(nth) + " " +
                                 strerrorname_np(error) + (over ? ", over a file" : "") +
                                 (before ? "" : ", after the rename");
        TestDir dir;
        if (over) dir.WriteFile("listing", "old");
        HANDLE h = NewFileHolding(dir.Wide("new"), "new");
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        layer::FailEntry(step, error, nth);
        const DWORD renamed = RenameError(h, dir.Wide("listing"));
        EXPECT_EQ(layer::EntryCalls(step), before ? nth : looks[static_cast<unsigned>(step)]) << what;
        layer::Disarm();
        if (before) {
          EXPECT_EQ(renamed, layer::ErrorFromErrno(error)) << what;
          EXPECT_EQ(MarkError(h, true), 0U) << what;
          if (over) {
            EXPECT_EQ(dir.ReadFile("listing"), "old") << what;
          } else {
            EXPECT_FALSE(dir.Exists("listing")) << what;
          }
        } else {
          EXPECT_EQ(renamed, 0U) << what;
          EXPECT_EQ(dir.ReadFile("listing"), "new") << what;
        }
        EXPECT_TRUE(CloseHandle(h)) << what;
        EXPECT_EQ(dir.Names(),
                  over || !before ? std::vector<std::string>{"listing"} : std::vector<std::string>{})
            << what;
      }
    }
    EXPECT_GE(looks[static_cast<unsigned>(layer::Syscall::lstat)], 2U);
  }
}

// A link under the target says nothing of what the new file may give: its
// mode bits are the link's own (0777). The new file replaces the link with
// the mode that the folder gives a new file, never the link's.
TEST(Placement, ReplacingALinkTakesNoSettingsFromIt) {
  TestDir dir;
  dir.WriteFile("elsewhere", "keep");
  ASSERT_EQ(chmod(dir.Path("elsewhere").c_str(), 0600), 0);
  ASSERT_EQ(symlink(dir.Path("elsewhere").c_str(), dir.Path("listing").c_str()), 0);
  for (const bool named : {false, true}) {
    if (named) layer::RefuseUnnamedFiles(EOPNOTSUPP);
    HANDLE h = NewFileHolding(dir.Wide("new"), "new");
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(RenameError(h, dir.Wide("listing")), 0U);
    layer::Disarm();
    EXPECT_TRUE(CloseHandle(h));
    struct stat info {};
    ASSERT_EQ(lstat(dir.Path("listing").c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode)) << named;
    const mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask) << named << std::oct << " mode 0" << (info.st_mode & 0777);
    EXPECT_EQ(dir.ReadFile("elsewhere"), "keep");
    ASSERT_EQ(unlink(dir.Path("listing").c_str()), 0);
    ASSERT_EQ(symlink(dir.Path("elsewhere").c_str(), dir.Path("listing").c_str()), 0);
  }
}

// A folder that cannot be locked (ENOLCK on a network file system) takes
// the rename unlocked, as one that cannot be opened does: the lock only
// keeps this layer's runs apart, and Windows has none.
TEST(Placement, FolderThatCannotBeLockedTakesTheRenameUnlocked) {
  TestDir dir;
  dir.WriteFile("listing", "old");
  HANDLE h = NewFileHolding(dir.Wide("new"), "new");
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  layer::FailEntry(layer::Syscall::flock, ENOLCK, 1, true);
  EXPECT_EQ(RenameError(h, dir.Wide("listing")), 0U);
  EXPECT_GE(layer::EntryCalls(layer::Syscall::flock), 1U);
  layer::Disarm();
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_EQ(dir.ReadFile("listing"), "new");
}

// The folder's sync after a rename is as far as the system lets it go only
// where the folder may not be read; any other failure to open it is the
// flush's, with its code, never a success that skipped the name.
TEST(Placement, FlushWhoseFolderCannotBeOpenedFailsButForPermission) {
  const struct {
    int error;
    DWORD expected;  // 0: the flush succeeds
  } cases[] = {
      {EACCES, 0},
      {EPERM, 0},
      {EIO, ERROR_GEN_FAILURE},
      {ENOMEM, ERROR_NOT_ENOUGH_MEMORY},
      {EMFILE, ERROR_TOO_MANY_OPEN_FILES},
  };
  for (const auto& c : cases) {
    const char* const what = strerrorname_np(c.error);
    TestDir dir;
    dir.WriteFile("listing", "old");
    HANDLE h = NewFileHolding(dir.Wide("new"), "new");
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << what;
    EXPECT_EQ(MarkError(h, false), 0U) << what;
    EXPECT_EQ(RenameError(h, dir.Wide("listing")), 0U) << what;
    // The flush's own fsync, then the folder's opening.
    layer::FailEntry(layer::Syscall::open, c.error);
    SetLastError(0);
    const BOOL flushed = FlushFileBuffers(h);
    const DWORD error = GetLastError();
    EXPECT_EQ(layer::EntryCalls(layer::Syscall::open), 1U) << what;
    layer::Disarm();
    EXPECT_EQ(flushed, c.expected == 0 ? TRUE : FALSE) << what;
    if (c.expected != 0) {
      EXPECT_EQ(error, c.expected) << what;
    }
    EXPECT_TRUE(CloseHandle(h)) << what;
    EXPECT_EQ(dir.ReadFile("listing"), "new") << what;
  }
}

namespace {

// What another process does to the listing just after the rename placed
// it: another run renames its own listing over it, or a process removes it.
std::string laterListing;
int RenameThenAnotherRunsOver(const char* from, const char* to, unsigned flags) {
  const int renamed = layer::SystemCalls().rename(from, to, flags);
  const std::string other = laterListing + ".other";
  if (std::FILE* file = std::fopen(other.c_str(), "w")) {
    std::fputs("another run's", file);
    std::fclose(file);
    layer::SystemCalls().rename(other.c_str(), laterListing.c_str(), 0);
  }
  return renamed;
}
int RenameThenAnotherRemoves(const char* from, const char* to, unsigned flags) {
  const int renamed = layer::SystemCalls().rename(from, to, flags);
  unlink(to);
  return renamed;
}

}  // namespace

// The listing taken just after its rename, before the check. Where the
// folder cannot be locked, another run may rename its listing over this
// one's, as Windows lets it once this run lets go: the placement succeeded,
// and what it placed is gone with it. Under the folder's lock only another
// process's swap meets the check, and the placement fails. A listing
// removed leaves nothing under its name: the placement fails (0x1F),
// locked or not.
TEST(Placement, ListingTakenJustAfterTheRename) {
  const struct {
    const char* what;
    int (*rename)(const char*, const char*, unsigned);
    bool lockable;
    DWORD error;
    std::vector<std::string> left;
  } cases[] = {
      {"replaced, unlocked", RenameThenAnotherRunsOver, false, 0, {"listing"}},
      {"replaced, locked", RenameThenAnotherRunsOver, true, ERROR_GEN_FAILURE, {"listing"}},
      {"removed, unlocked", RenameThenAnotherRemoves, false, ERROR_GEN_FAILURE, {}},
      {"removed, locked", RenameThenAnotherRemoves, true, ERROR_GEN_FAILURE, {}},
  };
  for (const auto& c : cases) {
    TestDir dir;
    dir.WriteFile("listing", "old");
    laterListing = dir.Path("listing").string();
    HANDLE h = NewFileHolding(dir.Wide("new"), "new");
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << c.what;
    EXPECT_EQ(MarkError(h, false), 0U) << c.what;
    if (!c.lockable) layer::FailEntry(layer::Syscall::flock, ENOLCK, 1, true);
    layer::sys.rename = c.rename;
    EXPECT_EQ(RenameError(h, dir.Wide("listing")), c.error) << c.what;
    layer::Disarm();
    // Refused, the file is marked again, as the stream does.
    if (c.error != 0) {
      EXPECT_EQ(MarkError(h, true), 0U) << c.what;
    }
    EXPECT_TRUE(CloseHandle(h)) << c.what;
    EXPECT_EQ(dir.Names(), c.left) << c.what;
    if (!c.left.empty()) {
      EXPECT_EQ(dir.ReadFile("listing"), "another run's") << c.what;
    }
  }
}

// The own name taken by a file where the file system refuses locks (no
// opening can be told to hold it or not, and another run's new file may be
// there), or taken and free again a moment later (another run's file moved
// on): a hold, worth another try, as under a lock.
TEST(Placement, OwnNameTakenWhereNoHoldCanBeToldIsAHold) {
  for (const bool gone : {false, true}) {
    const char* const what = gone ? "gone by now" : "locks refused";
    TestDir dir;
    dir.WriteFile("listing", "old");
    HANDLE h = NewFileHolding(dir.Wide("new"), "new");
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << what;
    if (!gone) dir.WriteFile("new", "another run's");
    EXPECT_EQ(MarkError(h, false), 0U) << what;
    if (gone)
      layer::FailEntry(layer::Syscall::linkat, EEXIST);
    else
      layer::FailEntry(layer::Syscall::flock, ENOLCK, 1, true);
    EXPECT_EQ(RenameError(h, dir.Wide("listing")), static_cast<DWORD>(ERROR_SHARING_VIOLATION)) << what;
    layer::Disarm();
    EXPECT_EQ(dir.ReadFile("listing"), "old") << what;
    if (gone) {
      EXPECT_EQ(RenameError(h, dir.Wide("listing")), 0U) << what;
      EXPECT_EQ(dir.ReadFile("listing"), "new") << what;
    } else {
      EXPECT_EQ(MarkError(h, true), 0U) << what;
      EXPECT_EQ(dir.ReadFile("new"), "another run's") << what;
    }
    EXPECT_TRUE(CloseHandle(h)) << what;
  }
}

// A file that must be made under its name, whose own lock is refused as
// held while nothing holds it, goes again: the failed creation leaves
// nothing.
TEST(Placement, NewFileWhoseLockIsRefusedWithNothingHoldingItGoes) {
  TestDir dir;
  layer::RefuseUnnamedFiles(EOPNOTSUPP);
  layer::FailEntry(layer::Syscall::flock, EWOULDBLOCK);
  SetLastError(0);
  const HANDLE h = OpenDeletable(dir.Wide("new"));
  const DWORD error = GetLastError();
  layer::Disarm();
  EXPECT_EQ(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_EQ(dir.Names(), std::vector<std::string>{});
}

namespace {

// The mode of the file under the rename's source, as a run stopped just
// before the rename leaves it.
mode_t modeBeforeRename = 0;
int RenameNotingTheMode(const char* from, const char* to, unsigned flags) {
  struct stat info {};
  modeBeforeRename = lstat(from, &info) == 0 ? info.st_mode & 0777 : 07777;
  return layer::SystemCalls().rename(from, to, flags);
}

}  // namespace

// A new file to be placed gives nobody but its owner access until it has
// its place: with nothing to replace, it takes the mode the folder gives a
// new file only then, so a run stopped before leaves it private.
TEST(Placement, NewFileIsPrivateUntilItHasItsPlace) {
  const mode_t mask = umask(022);
  umask(mask);
  for (const bool named : {false, true}) {
    const char* const what = named ? "made under its name" : "made without a name";
    TestDir dir;
    if (named) layer::RefuseUnnamedFiles(EOPNOTSUPP);
    HANDLE h = NewFileHolding(dir.Wide("new"), "new");
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << what;
    EXPECT_EQ(MarkError(h, false), 0U) << what;
    modeBeforeRename = 07777;
    layer::sys.rename = RenameNotingTheMode;
    EXPECT_EQ(RenameError(h, dir.Wide("listing")), 0U) << what;
    layer::Disarm();
    EXPECT_EQ(modeBeforeRename, 0600U) << what;
    struct stat info {};
    ASSERT_EQ(stat(dir.Path("listing").c_str(), &info), 0) << what;
    EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask) << what;
    EXPECT_TRUE(CloseHandle(h)) << what;
  }
}

// After a rename that failed once the file had taken its own name, the
// mark takes that name back only from the file itself: a file that
// another process put under it meanwhile stays, whole.
TEST(Placement, MarkAfterAFailedRenameLeavesAnotherProcesssFile) {
  TestDir dir;
  dir.WriteFile("listing", "old");
  HANDLE h = NewFileHolding(dir.Wide("new"), "new");
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(MarkError(h, false), 0U);
  layer::FailEntry(layer::Syscall::rename, EIO);
  EXPECT_EQ(RenameError(h, dir.Wide("listing")), static_cast<DWORD>(ERROR_GEN_FAILURE));
  layer::Disarm();
  ASSERT_EQ(dir.ReadFile("new"), "new");  // its own name, taken for the rename
  dir.WriteFile("other", "another process's");
  ASSERT_EQ(rename(dir.Path("other").c_str(), dir.Path("new").c_str()), 0);
  EXPECT_EQ(MarkError(h, true), 0U);
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_EQ(dir.ReadFile("new"), "another process's");
  EXPECT_EQ(dir.ReadFile("listing"), "old");
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"listing", "new"}));
}

namespace {

// A mode that cannot be set: refused once (read-only file system), then
// taken and ignored.
int fchmodCalls = 0;
int FchmodRefusedThenIgnored(int /*fd*/, mode_t /*mode*/) {
  return ++fchmodCalls == 1 ? (errno = EROFS, -1) : 0;
}

}  // namespace

// Where the settings leave the new file wider than the replaced one (a
// listing its owner may only write, 0200, and a mode that cannot be set),
// the placement fails with the code of the first step that failed (0x13
// here), not a later one's (an ACL that could not be taken off, 0x1F),
// and the earlier listing stays.
TEST(Placement, SettingsThatLeaveItWiderFailWithTheFirstFailedStepsCode) {
  TestDir dir;
  dir.WriteFile("listing", "old");
  ASSERT_EQ(chmod(dir.Path("listing").c_str(), 0200), 0);
  HANDLE h = NewFileHolding(dir.Wide("new"), "new");
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  fchmodCalls = 0;
  layer::FailEntry(layer::Syscall::fremovexattr, EIO);
  layer::sys.fchmod = FchmodRefusedThenIgnored;
  EXPECT_EQ(RenameError(h, dir.Wide("listing")), static_cast<DWORD>(ERROR_WRITE_PROTECT));
  layer::Disarm();
  EXPECT_EQ(fchmodCalls, 2);
  EXPECT_EQ(MarkError(h, true), 0U);
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"listing"});
  ASSERT_EQ(chmod(dir.Path("listing").c_str(), 0600), 0);
  EXPECT_EQ(dir.ReadFile("listing"), "old");
}
