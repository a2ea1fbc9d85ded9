#include "app/messages.h"

#include <algorithm>
#include <cstddef>
#include <string>

#include "ravik/numtext.h"

namespace {

// MessageBoxW, looked up at run time: user32 is not among the imports, so
// that the system loads nothing at start that a DLL placed in the listed
// folder could stand in for, and does not search that folder, which may be
// huge, for user32's own imports. A process that loads user32 also maps its
// closure (gdi32, win32u, imm32 and more) and becomes a GUI process: a cost
// that only a run with something to show pays. Null until a box found it.
using MessageBoxWFn = int(WINAPI*)(HWND, LPCWSTR, LPCWSTR, UINT);
MessageBoxWFn pMessageBox;

// The room held for the first box (messages.h says what it covers).
LPVOID pBoxRoom;

// A message's text, composed in place.
class MessageText {
 public:
  MessageText& Add(const WCHAR* szPiece) {
    const std::size_t room = kCapacity - length;
    const std::size_t piece = std::min(std::char_traits<WCHAR>::length(szPiece), room);
    std::char_traits<WCHAR>::copy(szText + length, szPiece, piece);
    length += piece;
    return *this;
  }
  MessageText& AddCode(DWORD code) {
    WCHAR szCode[Ravik::kNumberTextMax + 1] = {};
    Ravik::ErrorCodeToText(code, szCode);
    return Add(szCode);
  }
  // Zero-terminated: the array holds one unit more than any text.
  const WCHAR* Text() {
    szText[length] = 0;
    return szText;
  }

 private:
  // The longest text is 120 units, and 120 more around a file's name of at
  // most 260 (a longer one is cut short).
  static constexpr std::size_t kCapacity = 480;
  WCHAR szText[kCapacity + 1];
  std::size_t length = 0;
};

// Where the system lacks the search flag (Vista, 7 without KB2533623) the
// plain load serves: user32 is a known DLL, always taken from the system
// folder.
MessageBoxWFn FindMessageBox() {
  HMODULE user32 = LoadLibraryExW(TEXT("user32.dll"), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (user32 == nullptr) user32 = LoadLibraryW(TEXT("user32.dll"));
  if (user32 == nullptr) return nullptr;
  // Through void (*)(), as a FARPROC must go to its real type.
  return reinterpret_cast<MessageBoxWFn>(reinterpret_cast<void (*)()>(GetProcAddress(user32, "MessageBoxW")));
}

}  // namespace

void HoldRoomForTheBox() {
  pBoxRoom = VirtualAlloc(nullptr, kUser32Room, MEM_RESERVE, PAGE_NOACCESS);
}

void ShowError(const WCHAR* szText) {
  if (pBoxRoom != nullptr && VirtualFree(pBoxRoom, 0, MEM_RELEASE)) pBoxRoom = nullptr;
  if (pMessageBox == nullptr) pMessageBox = FindMessageBox();
  if (pMessageBox != nullptr) pMessageBox(nullptr, szText, TEXT("Error"), MB_OK);
}

void ShowWmainError(const WCHAR* szDetail, DWORD error) {
  MessageText text;
  ShowError(text.Add(TEXT("wmain")).Add(szDetail).AddCode(error).Text());
}

void ShowWmainErrorLeftBehind(const WCHAR* szDetail, bool bWithCode, DWORD error, const WCHAR* szLeft,
                              DWORD leftError) {
  MessageText text;
  text.Add(TEXT("wmain")).Add(szDetail);
  if (bWithCode) text.AddCode(error);
  text.Add(TEXT("\nwmain >> ")).Add(szLeft).Add(TEXT(" is left behind: delete it. Error code: "));
  ShowError(text.AddCode(leftError).Text());
}

void ShowDeviceName(const WCHAR* szListingName) {
  MessageText text;
  text.Add(TEXT("wmain >> The listing file could not be written: Windows reads ")).Add(szListingName);
  ShowError(text.Add(TEXT(" as a device, not a file. Rename the folder.")).Text());
}

void ShowNoMemory() {
  ShowWmainError(TEXT(" >> Not enough memory. Error code: "), ERROR_NOT_ENOUGH_MEMORY);
}
