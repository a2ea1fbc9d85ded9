// wmain with faults injected at the layer. wmain runs once per process, so
// each case runs in a forked child with fresh process-wide state.
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/syscalls.h"
#include "platform/posix/testing/faults.h"
#include "tests/app/child.h"
#include "tests/support/pauses.h"
#include "tests/support/run_rule.h"
#include "tests/support/sanitizer.h"
#include "tests/support/testdir.h"

using layer::Call;
namespace fs = std::filesystem;

namespace {

// Lowers a soft limit of the calling process (a forked child) to `value`.
void Limit(int resource, rlim_t value) {
  rlimit limit{};
  if (getrlimit(resource, &limit) != 0) std::abort();
  limit.rlim_cur = value;
  if (setrlimit(resource, &limit) != 0) std::abort();
}

// The address space the calling process has mapped now.
rlim_t AddressSpaceInUse() {
  std::ifstream statm("/proc/self/statm");
  rlim_t pages = 0;
  statm >> pages;
  return pages * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
}

// The start message, as the layer writes a box to standard error.
const std::string kStartBox =
    "Error: \nUse this application only by its icon. Don't use windows command line.\n";

class Driver : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(dir.Path("Trip"));
    dir.WriteFile("Trip/a.jpg", "");
    dir.WriteFile("Trip/lister", "");
  }
  ChildRun Start(const std::function<void()>& arm) {
    return RunInChild(dir.Path("Trip/lister").string(), dir.Path("Trip"), arm);
  }
  TestDir dir;
};

}  // namespace

TEST_F(Driver, CompleteRunShowsNothing) {
  const ChildRun run = Start([] {});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.boxes, "");
  EXPECT_EQ(dir.ReadFile("Trip/Trip.txt"), "1. a.jpg\r\n");
}

// The DLL search is limited before anything else, also before the start
// message, the first thing a run may show.
TEST_F(Driver, DllSearchIsRestrictedBeforeAnything) {
  const auto restrictions = [](const ChildRun& run) {
    return run.calls[static_cast<unsigned>(Call::SetDefaultDllDirectories)];
  };
  const ChildRun started = RunInChild("lister", dir.Path("Trip"), [] {});
  EXPECT_EQ(started.boxes, kStartBox);
  EXPECT_EQ(restrictions(started), 1U);
  EXPECT_EQ(restrictions(Start([] {})), 1U);
}

// user32 is loaded for a box only, with the DLL search limited to the
// system folder; where the system lacks that flag (Vista, 7 without
// KB2533623), the plain load serves; without user32 no box can be shown,
// and the run still ends. A run that shows nothing loads nothing.
TEST_F(Driver, MessageBoxesNeedUser32) {
  const auto loads = [](const ChildRun& run) { return run.calls[static_cast<unsigned>(Call::LoadLibrary)]; };
  const ChildRun listed = Start([] {});
  EXPECT_EQ(listed.boxes, "");
  EXPECT_EQ(loads(listed), 0U);
  EXPECT_EQ(listed.calls[static_cast<unsigned>(Call::GetProcAddress)], 1U);  // kernel32's, for the search
  const ChildRun plain = RunInChild("lister", dir.Path("Trip"), [] {});
  EXPECT_EQ(plain.boxes, kStartBox);
  EXPECT_EQ(loads(plain), 1U);
  const ChildRun old = RunInChild("lister", dir.Path("Trip"),
                                  [] { layer::ArmFault(Call::LoadLibrary, 1, ERROR_INVALID_PARAMETER); });
  EXPECT_EQ(old.boxes, kStartBox);
  EXPECT_EQ(loads(old), 2U);
  const ChildRun none = RunInChild("lister", dir.Path("Trip"),
                                   [] { layer::ArmFault(Call::LoadLibrary, 1, ERROR_MOD_NOT_FOUND, true); });
  EXPECT_EQ(none.exitCode, 0);
  EXPECT_EQ(none.boxes, "");
}

// Alone on a console, the tool leaves it (Windows then closes its window);
// on a console that others share, or without one, it stays.
TEST_F(Driver, LeavesOnlyAConsoleOfItsOwn) {
  for (const DWORD processes : {DWORD{0}, DWORD{1}, DWORD{2}, DWORD{3}}) {
    const ChildRun run = Start([processes] { layer::SetConsoleProcesses(processes); });
    EXPECT_EQ(run.boxes, "") << processes;
    EXPECT_EQ(run.calls[static_cast<unsigned>(Call::FreeConsole)], processes == 1 ? 1U : 0U) << processes;
  }
}

// How the search ends decides the message; the listing file is never made.
TEST_F(Driver, SearchEndings) {
  const struct {
    const char* what;
    std::function<void()> arm;
    const char* box;
  } cases[] = {
      {"first", [] { layer::ArmFault(Call::FindFirstFile, 1, ERROR_ACCESS_DENIED); },
       "Error: wmain >> FindFirstFile returned INVALID_HANDLE_VALUE. Error code: 0x5\n"},
      {"next", [] { layer::ArmFault(Call::FindNextFile, 2, ERROR_GEN_FAILURE); },
       "Error: wmain >> FindNextFile returned an error. Error code: 0x1F\n"},
      {"close after the end", [] { layer::ArmFault(Call::FindClose, 1, ERROR_INVALID_HANDLE); },
       "Error: wmain >> FindClose returned an error. Error code: 0x6\n"},
      {"close after a failed next",
       [] {
         layer::ArmFault(Call::FindNextFile, 1, ERROR_GEN_FAILURE);
         layer::ArmFault(Call::FindClose, 1, ERROR_INVALID_HANDLE);
       },
       "Error: wmain >> FindClose returned an error. Error code: 0x6\n"},
  };
  for (const auto& c : cases) {
    const ChildRun run = Start(c.arm);
    EXPECT_EQ(run.exitCode, 0) << c.what;
    EXPECT_EQ(run.boxes, c.box) << c.what;
    EXPECT_FALSE(dir.Exists("Trip/Trip.txt")) << c.what;
  }
}

// A listing that cannot be written is said, with the failing call's code,
// and the earlier listing stays as it was, byte for byte: nothing of the new
// one is left.
TEST_F(Driver, ListingFileFailures) {
  const std::string prefix = "Error: wmain >> The listing file could not be written. Error code: ";
  using run_rule::kMarkCall, run_rule::kRenameCall, run_rule::kUnmarkCall;
  const struct {
    const char* what;
    std::function<void()> arm;
    std::string box;
  } cases[] = {
      {"open", [] { layer::ArmFault(Call::CreateFile, 1, ERROR_ACCESS_DENIED, true); }, prefix + "0x5\n"},
      {"mark", [] { layer::ArmFault(Call::SetFileInformation, kMarkCall, ERROR_GEN_FAILURE); },
       prefix + "0x1F\n"},
      {"write", [] { layer::ArmFault(Call::WriteFile, 1, ERROR_DISK_FULL); }, prefix + "0x70\n"},
      {"short write", [] { layer::ArmShortWrite(1, 3); },
       "Error: wmain >> The listing file could not be written completely.\n"},
      {"conversion", [] { layer::ArmFault(Call::WideCharToMultiByte, 1, ERROR_NOT_ENOUGH_MEMORY); },
       prefix + "0x8\n"},
      {"positioning", [] { layer::ArmFault(Call::SetFilePointer, 1, ERROR_GEN_FAILURE); }, prefix + "0x1F\n"},
      {"flush to the disk", [] { layer::ArmFault(Call::FlushFileBuffers, 1, ERROR_DISK_FULL); },
       prefix + "0x70\n"},
      {"unmark", [] { layer::ArmFault(Call::SetFileInformation, kUnmarkCall, ERROR_GEN_FAILURE); },
       prefix + "0x1F\n"},
      {"rename", [] { layer::ArmFault(Call::SetFileInformation, kRenameCall, ERROR_NOT_SAME_DEVICE); },
       prefix + "0x11\n"},
      // Held for good, and the new file's mark refused from then on: it is
      // deleted by its name. The tries' pauses are counted, not waited.
      {"rename held",
       [] {
         pauses::Skip();
         layer::ArmFault(Call::SetFileInformation, kRenameCall, ERROR_SHARING_VIOLATION, true);
       },
       prefix + "0x20\n"},
      // The system stops the write part of the way, as a full disk does.
      {"full disk", [] { Limit(RLIMIT_FSIZE, 4); }, prefix + "0x70\n"},
  };
  for (const bool oldListing : {false, true}) {
    for (const auto& c : cases) {
      fs::remove(dir.Path("Trip/Trip.txt"));
      if (oldListing) dir.WriteFile("Trip/Trip.txt", "old listing");
      const auto before = dir.Names("Trip");
      const ChildRun run = Start(c.arm);
      EXPECT_EQ(run.exitCode, 0) << c.what;
      EXPECT_EQ(run.boxes, c.box) << c.what;
      EXPECT_EQ(dir.Names("Trip"), before) << c.what;
      if (oldListing) {
        EXPECT_EQ(dir.ReadFile("Trip/Trip.txt"), "old listing") << c.what;
      }
    }
  }
}

// The listing reaches the disk before it takes the listing's name, by the
// new file's own handle, and again after it, for the name; the handle is
// closed only then. (What a flush covers is the layer's: its placement
// tests; that a cut after the run keeps the listing, the crash sweep's.)
TEST_F(Driver, FlushedBeforePlacedThenClosed) {
  const ChildRun run = Start([] {});
  EXPECT_EQ(run.boxes, "");
  std::vector<Call> fileCalls;
  for (const Call call : run.log)
    if (call == Call::CreateFile || call == Call::WriteFile || call == Call::FlushFileBuffers ||
        call == Call::SetFileInformation || call == Call::CloseHandle)
      fileCalls.push_back(call);
  const std::vector<Call> expected = {
      Call::CreateFile,         Call::SetFileInformation,  // made, marked
      Call::WriteFile,          Call::FlushFileBuffers,
      Call::SetFileInformation, Call::SetFileInformation,  // unmarked, renamed
      Call::FlushFileBuffers,   Call::CloseHandle};
  EXPECT_EQ(fileCalls, expected);
}

// An earlier listing that the system refuses to replace (immutable: even
// root may not) is refused on every try, with access denied, as Windows
// refuses a listing it may not delete; it stays, and nothing is left.
TEST_F(Driver, ImmutableListingIsRefusedOnEveryTry) {
  dir.WriteFile("Trip/Trip.txt", "old listing");
  const int fd = open(dir.Path("Trip/Trip.txt").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  int flags = 0;
  const bool immutable = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                         (flags |= FS_IMMUTABLE_FL, ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
  if (!immutable) {
    close(fd);
    GTEST_SKIP() << "no immutable files here (needs root and a file system that keeps the flag)";
  }
  const ChildRun run = Start([] { pauses::Skip(); });  // the tries counted, not waited
  flags &= ~FS_IMMUTABLE_FL;
  ioctl(fd, FS_IOC_SETFLAGS, &flags);
  close(fd);
  EXPECT_EQ(run.boxes, "Error: wmain >> The listing file could not be written. Error code: 0x5\n");
  EXPECT_EQ(run.calls[static_cast<unsigned>(Call::Sleep)], 39U);
  EXPECT_EQ(dir.ReadFile("Trip/Trip.txt"), "old listing");
  EXPECT_EQ(dir.Names("Trip"), (std::vector<std::string>{"Trip.txt", "a.jpg", "lister"}));
}

// Once the listing is on the disk and in place, a close that fails takes
// nothing back: the listing stays, and nothing is said.
TEST_F(Driver, CloseAfterPlacementTakesNothingBack) {
  for (const std::function<void()>& arm : std::initializer_list<std::function<void()>>{
           [] { layer::ArmFault(Call::CloseHandle, 1, ERROR_DISK_FULL); },
           [] { layer::FailNextClose(EDQUOT); }}) {
    fs::remove(dir.Path("Trip/Trip.txt"));
    const ChildRun run = Start(arm);
    EXPECT_EQ(run.boxes, "");
    EXPECT_EQ(run.openHandles, 0U);
    EXPECT_EQ(dir.ReadFile("Trip/Trip.txt"), "1. a.jpg\r\n");
    EXPECT_EQ(dir.Names("Trip").size(), 3U);
  }
}

// When the clean-up fails too (every call fails from the new file's mark
// on), the file that could not be removed is named in the message, so that
// the user can delete it; the earlier listing stays.
TEST_F(Driver, CleanUpThatCannotCompleteSaysSo) {
  dir.WriteFile("Trip/Trip.txt", "old listing");
  const ChildRun run = Start([] { layer::ArmCascade(Call::SetFileInformation, 1, ERROR_GEN_FAILURE); });
  EXPECT_EQ(run.boxes,
            "Error: wmain >> The listing file could not be written. Error code: 0x1F\n"
            "wmain >> Trip.~1 is left behind: delete it. Error code: 0x1F\n");
  EXPECT_EQ(run.openHandles, 0U);
  EXPECT_EQ(dir.ReadFile("Trip/Trip.txt"), "old listing");
  EXPECT_TRUE(dir.Exists("Trip/Trip.~1"));
}

namespace {

// Another process deletes the new file just before the run looks at it to
// delete it by its name: its second look at "Trip.~1" (the first was the
// check that the name is free).
int trip1Looks = 0;
int LstatAfterAnotherDeletes(const char* path, struct stat* info) {
  if (std::strcmp(path, "Trip.~1") == 0 && ++trip1Looks == 2) unlink(path);
  return layer::SystemCalls().lstat(path, info);
}

}  // namespace

// A new file that could not be marked is deleted by its name; one that
// another process deleted first is gone all the same, and the message
// names nothing left.
TEST_F(Driver, NewFileGoneBeforeItsDeleteByNameIsNotNamed) {
  dir.WriteFile("Trip/Trip.txt", "old listing");
  const ChildRun run = Start([] {
    layer::ArmFault(Call::SetFileInformation, 1, ERROR_GEN_FAILURE, true);
    layer::sys.lstat = LstatAfterAnotherDeletes;
  });
  EXPECT_EQ(run.boxes, "Error: wmain >> The listing file could not be written. Error code: 0x1F\n");
  EXPECT_EQ(dir.ReadFile("Trip/Trip.txt"), "old listing");
  EXPECT_EQ(dir.Names("Trip"), (std::vector<std::string>{"Trip.txt", "a.jpg", "lister"}));
}

namespace {

// Holds the earlier listing as another program does (share mode 0) for
// `ms` milliseconds from the moment of the call, or for good (0).
void HoldListingFor(unsigned ms) {
  const int fd = open("Trip.txt", O_RDONLY | O_CLOEXEC);
  if (fd < 0 || flock(fd, LOCK_EX) != 0) std::abort();
  if (ms == 0) return;
  std::thread([fd, ms] {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    close(fd);
  }).detach();
}

}  // namespace

// A virus scanner that reads the earlier listing, or another run that puts
// its own in place, holds it for a moment: the placing waits for it a few
// times, and then the listing is in place, even after 700 ms (six runs at
// once on a busy disk hold it that long, one after another).
// Held for longer, the run gives up after its last attempt; any other
// failure is not tried again. Only the placing is tried again: the bytes go
// to the disk once before it (and once after, with the name).
TEST_F(Driver, PlacementWaitsForABriefHolder) {
  const auto calls = [](const ChildRun& run, Call call) { return run.calls[static_cast<unsigned>(call)]; };
  dir.WriteFile("Trip/Trip.txt", "old listing");
  const ChildRun brief = Start([] { HoldListingFor(700); });
  EXPECT_EQ(brief.boxes, "");
  EXPECT_GE(calls(brief, Call::Sleep), 1U);
  EXPECT_EQ(calls(brief, Call::FlushFileBuffers), 2U);
  EXPECT_NE(dir.ReadFile("Trip/Trip.txt"), "old listing");

  dir.WriteFile("Trip/Trip.txt", "old listing");
  const ChildRun held = Start([] {
    pauses::Skip();  // held for good: the tries are counted, not waited
    HoldListingFor(0);
  });
  EXPECT_EQ(held.boxes, "Error: wmain >> The listing file could not be written. Error code: 0x5\n");
  EXPECT_EQ(calls(held, Call::FlushFileBuffers), 1U);
  EXPECT_EQ(calls(held, Call::SetFileInformation), 1U + 40 * 3);  // marked; 40 x unmarked, renamed, marked
  EXPECT_EQ(calls(held, Call::Sleep), 39U);
  EXPECT_EQ(dir.ReadFile("Trip/Trip.txt"), "old listing");
  EXPECT_EQ(dir.Names("Trip").size(), 3U);

  const ChildRun other = Start([] { layer::ArmFault(Call::SetFileInformation, 3, ERROR_NOT_SAME_DEVICE); });
  EXPECT_EQ(calls(other, Call::FlushFileBuffers), 1U);
  EXPECT_EQ(calls(other, Call::Sleep), 0U);
}

// A listing that could not be converted is not written at all: the close
// does not flush what the failed conversion left behind.
TEST_F(Driver, FailedConversionWritesNothing) {
  const ChildRun run = Start([] { layer::ArmFault(Call::WideCharToMultiByte, 1, ERROR_NOT_ENOUGH_MEMORY); });
  EXPECT_EQ(run.boxes, "Error: wmain >> The listing file could not be written. Error code: 0x8\n");
  EXPECT_EQ(run.calls[static_cast<unsigned>(Call::WriteFile)], 0U);
}

// Names that the new file could take are the folder's own: each one that
// exists, whatever it is, is passed over and left as it was (the plain
// folder among them is not listed).
TEST_F(Driver, NewFileNamesThatAreTaken) {
  dir.WriteFile("outside", "keep");
  dir.WriteFile("Trip/Trip.~1", "mine");
  fs::create_directory(dir.Path("Trip/Trip.~2"));
  fs::create_symlink(dir.Path("outside"), dir.Path("Trip/Trip.~3"));
  fs::create_symlink(dir.Path("nowhere"), dir.Path("Trip/Trip.~4"));
  const ChildRun run = Start([] {});
  EXPECT_EQ(run.boxes, "");
  const std::string listing = dir.ReadFile("Trip/Trip.txt");
  for (const char* name : {"a.jpg", "Trip.~1", "Trip.~3", "Trip.~4"})
    EXPECT_NE(listing.find(std::string(". ") + name + "\r\n"), std::string::npos) << name;
  EXPECT_EQ(dir.ReadFile("Trip/Trip.~1"), "mine");
  EXPECT_EQ(dir.ReadFile("outside"), "keep");
  EXPECT_FALSE(fs::exists(dir.Path("nowhere")));
  EXPECT_EQ(dir.Names("Trip").size(), 7U);

  // The last name serves as well as the first.
  for (int n = 5; n <= 98; ++n) dir.WriteFile("Trip/Trip.~" + std::to_string(n), "");
  EXPECT_EQ(Start([] {}).boxes, "");
  EXPECT_FALSE(fs::exists(dir.Path("Trip/Trip.~99")));
  // When every name is taken, nothing is written, and the code says why.
  dir.WriteFile("Trip/Trip.~99", "");
  dir.WriteFile("Trip/Trip.txt", "old listing");
  const ChildRun full = Start([] {});
  EXPECT_EQ(full.boxes, "Error: wmain >> The listing file could not be written. Error code: 0x50\n");
  EXPECT_EQ(dir.ReadFile("Trip/Trip.txt"), "old listing");
  // The first name free again is taken, and gone again with the move.
  fs::remove(dir.Path("Trip/Trip.~1"));
  EXPECT_EQ(Start([] {}).boxes, "");
  EXPECT_FALSE(fs::exists(dir.Path("Trip/Trip.~1")));
  EXPECT_NE(dir.ReadFile("Trip/Trip.txt"), "old listing");
}

// In a hidden folder "." and ".." are hidden too, so no plain directories:
// only their names keep them out of the listing.
TEST_F(Driver, DotEntriesAreLeftOutByName) {
  fs::create_directories(dir.Path(".top/.Trip"));
  dir.WriteFile(".top/.Trip/a.jpg", "");
  dir.WriteFile(".top/.Trip/lister", "");
  const ChildRun run = RunInChild(dir.Path(".top/.Trip/lister").string(), dir.Path(".top/.Trip"), [] {});
  EXPECT_EQ(run.boxes, "");
  EXPECT_EQ(dir.ReadFile(".top/.Trip/.Trip.txt"), "1. a.jpg\r\n");
}

// When memory runs out the run says so and ends normally, and an earlier
// listing stays as it was: every large allocation comes before the file is
// opened. The child's address space is limited to what it has mapped plus a
// share of what the folder needs.
class OutOfMemory : public Driver {
 protected:
  static constexpr int kEntries = 20000;
  static constexpr std::size_t kNameLength = 200;

  void SetUp() override {
#ifdef UNDER_ADDRESS_SANITIZER
    GTEST_SKIP() << "AddressSanitizer maps far more address space than any limit here";
#endif
    Driver::SetUp();
    for (int i = 0; i < kEntries; ++i) {
      std::string name = std::to_string(i);
      name.resize(kNameLength, 'n');
      std::ofstream(dir.Path("Trip/" + name));
    }
    dir.WriteFile("Trip/Trip.txt", "old listing");
  }

  ChildRun StartWithin(std::size_t extra) {
    return Start([extra] { Limit(RLIMIT_AS, AddressSpaceInUse() + extra); });
  }

  void ExpectMessageAndOldListing(const ChildRun& run) {
    ASSERT_TRUE(run.exited) << "killed by signal " << run.exitCode;
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.boxes, "Error: wmain >> Not enough memory. Error code: 0x8\n");
    EXPECT_EQ(run.openHandles, 0U);
    EXPECT_EQ(dir.ReadFile("Trip/Trip.txt"), "old listing");
  }

  // What the folder's snapshot and its text take at the least.
  static constexpr std::size_t kSnapshotBytes = kEntries * sizeof(WIN32_FIND_DATAW);
  static constexpr std::size_t kTextBytes = kEntries * (kNameLength + 4) * sizeof(WCHAR);
  // The text as the driver sizes it: every record as the bound counts it
  // (number, ". ", name, CR LF), the entries' and the five others' (a.jpg,
  // lister, Trip.txt, "." and "..").
  static constexpr std::size_t kRecords = kEntries + 5;
  static constexpr std::size_t kUnits =
      kEntries * (5 + 2 + kNameLength + 2) + std::size_t{5} * (1 + 2 + 8 + 2);
  // What the snapshot holds room for: chunks of 64, 128, ... 4096 records.
  static constexpr std::size_t kSnapshotCapacity = 20416;
  static_assert(kSnapshotCapacity >= kRecords);
  // The room that a run holds for its box from its start.
  static constexpr std::size_t kBoxRoom = kUser32Room;
  // What the run maps besides: the box's room, the program's small
  // allocations, the listing's name, rounding to pages.
  static constexpr std::size_t kSlack = kBoxRoom + (std::size_t{1} << 20);
};

TEST_F(OutOfMemory, WhileReadingTheFolder) {
  ExpectMessageAndOldListing(StartWithin(kSnapshotBytes / 2));
}

TEST_F(OutOfMemory, WhileSizingTheText) {
  ExpectMessageAndOldListing(StartWithin(kSnapshotBytes + kTextBytes / 2));
}

// The box's room is held from the start: a run whose allocations fail
// from its folder's reading on still shows its box, though what it gives
// back before the box (the snapshot's first chunks) is far less than
// user32 takes. The limit is set at the run's first system call, the
// folder's opening: what the run mapped until then (its path, which may be
// long, in several forms) is in use, and the margin leaves room for the
// opening alone (its buffer, and a heap that grows by 128 KiB at a time).
TEST_F(OutOfMemory, RoomForTheBoxIsHeldFromTheStart) {
  ExpectMessageAndOldListing(Start([] {
    layer::BeforeSystemCall(1, [] { Limit(RLIMIT_AS, AddressSpaceInUse() + (std::size_t{256} << 10)); });
  }));
}

// Where the room for the box could not be held at the start (a 32-bit
// address space already in pieces), a run whose folder then fills its
// memory still shows its box: what it gives back first (the folder's
// records) makes the room that loading user32 takes. Without that, this
// run would end in silence.
TEST_F(OutOfMemory, WithoutTheHeldRoomWhatTheRunGivesBackMakesRoomForTheBox) {
  ExpectMessageAndOldListing(Start([] {
    layer::ArmFault(Call::VirtualAlloc, 1, ERROR_NOT_ENOUGH_MEMORY);
    layer::BeforeSystemCall(
        1, [] { Limit(RLIMIT_AS, AddressSpaceInUse() + kUser32Room + (std::size_t{1} << 20)); });
  }));
}

// Without room for the text's ANSI form the listing is not written, and the
// earlier one stays: the conversion fails with the code of a lack of memory.
TEST_F(OutOfMemory, NoRoomForTheAnsiText) {
  const ChildRun run =
      StartWithin(kSnapshotCapacity * sizeof(WIN32_FIND_DATAW) + kUnits * sizeof(WCHAR) + kSlack);
  ASSERT_TRUE(run.exited) << "killed by signal " << run.exitCode;
  EXPECT_EQ(run.boxes, "Error: wmain >> The listing file could not be written. Error code: 0x8\n");
  EXPECT_EQ(run.openHandles, 0U);
  EXPECT_EQ(dir.ReadFile("Trip/Trip.txt"), "old listing");
  EXPECT_EQ(dir.Names("Trip").size(), kEntries + 3U);  // a.jpg, lister, Trip.txt
}

// The text is sized before the listing file is opened, its line ends
// included: in room for the snapshot, the text as sized and its ANSI form,
// and little more, the listing is complete. Text that grew after the
// opening would need its old and its new buffer at once, which do not fit.
TEST_F(OutOfMemory, TheTextIsSizedBeforeTheOpening) {
  constexpr std::size_t kAnsiBytes = kUnits;
  const ChildRun run = StartWithin(kSnapshotCapacity * sizeof(WIN32_FIND_DATAW) + kUnits * sizeof(WCHAR) +
                                   kAnsiBytes + kSlack);
  ASSERT_TRUE(run.exited) << "killed by signal " << run.exitCode;
  EXPECT_EQ(run.boxes, "");
  const std::string listing = dir.ReadFile("Trip/Trip.txt");
  EXPECT_EQ(std::count(listing.begin(), listing.end(), '\n'), kEntries + 2);
}

namespace {

// A party that writes the folder while a run goes on: before the k-th
// system call of the layer that the run makes, every name that the run's
// new file has or may take (Trip.~N) is replaced by a link to a file
// outside the folder.
std::string outsidePath;

void SwapNewNames() {
  DIR* folder = opendir(".");
  if (folder == nullptr) return;
  while (const dirent* entry = readdir(folder)) {
    const std::string name = entry->d_name;
    if (name.rfind("Trip.~", 0) == 0) layer::SwapForLink(name, outsidePath);
  }
  closedir(folder);
}

}  // namespace

// Whatever takes the new file's names between any two steps of a run, no
// file outside the folder is moved, written or deleted, and a run that
// says nothing left its own listing in place. Made without a name, the new
// file has none to take until it is placed; made under its name (a file
// system without unnamed files), it has one from the start. Swapped between
// the check of its name and its rename, the racer's link takes the
// listing's place, as the racer could have put it there itself, and the run
// says that it failed: that outcome, and no other, is pinned.
TEST_F(Driver, NamesSwappedBetweenAnyTwoSteps) {
  dir.WriteFile("outside", "keep");
  outsidePath = dir.Path("outside").string();
  for (const bool named : {false, true}) {
    int placedByTheRacer = 0;
    // Until a run ends before its k-th system call.
    bool reached = true;
    for (std::uint64_t k = 1; reached; ++k) {
      const std::string what =
          std::string(named ? "named" : "unnamed") + ", before call " + std::to_string(k);
      fs::remove(dir.Path("Trip/Trip.txt"));  // a link that a swap put in place, never written through
      dir.WriteFile("Trip/Trip.txt", "old listing");
      const ChildRun run = Start([named, k] {
        // The swap is made once, at its call: the tries after it meet what it
        // left, however long they wait.
        pauses::Skip();
        if (named) layer::RefuseUnnamedFiles(EOPNOTSUPP);
        layer::BeforeSystemCall(k, SwapNewNames);
        static std::uint64_t swapAt;
        swapAt = k;
        std::atexit([] {
          if (layer::SystemCallsMade() < swapAt) std::ofstream("../not-reached");
        });
      });
      reached = !fs::exists(dir.Path("not-reached"));
      ASSERT_TRUE(run.exited) << what;
      EXPECT_EQ(run.exitCode, 0) << what;
      EXPECT_EQ(dir.ReadFile("outside"), "keep") << what;
      EXPECT_FALSE(fs::is_symlink(dir.Path("outside"))) << what;
      if (run.boxes.empty()) {
        EXPECT_FALSE(fs::is_symlink(dir.Path("Trip/Trip.txt"))) << what;
        EXPECT_NE(dir.ReadFile("Trip/Trip.txt").find(". a.jpg\r\n"), std::string::npos) << what;
      } else if (fs::is_symlink(dir.Path("Trip/Trip.txt"))) {
        ++placedByTheRacer;
        EXPECT_EQ(fs::read_symlink(dir.Path("Trip/Trip.txt")), dir.Path("outside")) << what;
        EXPECT_EQ(run.boxes, "Error: wmain >> The listing file could not be written. Error code: 0x1F\n")
            << what;
      } else {
        EXPECT_EQ(dir.ReadFile("Trip/Trip.txt"), "old listing") << what << ": " << run.boxes;
      }
      for (const std::string& name : dir.Names("Trip"))
        if (name != "Trip.txt" && name != "a.jpg" && name != "lister") fs::remove(dir.Path("Trip/" + name));
      ASSERT_LT(k, 1000U) << "the runs never end before the swap";
    }
    // Only the swaps between the name's check and the rename: before its
    // last look and before the rename itself. Without the check the racer
    // would take the listing's place at many more steps.
    EXPECT_EQ(placedByTheRacer, 2) << (named ? "named" : "unnamed");
    fs::remove(dir.Path("not-reached"));
  }
}

// procfs missing (a chroot, a bare mount namespace): the listing is written
// all the same, and nothing else is left.
TEST_F(Driver, ListingWithoutProcfs) {
  const ChildRun run = Start(layer::HideProcfs);
  EXPECT_EQ(run.boxes, "");
  EXPECT_EQ(dir.ReadFile("Trip/Trip.txt"), "1. a.jpg\r\n");
  EXPECT_EQ(dir.Names("Trip"), (std::vector<std::string>{"Trip.txt", "a.jpg", "lister"}));
}

// A current folder that was deleted under the run: the listing cannot be
// made there, and the code says that the file's place is missing (the
// listing's name is a bare name: its last component).
TEST_F(Driver, DeletedCurrentFolder) {
  fs::create_directory(dir.Path("gone"));
  const ChildRun run = RunInChild(dir.Path("Trip/lister").string(), dir.Path("gone"), [this] {
    if (rmdir(dir.Path("gone").c_str()) != 0) std::abort();
  });
  EXPECT_EQ(run.boxes, "Error: wmain >> The listing file could not be written. Error code: 0x2\n");
}

// A folder's name of 200 characters stays whole in a box that names a file
// of the run: the box's text has room for the longest name.
TEST_F(Driver, LongFolderNameStaysWholeInTheBox) {
  const std::string name(200, 'n');
  fs::create_directory(dir.Path(name));
  dir.WriteFile(name + "/a.jpg", "a");
  const ChildRun run = RunInChild(dir.Path(name + "/lister").string(), dir.Path(name),
                                  [] { layer::ArmCascade(Call::SetFileInformation, 1, ERROR_GEN_FAILURE); });
  EXPECT_EQ(run.boxes, "Error: wmain >> The listing file could not be written. Error code: 0x1F\nwmain >> " +
                           name + ".~1 is left behind: delete it. Error code: 0x1F\n");
  EXPECT_TRUE(dir.Exists(name + "/" + name + ".~1"));
}
