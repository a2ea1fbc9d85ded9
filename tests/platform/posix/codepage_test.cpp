/*
 * Checks how WideCharToMultiByte turns UTF-16 into the ANSI code page, here UTF-8. A caller asks
 * for the size with an area of 0, allocates that many bytes, then converts. Failures return 0 with
 * the reason in the last error, so the tests that read that error clear it first.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/posix/testing/faults.h"
#include "platform/win32.h"

namespace {
// Passes the length explicitly, so no terminator is converted or counted in the result.
int Convert(DWORD flags, const std::u16string& text, char* out, int size) {
  return WideCharToMultiByte(CP_ACP, flags, text.data(), static_cast<int>(text.size()), out, size, nullptr,
                             nullptr);
}
}  // namespace

// The ANSI code page is UTF-8, as on Windows with UTF-8 chosen for it: the
// size first, then the text.
TEST(CodePage, AnsiConversionIsUtf8) {
  ASSERT_EQ(GetACP(), CP_UTF8);
  const std::u16string text = u"a\u00E9\u4E2D\U0001F600\xDC80";
  const int needed = Convert(0, text, nullptr, 0);
  // Six UTF-16 units give 13 bytes: the surrogate pair becomes one four-byte sequence, and the
  // unpaired unit takes three.
  ASSERT_EQ(needed, 1 + 2 + 3 + 4 + 3);
  std::string out(static_cast<std::size_t>(needed), '\0');
  ASSERT_EQ(Convert(0, text, out.data(), needed), needed);
  EXPECT_EQ(out, "a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80\xEF\xBF\xBD");  // the lone surrogate as U+FFFD
}

// An area of size 0 asks for the size needed, and nothing is written.
TEST(CodePage, SizeQueryWritesNothing) {
  char out[8] = "xxxxxxx";
  SetLastError(0);
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"a\u4E2D", 2, out, 0, nullptr, nullptr), 4);
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"a\u4E2D", 2, nullptr, 0, nullptr, nullptr), 4);
  EXPECT_EQ(GetLastError(), 0U);
  EXPECT_STREQ(out, "xxxxxxx");
}

TEST(CodePage, Refusals) {
  char out[4];
  // Each row fails for its own reason: two three-byte characters need 6 bytes where 4 are offered,
  // while "a" plus a replaced surrogate would fit exactly in 4, so only the flag refuses it.
  const struct {
    const char* what;
    DWORD flags;
    std::u16string text;
    int size;
    DWORD error;
  } cases[] = {
      {"best fit flag", WC_NO_BEST_FIT_CHARS, u"a", 4, ERROR_INVALID_FLAGS},
      {"unknown flag", 0x1, u"a", 4, ERROR_INVALID_FLAGS},
      {"area too small", 0, u"\u4E2D\u4E2D", 4, ERROR_INSUFFICIENT_BUFFER},
      {"invalid chars", WC_ERR_INVALID_CHARS, u"a\xD800", 4, ERROR_NO_UNICODE_TRANSLATION},
      {"no text", 0, u"", 4, ERROR_INVALID_PARAMETER},
  };
  for (const auto& c : cases) {
    SetLastError(0);
    EXPECT_EQ(Convert(c.flags, c.text, out, c.size), 0) << c.what;
    EXPECT_EQ(GetLastError(), c.error) << c.what;
  }
  char defaultChar = '?';
  BOOL usedDefault = FALSE;
  // Lambdas delay the calls, so the loop can clear the last error before each one.
  const std::function<int()> refusedArguments[] = {
      [&] { return WideCharToMultiByte(CP_ACP, 0, u"a", 1, out, 4, &defaultChar, nullptr); },
      [&] { return WideCharToMultiByte(CP_ACP, 0, u"a", 1, out, 4, nullptr, &usedDefault); },
      [&] { return WideCharToMultiByte(CP_ACP, 0, u"a", 1, nullptr, 1, nullptr, nullptr); },  // room, no area
      [&] { return WideCharToMultiByte(CP_ACP, 0, u"a", 1, out, -1, nullptr, nullptr); },
      [&] { return WideCharToMultiByte(CP_ACP, 0, nullptr, 1, out, 4, nullptr, nullptr); },
      [&] { return WideCharToMultiByte(1252, 0, u"a", 1, out, 4, nullptr, nullptr); },
  };
  for (const auto& call : refusedArguments) {
    SetLastError(0);
    EXPECT_EQ(call(), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
}
