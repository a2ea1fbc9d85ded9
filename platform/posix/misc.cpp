// Local time and message boxes.
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "faults.h"
#include "utf.h"

void GetLocalTime(SYSTEMTIME* lpSystemTime) {
  layer::Enter(layer::Call::GetLocalTime);
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  lpSystemTime->wYear = static_cast<WORD>(local.tm_year + 1900);
  lpSystemTime->wMonth = static_cast<WORD>(local.tm_mon + 1);
  lpSystemTime->wDayOfWeek = static_cast<WORD>(local.tm_wday);
  lpSystemTime->wDay = static_cast<WORD>(local.tm_mday);
  lpSystemTime->wHour = static_cast<WORD>(local.tm_hour);
  lpSystemTime->wMinute = static_cast<WORD>(local.tm_min);
  lpSystemTime->wSecond = static_cast<WORD>(local.tm_sec);
  lpSystemTime->wMilliseconds = static_cast<WORD>(now.tv_nsec / 1000000);
}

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
