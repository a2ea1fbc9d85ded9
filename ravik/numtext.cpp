#include "ravik/numtext.h"

#include <algorithm>

namespace Ravik {

namespace {

// The digits of `value` in `base`, most significant first, after `prefix`.
std::size_t DigitsTo(std::uint64_t value, unsigned base, const char* prefix, WCHAR* out) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::size_t length = 0;
  for (; *prefix != '\0'; ++prefix) out[length++] = static_cast<WCHAR>(*prefix);
  WCHAR* const first = out + length;
  do {
    out[length++] = static_cast<WCHAR>(kDigits[value % base]);
    value /= base;
  } while (value != 0);
  std::reverse(first, out + length);
  return length;
}

}  // namespace

std::size_t NumberToText(std::uint64_t value, WCHAR* out) {
  return DigitsTo(value, 10, "", out);
}

// Written out by hand rather than through a wide string-stream: the same
// text, without pulling the iostream machinery (most of the executable's
// size) into a tool that has no other use for it.
std::size_t ErrorCodeToText(DWORD code, WCHAR* out) {
  return DigitsTo(static_cast<std::uint32_t>(code), 16, "0x", out);
}

WString NumberToText(std::uint64_t value) {
  WCHAR text[kNumberTextMax];
  return WString(text, NumberToText(value, text));
}

WString ErrorCodeToText(DWORD code) {
  WCHAR text[kNumberTextMax];
  return WString(text, ErrorCodeToText(code, text));
}

}  // namespace Ravik
