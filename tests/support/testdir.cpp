/*
 * Gives a test its own folder under the system's temporary directory, and clears it away when the
 * object dies. The file helpers take names relative to that folder and resolve them through Path,
 * while Wide turns the same path into UTF-16 text.
 */
#include "tests/support/testdir.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>

#include "tests/support/reference.h"

namespace fs = std::filesystem;

TestDir::TestDir() {
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::ostringstream name;
    name << "lister-test-" << std::hex << random() << random();
    root = fs::temp_directory_path() / name.str();
    // False means the folder already exists, so a clash draws a new name; other failures throw.
    if (fs::create_directory(root)) return;
  }
  throw std::runtime_error("no fresh test folder");
}

TestDir::~TestDir() {
  // Passing an error_code keeps file system failures from throwing, as an exception leaving a
  // destructor would end the program.
  std::error_code ignored;
  // Make everything writable again so that read-only fixtures go too.
  for (auto it = fs::recursive_directory_iterator(root, ignored); it != fs::recursive_directory_iterator();
       it.increment(ignored))
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add | fs::perm_options::nofollow,
                    ignored);
  fs::remove_all(root, ignored);
}

fs::path TestDir::Path(const std::string& name) const {
  // Appending an empty name would leave a trailing separator on root.
  return name.empty() ? root : root / name;
}

WString TestDir::Wide(const std::string& name) const {
#ifdef _WIN32
  return Path(name).wstring();
#else
  std::string bytes = Path(name).string();
  // "/tmp/a" becomes "\tmp\a". Going through unsigned char stops sign extension: byte 0xE9 gives
  // 0x00E9, not 0xFFE9.
  WString wide;
  // Test names are ASCII; UTF-8 names go through the layer's own decoder
  // in the tests that need them.
  for (char c : bytes) wide.push_back(c == '/' ? u'\\' : static_cast<WCHAR>(static_cast<unsigned char>(c)));
  return wide;
#endif
}

void TestDir::WriteFile(const std::string& name, const std::string& bytes) const {
  std::ofstream out(Path(name), std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out) throw std::runtime_error("cannot write test file " + name);
}

std::string TestDir::ReadFile(const std::string& name) const {
  std::ifstream in(Path(name), std::ios::binary);
  if (!in) throw std::runtime_error("cannot read test file " + name);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool TestDir::Exists(const std::string& name) const {
  return fs::exists(Path(name));
}

std::vector<std::string> TestDir::Names(const std::string& name) const {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(Path(name)))
    names.push_back(entry.path().filename().string());
  // Directory iteration has no specified order. Sorting is by byte, so "B" precedes "a".
  std::sort(names.begin(), names.end());
  return names;
}

std::string Narrow(const WString& text) {
  return reference::Utf8(std::u16string(text.begin(), text.end()));
}

WString Widen(const std::string& ascii) {
  // Each char becomes one unit with no decoding, hence ASCII only.
  return WString(ascii.begin(), ascii.end());
}
