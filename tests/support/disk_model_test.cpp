// The crash sweep's disk model: each kind of change gives the states that a
// power cut may leave, no fewer (a state dropped would weaken the sweep
// without a word) and no more.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/disk_model.h"
#include "tests/support/disk_trace.h"

namespace {

using disk::Change;
using disk::Folder;
using Op = Change::Op;

// Fills in only what the model reads for a change. A Rename or Unlink passes inode 0 because the
// model finds the file by its name, and call stays untouched because the model never looks at it.
Change Made(Op op, unsigned long ino, std::string name = {}, std::string to = {}) {
  Change change;
  change.op = op;
  change.ino = ino;
  change.name = std::move(name);
  change.to = std::move(to);
  return change;
}

// The offset is absolute in the file, so two writes that follow each other must say so themselves:
// "xy" at 3, then "z" at 5.
Change Write(unsigned long ino, long offset, std::string bytes) {
  Change change = Made(Op::Write, ino);
  change.offset = offset;
  change.bytes = std::move(bytes);
  return change;
}

}  // namespace

// Compares whole sets of folders, so a missing state fails a case just as an extra one does.
TEST(DiskModel, StatesThatACutMayLeave) {
  // The folder before: "old" (inode 1) holds "old".
  const std::map<std::string, std::pair<unsigned long, std::string>> start = {{"old", {1, "old"}}};
  // In the rename and unlink case, four prefixes of the three changes of names give four folders:
  // "old" alone with its first content, "old" beside "new", "old" now holding "n", and none. Inode
  // 2 was fsynced, so its content does not vary. In the last case nothing was written to inode 2,
  // so "old" ends up empty.
  const struct {
    const char* what;
    std::vector<Change> changes;
    std::set<Folder> states;
  } cases[] = {
      {"nothing yet", {}, {{{"old", "old"}}}},
      {"a write and an fsync: durable", {Write(1, 0, "new"), Made(Op::SyncFile, 1)}, {{{"old", "new"}}}},
      {"a write without an fsync: none, half (torn) or all of it",
       {Write(1, 0, "abcd")},
       {{{"old", "old"}}, {{"old", "abd"}}, {{"old", "abcd"}}}},
      {"two writes: in order, the last torn too",
       {Write(1, 3, "xy"), Write(1, 5, "z")},
       {{{"old", "old"}}, {{"old", "oldx"}}, {{"old", "oldxy"}}, {{"old", "oldxyz"}}}},
      {"a file made and linked without the folder's fsync: there or not",
       {Made(Op::Make, 2), Made(Op::Link, 2, "new"), Write(2, 0, "n"), Made(Op::SyncFile, 2)},
       {{{"old", "old"}}, {{"old", "old"}, {"new", "n"}}}},
      {"a link that the folder's fsync covered: there",
       {Made(Op::Make, 2), Made(Op::Link, 2, "new"), Made(Op::SyncFolder, 9)},
       {{{"old", "old"}, {"new", ""}}}},
      {"a rename then an unlink: each prefix of the changes of names",
       {Made(Op::Make, 2), Made(Op::Link, 2, "new"), Write(2, 0, "n"), Made(Op::SyncFile, 2),
        Made(Op::Rename, 0, "new", "old"), Made(Op::Unlink, 0, "old")},
       {{{"old", "old"}}, {{"old", "old"}, {"new", "n"}}, {{"old", "n"}}, disk::Folder{}}},
      {"a rename over a file, then the folder's fsync: the new file alone",
       {Made(Op::Make, 2), Made(Op::Link, 2, "tmp"), Made(Op::SyncFile, 2), Made(Op::Rename, 0, "tmp", "old"),
        Made(Op::SyncFolder, 9)},
       {{{"old", ""}}}},
  };
  for (const auto& c : cases) {
    // A new model for each case, since Apply accumulates and changes of one case would show in the
    // next.
    disk::Model model(start);
    for (const Change& change : c.changes) model.Apply(change);
    EXPECT_EQ(model.States(), c.states) << c.what;
  }
}
