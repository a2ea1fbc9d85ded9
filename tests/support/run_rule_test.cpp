// The one rule judged itself: each state that breaks it is reported, with
// words that say what broke, and the states it allows are not.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "tests/support/run_rule.h"
#include "tests/support/testdir.h"

namespace fs = std::filesystem;

namespace {

// Hands the rule folders built by hand and reads back the failures it raises, so the rule is
// tested with no run of the tool. One table drives it: a case sets up an earlier listing or none,
// changes the folder as a run might have, and says how that run ended. Reports captures the
// earlier listing before the change, calls Judge with gtest's failures diverted into a list, and
// returns their texts. The test then wants no text for an allowed state and certain words for a
// broken one.
const std::string kEarlier = "old listing\r\n";
// Handed to Judge as the complete new listing. The partial case leaves only its first four bytes,
// "1. a", which match neither this nor kEarlier.
const std::string kFresh = "1. a.jpg\r\n";
// Stops before the code, so that a case appends its own with the line's end, as in "0x5\n";
// kUnconfirmed is a whole box already.
const std::string kCouldNot = "Error: wmain >> The listing file could not be written. Error code: ";
const std::string kUnconfirmed =
    "Error: wmain >> The listing file was written, but the disk did not confirm it: a power cut may undo it. "
    "Error code: 0x1F\n";

// The calls of a clean run, the few that the cases fail.
const std::vector<std::string> kCalls = {"opendir", "readdir", "closedir", "open",  "flock",
                                         "write",   "fsync",   "open",     "flock", "lstat",
                                         "rename",  "fsync",   "open",     "fsync", "close"};

// A POSIX access ACL as the system keeps it: a version, then tag, perm, id.
std::string AccessAcl(std::initializer_list<std::array<std::uint32_t, 3>> entries) {
  // Version 2 as a 32-bit little-endian number: the low byte first, three zero bytes after it.
  std::string bytes(4, '\0');
  bytes[0] = 2;
  for (const auto& [tag, perm, id] : entries) {
    // An entry is 8 bytes: two 16-bit fields, then the 32-bit id. The ACL case's five entries thus
    // make 4 + 5 * 8 = 44 bytes. The fields are copied in the host's byte order, which agrees with
    // the version's bytes above on a little-endian host.
    const std::uint16_t head[2] = {static_cast<std::uint16_t>(tag), static_cast<std::uint16_t>(perm)};
    bytes.append(reinterpret_cast<const char*>(head), sizeof head);
    bytes.append(reinterpret_cast<const char*>(&id), sizeof id);
  }
  return bytes;
}

// The table fills the members by position, so their order matters. A null `leave` means that the
// run changed nothing in the folder.
struct Case {
  const char* what;
  bool earlier;                         // an earlier listing (0600), captured before the "run"
  std::function<void(TestDir&)> leave;  // what the run left
  run_rule::Ending ending;
  const char* broken;                              // words of the report, or null where the rule holds
  std::function<bool(TestDir&)> before = nullptr;  // more of the earlier listing; false: not here
};

// The reports of the rule on the folder as the case leaves it.
std::vector<std::string> Reports(const Case& c, bool& skipped) {
  // A folder of its own for each case, so nothing that one leaves can reach the next one's
  // verdict.
  TestDir dir;
  fs::create_directory(dir.Path("Trip"));
  dir.WriteFile("Trip/a.jpg", "a");
  dir.WriteFile("Trip/lister", "tool");
  if (c.earlier) {
    dir.WriteFile("Trip/Trip.txt", kEarlier);
    // Mode 0600 is set outright, because the permission cases measure what the run left against
    // it.
    fs::permissions(dir.Path("Trip/Trip.txt"), fs::perms::owner_read | fs::perms::owner_write);
  }
  // Must come before Capture: what `before` adds, such as an ACL, has to count as the earlier
  // listing's, not as the run's doing.
  skipped = c.before && !c.before(dir);
  if (skipped) return {};
  // Taken while the earlier file is still untouched; with no such file it records that none was
  // there. After `leave` it would describe the run's result, and no change could be noticed.
  const run_rule::Listing earlier = run_rule::Capture(dir.Path("Trip/Trip.txt"));
  if (c.leave) c.leave(dir);
  ::testing::TestPartResultArray results;
  {
    ::testing::ScopedFakeTestPartResultReporter reporter(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
    // The reporter lives only for this block: Judge's failures land in `results` instead of
    // failing this test, and normal reporting is back when the block ends. The two names are the
    // folder's own entries, which the rule would otherwise take for files the run left.
    run_rule::Judge(dir.Path("Trip"), "Trip", earlier, kFresh, c.ending, {"a.jpg", "lister"}, c.what);
  }
  std::vector<std::string> reports;
  reports.reserve(static_cast<std::size_t>(results.size()));
  for (int i = 0; i < results.size(); ++i) reports.emplace_back(results.GetTestPartResult(i).message());
  return reports;
}

// Sets the mode after writing, so the listing has exactly `perms`, whatever the umask.
void Place(TestDir& dir, const std::string& bytes, fs::perms perms) {
  dir.WriteFile("Trip/Trip.txt", bytes);
  fs::permissions(dir.Path("Trip/Trip.txt"), perms);
}

// With `codes` left empty, the rule takes any code but 0; the "code 0" case relies on that.
run_rule::Ending Ended(const std::string& box, std::set<std::uint32_t> codes = {}) {
  run_rule::Ending ending;
  ending.box = box;
  ending.codes = std::move(codes);
  return ending;
}

// `box` stays empty and no failed call is set: a stopped run had no chance to say anything.
run_rule::Ending Stopped(bool newFileMayStay) {
  run_rule::Ending ending;
  ending.ended = false;
  ending.newFileMayStay = newFileMayStay;
  return ending;
}

// 0600, the earlier listing's own mode; kAll below is 0644, which lets in group and others whom
// that mode shut out.
const auto kOwner = fs::perms::owner_read | fs::perms::owner_write;
const auto kAll = kOwner | fs::perms::group_read | fs::perms::others_read;

}  // namespace

TEST(RunRule, ReportsEachBrokenStateAndNoGoodOne) {
  // A failure in the run's table of calls, and a failure it absorbs.
  run_rule::FailedCall flush;
  flush.calls = kCalls;
  // The places count from 0 in kCalls: 6 is the first "fsync", 4 the first "flock", 12 the third
  // "open". A call put into kCalls ahead of them shifts these numbers.
  flush.failed = {6};  // the bytes' fsync
  flush.error = EIO;
  run_rule::FailedCall lock = flush;
  lock.failed = {4};  // the new file's flock
  lock.error = ENOLCK;
  run_rule::FailedCall folderSync = flush;
  folderSync.failed = {12};  // the folder's opening for its sync after the rename
  folderSync.error = EACCES;
  run_rule::FailedCall folderSyncLost = folderSync;
  // Same call and place as folderSync, another errno: EACCES there may pass in silence, EIO may
  // not. The pair shows that the verdict hangs on the errno as well as on the call.
  folderSyncLost.error = EIO;

  run_rule::Ending silentAfterFlush = Ended("");
  // An Ending keeps only a pointer, and copying it into the table copies that pointer, so the
  // FailedCall objects must outlive the loop over the cases.
  silentAfterFlush.failed = &flush;
  run_rule::Ending silentAfterLock = Ended("");
  silentAfterLock.failed = &lock;
  run_rule::Ending silentAfterFolder = Ended("");
  silentAfterFolder.failed = &folderSync;
  run_rule::Ending silentAfterFolderLost = Ended("");
  silentAfterFolderLost.failed = &folderSyncLost;
  run_rule::Ending unconfirmedAfterFolderLost = Ended(kUnconfirmed);
  unconfirmedAfterFolderLost.failed = &folderSyncLost;
  // The box shows the code in hex and the set holds it as a number: 0x1F is 31.
  run_rule::Ending refusedAfterFlush = Ended(kCouldNot + "0x1F\n", {31});
  refusedAfterFlush.failed = &flush;

  // Two lines: the first carries the code that is held against the cause, the second names the
  // file left. It serves twice, as an allowed ending where Trip.~1 exists and as a broken one
  // where it does not.
  const std::string leftBox =
      kCouldNot + "0x1F\nError: wmain >> Trip.~1 is left behind: delete it. Error code: 0x20\n";
  const Case cases[] = {
      // Allowed.
      {"placed, no box", true, [](TestDir& d) { Place(d, kFresh, kOwner); }, Ended(""), nullptr},
      {"refused, earlier kept", true, nullptr, Ended(kCouldNot + "0x5\n", {5}), nullptr},
      {"first run refused, nothing left", false, nullptr, Ended(kCouldNot + "0x5\n", {5}), nullptr},
      {"killed, its new file private", true,
       [](TestDir& d) {
         d.WriteFile("Trip/Trip.~1", kFresh);
         // The file holds the new listing, so it may not be readable by anyone whom the earlier
         // 0600 shut out.
         fs::permissions(d.Path("Trip/Trip.~1"), kOwner);
       },
       Stopped(true), nullptr},
      {"killed on a first run, nothing left", false, nullptr, Stopped(false), nullptr},
      {"a file left, named", true, [](TestDir& d) { d.WriteFile("Trip/Trip.~1", ""); }, Ended(leftBox),
       nullptr},
      {"placed, unconfirmed", true, [](TestDir& d) { Place(d, kFresh, kOwner); }, Ended(kUnconfirmed),
       nullptr},
      {"silent after a refused lock", true, [](TestDir& d) { Place(d, kFresh, kOwner); }, silentAfterLock,
       nullptr},
      {"silent after a folder that may not be read", true, [](TestDir& d) { Place(d, kFresh, kOwner); },
       silentAfterFolder, nullptr},
      {"unconfirmed after a folder that cannot be opened", true, [](TestDir& d) { Place(d, kFresh, kOwner); },
       unconfirmedAfterFolderLost, nullptr},
      {"refused after a failed flush", true, nullptr, refusedAfterFlush, nullptr},
      // Broken.
      {"wrong bytes", true, [](TestDir& d) { Place(d, "1. b.jpg\r\n", kOwner); }, Ended(""),
       "the new listing is not in place"},
      {"earlier changed after a failure", true, [](TestDir& d) { Place(d, "old\r\n", kOwner); },
       Ended(kCouldNot + "0x5\n", {5}), "the earlier listing changed"},
      {"partial after a kill", true, [](TestDir& d) { Place(d, "1. a", kOwner); }, Stopped(false),
       "neither the earlier one nor the new one complete"},
      {"wider mode", true, [](TestDir& d) { Place(d, kFresh, kAll); }, Ended(""), "gives group and others"},
      {"lost ACL", true,
       [](TestDir& d) {
         // A new file in its place with the mode's bits, the ACL's mask as
         // the group's, and no ACL: the group gets what only the named
         // user had.
         fs::remove(d.Path("Trip/Trip.txt"));
         // Mode 0660, just what the earlier file shows while its ACL stands, since the group bits
         // then display the mask. Comparing modes alone would find no difference; only the ACL
         // gives it away.
         Place(d, kFresh, kOwner | fs::perms::group_read | fs::perms::group_write);
       },
       Ended(""), "does not keep the earlier listing's ACL",
       [](TestDir& d) {
         // Owner and user 4242 may read and write (6 = 4 + 2), the owning group and others
         // nothing, and the mask allows 6. A named user requires the mask entry, and 0xFFFFFFFF
         // fills the id where an entry names nobody.
         const std::string acl = AccessAcl({{0x01, 6, 0xFFFFFFFF},
                                            {0x02, 6, 4242},
                                            {0x04, 0, 0xFFFFFFFF},
                                            {0x10, 6, 0xFFFFFFFF},
                                            {0x20, 0, 0xFFFFFFFF}});
         // Fails where the file system keeps no ACLs, for one; the false then skips the case
         // instead of failing it.
         return setxattr(d.Path("Trip/Trip.txt").c_str(), "system.posix_acl_access", acl.data(), acl.size(),
                         0) == 0;
       }},
      {"wrong code", true, nullptr, Ended(kCouldNot + "0x5\n", {112}), "not the cause's"},
      {"code 0", true, nullptr, Ended(kCouldNot + "0x0\n"), "a code of 0"},
      {"a box not the tool's", true, nullptr, Ended("Error: something else\n"), "an unexpected message"},
      {"a file left unnamed", true, [](TestDir& d) { d.WriteFile("Trip/Trip.~1", ""); },
       Ended(kCouldNot + "0x5\n", {5}), "no message names it"},
      {"a box naming nothing", true, nullptr, Ended(leftBox), "which is not there"},
      {"a foreign file left", true, [](TestDir& d) { d.WriteFile("Trip/other", ""); },
       Ended(kCouldNot + "0x5\n"), "is no file of the run"},
      {"a file left where Windows leaves none", true, [](TestDir& d) { d.WriteFile("Trip/Trip.~1", kFresh); },
       Stopped(false), "where Windows leaves nothing"},
      {"a file left on a first run, open to all", false,
       [](TestDir& d) {
         d.WriteFile("Trip/Trip.~1", kFresh);
         // With no earlier listing to measure against, a new file may be open to its owner alone,
         // so 0644 breaks the rule though Stopped(true) lets the file itself stay.
         fs::permissions(d.Path("Trip/Trip.~1"), kAll);
       },
       Stopped(true), "gives group and others"},
      {"silent after a failed flush", true, [](TestDir& d) { Place(d, kFresh, kOwner); }, silentAfterFlush,
       "a failure that no run absorbs"},
      {"silent after the folder's sync is lost", true, [](TestDir& d) { Place(d, kFresh, kOwner); },
       silentAfterFolderLost, "a failure that no run absorbs"},
  };
  for (const Case& c : cases) {
    bool skipped = false;
    const std::vector<std::string> reports = Reports(c, skipped);
    // A skipped case gives no verdict: its empty list would otherwise count as a breach that went
    // unreported.
    if (skipped) continue;
    if (c.broken == nullptr) {
      // Compared with an empty list rather than by size, so that a failure prints the unexpected
      // reports.
      EXPECT_EQ(reports, std::vector<std::string>{}) << c.what;
      continue;
    }
    bool said = false;
    // One report with the words is enough: a broken state may break the rule in more ways than the
    // one its case is about.
    for (const std::string& report : reports) said = said || report.find(c.broken) != std::string::npos;
    EXPECT_TRUE(said) << c.what << ": not reported as \"" << c.broken
                      << "\"; reports: " << ::testing::PrintToString(reports);
  }
}
