// Out of memory, a layer call fails as Windows fails it, with
// ERROR_NOT_ENOUGH_MEMORY: no exception ever leaves a Win32 call.
#include <gtest/gtest.h>

#include <functional>

#include "platform/win32.h"
#include "tests/support/allocation_faults.h"
#include "tests/support/openfile.h"
#include "tests/support/testdir.h"

TEST(NoMemory, CallsFailWithoutThrowing) {
  TestDir dir;
  const WString pattern = dir.Wide() + u"\\*";
  const WString file = dir.Wide("f");
  WIN32_FIND_DATAW data;
  const struct {
    const char* what;
    std::function<bool()> fails;
  } cases[] = {
      {"FindFirstFileW", [&] { return FindFirstFileW(pattern.c_str(), &data) == INVALID_HANDLE_VALUE; }},
      {"CreateFileW", [&] { return OpenExclusive(file, CREATE_NEW) == INVALID_HANDLE_VALUE; }},
  };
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
}
