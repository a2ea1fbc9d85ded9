// wmain with faults injected at the layer. wmain runs once per process, so
// each case runs in a forked child with fresh process-wide state.
#include <gtest/gtest.h>

#include <functional>

#include "child.h"
#include "faults.h"
#include "support/testdir.h"

using layer::Call;

namespace {

class Driver : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(dir.Path("Trip"));
    dir.WriteFile("Trip/a.jpg", "");
    dir.WriteFile("Trip/lister", "");
  }
  ChildRun Start(const std::function<void()>& arm) {
    return RunWmain(dir.Path("Trip/lister").string(), dir.Path("Trip"), arm);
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

// A listing file that cannot be written is said, with the failing call's code.
TEST_F(Driver, ListingFileFailures) {
  const std::string prefix = "Error: wmain >> The listing file could not be written. Error code: ";
  const struct {
    const char* what;
    std::function<void()> arm;
    std::string box;
  } cases[] = {
      {"open", [] { layer::ArmFault(Call::CreateFile, 1, ERROR_ACCESS_DENIED, true); }, prefix + "0x5\n"},
      {"write", [] { layer::ArmFault(Call::WriteFile, 1, ERROR_DISK_FULL); }, prefix + "0x70\n"},
      {"short write", [] { layer::ArmShortWrite(1, 3); }, prefix + "0x0\n"},
      {"conversion", [] { layer::ArmFault(Call::WideCharToMultiByte, 1, ERROR_NOT_ENOUGH_MEMORY); },
       prefix + "0x8\n"},
      {"positioning", [] { layer::ArmFault(Call::SetFilePointer, 1, ERROR_GEN_FAILURE); }, prefix + "0x1F\n"},
      {"close", [] { layer::ArmFault(Call::CloseHandle, 1, ERROR_DISK_FULL); }, prefix + "0x70\n"},
  };
  for (const auto& c : cases) {
    const ChildRun run = Start(c.arm);
    EXPECT_EQ(run.exitCode, 0) << c.what;
    EXPECT_EQ(run.boxes, c.box) << c.what;
  }
}
