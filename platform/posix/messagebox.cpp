// Message boxes, on a host without windows.
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "platform/posix/enter.h"
#include "platform/posix/utf.h"

namespace {

void WriteAll(const char* data, std::size_t size) {
  for (std::size_t done = 0; done < size;) {
    const ssize_t put = write(STDERR_FILENO, data + done, size - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return;
    done += static_cast<std::size_t>(put);
  }
}

// Writes `text` in UTF-8 a piece at a time through a fixed array: a box
// needs no memory, so that it can say that memory ran out.
void WriteUtf8(std::u16string_view text) {
  constexpr std::size_t kPiece = 64;  // units; at most 3 bytes each
  char bytes[kPiece * 3];
  while (!text.empty()) {
    std::size_t units = text.size() < kPiece ? text.size() : kPiece;
    // A surrogate pair stays in one piece.
    if (units < text.size() && text[units - 1] >= 0xD800 && text[units - 1] <= 0xDBFF) --units;
    WriteAll(bytes, layer::EncodeUtf8(text.substr(0, units), layer::LoneSurrogate::Replace, bytes));
    text.remove_prefix(units);
  }
}

}  // namespace

// A box with one OK button that nobody can see: the caption, ": ", the text
// and a line feed go to standard error, and the box is "dismissed" at once.
int MessageBoxW(HWND /*hWnd*/, LPCWSTR lpText, LPCWSTR lpCaption, UINT /*uType*/) {
  layer::Enter(layer::Call::MessageBox);
  WriteUtf8(lpCaption ? lpCaption : u"Error");
  WriteAll(": ", 2);
  WriteUtf8(lpText ? lpText : u"");
  WriteAll("\n", 1);
  return IDOK;
}
