#include "numtext.h"

#include <algorithm>
#include <ios>
#include <sstream>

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

WString ErrorCodeToText(DWORD code) {
  // The digits come from a wide string-stream; they are ASCII, so they copy
  // into UTF-16 unit by unit on hosts whose wchar_t is wider.
  std::wostringstream stream;
  stream << L"0x" << std::uppercase << std::hex << static_cast<unsigned long>(code);
  const std::wstring digits = stream.str();
  return WString(digits.begin(), digits.end());
}

}  // namespace Ravik
