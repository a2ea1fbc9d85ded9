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
#include "tests/support/run_rule.h"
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

  std::string ExpectedListing() const { return run_rule::ListingOf(dir.Path("Trip"), "lister"); }

  // A run, over a private earlier listing (0600) or none; `earlier` is
  // what it found.
  ChildRun Run(bool oldListing, const std::function<void()>& arm, run_rule::Listing* earlier = nullptr) {
    std::filesystem::remove(dir.Path("out/Trip.txt"));
    if (oldListing) {
      dir.WriteFile("out/Trip.txt", "old listing");
      std::filesystem::permissions(dir.Path("out/Trip.txt"),
                                   std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    }
    if (earlier != nullptr) *earlier = run_rule::Capture(dir.Path("out/Trip.txt"));
    return RunInChild(dir.Path("Trip/lister").string(), dir.Path("out"), arm);
  }

  // The message that a failure of `call` with `code` must show, given how
  // the failed call was reached: the nth of the `made` that a clean run
  // makes.
  static std::string ExpectedBox(Call call, DWORD code, std::uint64_t n, std::uint64_t made) {
    // The last flush comes after the rename: the listing is in place.
    if (call == Call::FlushFileBuffers && n == made)
      return Box(
          "The listing file was written, but the disk did not confirm it: a power cut may undo it. "
          "Error code: " +
          Hex(code));
    switch (call) {
      case Call::FindFirstFile:
        return Box("FindFirstFile returned INVALID_HANDLE_VALUE. Error code: " + Hex(code));
      case Call::FindNextFile: return Box("FindNextFile returned an error. Error code: " + Hex(code));
      case Call::FindClose: return Box("FindClose returned an error. Error code: " + Hex(code));
      default: return ListingBox(code);
    }
  }

  // What every run that reached wmain's end must show, whatever failed: a
  // normal end, no handle open, and what the one rule asks of the folder
  // (tests/support/run_rule.h). A cascade's clean-up meets the failure
  // too, so its message may name a new file that went with its failed
  // close after all. Gives the message without its left-behind line, for
  // the caller to judge.
  std::string Ending(const ChildRun& run, const std::string& what, const run_rule::Listing& earlier,
                     bool cascade) {
    EXPECT_EQ(run.exitCode, 0) << what;
    EXPECT_EQ(run.openHandles, 0U) << what;
    run_rule::Ending ending;
    ending.box = run.boxes;
    ending.namedMayBeGone = cascade;
    run_rule::Judge(dir.Path("out"), "Trip", earlier, expected, ending, {}, what);
    std::string box = run.boxes;
    std::string left;
    if (SplitLeftBehind(&box, &left, what)) std::filesystem::remove(dir.Path("out/" + left));
    return box;
  }

  // A run that ended with exactly the message that names the failure, or
  // none.
  void Check(const ChildRun& run, const std::string& what, const std::string& expectedBox,
             const run_rule::Listing& earlier, bool cascade = false) {
    ++cases;
    ASSERT_TRUE(run.exited) << what << ": killed by signal " << run.exitCode;
    const std::string box = Ending(run, what, earlier, cascade);
    if (!box.empty()) {
      EXPECT_EQ(box, expectedBox) << what;
    }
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
          run_rule::Listing earlier;
          const ChildRun run = Run(
              oldListing,
              [&] {
                if (mode == Mode::Cascade)
                  layer::ArmCascade(call, n, CodeFor(call));
                else
                  layer::ArmFault(call, n, CodeFor(call), mode == Mode::Onwards);
              },
              &earlier);
          const std::string what = std::string(layer::CallName(call)) + " call " + std::to_string(n) +
                                   kModeNames[static_cast<int>(mode)] + (oldListing ? ", old listing" : "");
          if (n == made + 1) {
            EXPECT_EQ(run.boxes, "") << what;
          }
          Check(run, what, ExpectedBox(call, CodeFor(call), n, made), earlier, mode == Mode::Cascade);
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
      run_rule::Listing earlier;
      const ChildRun run = Run(
          oldListing, [&] { layer::ArmShortWrite(1, written); }, &earlier);
      Check(run, "short write of " + std::to_string(written), kIncomplete, earlier);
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
  void CheckRun(const ChildRun& run, const std::string& what, const run_rule::Listing& earlier) {
    ++cases;
    ASSERT_TRUE(run.exited) << what << ": killed by signal " << run.exitCode;
    if (run.exitCode == layer::kRuntimeErrorExit) {
      EXPECT_EQ(run.boxes, "runtime error R6008\n- not enough space for arguments\n") << what;
      const run_rule::Listing now = run_rule::Capture(dir.Path("out/Trip.txt"));
      EXPECT_TRUE(now.present == earlier.present && now.bytes == earlier.bytes) << what;
      ++runtimeErrors;
      return;
    }
    const std::string box = Ending(run, what, earlier, false);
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
        run_rule::Listing earlier;
        const ChildRun run = Run(
            oldListing, [&] { allocation::ArmFault(n, persistent); }, &earlier);
        const std::string what = "allocation " + std::to_string(n) + (persistent ? " onwards" : " once") +
                                 (oldListing ? ", old listing" : "");
        if (n == clean.allocations + 1) {
          EXPECT_EQ(run.boxes, "") << what;
        }
        CheckRun(run, what, earlier);
      }
    }
  }
  EXPECT_GT(failedSearches, 0) << "no allocation of the search's own failed it with 0x8";
  EXPECT_GT(runtimeErrors, 0) << "no allocation of the arguments' conversion was reached";
  RecordProperty("runs", cases);
}
