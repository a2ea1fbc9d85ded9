// Every layer call of a whole run fails in turn: the Nth call of each
// function that a clean run makes, for every N until a run completes without
// reaching the fault, once (a transient fault) and from then on (a
// persistent one); from the listing's first call on, also so that every
// later call of any function fails with it (the clean-up meets the failure
// too); the one write comes out short by every length class; and
// every allocation of a clean run fails, once and from then on. Each run
// must end with exit code 0 and either the complete listing and no message,
// or exactly the message that names the failure; never a crash, never a
// partial listing without a message, never a handle left open, and no new
// file left behind unless the message names it.
#include <dirent.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <vector>

#include "platform/posix/entry.h"
#include "ravik/numtext.h"
#include "tests/app/child.h"
#include "tests/support/allocation_faults.h"
#include "tests/support/testdir.h"

using layer::Call;

namespace {

// An error code that names the function it was injected into.
DWORD CodeFor(Call call) {
  return 0xC0DE0000U + static_cast<DWORD>(call);
}

std::string Hex(DWORD code) {
  return Narrow(Ravik::ErrorCodeToText(code));
}

std::string Box(const std::string& text) {
  return "Error: wmain >> " + text + "\n";
}
// A write that the system reports as short leaves no code to show.
const std::string kIncomplete = "Error: wmain >> The listing file could not be written completely.\n";

std::string ListingBox(DWORD code) {
  return Box("The listing file could not be written. Error code: " + Hex(code));
}

// Takes the line that a clean-up which could not remove the new file adds
// at the end of the message ("wmain >> Trip.~N is left behind: delete it.
// Error code: 0x..."), if there is one, off `box` into `name`.
bool SplitLeftBehind(std::string* box, std::string* name, const std::string& what) {
  const std::string head = "\nwmain >> Trip.~";
  const std::string middle = " is left behind: delete it. Error code: 0x";
  const std::size_t start = box->rfind(head);
  const std::size_t end = box->find(middle, start);
  if (start == std::string::npos || end == std::string::npos) return false;
  const std::string number = box->substr(start + head.size(), end - start - head.size());
  const std::string code = box->substr(end + middle.size());
  const auto digits = [](const std::string& text, const char* set) {
    return !text.empty() && text.find_first_not_of(set) == std::string::npos;
  };
  EXPECT_TRUE(digits(number, "0123456789")) << what << ": " << *box;
  EXPECT_TRUE(code.size() > 1 && code.back() == '\n' &&
              digits(code.substr(0, code.size() - 1), "0123456789ABCDEF"))
      << what << ": " << *box;
  *name = "Trip.~" + number;
  box->resize(start + 1);
  return true;
}

enum class Mode { Once, Onwards, Cascade };
const char* const kModeNames[] = {" once", " onwards", " onwards, every call"};

class Sweep : public ::testing::Test {
 protected:
  void SetUp() override {
    namespace fs = std::filesystem;
    fs::create_directories(dir.Path("Trip/plain"));
    fs::create_directories(dir.Path("Trip/.cache"));
    fs::create_directories(dir.Path("out"));
    for (const char* name : {"a.jpg", "b.jpg", "\xC3\xA9t\xC3\xA9.txt", ".hidden", "lister"})
      dir.WriteFile(std::string("Trip/") + name, "x");
    expected = ExpectedListing();
  }

  // The listing, from the folder as readdir gives it.
  std::string ExpectedListing() const {
    std::string text;
    DIR* folder = opendir(dir.Path("Trip").c_str());
    int number = 0;
    while (const dirent* entry = readdir(folder)) {
      const std::string name = entry->d_name;
      const bool plainDirectory = entry->d_type == DT_DIR && name[0] != '.';
      if (plainDirectory || name == "lister" || name == "." || name == "..") continue;
      // Each LF, a name's own included, is written as CR LF.
      std::string line = std::to_string(++number) + ". " + name + "\n";
      for (const char unit : line) text += unit == '\n' ? std::string("\r\n") : std::string(1, unit);
    }
    closedir(folder);
    return text;
  }

  ChildRun Run(bool oldListing, const std::function<void()>& arm) {
    std::filesystem::remove(dir.Path("out/Trip.txt"));
    if (oldListing) dir.WriteFile("out/Trip.txt", "old listing");
    return RunInChild(dir.Path("Trip/lister").string(), dir.Path("out"), arm);
  }

  // The message that a failure of `call` with `code` must show, given how
  // the failed call was reached.
  static std::string ExpectedBox(Call call, DWORD code) {
    switch (call) {
      case Call::FindFirstFile:
        return Box("FindFirstFile returned INVALID_HANDLE_VALUE. Error code: " + Hex(code));
      case Call::FindNextFile: return Box("FindNextFile returned an error. Error code: " + Hex(code));
      case Call::FindClose: return Box("FindClose returned an error. Error code: " + Hex(code));
      default: return ListingBox(code);
    }
  }

  // The listing as it was before a run that failed: the earlier one byte
  // for byte, or none.
  void ExpectEarlierState(bool oldListing, const std::string& what) const {
    if (oldListing)
      EXPECT_EQ(dir.ReadFile("out/Trip.txt"), "old listing") << what;
    else
      EXPECT_FALSE(dir.Exists("out/Trip.txt")) << what;
  }

  // What every run that reached wmain's end must show, whatever failed: a
  // normal end, no handle open, no new file left that its message does not
  // name (a clean-up that could not remove one names it on a line of its
  // own) and, without a message, the complete listing. Gives the message
  // without that line, for the caller to judge.
  std::string Ending(const ChildRun& run, const std::string& what) {
    EXPECT_EQ(run.exitCode, 0) << what;
    EXPECT_EQ(run.openHandles, 0U) << what;
    std::string box = run.boxes;
    std::set<std::string> names;
    for (const std::string& name : dir.Names("out")) names.insert(name);
    std::string left;
    if (SplitLeftBehind(&box, &left, what)) {
      EXPECT_EQ(names.erase(left), 1U) << what << ": the message names a file that is not there";
      std::filesystem::remove(dir.Path("out/" + left));
    }
    names.erase("Trip.txt");
    EXPECT_TRUE(names.empty()) << what << ": a new file was left behind: " << *names.begin();
    if (run.boxes.empty()) {
      EXPECT_EQ(dir.ReadFile("out/Trip.txt"), expected)
          << what << ": no message, so the listing must be complete";
    }
    return box;
  }

  void Check(const ChildRun& run, const std::string& what, const std::string& expectedBox, bool oldListing) {
    ++cases;
    ASSERT_TRUE(run.exited) << what << ": killed by signal " << run.exitCode;
    const std::string box = Ending(run, what);
    if (box.empty()) return;
    EXPECT_EQ(box, expectedBox) << what;
    ExpectEarlierState(oldListing, what);
  }

  TestDir dir;
  std::string expected;
  int cases = 0;
};

}  // namespace

TEST_F(Sweep, EveryFailingCallOfAWholeRun) {
  for (const bool oldListing : {false, true}) {
    const ChildRun clean = Run(oldListing, [] {});
    ASSERT_TRUE(clean.exited);
    ASSERT_EQ(clean.boxes, "");
    ASSERT_EQ(dir.ReadFile("out/Trip.txt"), expected);
    EXPECT_EQ(clean.openHandles, 0U);
    // The calls to sweep are the ones a clean run makes: a new call of the
    // driver or the streams is swept without being named here. Those of
    // the listing, the calls after the search's end, also cascade.
    const auto searchEnd = std::find(clean.log.rbegin(), clean.log.rend(), Call::FindClose);
    ASSERT_NE(searchEnd, clean.log.rend());
    const std::set<Call> listingCalls(clean.log.rbegin(), searchEnd);
    int swept = 0;
    for (unsigned c = 0; c < static_cast<unsigned>(Call::Count); ++c) {
      const auto call = static_cast<Call>(c);
      const std::uint64_t made = clean.calls[c];
      if (made == 0) continue;
      ++swept;
      for (const Mode mode : {Mode::Once, Mode::Onwards, Mode::Cascade}) {
        if (mode == Mode::Cascade && listingCalls.count(call) == 0) continue;
        // n = made + 1 is not reached: the run must then be complete.
        for (std::uint64_t n = 1; n <= made + 1; ++n) {
          const ChildRun run = Run(oldListing, [&] {
            if (mode == Mode::Cascade)
              layer::ArmCascade(call, n, CodeFor(call));
            else
              layer::ArmFault(call, n, CodeFor(call), mode == Mode::Onwards);
          });
          const std::string what = std::string(layer::CallName(call)) + " call " + std::to_string(n) +
                                   kModeNames[static_cast<int>(mode)] + (oldListing ? ", old listing" : "");
          if (n == made + 1) {
            EXPECT_EQ(run.boxes, "") << what;
          }
          Check(run, what, ExpectedBox(call, CodeFor(call)), oldListing);
        }
      }
    }
    // The search, the file and the conversion calls at the least.
    EXPECT_GE(swept, 9);
    EXPECT_GE(listingCalls.size(), 6U);
  }
  RecordProperty("runs", cases);
}

TEST_F(Sweep, ShortWritesOfEveryLength) {
  const auto size = static_cast<DWORD>(expected.size());
  for (const DWORD written : {DWORD{0}, DWORD{1}, size / 2, size - 1}) {
    for (const bool oldListing : {false, true}) {
      const ChildRun run = Run(oldListing, [&] { layer::ArmShortWrite(1, written); });
      Check(run, "short write of " + std::to_string(written), kIncomplete, oldListing);
      EXPECT_EQ(run.boxes, kIncomplete);
    }
  }
}

// A folder that takes the snapshot past its first chunk and the names past
// any string's inline room, and a name of line feeds, each of which the
// listing writes with a CR.
class AllocationSweep : public Sweep {
 protected:
  void SetUp() override {
    Sweep::SetUp();
    for (int i = 0; i < 300; ++i) {
      std::string name = "f" + std::to_string(i);
      name.resize(static_cast<std::size_t>(1 + i % 5 * 40), 'n');
      dir.WriteFile("Trip/" + name, "");
    }
    dir.WriteFile("Trip/" + std::string(100, '\n'), "");
    expected = ExpectedListing();
  }

  // A run may end in one message at most, and one that shows a message
  // leaves the listing as it was. Before wmain, the arguments' conversion
  // ends as Windows' runtime ends it.
  void CheckRun(const ChildRun& run, const std::string& what, bool oldListing) {
    ++cases;
    ASSERT_TRUE(run.exited) << what << ": killed by signal " << run.exitCode;
    if (run.exitCode == layer::kRuntimeErrorExit) {
      EXPECT_EQ(run.boxes, "runtime error R6008\n- not enough space for arguments\n") << what;
      ExpectEarlierState(oldListing, what);
      ++runtimeErrors;
      return;
    }
    const std::string box = Ending(run, what);
    if (box.empty()) return;
    EXPECT_EQ(std::count(run.boxes.begin(), run.boxes.end(), '\n'), 1) << what << ": " << run.boxes;
    const std::string code = Hex(ERROR_NOT_ENOUGH_MEMORY);
    if (run.boxes == Box("FindFirstFile returned INVALID_HANDLE_VALUE. Error code: " + code))
      ++failedSearches;
    // Between the new file's opening and its conversion nothing may need
    // memory: the driver sizes all of it first. The file was opened when
    // its handle was closed, and the conversion began when the layer was
    // asked for the size it needs.
    const auto made = [&](Call call) { return run.calls[static_cast<unsigned>(call)]; };
    if (run.boxes == ListingBox(ERROR_NOT_ENOUGH_MEMORY)) {
      EXPECT_FALSE(made(Call::CloseHandle) > 0 && made(Call::WideCharToMultiByte) == 0)
          << what << ": memory was needed after the opening, before the conversion";
    }
    if (run.boxes != kNoMemory &&
        run.boxes != Box("FindFirstFile returned INVALID_HANDLE_VALUE. Error code: " + code) &&
        run.boxes != Box("FindNextFile returned an error. Error code: " + code) &&
        run.boxes != ListingBox(ERROR_NOT_ENOUGH_MEMORY))
      ADD_FAILURE() << what << ": unexpected message " << run.boxes;
    ExpectEarlierState(oldListing, what);
  }

  static inline const std::string kNoMemory = "Error: wmain >> Not enough memory. Error code: 0x8\n";
  // Runs in which the search itself ran out of memory and failed as
  // Windows fails it, instead of throwing.
  int failedSearches = 0;
  // Runs ended before wmain.
  int runtimeErrors = 0;
};

TEST_F(AllocationSweep, EveryFailingAllocationOfAWholeRun) {
  for (const bool oldListing : {false, true}) {
    const ChildRun clean = Run(oldListing, [] {});
    ASSERT_EQ(clean.boxes, "");
    ASSERT_EQ(dir.ReadFile("out/Trip.txt"), expected);
    ASSERT_GT(clean.allocations, 0U);
    for (const bool persistent : {false, true}) {
      // n = allocations + 1 is not reached: the run must then be complete.
      for (std::uint64_t n = 1; n <= clean.allocations + 1; ++n) {
        const ChildRun run = Run(oldListing, [&] { allocation::ArmFault(n, persistent); });
        const std::string what = "allocation " + std::to_string(n) + (persistent ? " onwards" : " once") +
                                 (oldListing ? ", old listing" : "");
        if (n == clean.allocations + 1) {
          EXPECT_EQ(run.boxes, "") << what;
        }
        CheckRun(run, what, oldListing);
      }
    }
  }
  EXPECT_GT(failedSearches, 0) << "no allocation of the search's own failed it with 0x8";
  EXPECT_GT(runtimeErrors, 0) << "no allocation of the arguments' conversion was reached";
  RecordProperty("runs", cases);
}
