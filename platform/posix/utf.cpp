#include "platform/posix/utf.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

namespace layer {

// The ASCII fast path reads UTF-16 units as little-endian words.
static_assert(std::endian::native == std::endian::little);

namespace {

constexpr char16_t kEscapeBase = 0xDC00;
constexpr char16_t kBackslashInName = 0xF05C;
constexpr char32_t kReplacement = 0xFFFD;

bool IsContinuation(unsigned char byte) {
  return (byte & 0xC0) == 0x80;
}

// Length of the well-formed UTF-8 sequence at bytes[i], or 0 when the byte
// there does not start one. Overlong forms, surrogates and values above
// U+10FFFF are not well-formed.
std::size_t SequenceLength(std::string_view bytes, std::size_t i, char32_t& value) {
  const auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[i + k]); };
  const unsigned char lead = at(0);
  const std::size_t left = bytes.size() - i;
  if (lead < 0x80) {
    value = lead;
    return 1;
  }
  if (lead >= 0xC2 && lead <= 0xDF) {
    if (left < 2 || !IsContinuation(at(1))) return 0;
    value = (char32_t{lead} & 0x1F) << 6 | (at(1) & 0x3F);
    return 2;
  }
  if (lead >= 0xE0 && lead <= 0xEF) {
    if (left < 3 || !IsContinuation(at(1)) || !IsContinuation(at(2))) return 0;
    if (lead == 0xE0 && at(1) < 0xA0) return 0;  // overlong
    if (lead == 0xED && at(1) > 0x9F) return 0;  // surrogate
    value = (char32_t{lead} & 0x0F) << 12 | (char32_t{at(1)} & 0x3F) << 6 | (at(2) & 0x3F);
    return 3;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    if (left < 4 || !IsContinuation(at(1)) || !IsContinuation(at(2)) || !IsContinuation(at(3))) return 0;
    if (lead == 0xF0 && at(1) < 0x90) return 0;  // overlong
    if (lead == 0xF4 && at(1) > 0x8F) return 0;  // above U+10FFFF
    value = (char32_t{lead} & 0x07) << 18 | (char32_t{at(1)} & 0x3F) << 12 | (char32_t{at(2)} & 0x3F) << 6 |
            (at(3) & 0x3F);
    return 4;
  }
  return 0;
}

std::size_t Put(char32_t c, char* out) {
  if (c < 0x80) {
    if (out) out[0] = static_cast<char>(c);
    return 1;
  }
  if (c < 0x800) {
    if (out) {
      out[0] = static_cast<char>(0xC0 | (c >> 6));
      out[1] = static_cast<char>(0x80 | (c & 0x3F));
    }
    return 2;
  }
  if (c < 0x10000) {
    if (out) {
      out[0] = static_cast<char>(0xE0 | (c >> 12));
      out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out[2] = static_cast<char>(0x80 | (c & 0x3F));
    }
    return 3;
  }
  if (out) {
    out[0] = static_cast<char>(0xF0 | (c >> 18));
    out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (c & 0x3F));
  }
  return 4;
}

bool IsHigh(char16_t u) {
  return u >= 0xD800 && u <= 0xDBFF;
}
bool IsLow(char16_t u) {
  return u >= 0xDC00 && u <= 0xDFFF;
}

}  // namespace

std::size_t DecodeUtf8(std::string_view bytes, char16_t* out) {
  std::size_t length = 0;
  for (std::size_t i = 0; i < bytes.size();) {
    char32_t c = 0;
    const std::size_t n = SequenceLength(bytes, i, c);
    if (n == 0) {
      out[length++] = static_cast<char16_t>(kEscapeBase + static_cast<unsigned char>(bytes[i]));
      ++i;
      continue;
    }
    if (c < 0x10000) {
      out[length++] = static_cast<char16_t>(c);
    } else {
      c -= 0x10000;
      out[length++] = static_cast<char16_t>(0xD800 + (c >> 10));
      out[length++] = static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    }
    i += n;
  }
  return length;
}

std::u16string DecodeUtf8(std::string_view bytes) {
  std::u16string text(bytes.size(), u'\0');
  text.resize(DecodeUtf8(bytes, text.data()));
  return text;
}

std::size_t EncodeUtf8(std::u16string_view text, LoneSurrogate lone, char* out) {
  std::size_t length = 0;
  const std::size_t n = text.size();
  const char16_t* units = text.data();
  for (std::size_t i = 0; i < n; ++i) {
    // Four ASCII units at a time: the common case of names and listings.
    while (i + 4 <= n) {
      std::uint64_t four = 0;
      std::memcpy(&four, units + i, sizeof four);
      if ((four & 0xFF80FF80FF80FF80ULL) != 0) break;
      if (out) {
        const auto bytes = static_cast<std::uint32_t>(
            (four & 0xFF) | ((four >> 8) & 0xFF00) | ((four >> 16) & 0xFF0000) | ((four >> 24) & 0xFF000000));
        std::memcpy(out + length, &bytes, sizeof bytes);
      }
      length += 4;
      i += 4;
    }
    if (i == n) break;
    const char16_t u = units[i];
    if (u < 0x80) {
      if (out) out[length] = static_cast<char>(u);
      ++length;
      continue;
    }
    char32_t c = u;
    if (IsHigh(u) && i + 1 < n && IsLow(text[i + 1])) {
      c = 0x10000 + ((char32_t{u} - 0xD800) << 10) + (char32_t{text[i + 1]} - 0xDC00);
      ++i;
    } else if (IsHigh(u) || IsLow(u)) {
      if (lone == LoneSurrogate::Reject) return SIZE_MAX;
      if (lone == LoneSurrogate::Escape && u >= kEscapeBase + 0x80 && u <= kEscapeBase + 0xFF) {
        if (out) out[length] = static_cast<char>(u - kEscapeBase);
        ++length;
        continue;
      }
      c = kReplacement;
    }
    length += Put(c, out ? out + length : nullptr);
  }
  return length;
}

std::string EncodeUtf8(std::u16string_view text, LoneSurrogate lone) {
  const std::size_t length = EncodeUtf8(text, lone, nullptr);
  if (length == SIZE_MAX) return {};
  std::string bytes(length, '\0');
  EncodeUtf8(text, lone, bytes.data());
  return bytes;
}

// A '\\' in a system name cannot be a separator on the way back, or a name
// such as "..\\etc" would lead elsewhere: it travels as U+F05C, as WSL and
// Cygwin carry characters that a Windows name cannot hold. A U+F05C that a
// name really holds travels as its three bytes' escapes instead, so that
// the two never meet on the way out.
std::u16string PathFromSystem(std::string_view bytes) {
  const std::u16string decoded = DecodeUtf8(bytes);
  std::u16string path;
  path.reserve(decoded.size());
  for (const char16_t unit : decoded) {
    switch (unit) {
      case u'/': path.push_back(u'\\'); break;
      case u'\\': path.push_back(kBackslashInName); break;
      case kBackslashInName:
        for (const char16_t byte : {u'\xEF', u'\x81', u'\x9C'}) path.push_back(kEscapeBase + byte);
        break;
      default: path.push_back(unit);
    }
  }
  return path;
}

std::string PathToSystem(std::u16string_view path) {
  std::u16string system(path);
  for (char16_t& unit : system) {
    if (unit == u'\\')
      unit = u'/';
    else if (unit == kBackslashInName)
      unit = u'\\';
  }
  return EncodeUtf8(system, LoneSurrogate::Escape);
}

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace layer
