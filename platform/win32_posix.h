// The Win32 subset that lister uses, for POSIX hosts.
//
// Names, widths and values are those of Win32, so that the code above reads
// the same on both hosts. Behaviour follows Windows, but for these
// differences, each with why and the test that pins it (tests/platform/
// posix/ unless named otherwise; conformance rows run on both hosts;
// scripts/lint.sh differences checks that each named test exists):
//
// - The ANSI code page is UTF-8 (65001), and WideCharToMultiByte refuses
//   WC_NO_BEST_FIT_CHARS, as Windows does for UTF-8: POSIX names are bytes,
//   most often UTF-8. CodePage.AnsiConversionIsUtf8.
// - Share mode 0 is an advisory flock: it binds openings through the layer
//   and programs that lock, not any other program. file_test.cpp
//   File.OtherProgramsLockIsASharingViolation.
// - Message boxes are "caption: text" lines on standard error: no window.
//   MessageBox.TextInPiecesKeepsItsCharacters.
// - A new file opened with DELETE access has no name while it is marked for
//   deletion (O_TMPFILE): POSIX has no delete-on-close, and this way a kill
//   leaves nothing, as on Windows. Its name is therefore not held meanwhile
//   (Windows fails a second creation of it): conformance_test.cpp
//   Files.NewFilesNameStaysTakenWhileOpen is skipped here. It takes its name
//   in the rename, and a kill in that call leaves it under it, as Windows
//   leaves an unmarked file. File.DeletableNewFileHasNoNameUntilPlaced,
//   tests/app/crash_test.cpp.
// - Linux links a file made without a name once: a placement that failed
//   after the file took its name cannot be tried again, and every later try
//   fails with the first one's code (a hold, a read-only file, a folder and
//   a running image are refused before, so those are tried again).
//   Placement.NameTakenBackByAMark.
// - Without O_TMPFILE or procfs (a chroot) the new file has its name from
//   its making, and a kill leaves it. File.NewFilesWithoutProcfs,
//   File.CreationWhereFilesNeedANameFromTheStart.
// - A rename by handle is, under a lock of the folder, a rename by path of
//   the file's own name over the target, then a check that the target is
//   the handle's file: another process that swapped the file's name in
//   between (Windows refuses to rename a file open without sharing) gets
//   what it put there placed, as it could place it itself, and the call
//   fails; nothing is moved back. Placement.RenameThatMeetsAnotherFileFails,
//   Driver.NamesSwappedBetweenAnyTwoSteps, tests/e2e
//   test_new_names_swapped_by_a_racing_process.
// - A mark for deletion takes a new file's name away at once (above); where
//   the system refuses that, the mark fails with its code, and the file
//   keeps its name, unmarked, for the caller to delete by its name.
//   Runs/CrashPoints.EveryCall, tests/app/crash_test.cpp.
// - A rename probes its target the way Windows would refuse it: an
//   exclusive flock for a moment (held by another opening?), an opening for
//   writing where the file has an execute bit (a running image?): another
//   program may notice either. Placement.RenamesAndDeletesThatWindowsRefuses.
// - The renamed file takes the replaced file's mode, group and access ACL:
//   POSIX permissions belong to the file, where Windows gives a new file the
//   folder's. They go on before the file has a name; where the group cannot
//   be given, the group gets no access, where the ACL cannot, only the
//   owner has any, and where a mode cannot be set the rename fails with its
//   code: never more open than the replaced one, at no moment. The result
//   counts, read back, not each step: a group the file has already is not
//   given again. Placement.ReplacingKeepsTheOwnersSettings,
//   Placement.ReplacingKeepsTheAccessAcl,
//   Placement.OwnersSettingsThatFailLeaveNoWiderAccess,
//   Placement.AnAclThatDeniesAUserIsKeptOrClosesTheFile.
// - The FAT family (exFAT, vfat) through its FUSE drivers gives every file
//   and folder the mount's mode and owner, refuses any change of owner or
//   group (EPERM, even one that changes nothing), takes a mode and ignores
//   it, and has no ACLs and no unnamed files: every file there, new or
//   replaced, a left one included, is as open as the mount makes it, and a
//   new file replaces another as open as it. tests/app/crash_test.cpp
//   (WhereModesAreTheMounts), tests/crash/fat_mounts.py.
// - A new file opened with DELETE access gives its owner alone access
//   until it has its place: one that never replaced anything and stays
//   (closed unmarked), or one that a run stopped before its rename leaves
//   under its own name. With nothing to replace, it takes the mode that the
//   folder gives a new file once it has taken its place (Windows gives it
//   the folder's from its making). Placement.NewFileIsPrivateUntilItHasItsPlace,
//   Placement.OwnersSettingsThatFailLeaveNoWiderAccess.
// - A lock that the file system refuses (ENOLCK on NFS, some FUSE file
//   systems) leaves the opening unlocked: it succeeds, and so does another
//   opening of the same file, where Windows applies a share mode on any
//   volume. File.RefusedLockLeavesTheOpeningUnlocked. The folder is not
//   locked for a rename either, so runs at once are not kept apart: a file
//   that holds the own name meanwhile counts as a hold (another run's new
//   file may be there), and a rename whose target another file took just
//   after it, while the handle's file has no name left, counts as placed
//   (another run's listing replaced it, as Windows lets a later rename do),
//   not told from a swap made in the instant before.
//   Placement.OwnNameTakenWhereNoHoldCanBeToldIsAHold,
//   Placement.ListingTakenJustAfterTheRename,
//   tests/e2e test_thirty_runs_at_once_where_locks_are_refused.
// - A rename that must not replace, on a file system that cannot refuse to
//   replace (no RENAME_NOREPLACE), replaces a file made between its check
//   and its rename (never the tool's: it always replaces).
//   Placement.RenameThatMustNotReplaceWhereTheSystemCannotRefuse.
// - A delete by name, and a marked file's deletion at its close, look at
//   the name and then unlink it: a process that swaps the name in between
//   loses its file, where Windows deletes by handle.
//   Driver.NamesSwappedBetweenAnyTwoSteps.
// - A marked file renamed keeps its mark only in the layer's memory: a kill
//   leaves it under its new name, where Windows deletes it.
//   conformance_test.cpp Files.RenameOfAMarkedFileLosesItAtTheClose.
// - FlushFileBuffers of a named file fsyncs its folder too: POSIX keeps the
//   name in the folder, NTFS commits a file's pending metadata, its name
//   included, with its data. A folder that may not be read, or a file
//   system that does not sync folders, ends the flush there; any other
//   failure to open or sync the folder fails it.
//   Placement.FlushCoversTheBytesThenTheName,
//   Placement.FlushWhoseFolderCannotBeOpenedFailsButForPermission,
//   tests/app/crash_test.cpp.
// - A file without any write permission bit is read-only, for root too, as
//   the read-only attribute is. File.ReadOnlyFileRefusesWriting.
// - A '\' inside a POSIX name is carried as U+F05C (WSL's and Cygwin's way):
//   it never separates. Utf.BackslashesInSystemNames.
// - A FIFO or socket under a rename's target is replaced like a file;
//   opened for writing it is refused without waiting for a peer.
//   File.FifoIsRefusedWithoutWaiting, tests/e2e
//   test_listing_name_that_is_a_fifo.
//
// Threads: the last error is kept per thread, as on Windows; everything
// else (the handle table, the call counters and faults) is unsynchronised,
// for a program that calls the layer from one thread, as lister does. No
// call throws: the layer's own lack of memory fails a call with
// ERROR_NOT_ENOUGH_MEMORY.
#pragma once

#include <cstddef>
#include <cstdint>

using WCHAR = char16_t;
using CHAR = char;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using LONG = std::int32_t;
using LONGLONG = std::int64_t;
using UINT = unsigned int;
using BOOL = int;
using BOOLEAN = unsigned char;
using HANDLE = void*;
using HWND = void*;
using LPCWSTR = const WCHAR*;
using LPCSTR = const CHAR*;
using LPSTR = CHAR*;
using LPVOID = void*;
using SIZE_T = std::size_t;
using LPCVOID = const void*;
using LPDWORD = DWORD*;
using LPBOOL = BOOL*;
using HMODULE = void*;

// Calling conventions are the 32-bit x86 Windows' only.
#define WINAPI

// What GetProcAddress gives: cast to the function's own type before a call.
using FARPROC = std::intptr_t (*)();

#define TEXT(quote) u##quote

constexpr BOOL FALSE = 0;
constexpr BOOL TRUE = 1;
constexpr DWORD MAX_PATH = 260;

union LARGE_INTEGER {
  struct {
    DWORD LowPart;
    LONG HighPart;
  } u;
  LONGLONG QuadPart;
};
using PLARGE_INTEGER = LARGE_INTEGER*;

struct FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};

struct WIN32_FIND_DATAW {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;
  DWORD dwReserved1;
  WCHAR cFileName[MAX_PATH];
  WCHAR cAlternateFileName[14];
};
static_assert(sizeof(WIN32_FIND_DATAW) == 592, "find record has the Win32 layout");

struct SYSTEMTIME {
  WORD wYear;
  WORD wMonth;
  WORD wDayOfWeek;
  WORD wDay;
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
};

struct SECURITY_ATTRIBUTES;
struct OVERLAPPED;

// Handles are small nonzero integers: neither this nor NULL is ever valid.
inline HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(~std::uintptr_t{0});

constexpr DWORD GENERIC_WRITE = 0x40000000;
constexpr DWORD DELETE = 0x00010000;

constexpr DWORD FILE_SHARE_READ = 0x1;
constexpr DWORD FILE_SHARE_WRITE = 0x2;

constexpr DWORD CREATE_NEW = 1;
constexpr DWORD TRUNCATE_EXISTING = 5;

constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 0x2;
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x20;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
constexpr DWORD FILE_ATTRIBUTE_REPARSE_POINT = 0x400;

constexpr DWORD FILE_BEGIN = 0;

// SetFileInformationByHandle: the two classes the code sets.
enum FILE_INFO_BY_HANDLE_CLASS { FileRenameInfo = 3, FileDispositionInfo = 4 };

struct FILE_DISPOSITION_INFO {
  BOOLEAN DeleteFile;
};

struct FILE_RENAME_INFO {
  BOOLEAN ReplaceIfExists;
  HANDLE RootDirectory;
  DWORD FileNameLength;  // in bytes, without a terminating zero
  WCHAR FileName[1];
};

constexpr UINT CP_ACP = 0;
constexpr UINT CP_UTF8 = 65001;
constexpr DWORD WC_ERR_INVALID_CHARS = 0x80;
constexpr DWORD WC_NO_BEST_FIT_CHARS = 0x400;

constexpr DWORD LOAD_LIBRARY_SEARCH_SYSTEM32 = 0x800;

constexpr UINT MB_OK = 0;
constexpr int IDOK = 1;

constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
constexpr DWORD ERROR_TOO_MANY_OPEN_FILES = 4;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr DWORD ERROR_NOT_SAME_DEVICE = 17;
constexpr DWORD ERROR_NO_MORE_FILES = 18;
constexpr DWORD ERROR_WRITE_PROTECT = 19;
constexpr DWORD ERROR_GEN_FAILURE = 31;
constexpr DWORD ERROR_SHARING_VIOLATION = 32;
constexpr DWORD ERROR_FILE_EXISTS = 80;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_DISK_FULL = 112;
constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
constexpr DWORD ERROR_MOD_NOT_FOUND = 126;
constexpr DWORD ERROR_PROC_NOT_FOUND = 127;
constexpr DWORD ERROR_NEGATIVE_SEEK = 131;
constexpr DWORD ERROR_ALREADY_EXISTS = 183;
constexpr DWORD ERROR_FILENAME_EXCED_RANGE = 206;
constexpr DWORD ERROR_INVALID_FLAGS = 1004;
constexpr DWORD ERROR_NO_UNICODE_TRANSLATION = 1113;

HANDLE FindFirstFileW(LPCWSTR lpFileName, WIN32_FIND_DATAW* lpFindFileData);
BOOL FindNextFileW(HANDLE hFindFile, WIN32_FIND_DATAW* lpFindFileData);
BOOL FindClose(HANDLE hFindFile);

HANDLE CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   SECURITY_ATTRIBUTES* lpSecurityAttributes, DWORD dwCreationDisposition,
                   DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);
BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
              OVERLAPPED* lpOverlapped);
BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
               OVERLAPPED* lpOverlapped);
BOOL SetFilePointerEx(HANDLE hFile, LARGE_INTEGER liDistanceToMove, PLARGE_INTEGER lpNewFilePointer,
                      DWORD dwMoveMethod);
BOOL GetFileSizeEx(HANDLE hFile, PLARGE_INTEGER lpFileSize);
BOOL FlushFileBuffers(HANDLE hFile);
BOOL SetFileInformationByHandle(HANDLE hFile, FILE_INFO_BY_HANDLE_CLASS FileInformationClass,
                                LPVOID lpFileInformation, DWORD dwBufferSize);
BOOL CloseHandle(HANDLE hObject);
BOOL DeleteFileW(LPCWSTR lpFileName);

void Sleep(DWORD dwMilliseconds);

UINT GetACP();
int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar,
                        LPSTR lpMultiByteStr, int cbMultiByte, LPCSTR lpDefaultChar,
                        LPBOOL lpUsedDefaultChar);

DWORD GetLastError();
void SetLastError(DWORD dwErrCode);

void GetLocalTime(SYSTEMTIME* lpSystemTime);

int MessageBoxW(HWND hWnd, LPCWSTR lpText, LPCWSTR lpCaption, UINT uType);

// Consoles: a process here has no console of its own, so the list of the
// processes attached to one is empty, and there is none to leave.
DWORD GetConsoleProcessList(LPDWORD lpdwProcessList, DWORD dwProcessCount);
BOOL FreeConsole();

// Address space: reserved (MEM_RESERVE, PAGE_NOACCESS) and released
// (MEM_RELEASE, the whole reservation) only, as the code holds room for
// later use. Reserved room counts against the process's limit, as on
// Windows it is taken from the address space.
constexpr DWORD MEM_RESERVE = 0x2000;
constexpr DWORD MEM_RELEASE = 0x8000;
constexpr DWORD PAGE_NOACCESS = 0x01;
LPVOID VirtualAlloc(LPVOID lpAddress, SIZE_T dwSize, DWORD flAllocationType, DWORD flProtect);
BOOL VirtualFree(LPVOID lpAddress, SIZE_T dwSize, DWORD dwFreeType);

// Modules: this host loads no DLLs. kernel32 and user32 are names that the
// code may look up, with the functions it looks up in them:
// SetDefaultDllDirectories, which has nothing to restrict, and MessageBoxW.
HMODULE GetModuleHandleW(LPCWSTR lpModuleName);
HMODULE LoadLibraryExW(LPCWSTR lpLibFileName, HANDLE hFile, DWORD dwFlags);
HMODULE LoadLibraryW(LPCWSTR lpLibFileName);
FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName);
BOOL SetDefaultDllDirectories(DWORD DirectoryFlags);
