#include "platform/posix/entry.h"

#include <unistd.h>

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
    // Windows' C runtime, when it cannot build argv, ends the program before
    // wmain with its runtime error R6008 and exit code 255: so does this
    // entry. What the program would show is the program's to say.
    static const char kRuntimeError[] = "runtime error R6008\n- not enough space for arguments\n";
    [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, kRuntimeError, sizeof kRuntimeError - 1);
    return kRuntimeErrorExit;
  }
  for (std::u16string& arg : args) vector.push_back(arg.data());
  vector.push_back(nullptr);
  return wmain(argc, vector.data());
}

}  // namespace layer
