// Message boxes, on a host without windows.
#include <unistd.h>

#include <cerrno>

#include "platform/posix/calls.h"
#include "platform/posix/utf.h"

// A box with one OK button that nobody can see: the caption, ": ", the text
// and a line feed go to standard error, and the box is "dismissed" at once.
int MessageBoxW(HWND /*hWnd*/, LPCWSTR lpText, LPCWSTR lpCaption, UINT /*uType*/) {
  layer::Enter(layer::Call::MessageBox);
  const std::u16string_view caption = lpCaption ? lpCaption : u"Error";
  const std::u16string_view text = lpText ? lpText : u"";
  std::string line = layer::EncodeUtf8(caption, layer::LoneSurrogate::Replace);
  line += ": ";
  line += layer::EncodeUtf8(text, layer::LoneSurrogate::Replace);
  line += '\n';
  for (std::size_t done = 0; done < line.size();) {
    const ssize_t put = write(STDERR_FILENO, line.data() + done, line.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) break;
    done += static_cast<std::size_t>(put);
  }
  return IDOK;
}
