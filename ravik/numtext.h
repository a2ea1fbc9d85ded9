// Numbers as the wide text that listings and messages show.
#pragma once

#include <cstdint>

#include "platform/win32.h"

namespace Ravik {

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

}  // namespace Ravik
