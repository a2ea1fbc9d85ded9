// What the code relies on of the Win32 file, search and module calls. Built for
// both hosts: natively it checks the POSIX layer, under Wine it checks that
// the layer's answers are Windows' answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <vector>

#include "platform/win32.h"
#include "tests/support/openfile.h"
#include "tests/support/testdir.h"

namespace fs = std::filesystem;

namespace {

// Whether the Windows calls are Wine's: its ntdll has a call of its own.
// Where Wine differs from Windows, a row says so and what Wine does.
bool UnderWine() {
#ifdef _WIN32
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
  return false;
#endif
}

}  // namespace

TEST(Files, DispositionsAndTheirErrors) {
  TestDir dir;
  dir.WriteFile("exists", "old");
  fs::create_directory(dir.Path("folder"));
  const struct {
    const char* what;
    std::string name;
    DWORD disposition;
    DWORD error;
  } cases[] = {
      {"truncate missing", "missing", TRUNCATE_EXISTING, ERROR_FILE_NOT_FOUND},
      {"truncate, folder missing", "nofolder/x", TRUNCATE_EXISTING, ERROR_PATH_NOT_FOUND},
      {"create existing", "exists", CREATE_NEW, ERROR_FILE_EXISTS},
      {"create where a folder is", "folder", CREATE_NEW, ERROR_FILE_EXISTS},
      {"create, folder missing", "nofolder/x", CREATE_NEW, ERROR_PATH_NOT_FOUND},
      {"a folder", "folder", TRUNCATE_EXISTING, ERROR_ACCESS_DENIED},
  };
  for (const auto& c : cases) EXPECT_EQ(OpenError(dir.Wide(c.name), c.disposition), c.error) << c.what;
  EXPECT_EQ(dir.ReadFile("exists"), "old");
  // A bare name is looked for in the current folder, which is there.
  EXPECT_EQ(OpenError(TEXT("no such file here"), TRUNCATE_EXISTING), ERROR_FILE_NOT_FOUND);
}

TEST(Files, WriteSizeAndPosition) {
  TestDir dir;
  dir.WriteFile("f", "previous");
  HANDLE h = OpenExclusive(dir.Wide("f"), TRUNCATE_EXISTING);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  LARGE_INTEGER size{};
  ASSERT_TRUE(GetFileSizeEx(h, &size));
  EXPECT_EQ(size.QuadPart, 0);
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(h, "hello", 5, &written, nullptr));
  EXPECT_EQ(written, 5U);
  LARGE_INTEGER at{};
  at.QuadPart = 1;
  LARGE_INTEGER now{};
  ASSERT_TRUE(SetFilePointerEx(h, at, &now, FILE_BEGIN));
  EXPECT_EQ(now.QuadPart, 1);
  ASSERT_TRUE(WriteFile(h, "EL", 2, &written, nullptr));
  ASSERT_TRUE(GetFileSizeEx(h, &size));
  EXPECT_EQ(size.QuadPart, 5);
  at.QuadPart = -1;
  EXPECT_FALSE(SetFilePointerEx(h, at, nullptr, FILE_BEGIN));
  EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
  char buffer[2];
  DWORD read = 0;
  EXPECT_FALSE(ReadFile(h, buffer, 2, &read, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_FALSE(CloseHandle(h));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(dir.ReadFile("f"), "hELlo");
}

namespace {

// Opens `name` as the file stream does, holding it alone, and writes "held"
// through the handle; INVALID_HANDLE_VALUE when that fails.
HANDLE HoldFile(const TestDir& dir, const std::string& name) {
  dir.WriteFile(name, "");
  HANDLE holder = OpenExclusive(dir.Wide(name), TRUNCATE_EXISTING);
  DWORD written = 0;
  if (holder != INVALID_HANDLE_VALUE && !(WriteFile(holder, "held", 4, &written, nullptr) && written == 4)) {
    CloseHandle(holder);
    return INVALID_HANDLE_VALUE;
  }
  return holder;
}

}  // namespace

// Share mode 0 locks before anything happens: the second opening fails and
// leaves the file exactly as the holder has it.
TEST(Files, SharingViolationLeavesTheLockedFileUntouched) {
  TestDir dir;
  HANDLE holder = HoldFile(dir, "f");
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  EXPECT_EQ(OpenError(dir.Wide("f"), TRUNCATE_EXISTING), ERROR_SHARING_VIOLATION);
  EXPECT_EQ(OpenError(dir.Wide("f"), CREATE_NEW), ERROR_FILE_EXISTS);
  ASSERT_TRUE(CloseHandle(holder));
  EXPECT_EQ(dir.ReadFile("f"), "held");  // the refused openings emptied nothing
  EXPECT_EQ(OpenError(dir.Wide("f"), TRUNCATE_EXISTING), 0U);
}

// Sharing is refused to every opening of a file held alone, whatever share
// mode the opening itself offers.
TEST(Files, SharingOpeningsCannotTakeAHeldFile) {
  TestDir dir;
  HANDLE holder = HoldFile(dir, "f");
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  for (const DWORD share : {DWORD{FILE_SHARE_READ}, DWORD{FILE_SHARE_READ | FILE_SHARE_WRITE}}) {
    SetLastError(0);
    HANDLE second = CreateFileW(dir.Wide("f").c_str(), GENERIC_WRITE, share, nullptr, TRUNCATE_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_EQ(second, INVALID_HANDLE_VALUE) << share;
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION) << share;
    if (second != INVALID_HANDLE_VALUE) CloseHandle(second);
  }
  ASSERT_TRUE(CloseHandle(holder));
  EXPECT_EQ(dir.ReadFile("f"), "held");
}

// A file marked for deletion goes when its handle closes; one whose mark is
// cleared stays. Marking needs the right to delete.
TEST(Files, DispositionDecidesWhatTheCloseLeaves) {
  TestDir dir;
  for (const bool unmark : {false, true}) {
    HANDLE h = OpenDeletable(dir.Wide("f"));
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(h, "new", 3, &written, nullptr));
    EXPECT_EQ(MarkError(h, true), 0U);
    if (unmark) {
      EXPECT_EQ(MarkError(h, false), 0U);
    }
    EXPECT_TRUE(FlushFileBuffers(h));
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_EQ(dir.Exists("f"), unmark) << unmark;
  }
  EXPECT_EQ(dir.ReadFile("f"), "new");
  HANDLE plain = OpenExclusive(dir.Wide("g"), CREATE_NEW);
  ASSERT_NE(plain, INVALID_HANDLE_VALUE);
  EXPECT_EQ(MarkError(plain, true), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(CloseHandle(plain));
  EXPECT_TRUE(dir.Exists("g"));
  SetLastError(0);
  EXPECT_FALSE(FlushFileBuffers(plain));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

// A new file's name stays taken while its handle is open: another creation
// of it fails, with "file exists" while the file is not marked for
// deletion, and also while it is (Windows says "access denied" then, for a
// delete pending; Wine says "file exists"). The layer cannot hold the
// name of a file it keeps without one while it is marked (platform/
// win32_posix.h, the list of differences): on Windows only.
TEST(Files, NewFilesNameStaysTakenWhileOpen) {
#ifndef _WIN32
  GTEST_SKIP() << "the POSIX layer keeps a new file that may be deleted without a name while it is marked: "
                  "its name is not held";
#endif
  TestDir dir;
  HANDLE h = OpenDeletable(dir.Wide("f"));
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(OpenError(dir.Wide("f"), CREATE_NEW), ERROR_FILE_EXISTS);
  EXPECT_EQ(MarkError(h, true), 0U);
  const DWORD marked = OpenError(dir.Wide("f"), CREATE_NEW);
  EXPECT_TRUE(marked == ERROR_ACCESS_DENIED || marked == ERROR_FILE_EXISTS) << marked;
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_FALSE(dir.Exists("f"));
}

// A handle's file takes a new name, replacing a file or a link there (the
// link's target keeps its bytes); a folder or a file that another opening
// holds is not replaced, nor anything when replacing is not asked for. A
// failed rename leaves both names as they were.
TEST(Files, RenameByHandle) {
  TestDir dir;
  dir.WriteFile("outside", "keep");
  dir.WriteFile("old", "old");
  fs::create_directory(dir.Path("folder"));
  dir.WriteFile("held", "held");
  HANDLE holder = OpenExclusive(dir.Wide("held"), TRUNCATE_EXISTING);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  HANDLE h = OpenDeletable(dir.Wide("new"));
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(h, "new", 3, &written, nullptr));
  const struct {
    const char* to;
    bool replace;
    DWORD error;
  } refused[] = {
      {"folder", true, ERROR_ACCESS_DENIED},
      {"held", true, ERROR_ACCESS_DENIED},
      {"old", false, ERROR_ALREADY_EXISTS},
      {"no-folder/x", true, ERROR_PATH_NOT_FOUND},
  };
  for (const auto& c : refused) EXPECT_EQ(RenameError(h, dir.Wide(c.to), c.replace), c.error) << c.to;
  EXPECT_TRUE(CloseHandle(holder));
  EXPECT_EQ(dir.ReadFile("held"), "");  // as its holder left it
  EXPECT_EQ(dir.ReadFile("old"), "old");

  EXPECT_EQ(RenameError(h, dir.Wide("old"), true), 0U);
  // Still held by its handle, under its new name only.
  EXPECT_EQ(OpenError(dir.Wide("old"), TRUNCATE_EXISTING), ERROR_SHARING_VIOLATION);
  EXPECT_FALSE(dir.Exists("new"));
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_EQ(dir.ReadFile("old"), "new");

  std::error_code failed;
  fs::create_symlink(dir.Path("outside"), dir.Path("link"), failed);
  if (failed) GTEST_SKIP() << "no symbolic links here";
  HANDLE over = OpenDeletable(dir.Wide("new"));
  ASSERT_NE(over, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(WriteFile(over, "mine", 4, &written, nullptr));
  EXPECT_EQ(RenameError(over, dir.Wide("link"), true), 0U);
  EXPECT_TRUE(CloseHandle(over));
  EXPECT_FALSE(fs::is_symlink(dir.Path("link")));
  EXPECT_EQ(dir.ReadFile("link"), "mine");
  EXPECT_EQ(dir.ReadFile("outside"), "keep");
}

// A file marked for deletion can still be renamed, over another file too,
// and its close then deletes it under its new name: the replaced file is
// gone with it. Hence the stream clears the mark before it renames, and
// marks the file again only once a rename failed. (This row is what Wine
// does, and the layer with it; the tool relies on neither outcome.)
TEST(Files, RenameOfAMarkedFileLosesItAtTheClose) {
  TestDir dir;
  dir.WriteFile("old", "old");
  HANDLE h = NewFileHolding(dir.Wide("new"), "new");
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(MarkError(h, true), 0U);
  EXPECT_EQ(RenameError(h, dir.Wide("old")), 0U);
  EXPECT_FALSE(dir.Exists("new"));
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_FALSE(dir.Exists("old"));
  EXPECT_FALSE(dir.Exists("new"));
}

// A read-only file is not replaced by a rename (Windows: access denied), so
// a read-only earlier listing stays and the run says 0x5. Wine renames over
// it: its read-only attribute is permission bits, which a Unix rename does
// not look at, so there the listing is replaced without a word.
TEST(Files, RenameOverAReadOnlyFileIsRefused) {
  TestDir dir;
  dir.WriteFile("old", "old");
  fs::permissions(dir.Path("old"), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  HANDLE h = OpenDeletable(dir.Wide("new"));
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  const DWORD error = RenameError(h, dir.Wide("old"));
  EXPECT_TRUE(CloseHandle(h));
  const std::string old = dir.ReadFile("old");
  fs::permissions(dir.Path("old"), fs::perms::owner_write, fs::perm_options::add);
  if (UnderWine()) {
    EXPECT_EQ(error, 0U) << "Wine refuses it now, as Windows does: README's Wine limits must say so";
    EXPECT_EQ(old, "");
    GTEST_SKIP() << "Wine replaces a read-only file, where Windows refuses (access denied)";
  }
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(old, "old");
}

// Deleting by name: a file held open is not deleted until it is closed; a
// folder is not deleted; a name that is gone says so.
TEST(Files, DeleteByName) {
  TestDir dir;
  fs::create_directory(dir.Path("folder"));
  SetLastError(0);
  EXPECT_FALSE(DeleteFileW(dir.Wide("folder").c_str()));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(dir.Exists("folder"));
  HANDLE open = OpenExclusive(dir.Wide("open"), CREATE_NEW);
  ASSERT_NE(open, INVALID_HANDLE_VALUE);
  SetLastError(0);
  EXPECT_FALSE(DeleteFileW(dir.Wide("open").c_str()));
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  EXPECT_TRUE(CloseHandle(open));
  EXPECT_TRUE(DeleteFileW(dir.Wide("open").c_str()));
  EXPECT_FALSE(dir.Exists("open"));
  SetLastError(0);
  EXPECT_FALSE(DeleteFileW(dir.Wide("open").c_str()));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(Search, FoldersThatCannotBeSearched) {
  TestDir dir;
  dir.WriteFile("file", "");
  WIN32_FIND_DATAW data;
  const struct {
    const char* what;
    std::string folder;
  } cases[] = {{"missing folder", "missing"}, {"missing parent", "missing/deeper"}};
  for (const auto& c : cases) {
    SetLastError(0);
    EXPECT_EQ(FindFirstFileW((dir.Wide(c.folder) + TEXT("\\*")).c_str(), &data), INVALID_HANDLE_VALUE)
        << c.what;
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND) << c.what;
  }
}

TEST(Search, DeliversDotEntriesAndPlainAttributes) {
  TestDir dir;
  dir.WriteFile("file.txt", "x");
  fs::create_directory(dir.Path("plain"));
  std::map<std::string, DWORD> found;
  WIN32_FIND_DATAW data;
  HANDLE search = FindFirstFileW((dir.Wide() + TEXT("\\*")).c_str(), &data);
  ASSERT_NE(search, INVALID_HANDLE_VALUE);
  do found[Narrow(data.cFileName)] = data.dwFileAttributes;
  while (FindNextFileW(search, &data));
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
  EXPECT_TRUE(FindClose(search));
  const std::map<std::string, DWORD> expected = {
      {".", FILE_ATTRIBUTE_DIRECTORY},
      {"..", FILE_ATTRIBUTE_DIRECTORY},
      {"plain", FILE_ATTRIBUTE_DIRECTORY},
      {"file.txt", FILE_ATTRIBUTE_ARCHIVE},
  };
  EXPECT_EQ(found, expected);
}

// The module the driver looks up is found by its whole name, in any case.
TEST(Modules, KernelIsFoundByItsWholeName) {
  EXPECT_NE(GetModuleHandleW(TEXT("kernel32.dll")), nullptr);
  EXPECT_NE(GetModuleHandleW(TEXT("KERNEL32.DLL")), nullptr);
  SetLastError(0);
  EXPECT_EQ(GetModuleHandleW(TEXT("xernel32.dll")), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
  EXPECT_EQ(GetModuleHandleW(TEXT("kernel32.dll.x")), nullptr);
  // Every character counts, not the first ones alone.
  EXPECT_EQ(GetModuleHandleW(TEXT("kernel33.dll")), nullptr);
  EXPECT_EQ(GetModuleHandleW(TEXT("kernel32.dlx")), nullptr);
}

// What the tool looks up in kernel32 is there and does its part; what is
// not there says so.
TEST(Modules, ProceduresThatAreAndAreNot) {
  const HMODULE kernel = GetModuleHandleW(TEXT("kernel32.dll"));
  ASSERT_NE(kernel, nullptr);
  using SetDefaultDllDirectoriesFn = BOOL(WINAPI*)(DWORD);
  const FARPROC found = GetProcAddress(kernel, "SetDefaultDllDirectories");
  ASSERT_NE(found, nullptr);
  EXPECT_TRUE(reinterpret_cast<SetDefaultDllDirectoriesFn>(reinterpret_cast<void (*)()>(found))(
      LOAD_LIBRARY_SEARCH_SYSTEM32));
  SetLastError(0);
  EXPECT_EQ(GetProcAddress(kernel, "NoSuchProcedure"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
}

// Reserved room is released whole, once: a size with the release, or a
// second release, is refused (Wine's code; Windows' documentation says only
// that the call fails).
TEST(Memory, ReservedRoomIsReleasedWholeAndOnce) {
  LPVOID room = VirtualAlloc(nullptr, SIZE_T{4} << 20, MEM_RESERVE, PAGE_NOACCESS);
  ASSERT_NE(room, nullptr);
  SetLastError(0);
  EXPECT_FALSE(VirtualFree(room, 4096, MEM_RELEASE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_TRUE(VirtualFree(room, 0, MEM_RELEASE));
  SetLastError(0);
  EXPECT_FALSE(VirtualFree(room, 0, MEM_RELEASE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}
