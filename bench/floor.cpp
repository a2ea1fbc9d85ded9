// The floor: exactly the work that listing a folder requires and nothing
// more, through the same Win32 calls as lister. Read the folder, copy every
// whole find record into one store, build the text once with its CR LF line
// ends already in place, convert it once, write it once into a new file,
// flush that to the disk, rename it over the output by its handle and flush
// it once more, for its name: the same durable replace.
//
//   floor FOLDER OUTPUT [EXE_NAME]      (EXE_NAME: lister unless given)
//
// A wmain program over platform/win32.h, like the tool.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/win32.h"

namespace {

// Records in large chunks that never move.
struct Store {
  static constexpr std::size_t kChunk = 4096;
  std::vector<std::unique_ptr<WIN32_FIND_DATAW[]>> chunks;
  std::size_t size = 0;
  void Add(const WIN32_FIND_DATAW& record) {
    if (size % kChunk == 0) chunks.emplace_back(new WIN32_FIND_DATAW[kChunk]);
    chunks.back()[size % kChunk] = record;
    ++size;
  }
  const WIN32_FIND_DATAW& operator[](std::size_t i) const { return chunks[i / kChunk][i % kChunk]; }
};

std::size_t Digits(std::uint32_t n) {
  std::size_t digits = 1;
  while (n >= 10) {
    n /= 10;
    ++digits;
  }
  return digits;
}

bool Listed(const WIN32_FIND_DATAW& record, const std::basic_string_view<WCHAR> name,
            const std::basic_string_view<WCHAR> exe) {
  return record.dwFileAttributes != FILE_ATTRIBUTE_DIRECTORY && name != exe && name != TEXT(".") &&
         name != TEXT("..");
}

}  // namespace

extern "C" int wmain(int argc, WCHAR** argv) {
  if (argc != 3 && argc != 4) return 2;
  const WString folder = argv[1];
  const WString output = argv[2];
  const WString exe = argc == 4 ? argv[3] : TEXT("lister");
  Store store;
  WIN32_FIND_DATAW record;
  HANDLE search = FindFirstFileW((folder + TEXT("\\*")).c_str(), &record);
  if (search == INVALID_HANDLE_VALUE) return 1;
  do store.Add(record);
  while (FindNextFileW(search, &record));
  FindClose(search);

  std::size_t units = 0;
  std::uint32_t count = 0;
  for (std::size_t i = 0; i < store.size; ++i) {
    const std::basic_string_view<WCHAR> name(store[i].cFileName);
    if (Listed(store[i], name, exe)) units += Digits(++count) + 2 + name.size() + 2;
  }
  std::unique_ptr<WCHAR[]> text(new WCHAR[units + 1]);
  WCHAR* at = text.get();
  count = 0;
  for (std::size_t i = 0; i < store.size; ++i) {
    const std::basic_string_view<WCHAR> name(store[i].cFileName);
    if (!Listed(store[i], name, exe)) continue;
    WCHAR digits[10];
    std::size_t n = 0;
    for (std::uint32_t v = ++count; v != 0; v /= 10) digits[n++] = static_cast<WCHAR>(TEXT('0') + v % 10);
    while (n != 0) *at++ = digits[--n];
    *at++ = TEXT('.');
    *at++ = TEXT(' ');
    at = std::copy(name.begin(), name.end(), at);
    *at++ = TEXT('\r');
    *at++ = TEXT('\n');
  }
  const int length = static_cast<int>(units);
  int bytes = 0;
  std::unique_ptr<char[]> ansi;
  if (length > 0) {
    bytes = WideCharToMultiByte(CP_ACP, 0, text.get(), length, nullptr, 0, nullptr, nullptr);
    ansi.reset(new char[static_cast<std::size_t>(bytes)]);
    WideCharToMultiByte(CP_ACP, 0, text.get(), length, ansi.get(), bytes, nullptr, nullptr);
  }
  const WString temporary = output + TEXT(".~f");
  HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 1;
  const std::size_t nameBytes = output.size() * sizeof(WCHAR);
  std::unique_ptr<unsigned char[]> storage(new unsigned char[sizeof(FILE_RENAME_INFO) + nameBytes]());
  auto* rename = new (storage.get()) FILE_RENAME_INFO{};
  rename->ReplaceIfExists = TRUE;
  rename->FileNameLength = static_cast<DWORD>(nameBytes);
  std::memcpy(rename->FileName, output.c_str(), nameBytes + sizeof(WCHAR));
  DWORD written = 0;
  const bool ok = WriteFile(file, ansi.get(), static_cast<DWORD>(bytes), &written, nullptr) &&
                  written == static_cast<DWORD>(bytes) && FlushFileBuffers(file) &&
                  SetFileInformationByHandle(file, FileRenameInfo, rename,
                                             static_cast<DWORD>(sizeof(FILE_RENAME_INFO) + nameBytes)) &&
                  FlushFileBuffers(file);
  CloseHandle(file);
  return ok ? 0 : 1;
}
