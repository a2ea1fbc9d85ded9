// lister: writes the entries of the folder that holds the executable, as a
// numbered list, into "<folder name>.txt" in the current directory.
//
// The folder comes from argv[0] alone, which a start from the icon gives as
// the executable's full path. The whole folder is read before the listing
// file is opened, so an earlier listing is listed and the new one is not.
#include <cstddef>
#include <cstdint>
#include <new>
#include <string>

#include "app/messages.h"
#include "app/paths.h"
#include "app/snapshot.h"
#include "platform/win32.h"
#include "ravik/log.h"
#include "ravik/numtext.h"
#include "ravik/textstream.h"

namespace {

// Process-wide state, constructed in this order and destroyed in reverse.
WString strExePath;     // argv[0], then the folder path, then the search pattern
WString strFolderName;  // names the listing file
WString strExeName;     // left out of the listing
WIN32_FIND_DATAW wfdFind;
HANDLE hFind;
Snapshot vecSnapshot;  // every record the search delivered, in order
// Registered after the objects above, the log's exit clean-up runs before
// their destructors.
const bool bLogCleanupRegistered = (Ravik::RegisterLogCleanup(), true);

constexpr DWORD kPlainDirectory = FILE_ATTRIBUTE_DIRECTORY;

// Reads the whole folder into vecSnapshot and closes the search. False, after
// the message, when the search failed.
bool TakeSnapshot() {
  hFind = FindFirstFileW(strExePath.c_str(), &wfdFind);
  if (hFind == INVALID_HANDLE_VALUE) {
    // Fetched before any text is built: building may change it.
    const DWORD error = GetLastError();
    ShowError(TEXT(" >> FindFirstFile returned INVALID_HANDLE_VALUE. Error code: "), error);
    return false;
  }
  try {
    do {
      vecSnapshot.Add(wfdFind);
    } while (FindNextFileW(hFind, &wfdFind));
  } catch (const std::bad_alloc&) {
    FindClose(hFind);  // the run ends here: leave no search open behind it
    throw;
  }
  const DWORD searchError = GetLastError();

  if (!FindClose(hFind)) {
    const DWORD error = GetLastError();
    ShowError(TEXT(" >> FindClose returned an error. Error code: "), error);
    return false;
  }
  if (searchError != ERROR_NO_MORE_FILES) {
    ShowError(TEXT(" >> FindNextFile returned an error. Error code: "), searchError);
    return false;
  }
  return true;
}

bool IsListed(const WIN32_FIND_DATAW& record, const WString& strName) {
  if (record.dwFileAttributes == kPlainDirectory) return false;
  if (strName == strExeName) return false;
  return strName != TEXT(".") && strName != TEXT("..");
}

// A bound on the listing's length in UTF-16 units, as if every record were
// listed, line ends counted twice for the CR that the flush inserts: the
// buffer is sized once and never moves.
std::size_t ListingUnits() {
  std::size_t units = 0;
  std::uint32_t dwCount = 0;
  std::size_t digits = 1;
  std::uint32_t nextDigit = 10;  // the first count with one more digit
  vecSnapshot.ForEach([&](const WIN32_FIND_DATAW& record) {
    if (++dwCount == nextDigit) {
      ++digits;
      nextDigit = nextDigit > UINT32_MAX / 10 ? UINT32_MAX : nextDigit * 10;
    }
    units += digits + 2 + std::char_traits<WCHAR>::length(record.cFileName) + 2;
  });
  return units;
}

// A failed listing file is shown, never passed over in silence. The stream
// leaves the failure's code as the last error; a failure without a system
// code is a write that the system reported as short.
void ShowListingError() {
  const DWORD error = GetLastError();
  if (error == ERROR_SUCCESS)
    ShowError(TEXT("wmain >> The listing file could not be written completely."));
  else
    ShowError(TEXT(" >> The listing file could not be written. Error code: "), error);
}

// Between the opening of the listing file and its close nothing allocates:
// the text buffer and the strings that build each line are sized first, so
// that a lack of memory can only leave an earlier listing as it was.
void WriteListing() {
  Ravik::TextStream tsListing;
  tsListing.Reserve(ListingUnits());
  const WString strListingName = strFolderName + TEXT(".txt");
  const WString strSeparator = TEXT(". ");
  const WString strLineEnd = TEXT("\n");
  WString strNumber;
  strNumber.reserve(Ravik::kNumberTextMax);
  WString strName;
  strName.reserve(MAX_PATH);

  if (tsListing.Open(strListingName) != Ravik::ResultOk) {
    ShowListingError();
    return;
  }
  bool bWritten = false;
  try {
    std::uint32_t dwCount = 0;
    WCHAR szNumber[Ravik::kNumberTextMax];
    vecSnapshot.ForEach([&](const WIN32_FIND_DATAW& record) {
      strName.assign(record.cFileName);
      if (!IsListed(record, strName)) return;
      strNumber.assign(szNumber, Ravik::NumberToText(++dwCount, szNumber));
      tsListing.Append(strNumber).Append(strSeparator);
      tsListing.Append(strName).Append(strLineEnd);
    });
    const Ravik::StreamResult flushed = tsListing.Flush();
    bWritten = flushed == Ravik::ResultOk || flushed == Ravik::ResultBufferEmpty;
  } catch (const std::bad_alloc&) {
    // Not reached while the sizes above hold. Should they not, the file is
    // open, and the failure is the listing's.
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  }
  if (!bWritten) {
    ShowListingError();
    // After a failed conversion the text is still buffered; the close must
    // not write it after all, behind a message that said it was not. Its
    // result is not shown: one message says that the listing failed.
    tsListing.Discard();
    tsListing.Close();
    return;
  }
  if (tsListing.Close() != Ravik::ResultOk) ShowListingError();
}

// The tool is dropped into folders full of files nobody checked, such as
// Downloads: no DLL may ever be loaded from there, so the DLL search of the
// process is limited to the system folder before anything can load one.
// Looked up, not imported: Windows without the call must still start the
// tool.
void RestrictDllSearch() {
  using SetDefaultDllDirectoriesFn = BOOL(WINAPI*)(DWORD);
  const HMODULE kernel = GetModuleHandleW(TEXT("kernel32.dll"));
  if (kernel == nullptr) return;
  const FARPROC found = GetProcAddress(kernel, "SetDefaultDllDirectories");
  if (found == nullptr) return;
  // Through void (*)(), as a FARPROC must go to its real type.
  const auto setDefaultDllDirectories =
      reinterpret_cast<SetDefaultDllDirectoriesFn>(reinterpret_cast<void (*)()>(found));
  // Its result is not checked: where the call fails the system keeps its
  // default search, as on a Windows without the call, and the tool, which
  // loads no DLL of its own, still does its job.
  setDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
}

// Started from Explorer, a console program gets a console of its own, whose
// empty window would stay on screen behind a message box until it is
// dismissed. Alone on its console, the tool leaves it at once, and the
// system closes the window; on a console that others share (a prompt's) it
// stays. It writes to no console either way.
void LeaveOwnConsole() {
  DWORD processes[2];
  // Should leaving fail, the window stays, as it would without the call.
  if (GetConsoleProcessList(processes, 2) == 1) FreeConsole();
}

}  // namespace

// Every path returns 0. All of the run is inside the handler, so that a lack
// of memory anywhere, even for argv[0]'s copy, ends in its message.
extern "C" int wmain(int /*argc*/, WCHAR** argv) {
  try {
    LeaveOwnConsole();
    RestrictDllSearch();
    LoadMessageBox();  // before anything large is allocated
    // A launcher may pass no arguments at all: that is no path either.
    strExePath = argv[0] != nullptr ? argv[0] : TEXT("");
    if (!DerivePaths(strExePath, strFolderName, strExeName)) {
      ShowError(TEXT("\nUse this application only by its icon. Don't use windows command line."));
      return 0;
    }
    if (TakeSnapshot()) WriteListing();
  } catch (const std::bad_alloc&) {
    ShowNoMemory();
  }
  return 0;
}
