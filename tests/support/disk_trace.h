// What reaches the disk in a run: every change that the layer's system
// calls make to files and names, recorded from the table of system calls
// (platform/posix/syscalls.h) in the order they were made. The trace lives
// in memory shared with the parent, so that a run in a forked child can be
// read after it ended, however it ended (killed included). The one recorder
// of the tests: the crash sweep lays out the disk states from it, the
// layer's tests read the order of flushes and renames from it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace disk {

// One change, made by the table call numbered `call` (counted from the
// start of the recording, as layer::SystemCallsMade counts).
struct Change {
  enum class Op : char {
    Make = 'c',        // a file made, without a name yet (`ino`)
    Write = 'w',       // `bytes` written into `ino` at `offset`
    SyncFile = 'f',    // fsync of the file `ino`
    SyncFolder = 'd',  // fsync of the folder `ino`
    Link = 'l',        // `name` given to `ino`
    Rename = 'r',      // `name` moved to `to`, replacing what lay there
    Unlink = 'u',      // `name` removed
  };
  Op op = Op::Make;
  int call = 0;
  unsigned long ino = 0;
  long offset = 0;
  std::string name, to, bytes;

  bool operator==(const Change& other) const;
};

// The record, in shared memory: made by the parent before it forks.
class Trace {
 public:
  // A new empty trace in memory that forked children share; never null.
  static Trace* Create();
  static void Destroy(Trace* trace);

  void Clear() { length = 0; }
  // Adds `change` (a child calls it, through the recording wrappers).
  void Add(const Change& change);
  std::vector<Change> Changes() const;

 private:
  Trace() = default;
  std::size_t length = 0;
  char text[1 << 20];  // one change a line, its strings in hex
};

// From now on, in this process, the table's calls that change the disk
// (open with O_CREAT or O_TMPFILE, linkat, fsync, renameat2, unlink, write)
// are recorded into `trace` as they succeed, then passed to the system's
// own. Layer::Disarm ends it.
void Record(Trace* trace);

// The Ops of `changes` in order, as letters (the Op's values), those of
// `ops` only: "frfd" for a flush, a rename, a flush and its folder's.
std::string Letters(const std::vector<Change>& changes, const std::string& ops);

}  // namespace disk
