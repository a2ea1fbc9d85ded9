// Crash points and failing calls, as SQLite tests its crash recovery and its
// I/O errors: a run is stopped, or one of its calls fails, before each
// system call that it makes through the layer's table, in three ways.
//
// Killed: the run, in a child, is killed (SIGKILL) just before call k.
//
// Failed: call k fails with each error that the system can give it there,
// once, and from then on (every later call fails too): the run goes on and
// ends as its code decides.
//
// Cut: the power goes just before call k. The changes of a whole run are
// recorded (tests/support/disk_trace.h), and every disk state that a cut
// may leave is laid out in a fresh folder, under the strict model that
// crash-consistency checkers assume (tests/support/disk_model.h).
//
// Every state is judged by one rule: under the listing's name the earlier
// listing byte for byte or the complete new listing, never an empty,
// partial or foreign file (a run that ended with no message: the new
// listing; with a message: the earlier one, or none on a first run); the folder's own entries as they were,
// and nothing outside the folder touched; nothing else in the folder but what Windows leaves at the same
// instant (a new file that Windows keeps because it is not marked for deletion then) or, after a cut, a new
// file under its own name; and then a normal run succeeds there. After a run that ended with its listing
// placed, a cut leaves the new listing.
//
// What Windows leaves is followed beside the run, by the Win32 calls the
// driver makes (tests/support/windows_model.h).
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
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
#include "tests/support/disk_model.h"
#include "tests/support/disk_trace.h"
#include "tests/support/pauses.h"
#include "tests/support/run_rule.h"
#include "tests/support/testdir.h"
#include "tests/support/windows_model.h"

namespace fs = std::filesystem;
using layer::Call;

namespace {

// ---- The run's system calls: counted, stopped, recorded ------------------

// What the child tells the test, in memory that both share.
struct Shared {
  int calls;                   // table calls made (before the stop, if any)
  int windowsLeaves;           // at the stop: Windows would leave a new file
  int newFilesSeen;            // new files that the Windows model followed
  layer::Syscall kinds[4096];  // the calls made, by name
};
Shared* shared = nullptr;
disk::Trace* trace = nullptr;  // the run's changes

// Renames fail as the system fails them where the listing is immutable:
// only once the new file has taken its own name.
bool refuseRenames = false;

// What the run made, told as it ends, however it ends.
void Tell() {
  shared->calls = static_cast<int>(layer::SystemCallsMade());
  shared->newFilesSeen = static_cast<int>(windows_model::NewFilesSeen());
  const std::vector<layer::Syscall> kinds = layer::SystemCallLog();
  std::copy_n(kinds.begin(), std::min(kinds.size(), std::size(shared->kinds)), shared->kinds);
}

void Kill() {
  Tell();
  shared->windowsLeaves = windows_model::LeavesANewFile() ? 1 : 0;
  raise(SIGKILL);
}

// Renames refused (refuseRenames), or passed to the recorder.
int (*recordedRename)(const char*, const char*, unsigned) = nullptr;
int Rename(const char* from, const char* to, unsigned flags) {
  if (refuseRenames) return errno = EPERM, -1;
  return recordedRename(from, to, flags);
}

// How call k of a run is stopped or failed: never (`call` 0), killed before
// it, or failed with `error`, once or from then on.
struct Stop {
  enum class Kind { Kill, Fail } kind = Kind::Kill;
  int call = 0;
  int error = 0;  // Fail: the errno
  bool onwards = false;
  // Fail from then on: only the later calls of the same entry (as strace
  // fails a call from its Nth on), not every later call; this entry's nth.
  bool entryOnly = false;
  layer::Syscall entry = layer::Syscall::Count;
  std::uint64_t nth = 0;
};

// In the child: the calls that change the disk recorded, and every call
// counted, the run stopped as `stop` says.
void Steer(const Stop& stop) {
  pauses::Skip();
  disk::Record(trace);
  recordedRename = layer::sys.rename;
  layer::sys.rename = Rename;
  if (stop.kind == Stop::Kind::Fail && stop.entryOnly)
    layer::FailEntry(stop.entry, stop.error, stop.nth, true);
  else if (stop.kind == Stop::Kind::Fail)
    layer::FailSystemCall(static_cast<std::uint64_t>(stop.call), stop.error, stop.onwards);
  else
    layer::BeforeSystemCall(static_cast<std::uint64_t>(stop.call), Kill);
  std::atexit(Tell);
}

// The errors that the system can give each call of the table, for the
// calls a run makes (open(2), write(2) and the others' ERRORS): EIO for
// every one, a full disk or quota where it takes room, a refusal where it
// checks permissions, an interruption where it may wait, no memory where
// the kernel allocates.
std::vector<int> ErrorsOf(layer::Syscall call) {
  using layer::Syscall;
  switch (call) {
    case Syscall::open: return {EIO, ENOSPC, EDQUOT, EACCES, EPERM, EINTR, ENOMEM};
    case Syscall::linkat:
    case Syscall::rename: return {EIO, ENOSPC, EDQUOT, EACCES, EPERM, ENOMEM};
    case Syscall::unlink: return {EIO, EACCES, EPERM, ENOMEM};
    case Syscall::write: return {EIO, ENOSPC, EDQUOT, EINTR};
    case Syscall::fsync: return {EIO, ENOSPC, EDQUOT};
    case Syscall::close: return {EIO, EINTR, ENOSPC, EDQUOT};
    case Syscall::flock: return {EINTR, ENOLCK};
    case Syscall::fchown:
    case Syscall::fchmod: return {EIO, EPERM};
    case Syscall::fsetxattr: return {EIO, ENOSPC, EDQUOT, EPERM, ENOTSUP};
    case Syscall::lgetxattr:
    case Syscall::fremovexattr: return {EIO, EPERM, ENOTSUP};
    case Syscall::opendir: return {EIO, EACCES, ENOMEM, EMFILE};
    case Syscall::stat:
    case Syscall::lstat:
    case Syscall::fstat:
    case Syscall::fstatat: return {EIO, EACCES, ENOMEM};
    default: return {EIO};
  }
}

// ---- The sweep -------------------------------------------------------------

struct Scenario {
  const char* name;  // the test's
  const char* what;
  bool earlier;   // an earlier listing lies in the folder
  bool readOnly;  // ... and cannot be replaced (no write permission)
  // New files have their names from their making, as on a file system
  // without unnamed files (exFAT, FAT): the plain way.
  bool named;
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
    trace = disk::Trace::Create();
  }
  static void TearDownTestSuite() {
    munmap(shared, sizeof(Shared));
    shared = nullptr;
    disk::Trace::Destroy(trace);
    trace = nullptr;
  }

  void SetUp() override { dir.WriteFile("outside", "keep"); }

  // The folder as a run finds it, made afresh, with the earlier listing
  // private: readable by its owner alone (0600; read-only, 0400), so that
  // the rule sees any access the new one gives beyond it.
  run_rule::Listing Prepare(const Scenario& s) const {
    fs::remove_all(dir.Path("Trip"));
    fs::create_directory(dir.Path("Trip"));
    for (const char* name : kEntries) dir.WriteFile(std::string("Trip/") + name, name);
    if (s.earlier) {
      dir.WriteFile("Trip/Trip.txt", kEarlier);
      fs::permissions(dir.Path("Trip/Trip.txt"),
                      s.readOnly ? fs::perms::owner_read : fs::perms::owner_read | fs::perms::owner_write);
    }
    return run_rule::Capture(dir.Path("Trip/Trip.txt"));
  }

  ChildRun Run(const fs::path& folder, const Scenario* s, const Stop& stop) {
    *shared = Shared{};
    trace->Clear();
    return RunInChild((folder / "lister").string(), folder, [s, stop] {
      if (s == nullptr) return;
      if (s->arm != nullptr) s->arm();
      Steer(stop);
    });
  }

  // The listing of `folder` as it is now: what a run started now writes.
  static std::string ListingOf(const fs::path& folder) { return run_rule::ListingOf(folder, "lister"); }

  static disk::Folder Read(const fs::path& folder) {
    disk::Folder files;
    for (const auto& entry : fs::directory_iterator(folder)) {
      std::ifstream in(entry.path(), std::ios::binary);
      files[entry.path().filename().string()] = std::string(std::istreambuf_iterator<char>(in), {});
    }
    return files;
  }

  static void ExpectEntriesKept(const fs::path& folder, const std::string& what) {
    for (const char* name : kEntries) {
      std::ifstream in(folder / name, std::ios::binary);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), name)
          << what << ": " << name << " changed";
    }
  }

  // The rule, for a folder that a stopped run left: `fresh` is the new
  // listing complete; `leftOver` says whether a new file under its own name
  // may be there.
  static void Judge(const fs::path& folder, const run_rule::Listing& earlier, const std::string& fresh,
                    bool leftOver, const std::string& what, bool named = false) {
    ExpectEntriesKept(folder, what);
    run_rule::Ending stopped;
    stopped.ended = false;
    stopped.newFileMayStay = leftOver || named;
    stopped.partialMayStay = named;
    run_rule::Judge(folder, "Trip", earlier, fresh, stopped, {std::begin(kEntries), std::end(kEntries)},
                    what);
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
    const ChildRun run = Run(folder, nullptr, Stop{});
    EXPECT_EQ(run.boxes, "") << what << ": the next run";
    disk::Folder after = Read(folder);
    EXPECT_EQ(after["Trip.txt"], listing) << what << ": the next run";
    before["Trip.txt"] = listing;
    EXPECT_EQ(after, before) << what << ": the next run left more than its listing";
  }

  // The run whole, recorded: its trace, its table calls, and its new
  // listing.
  struct Whole {
    std::vector<disk::Change> changes;
    int calls = 0;
    std::vector<layer::Syscall> kinds;  // of each call, in order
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
    const ChildRun run = Run(dir.Path("Trip"), &s, Stop{});
    EXPECT_TRUE(run.exited) << s.what;
    EXPECT_EQ(run.boxes, s.box) << s.what;
    EXPECT_GT(shared->newFilesSeen, 0)
        << "the driver's Win32 calls were not followed: the link must wrap them";
    whole.changes = trace->Changes();
    whole.calls = shared->calls;
    whole.kinds.assign(shared->kinds, shared->kinds + std::min(static_cast<std::size_t>(whole.calls),
                                                               std::size(shared->kinds)));
    whole.fresh = before;
    if (s.box.empty()) {
      EXPECT_EQ(dir.ReadFile("Trip/Trip.txt"), before) << s.what;
    }
    for (const disk::Change& change : whole.changes) {
      for (const std::string* name : {&change.name, &change.to})
        EXPECT_TRUE(name->empty() || name->find('/') == std::string::npos)
            << s.what << ": a change outside the folder: " << *name;
    }
    return whole;
  }

  void Killed(const Scenario& s, const Whole& whole) {
    for (int k = 1; k <= whole.calls + 1; ++k) {
      const std::string what = std::string(s.what) + ", killed before call " + std::to_string(k);
      const run_rule::Listing earlier = Prepare(s);
      const ChildRun run = Run(dir.Path("Trip"), &s, Stop{Stop::Kind::Kill, k});
      if (k <= whole.calls) {
        ASSERT_FALSE(run.exited) << what << ": the run ended before the call";
        ASSERT_EQ(run.exitCode, SIGKILL) << what;
      } else {
        ASSERT_TRUE(run.exited) << what;
        EXPECT_EQ(run.boxes, s.box) << what;
      }
      EXPECT_EQ(dir.ReadFile("outside"), "keep") << what;
      Judge(dir.Path("Trip"), earlier, whole.fresh, k <= whole.calls && shared->windowsLeaves != 0, what,
            s.named);
      if (k > whole.calls && s.box.empty()) {
        EXPECT_EQ(dir.ReadFile("Trip/Trip.txt"), whole.fresh) << what;
      }
      NormalRunSucceeds(dir.Path("Trip"), what);
    }
  }

  void Cut(const Scenario& s, const Whole& whole) {
    disk::Model disk(whole.start);
    std::size_t next = 0;
    std::set<disk::Folder> judged;
    for (int k = 1; k <= whole.calls + 1; ++k) {
      while (next < whole.changes.size() && whole.changes[next].call < k) disk.Apply(whole.changes[next++]);
      const std::string what = std::string(s.what) + ", power cut before call " + std::to_string(k);
      for (const disk::Folder& state : disk.States()) {
        // After a run that placed its listing, a cut keeps it.
        if (k > whole.calls && s.box.empty()) {
          const auto listing = state.find("Trip.txt");
          EXPECT_TRUE(listing != state.end() && listing->second == whole.fresh)
              << what << ": a cut after the run took its listing back";
        }
        if (!judged.insert(state).second) continue;
        const fs::path folder = dir.Path("cut/Trip");
        fs::remove_all(dir.Path("cut"));
        fs::create_directories(folder);
        // A cut's state holds bytes and names: the modes are the kills'.
        for (const auto& [name, content] : state) {
          dir.WriteFile("cut/Trip/" + name, content);
          fs::permissions(folder / name, fs::perms::owner_read | fs::perms::owner_write);
        }
        run_rule::Listing earlier;
        earlier.present = s.earlier;
        earlier.bytes = kEarlier;
        earlier.mode = 0777;
        Judge(folder, earlier, whole.fresh, true, what, s.named);
        NormalRunSucceeds(folder, what);
      }
    }
    std::printf("%s: %d system calls, %zu distinct states after a cut, %zu after a stop of either kind\n",
                s.what, whole.calls, judged.size(), tried.size());
  }

  // The rule for a run that ended, after a failed call: its message and
  // the folder it left agree, and its code is the failure's.
  static void JudgeEnded(const ChildRun& run, const fs::path& folder, const run_rule::Listing& earlier,
                         const std::string& fresh, const std::set<std::uint32_t>& codes, bool persisted,
                         const run_rule::FailedCall& failed, const std::string& what) {
    ASSERT_TRUE(run.exited) << what << ": killed by signal " << run.exitCode;
    EXPECT_EQ(run.exitCode, 0) << what;
    ExpectEntriesKept(folder, what);
    run_rule::Ending ended;
    ended.box = run.boxes;
    ended.codes = codes;
    ended.namedMayBeGone = persisted;
    ended.failed = &failed;
    run_rule::Judge(folder, "Trip", earlier, fresh, ended, {std::begin(kEntries), std::end(kEntries)}, what);
  }

  void Failed(const Scenario& s, const Whole& whole) {
    int runs = 0;
    run_rule::FailedCall failed;
    for (const layer::Syscall kind : whole.kinds) failed.calls.emplace_back(layer::SyscallName(kind));
    std::uint64_t seen[static_cast<unsigned>(layer::Syscall::Count)] = {};
    for (int k = 1; k <= whole.calls; ++k) {
      const layer::Syscall kind = whole.kinds[static_cast<std::size_t>(k - 1)];
      const std::uint64_t nth = ++seen[static_cast<unsigned>(kind)];
      for (const int error : ErrorsOf(kind)) {
        // Once; from then on, every later call; from then on, the later
        // calls of this entry alone.
        for (const int mode : {0, 1, 2}) {
          const bool onwards = mode != 0;
          // An interruption is a signal's, which comes once: a call that
          // fails so every time is no system's.
          if (onwards && error == EINTR) continue;
          const std::string what = std::string(s.what) + ", " + layer::SyscallName(kind) + " (call " +
                                   std::to_string(k) + ") failed with " + strerrorname_np(error) +
                                   (mode == 0   ? " once"
                                    : mode == 1 ? " from then on"
                                                : " from then on, alone");
          const run_rule::Listing earlier = Prepare(s);
          Stop stop{Stop::Kind::Fail, k, error, onwards};
          stop.entryOnly = mode == 2;
          stop.entry = kind;
          stop.nth = nth;
          const ChildRun run = Run(dir.Path("Trip"), &s, stop);
          ++runs;
          EXPECT_EQ(dir.ReadFile("outside"), "keep") << what;
          // From then on, every later call fails too; those of its name
          // are where the run goes as the whole one did.
          failed.error = error;
          failed.onwards = onwards;
          failed.failed = {static_cast<std::size_t>(k - 1)};
          for (std::size_t at = failed.failed.front() + 1; onwards && at < failed.calls.size(); ++at)
            if (failed.calls[at] == failed.calls[failed.failed.front()]) failed.failed.push_back(at);
          JudgeEnded(run, dir.Path("Trip"), earlier, whole.fresh, run_rule::CodesOfErrno(error), onwards,
                     failed, what);
          NormalRunSucceeds(dir.Path("Trip"), what);
        }
      }
    }
    std::printf("%s: %d runs with a failed call\n", s.what, runs);
  }

  void Sweep(const Scenario& s) {
    const Whole whole = RecordWhole(s);
    ASSERT_GT(whole.calls, 0) << s.what;
    ASSERT_LE(static_cast<std::size_t>(whole.calls), std::size(shared->kinds)) << s.what;
    Killed(s, whole);
    // The runs that end well, failed at each call: those that end with a
    // message meet the failure once more each time.
    if (s.box.empty() && (s.arm == nullptr || s.named)) Failed(s, whole);
    Cut(s, whole);
  }

  TestDir dir;
  std::set<std::string> tried;
};

using run_rule::kMarkAgainCall;
using run_rule::kRenameCall;

const Scenario kScenarios[] = {
    {"FirstRun", "a first run", false, false, false, nullptr, ""},
    {"FirstRunWhereFilesNeedAName", "a first run where files need a name", false, false, true,
     [] { layer::RefuseUnnamedFiles(EOPNOTSUPP); }, ""},
    {"OverAnEarlierListingWhereFilesNeedAName", "a run over an earlier listing where files need a name", true,
     false, true, [] { layer::RefuseUnnamedFiles(EOPNOTSUPP); }, ""},
    {"OverAnEarlierListing", "a run over an earlier listing", true, false, false, nullptr, ""},
    // exFAT's and vfat's FUSE drivers at their default mount.
    {"FirstRunWhereModesAreTheMounts", "a first run where every mode is the mount's", false, false, true,
     [] { layer::GiveModesOfTheMount(0777); }, ""},
    {"OverAnEarlierListingWhereModesAreTheMounts",
     "a run over an earlier listing where every mode is the mount's", true, false, true,
     [] { layer::GiveModesOfTheMount(0777); }, ""},
    {"PlacementMeetsABriefHold", "a placement that meets a brief hold", true, false, false,
     [] { layer::ArmFault(Call::SetFileInformation, kRenameCall, ERROR_SHARING_VIOLATION); }, ""},
    {"PlacementRefusedForGood", "a placement refused for good", true, true, false, nullptr,
     kCouldNot + "0x5\n"},
    {"RefusedOnceNamed", "a placement refused once the new file has its name", true, false, false,
     [] { refuseRenames = true; }, kCouldNot + "0x5\n"},
    // The new file cannot be marked again, so it is deleted by its name,
    // which meets a hold once.
    {"RefusedAndDeletedByName", "a refused placement whose file is deleted by its name", true, true, false,
     [] {
       layer::ArmFault(Call::SetFileInformation, kMarkAgainCall, ERROR_GEN_FAILURE, true);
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
