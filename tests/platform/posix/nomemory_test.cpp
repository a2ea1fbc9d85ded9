// Out of memory, a layer call fails as Windows fails it, with
// ERROR_NOT_ENOUGH_MEMORY: no exception ever leaves a Win32 call.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "platform/win32.h"
#include "tests/support/allocation_faults.h"
#include "tests/support/descriptors.h"
#include "tests/support/openfile.h"
#include "tests/support/testdir.h"

TEST(NoMemory, CallsFailWithoutThrowing) {
  TestDir dir;
  const WString pattern = dir.Wide() + u"\\*";
  const WString file = dir.Wide("f");
  const WString kept = dir.Wide("kept");
  WIN32_FIND_DATAW data;
  const struct {
    const char* what;
    std::function<bool()> fails;
  } cases[] = {
      {"FindFirstFileW", [&] { return FindFirstFileW(pattern.c_str(), &data) == INVALID_HANDLE_VALUE; }},
      {"CreateFileW", [&] { return OpenExclusive(file, CREATE_NEW) == INVALID_HANDLE_VALUE; }},
      {"DeleteFileW", [&] { return DeleteFileW(kept.c_str()) == FALSE; }},
  };
  dir.WriteFile("kept", "");
  for (const auto& c : cases) {
    SetLastError(0);
    bool failed = false;
    bool threw = false;
    allocation::ArmFault(1, true);
    try {
      failed = c.fails();
    } catch (...) {
      threw = true;
    }
    allocation::Disarm();
    EXPECT_FALSE(threw) << c.what;
    EXPECT_TRUE(failed) << c.what;
    EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY) << c.what;
  }
  EXPECT_FALSE(dir.Exists("f"));
  EXPECT_TRUE(dir.Exists("kept"));
}

// Where the handle table cannot grow, an opening fails with the same code
// and leaves nothing behind: no file of that name, no descriptor open.
// Short names in the current folder need no memory of their own, so that
// with every allocation failing, openings succeed while a free slot is left
// and the first that needs a new one fails.
TEST(NoMemory, HandleTableThatCannotGrow) {
  TestDir dir;
  const std::filesystem::path saved = std::filesystem::current_path();
  std::filesystem::current_path(dir.Path(""));
  std::vector<WString> names;
  for (int i = 0; i < 4096; ++i) {
    const std::string digits = std::to_string(i);
    names.push_back(u"f" + WString(digits.begin(), digits.end()));
  }
  const auto before = OpenDescriptors();
  std::vector<HANDLE> held;
  held.reserve(names.size());
  std::size_t failed = names.size();
  DWORD error = 0;
  allocation::ArmFault(1, true);
  for (std::size_t i = 0; i < names.size(); ++i) {
    SetLastError(0);
    const HANDLE h = OpenExclusive(names[i], CREATE_NEW);
    if (h == INVALID_HANDLE_VALUE) {
      error = GetLastError();
      failed = i;
      break;
    }
    held.push_back(h);
  }
  // A search needs a slot too: it fails the same way and keeps no folder open.
  WIN32_FIND_DATAW data;
  SetLastError(0);
  const HANDLE search = FindFirstFileW(u".\\*", &data);
  const DWORD searchError = GetLastError();
  allocation::Disarm();
  ASSERT_LT(failed, names.size()) << "the table never had to grow";
  EXPECT_EQ(error, ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(search, INVALID_HANDLE_VALUE);
  EXPECT_EQ(searchError, ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(OpenDescriptors(), before + static_cast<std::ptrdiff_t>(held.size()));
  EXPECT_FALSE(dir.Exists(std::string("f") + std::to_string(failed)));
  for (HANDLE h : held) CloseHandle(h);
  std::filesystem::current_path(saved);
}

// Each allocation of an opening, failed once: the opening fails with the
// code of a lack of memory and leaves nothing (no file, no descriptor), or
// it succeeds; failed past its last allocation, it succeeds.
TEST(NoMemory, EveryAllocationOfANewFile) {
  TestDir dir;
  const WString file = dir.Wide("f");
  for (const bool deletable : {false, true}) {
    const auto before = OpenDescriptors();
    int failures = 0;
    for (std::uint64_t n = 1;; ++n) {
      SetLastError(0);
      allocation::ArmFault(n);
      const HANDLE h = deletable ? OpenDeletable(file) : OpenExclusive(file, CREATE_NEW);
      const DWORD error = GetLastError();
      allocation::Disarm();
      if (h != INVALID_HANDLE_VALUE) {
        EXPECT_TRUE(CloseHandle(h));
        break;
      }
      ++failures;
      EXPECT_EQ(error, ERROR_NOT_ENOUGH_MEMORY) << n;
      EXPECT_FALSE(dir.Exists("f")) << n;
      EXPECT_EQ(OpenDescriptors(), before) << n;
      ASSERT_LT(n, 100U);
    }
    EXPECT_GE(failures, 2) << "the name's conversion and the handle's copy of it";
    EXPECT_TRUE(dir.Exists("f"));
    std::filesystem::remove(dir.Path("f"));
  }
}
