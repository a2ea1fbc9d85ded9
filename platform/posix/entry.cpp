#include "platform/posix/entry.h"

#include <csignal>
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
  args.reserve(static_cast<std::size_t>(argc));
  for (int i = 0; i < argc; ++i) args.push_back(PathFromSystem(argv[i]));
  std::vector<WCHAR*> vector;
  vector.reserve(args.size() + 1);
  for (std::u16string& arg : args) vector.push_back(arg.data());
  vector.push_back(nullptr);
  return wmain(argc, vector.data());
}

}  // namespace layer
