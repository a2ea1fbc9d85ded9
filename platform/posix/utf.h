// UTF-8 <-> UTF-16 for the POSIX layer.
//
// System bytes (names, paths, arguments) decode as UTF-8; a byte that is not
// part of a well-formed sequence becomes the lone surrogate U+DC00 + byte, and
// encodes back to that byte, so any byte string survives the round trip.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace layer {

// What encoding does with a surrogate that has no partner.
enum class LoneSurrogate {
  Escape,   // U+DC80..U+DCFF back to its byte; any other becomes U+FFFD
  Replace,  // every one becomes U+FFFD
  Reject,   // conversion fails
};

std::u16string DecodeUtf8(std::string_view bytes);

// Decodes into `out`, which has room for bytes.size() units (no byte gives
// more than one), and returns the number of units written.
std::size_t DecodeUtf8(std::string_view bytes, char16_t* out);

// Writes the UTF-8 form of `text` to `out` when it is not null and returns
// its length in bytes, or SIZE_MAX when `lone` is Reject and one was found.
std::size_t EncodeUtf8(std::u16string_view text, LoneSurrogate lone, char* out);

std::string EncodeUtf8(std::u16string_view text, LoneSurrogate lone);

// Paths also swap separators: '/' becomes '\' on the way in, and back. A
// '\' inside a system name becomes U+F05C, and back: it is no separator.
std::u16string PathFromSystem(std::string_view bytes);
std::string PathToSystem(std::u16string_view path);

// The folder that holds `path`, as the system names it: "." for a bare
// name, "/" for a name in the root.
std::string FolderOf(const std::string& path);

}  // namespace layer
