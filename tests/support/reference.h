// Slow, obviously right models that tests and fuzz targets hold the code to.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

namespace reference {

// What a fuzz target asserts: a finding ends the run, for the fuzzer to keep.
inline void Require(bool condition) {
  if (!condition) std::abort();
}

// Every LF that does not follow a CR gets one, inserted one at a time.
inline std::u16string InsertCarriageReturns(std::u16string text) {
  for (std::size_t i = 0; i < text.size(); ++i)
    if (text[i] == u'\n' && (i == 0 || text[i - 1] != u'\r')) text.insert(i, 1, u'\r');
  return text;
}

inline void PutCodePoint(char32_t c, std::string& out) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// UTF-16 to UTF-8, every unpaired surrogate as U+FFFD.
inline std::string Utf8(const std::u16string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char32_t u = text[i];
    const bool high = u >= 0xD800 && u <= 0xDBFF;
    const bool low = u >= 0xDC00 && u <= 0xDFFF;
    if (high && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      PutCodePoint(0x10000 + ((u - 0xD800) << 10) + (char32_t{text[i + 1]} - 0xDC00), out);
      ++i;
    } else {
      PutCodePoint(high || low ? char32_t{0xFFFD} : u, out);
    }
  }
  return out;
}

// Units from bytes, two a unit, low byte first.
inline std::u16string Units(const unsigned char* data, std::size_t size) {
  std::u16string text;
  for (std::size_t i = 0; i + 1 < size; i += 2)
    text.push_back(static_cast<char16_t>(data[i] | data[i + 1] << 8));
  return text;
}

}  // namespace reference
