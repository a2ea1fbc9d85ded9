// Numbers as the wide text that listings and messages show.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/win32.h"

namespace Ravik {

// Room for the longest text of either form: 20 decimal digits, or "0x" and
// 8 hexadecimal digits; no terminator.
constexpr std::size_t kNumberTextMax = 20;

// Decimal, most significant digit first, no sign, leading zeros or
// separators; zero is "0".
WString NumberToText(std::uint64_t value);
inline WString NumberToText(std::uint32_t value) {
  return NumberToText(std::uint64_t{value});
}
inline WString NumberToText(std::uint16_t value) {
  return NumberToText(std::uint64_t{value});
}

// "0x" and the code in upper-case hexadecimal without leading zeros:
// 0 -> 0x0, 183 -> 0xB7.
WString ErrorCodeToText(DWORD code);

// The same texts written to `out` (room for kNumberTextMax units, no
// terminator), returning their length. They allocate nothing: the driver
// builds its lines and messages with them where memory may have run out.
std::size_t NumberToText(std::uint64_t value, WCHAR* out);
std::size_t ErrorCodeToText(DWORD code, WCHAR* out);

}  // namespace Ravik
