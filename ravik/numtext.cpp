#include "ravik/numtext.h"

#include <algorithm>

namespace Ravik {

WString NumberToText(std::uint64_t value) {
  static constexpr char kDigits[] = "0123456789";
  WString text;
  do {
    text.push_back(static_cast<WCHAR>(kDigits[value % 10]));
    value /= 10;
  } while (value != 0);
  std::reverse(text.begin(), text.end());
  return text;
}

// Written out by hand rather than through a wide string-stream: the same
// text, without pulling the iostream machinery (most of the executable's
// size) into a tool that has no other use for it.
WString ErrorCodeToText(DWORD code) {
  static constexpr char kHexDigits[] = "0123456789ABCDEF";
  auto value = static_cast<std::uint32_t>(code);
  WString text;
  do {
    text.push_back(static_cast<WCHAR>(kHexDigits[value % 16]));
    value /= 16;
  } while (value != 0);
  text += TEXT("x0");
  std::reverse(text.begin(), text.end());
  return text;
}

}  // namespace Ravik
