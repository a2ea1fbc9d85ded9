#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <set>

#include "platform/posix/syscalls.h"
#include "platform/posix/testing/faults.h"
#include "platform/posix/utf.h"
#include "platform/win32.h"
#include "tests/support/asuser.h"
#include "tests/support/openfile.h"
#include "tests/support/testdir.h"

namespace fs = std::filesystem;

namespace {

struct Entry {
  std::string name;
  DWORD attributes;
};

// Everything a search of `folder` delivers, in order.
std::vector<Entry> Search(const WString& folder, DWORD* endError = nullptr) {
  std::vector<Entry> entries;
  WIN32_FIND_DATAW data;
  // A search that cannot start gives an empty list and leaves endError untouched.
  HANDLE search = FindFirstFileW((folder + u"\\*").c_str(), &data);
  if (search == INVALID_HANDLE_VALUE) return entries;
  // The first call has already filled data, so the body runs before FindNextFileW.
  do {
    entries.push_back(
        {layer::EncodeUtf8(data.cFileName, layer::LoneSurrogate::Escape), data.dwFileAttributes});
  } while (FindNextFileW(search, &data));
  // Read before FindClose, which may set a code of its own.
  if (endError) *endError = GetLastError();
  EXPECT_TRUE(FindClose(search));
  return entries;
}

// A file system that gives no entry types (XFS without ftype, some FUSE
// and network file systems): every entry comes as DT_UNKNOWN.
dirent untyped;
dirent* ReaddirWithoutTypes(DIR* dir) {
  const dirent* entry = layer::SystemCalls().readdir(dir);
  if (entry == nullptr) return nullptr;
  untyped.d_ino = entry->d_ino;
  untyped.d_type = DT_UNKNOWN;
  std::strcpy(untyped.d_name, entry->d_name);
  return &untyped;
}

}  // namespace

// The entry's kind decides its attributes, whether the system gives it with
// the entry or the search has to look it up.
TEST(Find, AttributesFollowTheEntryKind) {
  TestDir dir;
  fs::create_directory(dir.Path("plain"));
  fs::create_directory(dir.Path(".hidden-dir"));
  dir.WriteFile("file.txt", "x");
  dir.WriteFile(".hidden-file", "x");
  fs::create_directory_symlink("plain", dir.Path("dir-link"));
  fs::create_symlink("file.txt", dir.Path("file-link"));
  fs::create_symlink("nowhere", dir.Path("dangling"));
  fs::create_directory_symlink("plain", dir.Path(".hidden-link"));
  // Short names that begin like "." and ".." are neither.
  dir.WriteFile(".x", "x");
  fs::create_directory(dir.Path(".d"));
  dir.WriteFile("..x", "x");

  const std::map<std::string, DWORD> expected = {
      {".", 16},          {"..", 16},
      {"plain", 16},      {".hidden-dir", 18},
      {"file.txt", 32},   {".hidden-file", 34},
      {"dir-link", 1040}, {"file-link", 1056},
      {"dangling", 1056}, {".hidden-link", 1042},
      {".x", 34},         {".d", 18},
      {"..x", 34},
  };
  for (const bool typed : {true, false}) {
    if (!typed) layer::sys.readdir = ReaddirWithoutTypes;
    std::map<std::string, DWORD> found;
    for (const Entry& e : Search(dir.Wide())) found[e.name] = e.attributes;
    layer::Disarm();
    EXPECT_EQ(found, expected) << (typed ? "with entry types" : "without entry types");
  }
}

// "." and ".." are the folders they name: hidden when those are.
TEST(Find, DotEntriesCarryTheirFoldersAttributes) {
  TestDir dir;
  fs::create_directories(dir.Path(".outer/.inner"));
  fs::create_directories(dir.Path("plain/.inner"));
  const struct {
    const char* folder;
    DWORD dot;
    DWORD dotDot;
  } cases[] = {
      {".outer/.inner", 18, 18},
      {".outer", 18, 16},
      {"plain/.inner", 18, 16},
      {"plain", 16, 16},
  };
  for (const auto& c : cases) {
    std::map<std::string, DWORD> found;
    for (const Entry& e : Search(dir.Wide(c.folder))) found[e.name] = e.attributes;
    EXPECT_EQ(found["."], c.dot) << c.folder;
    EXPECT_EQ(found[".."], c.dotDot) << c.folder;
  }
  // A hidden folder whose path leaves no room for "/." (PATH_MAX - 2 bytes),
  // wherever the test folder lies: folders of 200 until what is left fits
  // one hidden name of 1 to 250 more.
  const auto length = [&](const std::string& name) {
    return static_cast<long>(dir.Path(name).native().size());
  };
  constexpr long kDeep = PATH_MAX - 2;
  std::string deep = "plain";
  while (kDeep - length(deep) > 2 + 250) deep += "/" + std::string(200, 'd');
  ASSERT_GT(kDeep - length(deep), 2) << "the test folder's path is too long";
  deep += "/." + std::string(static_cast<std::size_t>(kDeep - length(deep) - 2), 'h');
  ASSERT_EQ(length(deep), kDeep);
  fs::create_directories(dir.Path(deep));
  std::map<std::string, DWORD> found;
  for (const Entry& e : Search(dir.Wide(deep))) found[e.name] = e.attributes;
  EXPECT_EQ(found["."], 18U);
  EXPECT_EQ(found[".."], 16U);
}

TEST(Find, EntriesArriveInReaddirOrder) {
  TestDir dir;
  // 7919 shares no factor with 1000, so the 50 names differ and come scrambled: f0, f919, f838.
  for (int i = 0; i < 50; ++i) dir.WriteFile("f" + std::to_string(i * 7919 % 1000), "");
  std::vector<std::string> order;
  DIR* d = opendir(dir.Path().c_str());
  ASSERT_NE(d, nullptr);
  while (const dirent* e = readdir(d)) order.emplace_back(e->d_name);
  closedir(d);

  DWORD endError = 0;
  std::vector<std::string> found;
  for (const Entry& e : Search(dir.Wide(), &endError)) found.push_back(e.name);
  EXPECT_EQ(found, order);
  EXPECT_EQ(endError, ERROR_NO_MORE_FILES);
}

// A name that is not UTF-8 comes back as lone surrogates, and the same
// UTF-16 name opens the same file.
TEST(Find, InvalidUtf8NameRoundTrips) {
  TestDir dir;
  // FF never occurs in UTF-8, and C3 needs a continuation byte where 'n' follows, so each becomes
  // one unit: 0xDC00 + 0xFF = 0xDCFF.
  const std::string name =
      "bad\xFF\xC3"
      "name";
  dir.WriteFile(name, "content");
  WIN32_FIND_DATAW data;
  std::u16string wide;
  HANDLE search = FindFirstFileW((dir.Wide() + u"\\*").c_str(), &data);
  ASSERT_NE(search, INVALID_HANDLE_VALUE);
  do {
    if (data.cFileName[0] == u'b') wide = data.cFileName;
  } while (FindNextFileW(search, &data));
  ASSERT_TRUE(FindClose(search));
  EXPECT_EQ(wide, u"bad\xDCFF\xDCC3name");

  // TRUNCATE_EXISTING creates nothing, so the file found empty under its byte name below must be
  // the one opened here.
  HANDLE file = OpenExclusive(dir.Wide() + u"\\" + wide, TRUNCATE_EXISTING);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(CloseHandle(file));
  EXPECT_EQ(dir.ReadFile(name), "");
}

// The layer knows the one pattern the tool uses, and its own handles.
TEST(Find, OtherPatternsAndHandlesAreRefused) {
  TestDir dir;
  WIN32_FIND_DATAW data;
  SetLastError(0);
  EXPECT_EQ(FindFirstFileW((dir.Wide() + u"\\*.txt").c_str(), &data), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  SetLastError(0);
  EXPECT_FALSE(FindClose(reinterpret_cast<HANDLE>(4000)));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  SetLastError(0);
  EXPECT_FALSE(FindNextFileW(reinterpret_cast<HANDLE>(4000), &data));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

// Where the folder's own path cannot be resolved, "." carries the plain
// folder's attributes: nothing lists it, and the search goes on.
TEST(Find, DotWhereThePathCannotBeResolvedIsAPlainFolder) {
  TestDir dir;
  fs::create_directories(dir.Path(".hidden"));
  layer::FailEntry(layer::Syscall::realpath, EIO, 1, true);
  std::map<std::string, DWORD> found;
  for (const Entry& e : Search(dir.Wide(".hidden"))) found[e.name] = e.attributes;
  layer::Disarm();
  EXPECT_EQ(found["."], static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
  EXPECT_EQ(found.size(), 2U);
}

// "\*" alone is the root of the current drive on Windows.
TEST(Find, EmptyFolderPartMeansTheRoot) {
  TestDir dir;
  const fs::path before = fs::current_path();
  // In an empty current folder, a search that took "" for the current folder would find only the
  // dot entries and fail the comparison.
  fs::current_path(dir.Path());
  std::set<std::string> found;
  for (const Entry& e : Search(u"")) found.insert(e.name);
  fs::current_path(before);
  // directory_iterator skips the dot entries, so they are put in by hand.
  std::set<std::string> root = {".", ".."};
  for (const auto& entry : fs::directory_iterator("/")) root.insert(entry.path().filename().string());
  EXPECT_EQ(found, root);
}

TEST(Find, UnreadableFolderIsAccessDenied) {
  TestDir dir;
  fs::create_directory(dir.Path("closed"));
  fs::permissions(dir.Path("closed"), fs::perms::none);
  // Root reads every folder: the search is made as another user.
  EXPECT_TRUE(HoldsAsAnotherUser([&] {
    WIN32_FIND_DATAW data;
    const bool refused = FindFirstFileW((dir.Wide("closed") + u"\\*").c_str(), &data) == INVALID_HANDLE_VALUE;
    // The code counts only after a refusal, so a stale one cannot pass for it.
    return refused && GetLastError() == ERROR_ACCESS_DENIED;
  }));
}
