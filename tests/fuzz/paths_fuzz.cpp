// Derives the tool's names from any argv[0] and holds the result to a model
// that splits the path into its backslash-separated parts.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/paths.h"
#include "tests/support/reference.h"

using reference::Require;

namespace {

struct Expected {
  bool started = false;  // the path held a backslash
  WString exeName, folderName, pattern;
};

Expected Model(const WString& path) {
  std::vector<WString> parts(1);
  for (const WCHAR unit : path) {
    if (unit == u'\\')
      parts.emplace_back();
    else
      parts.back() += unit;
  }
  Expected expected;
  if (parts.size() == 1) return expected;
  expected.started = true;
  expected.exeName = parts.back();
  parts.pop_back();
  WString folder;
  for (std::size_t i = 0; i < parts.size(); ++i) folder += (i == 0 ? u"" : u"\\") + parts[i];
  expected.folderName = parts.back();
  expected.pattern = folder + u"\\*";
  return expected;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Two bytes a unit; argv[0] ends at its first zero unit, as wmain gets it.
  WString path;
  for (std::size_t i = 0; i + 1 < size; i += 2) {
    const auto unit = static_cast<WCHAR>(data[i] | data[i + 1] << 8);
    if (unit == 0) break;
    path += unit;
  }
  WString strExePath = path;
  WString strFolderName = u"untouched";
  WString strExeName = u"untouched";
  const bool started = DerivePaths(strExePath, strFolderName, strExeName);
  const Expected expected = Model(path);
  Require(started == expected.started);
  if (!started) {
    // Nothing changes on the start message's path.
    Require(strExePath == path && strFolderName == u"untouched" && strExeName == u"untouched");
    return 0;
  }
  Require(strExeName == expected.exeName);
  Require(strFolderName == expected.folderName);
  Require(strExePath == expected.pattern);
  return 0;
}
