// Crash points, as SQLite tests its crash recovery: a run is stopped before
// each system call that it makes through the layer's table, in two ways.
//
// Killed: the run, in a child, is killed (SIGKILL) just before call k.
//
// Cut: the power goes just before call k. The calls of a whole run are
// recorded, and every disk state that a cut may leave is laid out in a
// fresh folder, under the strict model that crash-consistency checkers
// assume: a file keeps what an fsync of it covered and, of its later
// writes, none, some or all, in order (the last one torn, too); a change
// of names (a creation, link, rename or unlink) that no later fsync of its
// folder covered may be lost, together with every later change of names
// in that folder: each prefix is tried.
//
// Every state is judged by one rule: under the listing's name the earlier
// listing byte for byte or the complete new listing, never an empty,
// partial or foreign file; the folder's own entries as they were, and
// nothing outside the folder touched; nothing else in the folder but what
// Windows leaves at the same instant (a new file that Windows keeps
// because it is not marked for deletion then) or, after a cut, a new file
// under its own name; and then a normal run succeeds there. After a run
// that ended with its listing placed, a cut leaves the new listing.
//
// What Windows leaves is followed beside the run, by the Win32 calls the
// driver makes (the link wraps them: see tests/CMakeLists.txt): a file
// made new with the right to delete it stays unless it is marked for
// deletion, renamed or deleted.
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/posix/syscalls.h"
#include "platform/posix/testing/faults.h"
#include "tests/app/child.h"
#include "tests/support/testdir.h"

namespace fs = std::filesystem;
using layer::Call;

// ---- What Windows leaves, followed through the driver's Win32 calls ------
//
// The names are the layer's own (C++) names: the link redirects the
// driver's calls to these wrappers, which call the layer's. The linker
// makes the names (__wrap_ and __real_ before the symbol).
// NOLINTBEGIN(bugprone-reserved-identifier)

extern "C" {
HANDLE __real__Z11CreateFileWPKDsjjP19SECURITY_ATTRIBUTESjjPv(LPCWSTR, DWORD, DWORD, SECURITY_ATTRIBUTES*,
                                                              DWORD, DWORD, HANDLE);
BOOL __real__Z26SetFileInformationByHandlePv25FILE_INFO_BY_HANDLE_CLASSS_j(HANDLE, FILE_INFO_BY_HANDLE_CLASS,
                                                                           LPVOID, DWORD);
BOOL __real__Z11CloseHandlePv(HANDLE);
BOOL __real__Z11DeleteFileWPKDs(LPCWSTR);
}

namespace {

struct NewFile {
  HANDLE handle;
  WString name;
  bool open = true;
  bool marked = false;
  bool gone = false;  // renamed (it is the listing now) or deleted
};

std::vector<NewFile> newFiles;
// Set while a call runs whose outcome leaves a new file unmarked: a stop
// inside it may leave the file either way.
bool leavesDuringCall = false;
// The pauses between two tries are skipped: what they wait for is judged
// elsewhere, and here they would only cost time.
bool skipPauses = false;

NewFile* Find(HANDLE handle) {
  for (NewFile& file : newFiles)
    if (file.open && file.handle == handle) return &file;
  return nullptr;
}

// Whether Windows would leave a new file of the run on the disk if the run
// ended now.
bool WindowsLeavesANewFile() {
  for (const NewFile& file : newFiles)
    if (!file.gone && !file.marked) return true;
  return leavesDuringCall;
}

}  // namespace

extern "C" {

HANDLE __wrap__Z11CreateFileWPKDsjjP19SECURITY_ATTRIBUTESjjPv(LPCWSTR name, DWORD access, DWORD share,
                                                              SECURITY_ATTRIBUTES* security,
                                                              DWORD disposition, DWORD flags, HANDLE model) {
  const bool fresh = disposition == CREATE_NEW && (access & DELETE) != 0;
  leavesDuringCall = fresh;
  const HANDLE handle = __real__Z11CreateFileWPKDsjjP19SECURITY_ATTRIBUTESjjPv(name, access, share, security,
                                                                               disposition, flags, model);
  leavesDuringCall = false;
  if (fresh && handle != INVALID_HANDLE_VALUE) newFiles.push_back({handle, name});
  return handle;
}

BOOL __wrap__Z26SetFileInformationByHandlePv25FILE_INFO_BY_HANDLE_CLASSS_j(HANDLE handle,
                                                                           FILE_INFO_BY_HANDLE_CLASS kind,
                                                                           LPVOID info, DWORD size) {
  NewFile* file = Find(handle);
  const bool unmark =
      kind == FileDispositionInfo && static_cast<const FILE_DISPOSITION_INFO*>(info)->DeleteFile == FALSE;
  leavesDuringCall = file != nullptr && unmark;
  const BOOL done =
      __real__Z26SetFileInformationByHandlePv25FILE_INFO_BY_HANDLE_CLASSS_j(handle, kind, info, size);
  leavesDuringCall = false;
  if (file != nullptr && done) {
    if (kind == FileDispositionInfo) file->marked = !unmark;
    if (kind == FileRenameInfo) file->gone = true;
  }
  return done;
}

BOOL __wrap__Z11CloseHandlePv(HANDLE handle) {
  NewFile* file = Find(handle);
  const BOOL closed = __real__Z11CloseHandlePv(handle);
  if (file != nullptr) {
    file->open = false;
    if (file->marked) file->gone = true;
  }
  return closed;
}

BOOL __wrap__Z11DeleteFileWPKDs(LPCWSTR name) {
  const BOOL deleted = __real__Z11DeleteFileWPKDs(name);
  if (deleted)
    for (NewFile& file : newFiles)
      if (!file.open && file.name == name) file.gone = true;
  return deleted;
}

void __real__Z5Sleepj(DWORD);
void __wrap__Z5Sleepj(DWORD ms) {
  __real__Z5Sleepj(skipPauses ? 0 : ms);
}

}  // extern "C"

// NOLINTEND(bugprone-reserved-identifier)

namespace {

// ---- The run's system calls: counted, stopped, recorded ------------------

// What the child tells the test, in memory that both share.
struct Shared {
  int calls;          // table calls made (before the stop, if any)
  int windowsLeaves;  // at the stop: Windows would leave a new file
  int newFilesSeen;   // new files the wrappers above followed
  std::size_t traceLength;
  char trace[1 << 20];  // the recorded changes, one per line
};
Shared* shared = nullptr;

// Renames fail as the system fails them where the listing is immutable:
// only once the new file has taken its own name.
bool refuseRenames = false;

// What the run made, told as it ends, however it ends.
void Tell() {
  shared->calls = static_cast<int>(layer::SystemCallsMade());
  shared->newFilesSeen = static_cast<int>(newFiles.size());
}

void Kill() {
  Tell();
  shared->windowsLeaves = WindowsLeavesANewFile() ? 1 : 0;
  raise(SIGKILL);
}

std::string Hex(const void* data, std::size_t size) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < size; ++i) {
    const unsigned char byte = static_cast<const unsigned char*>(data)[i];
    text += digits[byte >> 4];
    text += digits[byte & 15];
  }
  return text;
}

// One change of what is on the disk, made by table call `call`.
struct Change {
  char op = 0;  // c: made without a name, w: write, f: fsync of a file, d: fsync of the folder,
                // l: link, r: rename, x: exchange, u: unlink
  int call = 0;
  unsigned long ino = 0;
  long offset = 0;
  std::string name, to, bytes;
};

void Record(char op, unsigned long ino, long offset, const std::string& name, const std::string& to,
            const std::string& bytesHex) {
  std::ostringstream line;
  line << op << ' ' << layer::SystemCallsMade() << ' ' << ino << ' ' << offset << ' '
       << Hex(name.data(), name.size()) << "- " << Hex(to.data(), to.size()) << "- " << bytesHex << "-\n";
  const std::string text = line.str();
  if (shared->traceLength + text.size() > sizeof shared->trace) std::abort();
  std::memcpy(shared->trace + shared->traceLength, text.data(), text.size());
  shared->traceLength += text.size();
}

unsigned long InodeOf(int fd) {
  struct stat info {};
  return fstat(fd, &info) == 0 ? info.st_ino : 0;
}

const layer::Syscalls& System() {
  return layer::SystemCalls();
}

int Open(const char* path, int flags, mode_t mode) {
  const int fd = System().open(path, flags, mode);
  if (fd >= 0 && (flags & O_TMPFILE) == O_TMPFILE) Record('c', InodeOf(fd), 0, "", "", "");
  if (fd >= 0 && (flags & O_CREAT) != 0 && (flags & O_TMPFILE) != O_TMPFILE) {
    Record('c', InodeOf(fd), 0, "", "", "");
    Record('l', InodeOf(fd), 0, path, "", "");
  }
  return fd;
}
int Linkat(int fromFolder, const char* from, int toFolder, const char* to, int flags) {
  const int linked = System().linkat(fromFolder, from, toFolder, to, flags);
  struct stat info {};
  if (linked == 0 && lstat(to, &info) == 0) Record('l', info.st_ino, 0, to, "", "");
  return linked;
}
int Fsync(int fd) {
  const int synced = System().fsync(fd);
  struct stat info {};
  if (synced == 0 && fstat(fd, &info) == 0)
    Record(S_ISDIR(info.st_mode) ? 'd' : 'f', info.st_ino, 0, "", "", "");
  return synced;
}
int Rename(const char* from, const char* to, unsigned flags) {
  if (refuseRenames) return errno = EPERM, -1;
  const int renamed = System().rename(from, to, flags);
  if (renamed == 0) Record(flags == RENAME_EXCHANGE ? 'x' : 'r', 0, 0, from, to, "");
  return renamed;
}
int Unlink(const char* path) {
  const int unlinked = System().unlink(path);
  if (unlinked == 0) Record('u', 0, 0, path, "", "");
  return unlinked;
}
ssize_t Write(int fd, const void* data, std::size_t size) {
  const off_t at = lseek(fd, 0, SEEK_CUR);
  const ssize_t put = System().write(fd, data, size);
  if (put > 0) Record('w', InodeOf(fd), at, "", "", Hex(data, static_cast<std::size_t>(put)));
  return put;
}

// In the child: the calls that change the disk recorded, and every call
// counted, the run killed before call `kill` (0: never).
void Steer(std::uint64_t kill) {
  skipPauses = true;
  layer::sys.open = Open;
  layer::sys.linkat = Linkat;
  layer::sys.fsync = Fsync;
  layer::sys.rename = Rename;
  layer::sys.unlink = Unlink;
  layer::sys.write = Write;
  layer::BeforeSystemCall(kill, Kill);
  std::atexit(Tell);
}

std::string Unhex(const std::string& hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return bytes;
}

std::vector<Change> ReadTrace() {
  std::vector<Change> changes;
  std::istringstream lines(std::string(shared->trace, shared->traceLength));
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    Change change;
    std::string name, to, bytes;
    fields >> change.op >> change.call >> change.ino >> change.offset >> name >> to >> bytes;
    change.name = Unhex(name.substr(0, name.size() - 1));
    change.to = Unhex(to.substr(0, to.size() - 1));
    change.bytes = Unhex(bytes.substr(0, bytes.size() - 1));
    changes.push_back(change);
  }
  return changes;
}

// ---- The disk under the strict model -------------------------------------

using Folder = std::map<std::string, std::string>;  // name -> content

std::string Written(std::string content, long offset, const std::string& bytes) {
  const auto at = static_cast<std::size_t>(offset);
  if (content.size() < at + bytes.size()) content.resize(at + bytes.size(), '\0');
  content.replace(at, bytes.size(), bytes);
  return content;
}

class Disk {
 public:
  explicit Disk(const std::map<std::string, std::pair<unsigned long, std::string>>& start) {
    for (const auto& [name, file] : start) {
      names[name] = file.first;
      inodes[file.first].durable = file.second;
    }
    durableNames = names;
  }

  void Apply(const Change& change) {
    switch (change.op) {
      case 'c': inodes[change.ino] = Inode{}; break;
      case 'w': inodes[change.ino].pending.push_back(change); break;
      case 'f': {
        Inode& inode = inodes[change.ino];
        for (const Change& write : inode.pending)
          inode.durable = Written(inode.durable, write.offset, write.bytes);
        inode.pending.clear();
        break;
      }
      case 'd':
        durableNames = names;
        pendingNames.clear();
        break;
      default: Rename(names, change); pendingNames.push_back(change);
    }
  }

  // Every state that a cut now may leave.
  std::set<Folder> States() const {
    std::set<Folder> states;
    for (std::size_t kept = 0; kept <= pendingNames.size(); ++kept) {
      std::map<std::string, unsigned long> now = durableNames;
      for (std::size_t i = 0; i < kept; ++i) Rename(now, pendingNames[i]);
      std::vector<Folder> partial{Folder{}};
      for (const auto& [name, ino] : now) {
        std::vector<Folder> next;
        for (const std::string& content : Contents(ino))
          for (Folder folder : partial) {
            folder[name] = content;
            next.push_back(folder);
          }
        partial = next;
      }
      states.insert(partial.begin(), partial.end());
    }
    return states;
  }

 private:
  struct Inode {
    std::string durable;
    std::vector<Change> pending;  // writes no fsync covered yet
  };

  static void Rename(std::map<std::string, unsigned long>& names, const Change& change) {
    switch (change.op) {
      case 'l': names[change.name] = change.ino; break;
      case 'u': names.erase(change.name); break;
      case 'r': {
        const auto from = names.find(change.name);
        if (from == names.end()) break;  // its making was lost
        const unsigned long ino = from->second;
        names.erase(from);
        names[change.to] = ino;
        break;
      }
      case 'x': {
        const auto a = names.find(change.name);
        const auto b = names.find(change.to);
        if (a != names.end() && b != names.end()) std::swap(a->second, b->second);
        break;
      }
      default: break;
    }
  }

  // What a file may hold: what its fsync covered, and its later writes
  // none, some or all, in order, each one also torn half-way.
  std::vector<std::string> Contents(unsigned long ino) const {
    const Inode& inode = inodes.at(ino);
    std::vector<std::string> contents{inode.durable};
    std::string content = inode.durable;
    for (const Change& write : inode.pending) {
      contents.push_back(Written(content, write.offset, write.bytes.substr(0, (write.bytes.size() + 1) / 2)));
      content = Written(content, write.offset, write.bytes);
      contents.push_back(content);
    }
    return contents;
  }

  std::map<std::string, unsigned long> names, durableNames;
  std::vector<Change> pendingNames;
  std::map<unsigned long, Inode> inodes;
};

// ---- The sweep -------------------------------------------------------------

struct Scenario {
  const char* name;  // the test's
  const char* what;
  bool earlier;   // an earlier listing lies in the folder
  bool readOnly;  // ... and cannot be replaced (no write permission)
  void (*arm)();  // faults for the run, in the child
  std::string box;
};

const std::string kCouldNot = "Error: wmain >> The listing file could not be written. Error code: ";
const std::string kEarlier = "old listing\r\n";
const char* const kEntries[] = {"a.jpg", "b.jpg", "lister"};

class CrashPoints : public ::testing::TestWithParam<std::size_t> {
 protected:
  static void SetUpTestSuite() {
    void* memory = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(memory, MAP_FAILED);
    shared = static_cast<Shared*>(memory);
  }
  static void TearDownTestSuite() {
    munmap(shared, sizeof(Shared));
    shared = nullptr;
  }

  void SetUp() override { dir.WriteFile("outside", "keep"); }

  // The folder as a run finds it, made afresh.
  void Prepare(const Scenario& s) const {
    fs::remove_all(dir.Path("Trip"));
    fs::create_directory(dir.Path("Trip"));
    for (const char* name : kEntries) dir.WriteFile(std::string("Trip/") + name, name);
    if (s.earlier) {
      dir.WriteFile("Trip/Trip.txt", kEarlier);
      if (s.readOnly)
        fs::permissions(dir.Path("Trip/Trip.txt"), fs::perms::owner_read | fs::perms::group_read);
    }
  }

  ChildRun Run(const fs::path& folder, const Scenario* s, int kill) {
    *shared = Shared{};
    return RunInChild((folder / "lister").string(), folder, [s, kill] {
      if (s == nullptr) return;
      if (s->arm != nullptr) s->arm();
      Steer(static_cast<std::uint64_t>(kill));
    });
  }

  // The listing of `folder` as it is now: what a run started now writes.
  static std::string ListingOf(const fs::path& folder) {
    std::string text;
    DIR* entries = opendir(folder.c_str());
    int number = 0;
    while (const dirent* entry = readdir(entries)) {
      const std::string name = entry->d_name;
      if (name == "." || name == ".." || name == "lister") continue;
      text += std::to_string(++number) + ". " + name + "\r\n";
    }
    closedir(entries);
    return text;
  }

  static Folder Read(const fs::path& folder) {
    Folder files;
    for (const auto& entry : fs::directory_iterator(folder)) {
      std::ifstream in(entry.path(), std::ios::binary);
      files[entry.path().filename().string()] = std::string(std::istreambuf_iterator<char>(in), {});
    }
    return files;
  }

  // The rule, for a folder that a stopped run left: `fresh` is the new
  // listing complete; `leftOver` says whether a new file under its own name
  // may be there.
  static void Judge(const Folder& files, const Scenario& s, const std::string& fresh, bool leftOver,
                    const std::string& what) {
    for (const char* name : kEntries) {
      const auto found = files.find(name);
      EXPECT_TRUE(found != files.end() && found->second == name) << what << ": " << name << " changed";
    }
    const auto listing = files.find("Trip.txt");
    if (listing == files.end()) {
      EXPECT_FALSE(s.earlier) << what << ": the earlier listing is gone";
    } else {
      EXPECT_TRUE((s.earlier && listing->second == kEarlier) || listing->second == fresh)
          << what << ": the listing is neither the earlier one nor the new one complete: \""
          << listing->second << "\"";
    }
    for (const auto& [name, content] : files) {
      if (name == "Trip.txt" || name == "a.jpg" || name == "b.jpg" || name == "lister") continue;
      const bool own = name.rfind("Trip.~", 0) == 0 && name.size() > 6 &&
                       name.find_first_not_of("0123456789", 6) == std::string::npos;
      EXPECT_TRUE(own && leftOver) << what << ": " << name << " is left, where Windows leaves nothing";
    }
  }

  // A normal run in the folder that a stopped run left succeeds, once the
  // refusal's cause is gone; each distinct state is tried once.
  void NormalRunSucceeds(const fs::path& folder, const std::string& what) {
    std::string key;
    for (const auto& [name, content] : Read(folder))
      key.append(name).append(1, '\0').append(content).append(1, '\0');
    if (!tried.insert(key).second) return;
    if (fs::exists(folder / "Trip.txt"))
      fs::permissions(folder / "Trip.txt", fs::perms::owner_write, fs::perm_options::add);
    const std::string listing = ListingOf(folder);
    auto before = Read(folder);
    const ChildRun run = Run(folder, nullptr, 0);
    EXPECT_EQ(run.boxes, "") << what << ": the next run";
    Folder after = Read(folder);
    EXPECT_EQ(after["Trip.txt"], listing) << what << ": the next run";
    before["Trip.txt"] = listing;
    EXPECT_EQ(after, before) << what << ": the next run left more than its listing";
  }

  // The run whole, recorded: its trace, its table calls, and its new
  // listing.
  struct Whole {
    std::vector<Change> changes;
    int calls = 0;
    std::string fresh;
    std::map<std::string, std::pair<unsigned long, std::string>> start;
  };
  Whole RecordWhole(const Scenario& s) {
    Prepare(s);
    Whole whole;
    for (const auto& entry : fs::directory_iterator(dir.Path("Trip"))) {
      struct stat info {};
      lstat(entry.path().c_str(), &info);
      std::ifstream in(entry.path(), std::ios::binary);
      whole.start[entry.path().filename().string()] = {info.st_ino,
                                                       std::string(std::istreambuf_iterator<char>(in), {})};
    }
    const std::string before = ListingOf(dir.Path("Trip"));
    const ChildRun run = Run(dir.Path("Trip"), &s, 0);
    EXPECT_TRUE(run.exited) << s.what;
    EXPECT_EQ(run.boxes, s.box) << s.what;
    EXPECT_GT(shared->newFilesSeen, 0)
        << "the driver's Win32 calls were not followed: the link must wrap them";
    whole.changes = ReadTrace();
    whole.calls = shared->calls;
    whole.fresh = before;
    if (s.box.empty()) {
      EXPECT_EQ(dir.ReadFile("Trip/Trip.txt"), before) << s.what;
    }
    for (const Change& change : whole.changes) {
      for (const std::string* name : {&change.name, &change.to})
        EXPECT_TRUE(name->empty() || name->find('/') == std::string::npos)
            << s.what << ": a change outside the folder: " << *name;
    }
    return whole;
  }

  void Killed(const Scenario& s, const Whole& whole) {
    for (int k = 1; k <= whole.calls + 1; ++k) {
      const std::string what = std::string(s.what) + ", killed before call " + std::to_string(k);
      Prepare(s);
      const ChildRun run = Run(dir.Path("Trip"), &s, k);
      if (k <= whole.calls) {
        ASSERT_FALSE(run.exited) << what << ": the run ended before the call";
        ASSERT_EQ(run.exitCode, SIGKILL) << what;
      } else {
        ASSERT_TRUE(run.exited) << what;
        EXPECT_EQ(run.boxes, s.box) << what;
      }
      EXPECT_EQ(dir.ReadFile("outside"), "keep") << what;
      Judge(Read(dir.Path("Trip")), s, whole.fresh, k <= whole.calls && shared->windowsLeaves != 0, what);
      if (k > whole.calls && s.box.empty()) {
        EXPECT_EQ(dir.ReadFile("Trip/Trip.txt"), whole.fresh) << what;
      }
      NormalRunSucceeds(dir.Path("Trip"), what);
    }
  }

  void Cut(const Scenario& s, const Whole& whole) {
    Disk disk(whole.start);
    std::size_t next = 0;
    std::set<Folder> judged;
    for (int k = 1; k <= whole.calls + 1; ++k) {
      while (next < whole.changes.size() && whole.changes[next].call < k) disk.Apply(whole.changes[next++]);
      const std::string what = std::string(s.what) + ", power cut before call " + std::to_string(k);
      for (const Folder& state : disk.States()) {
        // After a run that placed its listing, a cut keeps it.
        if (k > whole.calls && s.box.empty()) {
          const auto listing = state.find("Trip.txt");
          EXPECT_TRUE(listing != state.end() && listing->second == whole.fresh)
              << what << ": a cut after the run took its listing back";
        }
        if (!judged.insert(state).second) continue;
        Judge(state, s, whole.fresh, true, what);
        const fs::path folder = dir.Path("cut/Trip");
        fs::remove_all(dir.Path("cut"));
        fs::create_directories(folder);
        for (const auto& [name, content] : state) dir.WriteFile("cut/Trip/" + name, content);
        NormalRunSucceeds(folder, what);
      }
    }
    std::printf("%s: %d system calls, %zu distinct states after a cut, %zu after a stop of either kind\n",
                s.what, whole.calls, judged.size(), tried.size());
  }

  void Sweep(const Scenario& s) {
    const Whole whole = RecordWhole(s);
    ASSERT_GT(whole.calls, 0) << s.what;
    Killed(s, whole);
    Cut(s, whole);
  }

  TestDir dir;
  std::set<std::string> tried;
};

// The new file's calls to SetFileInformationByHandle: its mark at the
// opening, then, to put it in place, the mark cleared, the rename and, where
// that failed, the mark again.
constexpr std::uint64_t kRename = 3, kMarkAgain = 4;

const Scenario kScenarios[] = {
    {"FirstRun", "a first run", false, false, nullptr, ""},
    {"OverAnEarlierListing", "a run over an earlier listing", true, false, nullptr, ""},
    {"PlacementMeetsABriefHold", "a placement that meets a brief hold", true, false,
     [] { layer::ArmFault(Call::SetFileInformation, kRename, ERROR_SHARING_VIOLATION); }, ""},
    {"PlacementRefusedForGood", "a placement refused for good", true, true, nullptr, kCouldNot + "0x5\n"},
    {"RefusedOnceNamed", "a placement refused once the new file has its name", true, false,
     [] { refuseRenames = true; }, kCouldNot + "0x5\n"},
    // The new file cannot be marked again, so it is deleted by its name,
    // which meets a hold once.
    {"RefusedAndDeletedByName", "a refused placement whose file is deleted by its name", true, true,
     [] {
       layer::ArmFault(Call::SetFileInformation, kMarkAgain, ERROR_GEN_FAILURE, true);
       layer::ArmFault(Call::DeleteFile, 1, ERROR_SHARING_VIOLATION);
     },
     kCouldNot + "0x1F\n"},
};

}  // namespace

TEST_P(CrashPoints, EveryCall) {
  Sweep(kScenarios[GetParam()]);
}

INSTANTIATE_TEST_SUITE_P(Runs, CrashPoints, ::testing::Range(std::size_t{0}, std::size(kScenarios)),
                         [](const ::testing::TestParamInfo<std::size_t>& param) {
                           return std::string(kScenarios[param.param].name);
                         });
