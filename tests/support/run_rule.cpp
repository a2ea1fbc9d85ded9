#include "tests/support/run_rule.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "platform/posix/errors.h"

namespace fs = std::filesystem;

namespace run_rule {

namespace {

std::string AclOf(const fs::path& path) {
  const ssize_t size = lgetxattr(path.c_str(), "system.posix_acl_access", nullptr, 0);
  if (size <= 0) return {};
  std::string bytes(static_cast<std::size_t>(size), '\0');
  const ssize_t read = lgetxattr(path.c_str(), "system.posix_acl_access", bytes.data(), bytes.size());
  bytes.resize(read < 0 ? 0 : static_cast<std::size_t>(read));
  return bytes;
}

std::string BytesOf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool IsNewFileName(const std::string& name, const std::string& folderName) {
  const std::string head = folderName + ".~";
  return name.rfind(head, 0) == 0 && name.size() > head.size() && name.size() <= head.size() + 2 &&
         name.find_first_not_of("0123456789", head.size()) == std::string::npos;
}

// The boxes of a failed listing, or of a search that failed, or of a lack
// of memory: the tool's own.
bool IsToolsBox(const std::string& box) {
  for (const char* head : {"Error: wmain >> The listing file could not be written. Error code: 0x",
                           "Error: wmain >> The listing file could not be written completely.",
                           "Error: wmain >> The listing file was written, but the disk did not confirm it",
                           "Error: wmain >> Find", "Error: wmain >> Not enough memory. Error code: 0x8\n"})
    if (box.rfind(head, 0) == 0) return true;
  return false;
}

// The code on the box's first line, or -1 where it shows none.
long long FirstCode(const std::string& box) {
  const std::string firstLine = box.substr(0, box.find('\n'));
  const std::size_t at = firstLine.rfind("Error code: 0x");
  if (at == std::string::npos) return -1;
  return std::stoll(firstLine.substr(at + 14), nullptr, 16);
}

// Whether the file at `path` gives nobody more than `earlier` gave: no
// group or other bit it lacked (the owner may give itself any access to
// its own file) and, where it had an ACL, that ACL or no access for anybody
// but the owner.
void ExpectNoWider(const fs::path& path, const Listing& earlier, const std::string& what) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) return;
  const mode_t mode = info.st_mode & 077;
  const std::string acl = AclOf(path);
  if (earlier.acl.empty()) {
    EXPECT_EQ(mode & ~earlier.mode, 0U)
        << what << ": " << path.filename().string() << " gives group and others 0" << std::oct << mode
        << " over an earlier 0" << earlier.mode;
    EXPECT_TRUE(acl.empty() || (mode & 077) == 0)
        << what << ": " << path.filename().string() << " has an ACL the earlier listing lacked";
  } else {
    EXPECT_TRUE((acl == earlier.acl && (mode & ~earlier.mode) == 0) || (mode & 077) == 0)
        << what << ": " << path.filename().string() << " does not keep the earlier listing's ACL (mode 0"
        << std::oct << mode << ")";
  }
}

// The access that a private file (0600) made in `folder` has there: its
// owner's alone, but where the file system gives every file its mount's
// mode (the FAT family), that mode. Made, read and removed at once.
Listing PrivateFileIn(const fs::path& folder) {
  Listing listing;
  const fs::path probe = folder / ".run_rule-probe";
  const int fd = open(probe.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) return listing;
  struct stat info {};
  if (fstat(fd, &info) == 0) listing.mode = info.st_mode & 0777;
  close(fd);
  unlink(probe.c_str());
  return listing;
}

// Where a call comes in a run: reading the folder, opening the new file,
// writing and placing it, or after the rename that placed it.
enum class Phase { Search, Opening, Writing, Placed };

// The phase of each call, by the calls before it.
std::vector<Phase> PhasesOf(const std::vector<std::string>& calls) {
  std::vector<Phase> phases;
  phases.reserve(calls.size());
  Phase phase = Phase::Search;
  for (const std::string& call : calls) {
    phases.push_back(phase);
    if (call == "closedir" && phase == Phase::Search) phase = Phase::Opening;
    // Written, or flushed where nothing was to write.
    if ((call == "write" || call == "fsync") && phase == Phase::Opening) phase = Phase::Writing;
    if (call == "rename" && (phase == Phase::Opening || phase == Phase::Writing)) phase = Phase::Placed;
  }
  return phases;
}

// Whether errno `e` reads as a hold (access denied, a sharing violation),
// which the run waits out: a step that failed so once is tried again.
bool IsHold(int e) {
  return e == EACCES || e == EPERM || e == EWOULDBLOCK;
}

// The failures that a run recovers from with its result unchanged, by the
// call, where it comes, and whether it failed once. Nothing else may end in
// silence.
bool Absorbed(const std::vector<std::string>& calls, const std::vector<Phase>& phases, std::size_t at,
              int error, bool once) {
  const std::string& call = calls[at];
  const Phase phase = phases[at];
  const std::string before = at > 0 ? calls[at - 1] : "";
  const std::string next = at + 1 < calls.size() ? calls[at + 1] : "";
  bool firstOpen = true;  // of the new file's opening
  bool flushed = false;   // the bytes, before the placement
  for (std::size_t i = 0; i < at; ++i) {
    if (calls[i] == "open" && phases[i] == Phase::Opening) firstOpen = false;
    if (calls[i] == "fsync") flushed = true;
  }
  // The placement, from the folder's lock to the rename, is tried again
  // while it meets a hold: one that clears.
  if (once && IsHold(error) && phase == Phase::Writing && flushed) return true;
  // A lock refused: the run goes unlocked; a probe that cannot lock
  // reads as nothing held.
  if (call == "flock") return true;
  // The owner's settings fail closed: the listing narrower, as its mode
  // shows, never wider.
  if (call == "lgetxattr" || call == "fchown" || call == "fchmod" || call == "fsetxattr" ||
      call == "fremovexattr")
    return true;
  // The folder's own attributes, which "." carries and nothing lists.
  if (call == "realpath") return phase == Phase::Search;
  // A probe's, the folder lock's, or the placed listing's, let go.
  if (call == "close") return phase >= Phase::Writing;
  // The look through /proc at a file made without a name: the plain way
  // makes it then.
  if (call == "stat") return true;
  if (call == "open") {
    // A folder that may not be read is as far as a flush goes.
    if (next == "fsync") return error == EACCES || error == EPERM;
    // The new file made without a name (then the plain way), or refused as
    // another run's (then under the next number); a probe, or the folder's
    // lock (then unlocked).
    if (phase == Phase::Opening) return firstOpen || error == EACCES || error == EPERM;
    return phase >= Phase::Writing;
  }
  // The new name's check before a file made without a name (then the plain
  // way), or the check after the rename, whose own answer stands.
  if (call == "lstat") return phase == Phase::Opening || phase == Phase::Placed;
  // The size of the new file, kept for information once it is opened and
  // written, or the check after the rename.
  if (call == "fstat") return phase == Phase::Opening || before == "write" || phase == Phase::Placed;
  // An interrupted write is made again.
  if (call == "write") return error == EINTR;
  // A file system that does not sync folders; any other failed flush is
  // the run's failure.
  if (call == "fsync") return error == EINVAL;
  return false;
}

}  // namespace

bool MayBeAbsorbed(const FailedCall& call) {
  const bool once = call.failed.size() == 1 && !call.onwards;
  const std::vector<Phase> phases = PhasesOf(call.calls);
  for (const std::size_t at : call.failed)
    if (at >= call.calls.size() || !Absorbed(call.calls, phases, at, call.error, once)) return false;
  return true;
}

Listing Capture(const fs::path& path) {
  Listing listing;
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) return listing;
  listing.present = true;
  listing.bytes = BytesOf(path);
  listing.mode = info.st_mode & 0777;
  listing.acl = AclOf(path);
  return listing;
}

bool IsUnconfirmed(const std::string& box) {
  return box.rfind("Error: wmain >> The listing file was written, but the disk did not confirm it", 0) == 0;
}

void Judge(const fs::path& folder, const std::string& folderName, const Listing& earlier,
           const std::string& fresh, const Ending& ending, const std::set<std::string>& callersOwn,
           const std::string& what) {
  const std::string listingName = folderName + ".txt";
  const fs::path listingPath = folder / listingName;
  const Listing now = Capture(listingPath);
  const bool newInPlace = ending.ended && (ending.box.empty() || IsUnconfirmed(ending.box));
  if (newInPlace) {
    EXPECT_TRUE(now.present && now.bytes == fresh)
        << what << ": the run ended without a failure, but the new listing is not in place: " << ending.box;
  } else if (ending.ended) {
    EXPECT_EQ(now.present, earlier.present)
        << what << ": a failure, but the listing is not as it was: " << ending.box;
    if (now.present && earlier.present) {
      EXPECT_EQ(now.bytes, earlier.bytes)
          << what << ": a failure, but the earlier listing changed: " << ending.box;
    }
  } else if (!now.present) {
    EXPECT_FALSE(earlier.present) << what << ": the earlier listing is gone";
  } else {
    EXPECT_TRUE((earlier.present && now.bytes == earlier.bytes) || now.bytes == fresh)
        << what << ": the listing is neither the earlier one nor the new one complete: \"" << now.bytes
        << "\"";
  }
  if (now.present && earlier.present && now.bytes != earlier.bytes) ExpectNoWider(listingPath, earlier, what);

  if (ending.ended && ending.box.empty() && ending.failed != nullptr && !ending.failed->failed.empty()) {
    const std::size_t at = ending.failed->failed.front();
    EXPECT_TRUE(MayBeAbsorbed(*ending.failed))
        << what << ": no box after " << (at < ending.failed->calls.size() ? ending.failed->calls[at] : "?")
        << " (call " << at + 1 << ") failed with " << strerrorname_np(ending.failed->error)
        << (ending.failed->failed.size() > 1 ? " and later" : "") << ", a failure that no run absorbs";
  }
  if (ending.ended && !ending.box.empty()) {
    EXPECT_TRUE(IsToolsBox(ending.box)) << what << ": an unexpected message: " << ending.box;
    const long long code = FirstCode(ending.box);
    EXPECT_NE(code, 0) << what << ": a code of 0: " << ending.box;
    if (code > 0 && !ending.codes.empty()) {
      EXPECT_EQ(ending.codes.count(static_cast<std::uint32_t>(code)), 1U)
          << what << ": the box's code is not the cause's: " << ending.box;
    }
  }

  std::set<std::string> named;
  for (std::size_t at = ending.box.find("wmain >> "); at != std::string::npos;
       at = ending.box.find("wmain >> ", at + 1)) {
    const std::size_t end = ending.box.find(" is left behind", at);
    if (end != std::string::npos && ending.box.find('\n', at) > end)
      named.insert(ending.box.substr(at + 9, end - at - 9));
  }
  const Listing privateHere = earlier.present ? Listing{} : PrivateFileIn(folder);
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name == listingName || callersOwn.count(name) != 0) continue;
    const std::string bytes = BytesOf(entry.path());
    EXPECT_TRUE(IsNewFileName(name, folderName)) << what << ": " << name << " is no file of the run";
    if (ending.ended) {
      EXPECT_EQ(named.count(name), 1U)
          << what << ": " << name << " is left, and no message names it: \"" << ending.box << "\"";
    } else {
      EXPECT_TRUE(ending.newFileMayStay) << what << ": " << name << " is left, where Windows leaves nothing";
    }
    const bool part = ending.partialMayStay && fresh.compare(0, bytes.size(), bytes) == 0;
    EXPECT_TRUE(bytes.empty() || bytes == fresh || part)
        << what << ": " << name << " holds neither nothing nor the new listing: \"" << bytes << "\"";
    // A new file left where no listing was is its owner's alone (as alone
    // as the file system lets a file be); one left beside an earlier
    // listing gives nobody more than that listing did.
    if (!earlier.present)
      ExpectNoWider(entry.path(), privateHere, what);
    else if (!bytes.empty())
      ExpectNoWider(entry.path(), earlier, what);
    named.erase(name);
  }
  if (!ending.namedMayBeGone)
    for (const std::string& name : named)
      ADD_FAILURE() << what << ": the message names " << name << ", which is not there";
}

std::string ListingOf(const fs::path& folder, const std::string& exe) {
  std::string text;
  DIR* entries = opendir(folder.c_str());
  if (entries == nullptr) return text;
  int number = 0;
  while (const dirent* entry = readdir(entries)) {
    const std::string name = entry->d_name;
    // A file system that does not say an entry's type: looked at, as the
    // tool looks (a link, even to a folder, is no plain folder).
    bool isFolder = entry->d_type == DT_DIR;
    struct stat info {};
    if (entry->d_type == DT_UNKNOWN &&
        fstatat(dirfd(entries), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0)
      isFolder = S_ISDIR(info.st_mode);
    const bool plainFolder = isFolder && name[0] != '.';
    if (plainFolder || name == exe || name == "." || name == "..") continue;
    const std::string line = std::to_string(++number) + ". " + name + "\n";
    for (const char unit : line) text += unit == '\n' ? std::string("\r\n") : std::string(1, unit);
  }
  closedir(entries);
  return text;
}

std::set<std::uint32_t> CodesOfErrno(int e) {
  if (e == ENOENT) return {2, 3};
  if (e == EWOULDBLOCK) return {32, 31};
  return {layer::ErrorFromErrno(e)};
}

}  // namespace run_rule
