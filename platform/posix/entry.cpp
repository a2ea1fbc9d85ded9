#include "platform/posix/entry.h"

#include <csignal>
#include <new>
#include <string>
#include <vector>

#include "platform/posix/utf.h"
#include "platform/win32.h"

namespace layer {

int RunWmain(int argc, char** argv) {
  // A write past the file size limit fails (EFBIG, a full disk to WriteFile)
  // instead of ending the process, as on Windows.
  std::signal(SIGXFSZ, SIG_IGN);
  std::vector<std::u16string> args;
  std::vector<WCHAR*> vector;
  try {
    args.reserve(static_cast<std::size_t>(argc));
    for (int i = 0; i < argc; ++i) args.push_back(PathFromSystem(argv[i]));
    vector.reserve(args.size() + 1);
  } catch (const std::bad_alloc&) {
    // The arguments could not be handed over: the tool says what it says
    // when memory runs out, and ends as it always does.
    MessageBoxW(nullptr, u"wmain >> Not enough memory. Error code: 0x8", u"Error", MB_OK);
    return 0;
  }
  for (std::u16string& arg : args) vector.push_back(arg.data());
  vector.push_back(nullptr);
  return wmain(argc, vector.data());
}

}  // namespace layer
