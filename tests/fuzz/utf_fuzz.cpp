// The layer's UTF-8 / UTF-16 conversions: any byte string survives the
// round trip through UTF-16, and any UTF-16 converts to the UTF-8 of the
// reference, with the size query agreeing with the conversion.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/posix/utf.h"
#include "platform/win32.h"
#include "tests/support/reference.h"

using reference::Require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  Require(layer::EncodeUtf8(layer::DecodeUtf8(bytes), layer::LoneSurrogate::Escape) == bytes);

  const std::u16string text = reference::Units(data, size);
  const std::string expected = reference::Utf8(text);
  Require(layer::EncodeUtf8(text, layer::LoneSurrogate::Replace) == expected);
  if (text.empty()) return 0;
  const int units = static_cast<int>(text.size());
  const int needed = WideCharToMultiByte(CP_ACP, 0, text.data(), units, nullptr, 0, nullptr, nullptr);
  Require(needed == static_cast<int>(expected.size()));
  std::string out(static_cast<std::size_t>(needed), '\0');
  Require(WideCharToMultiByte(CP_ACP, 0, text.data(), units, out.data(), needed, nullptr, nullptr) == needed);
  Require(out == expected);
  // Well-formed UTF-8 decodes without escapes and encodes back unchanged.
  const std::u16string decoded = layer::DecodeUtf8(expected);
  Require(layer::EncodeUtf8(decoded, layer::LoneSurrogate::Reject) == expected);
  return 0;
}
