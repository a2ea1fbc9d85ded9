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

#include "app/listing_bound.h"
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
Snapshot vecSnapshot;       // every record the search delivered, in order
ListingBound listingBound;  // of the text that lists vecSnapshot
// Registered after the objects above, the log's exit clean-up runs before
// their destructors.
const bool bLogCleanupRegistered = (Ravik::RegisterLogCleanup(), true);

constexpr DWORD kPlainDirectory = FILE_ATTRIBUTE_DIRECTORY;

// A box needs user32, which is loaded only to show one, and loading it
// needs room: memory and, for a 32-bit process, address space, which the
// snapshot may have filled. Before the box of a failure for lack of memory
// the run gives back what it holds, beside the room held from the start
// (messages.h says which covers what); nothing reads the snapshot after a
// failure.
void ReleaseForTheBox(DWORD error) {
  if (error == ERROR_NOT_ENOUGH_MEMORY) vecSnapshot.Release();
}

// A box of the run's own, after what it holds is given back where that
// may be needed.
void ShowRunError(const WCHAR* szDetail, DWORD error) {
  ReleaseForTheBox(error);
  ShowWmainError(szDetail, error);
}

// Reads the whole folder into vecSnapshot and closes the search. False, after
// the message, when the search failed.
bool TakeSnapshot() {
  hFind = FindFirstFileW(strExePath.c_str(), &wfdFind);
  if (hFind == INVALID_HANDLE_VALUE) {
    // Fetched before any text is built: building may change it.
    const DWORD error = GetLastError();
    ShowRunError(TEXT(" >> FindFirstFile returned INVALID_HANDLE_VALUE. Error code: "), error);
    return false;
  }
  try {
    do {
      vecSnapshot.Add(wfdFind);
      listingBound.Add(wfdFind);
    } while (FindNextFileW(hFind, &wfdFind));
  } catch (const std::bad_alloc&) {
    FindClose(hFind);  // the run ends here: leave no search open behind it
    throw;
  }
  const DWORD searchError = GetLastError();

  if (!FindClose(hFind)) {
    const DWORD error = GetLastError();
    ShowRunError(TEXT(" >> FindClose returned an error. Error code: "), error);
    return false;
  }
  if (searchError != ERROR_NO_MORE_FILES) {
    ShowRunError(TEXT(" >> FindNextFile returned an error. Error code: "), searchError);
    return false;
  }
  return true;
}

bool IsListed(const WIN32_FIND_DATAW& record, const WString& strName) {
  if (record.dwFileAttributes == kPlainDirectory) return false;
  if (strName == strExeName) return false;
  return strName != TEXT(".") && strName != TEXT("..");
}

// A failed listing is shown, never passed over in silence. `error` is the
// failure's code; a failure without a system code is a write that the
// system reported as short. `szLeft` names a new file that could not be
// removed, or is null.
void ShowListingError(DWORD error, const WCHAR* szLeft, DWORD leftError) {
  ReleaseForTheBox(error);
  const bool bShort = error == ERROR_SUCCESS;
  const WCHAR* const szDetail = bShort ? TEXT(" >> The listing file could not be written completely.")
                                       : TEXT(" >> The listing file could not be written. Error code: ");
  if (szLeft != nullptr)
    ShowWmainErrorLeftBehind(szDetail, !bShort, error, szLeft, leftError);
  else if (bShort)
    ShowError(TEXT("wmain >> The listing file could not be written completely."));
  else
    ShowWmainError(szDetail, error);
}

// The listing is written whole into a new file of its own beside the
// listing's place, and only then put in place, by the new file's own
// handle, which holds it from its making to its close: nobody else can
// open, replace or move it meanwhile. An earlier listing stays as it was
// until the new one is complete and on the disk, and whatever lies under
// the listing's name, a link to a file elsewhere included, is replaced,
// never written through. Until it is put in place the new file is marked
// for deletion: the system removes it whenever the run ends before,
// however it ends, but for two instants (between its making and its mark,
// and between the mark's clearing and the rename) and a crash or power cut
// before the rename reached the disk (a mark does not outlive the system):
// then the new file stays under its own name.
//
// The new file is named after the folder, ".~" and a number of at most two
// digits: never longer than the listing's own name, so that it fits
// wherever the listing does, and in the same folder (a drive's root's "C:"
// included).
constexpr std::uint32_t kNewFileNumbers = 99;

// A virus scanner may look into a file as soon as it is closed, and holds
// it for that moment (a sharing violation); a file that is open cannot be
// replaced or deleted either (access denied), and the earlier listing is
// open for a moment while a scanner reads it or while another run puts its
// own listing in its place. Either may pass, so either is tried again,
// often and for a while, as editors do, before the step is given up; a
// listing that is read-only or a folder costs its message that wait.
// Another run holds the listing while it writes its own through, which a
// busy disk makes slow, and runs started together try again together: at
// each attempt one of them takes the listing, and the others meet its hold.
// So the pause is short, and the attempts many. Only the step itself is
// tried again: the bytes went to the disk once, before.
constexpr int kAttempts = 40;
constexpr DWORD kPauseMs = 50;  // 2 s in all

bool MayBeBriefHold(DWORD dwError) {
  return dwError == ERROR_SHARING_VIOLATION || dwError == ERROR_ACCESS_DENIED;
}

// Runs `step` until it succeeds, or fails otherwise than by a hold, or has
// been tried kAttempts times. The last error is the last attempt's.
template <class Step>
bool RetryWhileHeld(Step step) {
  for (int attempt = 1;; ++attempt) {
    if (step()) return true;
    if (!MayBeBriefHold(GetLastError()) || attempt == kAttempts) return false;
    Sleep(kPauseMs);
  }
}

// The outcome of opening the new file: open, or failed with nothing left,
// or failed leaving the file under strNewName (it could not be marked).
enum class NewFile { Open, Failed, LeftBehind };

// Opens a new file under the first free name. Nothing that exists is
// opened, so a name that the folder's owner chose is passed over, and so is
// another run's new file, whose name Windows keeps taken while that run
// holds it (and refuses to open: access denied). After the last name the
// last attempt's code is the failure's.
NewFile OpenNewFile(Ravik::TextStream& tsListing, WString& strNewName) {
  WCHAR szNumber[Ravik::kNumberTextMax];
  for (std::uint32_t n = 1; n <= kNewFileNumbers; ++n) {
    strNewName.assign(strFolderName).append(TEXT(".~"));
    strNewName.append(szNumber, Ravik::NumberToText(n, szNumber));
    const Ravik::StreamResult opened = tsListing.OpenTemporary(strNewName);
    if (opened == Ravik::ResultOk) return NewFile::Open;
    if (opened == Ravik::ResultLeftBehind) return NewFile::LeftBehind;
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ACCESS_DENIED) return NewFile::Failed;
  }
  return NewFile::Failed;
}

// Between the opening of the new file and its conversion nothing needs
// memory: the text buffer and the strings that build each line are sized
// first. The ANSI area is the one allocation after the opening; its lack
// fails the conversion (0x8), and any failure leaves an earlier listing as
// it was.
void WriteListing() {
  const WString strListingName = strFolderName + TEXT(".txt");
  // A folder named NUL, CON, COM1 and the like: its listing's name, and
  // its new files', would be written to the device. Nothing is.
  if (kDeviceNames && NamesADevice(strListingName)) {
    ShowDeviceName(strListingName.c_str());
    return;
  }
  WString strNewName;  // built before its file is opened
  DWORD error = ERROR_SUCCESS;
  bool bUnconfirmed = false;  // the flush after the rename failed
  bool bLeft = false;
  bool bPlaced = false;
  {
    Ravik::TextStream tsListing;
    tsListing.Reserve(listingBound.Units());
    const WString strSeparator = TEXT(". ");
    const WString strLineEnd = TEXT("\n");
    WString strNumber;
    strNumber.reserve(Ravik::kNumberTextMax);
    WString strName;
    strName.reserve(MAX_PATH);

    const NewFile opened = OpenNewFile(tsListing, strNewName);
    if (opened == NewFile::Open) {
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
        // The bytes reach the disk before any name points at them: a rename
        // may reach it sooner than the data it names.
        bWritten = tsListing.Sync() == Ravik::ResultOk;
      } catch (const std::bad_alloc&) {
        // Not reached while the sizes above hold. Should they not, the new
        // file is open, and the failure is the listing's.
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      }
      // The stream leaves each failure's code as the last error.
      if (bWritten)
        bPlaced = RetryWhileHeld([&] { return tsListing.Keep(strListingName) == Ravik::ResultOk; });
    }
    if (bPlaced) {
      // Flushed once more by its handle, the listing's new name reaches the
      // disk (the system commits a file's pending metadata with its bytes):
      // a power cut after the run leaves this listing. Where that flush
      // fails, the listing is whole and in place, but the disk did not
      // confirm its name, and a power cut soon after may give back the
      // earlier one: the run says so. A failure of the close, which only
      // lets go of a listing already on the disk, takes nothing back.
      bUnconfirmed = tsListing.Sync() != Ravik::ResultOk;
      error = GetLastError();
      tsListing.Close();
    } else {
      error = GetLastError();
      // The earlier listing stays as it was, and the new file goes with its
      // handle. Only one that could not be marked is deleted by its name.
      bLeft = opened == NewFile::LeftBehind;
      if (opened == NewFile::Open) bLeft = tsListing.Discard() == Ravik::ResultLeftBehind;
    }
  }  // the text's storage goes with its stream, before any box
  if (bPlaced) {
    if (bUnconfirmed)
      ShowWmainError(TEXT(" >> The listing file was written, but the disk did not confirm it: ")
                         TEXT("a power cut may undo it. Error code: "),
                     error);
    return;
  }
  DWORD leftError = ERROR_SUCCESS;
  if (bLeft && !RetryWhileHeld([&] { return DeleteFileW(strNewName.c_str()) != FALSE; }))
    leftError = GetLastError();
  if (leftError == ERROR_FILE_NOT_FOUND) leftError = ERROR_SUCCESS;  // gone all the same
  ShowListingError(error, leftError != ERROR_SUCCESS ? strNewName.c_str() : nullptr, leftError);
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
  HoldRoomForTheBox();
  try {
    LeaveOwnConsole();
    RestrictDllSearch();
    // A launcher may pass no arguments at all: that is no path either.
    strExePath = argv[0] != nullptr ? argv[0] : TEXT("");
    if (!DerivePaths(strExePath, strFolderName, strExeName)) {
      ShowError(TEXT("\nUse this application only by its icon. Don't use windows command line."));
      return 0;
    }
    if (TakeSnapshot()) WriteListing();
  } catch (const std::bad_alloc&) {
    // The text and the conversion's area went with the stack.
    ReleaseForTheBox(ERROR_NOT_ENOUGH_MEMORY);
    ShowNoMemory();
  }
  return 0;
}
