/*
 * Records the changes a run makes to its files by standing between the code under test and the
 * layer's table of system calls. Record puts wrappers into that table; each passes its call on to
 * the table found there before and, if it succeeded, has Note add a line of text to the shared
 * trace. Changes parses those lines back, in the order they were made. The trace lives in a shared
 * mapping, so a parent can read what a forked child recorded, even after the child has died.
 */
#include "tests/support/disk_trace.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sstream>

#include "platform/posix/syscalls.h"
#include "platform/posix/testing/faults.h"

namespace disk {

// The call number counts too: the same change made at another point of the run is not equal.
bool Change::operator==(const Change& other) const {
  return op == other.op && call == other.call && ino == other.ino && offset == other.offset &&
         name == other.name && to == other.to && bytes == other.bytes;
}

namespace {

// Names and contents may hold spaces and line feeds, which separate the fields and records of the
// trace, so they are written as hex: "a b" becomes "612062-".
std::string Hex(const std::string& data) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (const char c : data) {
    // Where char is signed, a byte from 0x80 up would be negative and index before the digits.
    const auto byte = static_cast<unsigned char>(c);
    text += digits[byte >> 4];
    text += digits[byte & 15];
  }
  return text + "-";  // never empty, so that the fields stay apart
}

// Expects the text without the closing dash, which the caller cuts off.
std::string Unhex(const std::string& hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return bytes;
}

}  // namespace

Trace* Trace::Create() {
  // Must be mapped before the fork for both processes to see it. It cannot grow, which is why Add
  // checks the room left.
  void* memory = mmap(nullptr, sizeof(Trace), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) std::abort();
  return new (memory) Trace;
}

void Trace::Destroy(Trace* trace) {
  munmap(trace, sizeof(Trace));
}

// One line holds the operation's letter, the call number, inode and offset, then name, target and
// bytes in hex. Changes reads the fields in this same order, so the two must be altered together.
// Expects one writer at a time.
void Trace::Add(const Change& change) {
  std::ostringstream line;
  line << static_cast<char>(change.op) << ' ' << change.call << ' ' << change.ino << ' ' << change.offset
       << ' ' << Hex(change.name) << ' ' << Hex(change.to) << ' ' << Hex(change.bytes) << '\n';
  const std::string added = line.str();
  if (length + added.size() > sizeof text) std::abort();  // a larger run than any test makes
  std::memcpy(text + length, added.data(), added.size());
  // Moves last, so that length covers only lines already copied.
  length += added.size();
}

std::vector<Change> Trace::Changes() const {
  std::vector<Change> changes;
  std::istringstream lines(std::string(text, length));
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    Change change;
    char op = 0;
    std::string name, to, bytes;
    fields >> op >> change.call >> change.ino >> change.offset >> name >> to >> bytes;
    change.op = static_cast<Change::Op>(op);
    // Cuts off the dash that Hex added; a lone "-" becomes the empty string.
    change.name = Unhex(name.substr(0, name.size() - 1));
    change.to = Unhex(to.substr(0, to.size() - 1));
    change.bytes = Unhex(bytes.substr(0, bytes.size() - 1));
    changes.push_back(change);
  }
  return changes;
}

namespace {

// Set by Record before any wrapper is in the table; Note uses it without a check.
Trace* recording = nullptr;

// Called after the system call has succeeded, so the trace holds changes that happened, not
// attempts. The call number is the layer's count at that moment and places the change within the
// run.
void Note(Change::Op op, unsigned long ino, long offset = 0, std::string name = {}, std::string to = {},
          std::string bytes = {}) {
  Change change;
  change.op = op;
  change.call = static_cast<int>(layer::SystemCallsMade());
  change.ino = ino;
  change.offset = offset;
  change.name = std::move(name);
  change.to = std::move(to);
  change.bytes = std::move(bytes);
  recording->Add(change);
}

// Asks the system directly, not through the table, so the recorder's own questions are not
// recorded.
unsigned long InodeOf(int fd) {
  struct stat info {};
  return fstat(fd, &info) == 0 ? info.st_ino : 0;
}

// The table as Record found it: the system's, or a scenario's set before
// (a file system without unnamed files, say), which the recorder passes on
// to.
layer::Syscalls beneath = layer::SystemCalls();

const layer::Syscalls& System() {
  return beneath;
}

int Open(const char* path, int flags, mode_t mode) {
  const int fd = System().open(path, flags, mode);
  if (fd < 0) return fd;
  // Compares the whole mask because O_TMPFILE includes the bit of O_DIRECTORY, and a plain open of
  // a folder would pass a test for any common bit. An unnamed file gets only a Make; its name
  // comes with a later Linkat.
  if ((flags & O_TMPFILE) == O_TMPFILE) {
    Note(Change::Op::Make, InodeOf(fd));
  } else if ((flags & O_CREAT) != 0) {
    Note(Change::Op::Make, InodeOf(fd));
    Note(Change::Op::Link, InodeOf(fd), 0, path);
  }
  return fd;
}

int Linkat(int fromFolder, const char* from, int toFolder, const char* to, int flags) {
  const int linked = System().linkat(fromFolder, from, toFolder, to, flags);
  struct stat info {};
  // Takes the inode from the new name, since the source may be a path that only leads to the file.
  if (linked == 0 && lstat(to, &info) == 0) Note(Change::Op::Link, info.st_ino, 0, to);
  return linked;
}

// One call serves both files and folders, but the model treats them differently: one makes
// contents durable, the other names. The type of the descriptor's inode decides. A failed fsync
// notes nothing, so what it would have covered stays pending.
int Fsync(int fd) {
  const int synced = System().fsync(fd);
  struct stat info {};
  if (synced == 0 && fstat(fd, &info) == 0)
    Note(S_ISDIR(info.st_mode) ? Change::Op::SyncFolder : Change::Op::SyncFile, info.st_ino);
  return synced;
}

int Rename(const char* from, const char* to, unsigned flags) {
  const int renamed = System().rename(from, to, flags);
  // Inode 0, as the model follows the source name to its file.
  if (renamed == 0) Note(Change::Op::Rename, 0, 0, from, to);
  return renamed;
}

int Unlink(const char* path) {
  const int unlinked = System().unlink(path);
  if (unlinked == 0) Note(Change::Op::Unlink, 0, 0, path);
  return unlinked;
}

ssize_t Write(int fd, const void* data, std::size_t size) {
  // Read before the write, which moves the position on.
  const off_t at = lseek(fd, 0, SEEK_CUR);
  const ssize_t put = System().write(fd, data, size);
  // Records the bytes the system took, not those offered: if 4 of 10 went out, the change holds 4,
  // and the caller's next write brings its own record.
  if (put > 0)
    Note(Change::Op::Write, InodeOf(fd), at, {}, {},
         std::string(static_cast<const char*>(data), static_cast<std::size_t>(put)));
  return put;
}

}  // namespace

// The trace and the table beneath are set before the first wrapper goes in, as the wrappers use
// both. Call it while the table holds none of these wrappers: otherwise beneath would lead back to
// them and each would call itself without end.
void Record(Trace* trace) {
  recording = trace;
  beneath = layer::sys;
  layer::sys.open = Open;
  layer::sys.linkat = Linkat;
  layer::sys.fsync = Fsync;
  layer::sys.rename = Rename;
  layer::sys.unlink = Unlink;
  layer::sys.write = Write;
}

// Reduces a trace to the kinds of change named in ops, in the order they happened, so that a
// sequence can be compared as a short string. Kinds not in ops are left out, and an empty ops
// gives an empty result.
std::string Letters(const std::vector<Change>& changes, const std::string& ops) {
  std::string letters;
  for (const Change& change : changes) {
    const char letter = static_cast<char>(change.op);
    if (ops.find(letter) != std::string::npos) letters += letter;
  }
  return letters;
}

}  // namespace disk
