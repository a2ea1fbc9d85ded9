/*
 * Checks the text of numbers: plain decimal for 64-bit values, upper-case hex after 0x for error
 * codes. Each case runs through both forms, the one that returns a string and the one that fills a
 * caller's array and returns the length.
 */
#include "ravik/numtext.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "tests/support/testdir.h"

namespace {

// The array forms write the same text and nothing past kNumberTextMax.
template <class Write>
void ExpectWithinItsRoom(Write write, const char* text) {
  constexpr WCHAR kGuard = 0xBEEF;
  WCHAR out[Ravik::kNumberTextMax + 1];
  // The guard sits one unit past the room, so a text one unit too long overwrites it. The array is
  // otherwise uninitialised: only the returned length says where the text ends.
  out[Ravik::kNumberTextMax] = kGuard;
  const std::size_t length = write(out);
  EXPECT_EQ(Narrow(WString(out, length)), text);
  EXPECT_EQ(out[Ravik::kNumberTextMax], kGuard) << text;
}

}  // namespace

TEST(NumberToText, DecimalWithoutLeadingZerosOrSeparators) {
  const struct {
    std::uint64_t value;
    const char* text;
  } cases[] = {
      {0, "0"},
      {7, "7"},
      {10, "10"},
      {1000, "1000"},
      {1234567890, "1234567890"},
      {UINT32_MAX, "4294967295"},
      {UINT64_MAX, "18446744073709551615"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Narrow(Ravik::NumberToText(c.value)), c.text) << c.value;
    ExpectWithinItsRoom([&](WCHAR* out) { return Ravik::NumberToText(c.value, out); }, c.text);
  }
}

TEST(ErrorCodeToText, UpperCaseHexWithoutLeadingZeros) {
  const struct {
    DWORD code;
    const char* text;
  } cases[] = {
      {0, "0x0"},
      {5, "0x5"},
      {80, "0x50"},
      {183, "0xB7"},
      {0xABCDEF, "0xABCDEF"},
      {0x80000000U, "0x80000000"},
      {0xFFFFFFFFU, "0xFFFFFFFF"},
  };
  // For example 183 is 11 * 16 + 7, hence 0xB7.
  for (const auto& c : cases) {
    EXPECT_EQ(Narrow(Ravik::ErrorCodeToText(c.code)), c.text) << c.code;
    ExpectWithinItsRoom([&](WCHAR* out) { return Ravik::ErrorCodeToText(c.code, out); }, c.text);
  }
}
