// Test launcher for Windows: starts a program with any argv[0], which a
// shell cannot do, and can hold a file open exclusively while it runs, as
// another program holding the listing file would, and can give it a console
// of its own, as Windows gives one to a console program that Explorer
// starts; or starts it through the shell, as Explorer does on a
// double-click.
//
//   launch.exe [--hold FILE] [--cwd DIR] [--new-console] PROGRAM ARGV0
//   launch.exe --shell DIR PROGRAM
//   launch.exe --box          (shows a message box, as a program that leaves
//                              the DLL search as it is)
//
// Exits with the program's exit code, or 200 and up on its own failures.
#include <windows.h>
// shellapi.h builds on windows.h.
#include <shellapi.h>

#include <string>

namespace {

// argv[0] as one command-line word: quoted, so that spaces and an empty
// argument survive; quotes inside are not supported (no test needs them).
std::wstring Quote(const std::wstring& word) {
  return L"\"" + word + L"\"";
}

}  // namespace

// ShellExecuteEx with the verb "open" and the folder as working directory.
int StartThroughShell(const wchar_t* folder, const wchar_t* program) {
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = L"open";
  info.lpFile = program;
  info.lpDirectory = folder;
  info.nShow = SW_SHOWNORMAL;
  if (!ShellExecuteExW(&info) || info.hProcess == nullptr) return 204;
  WaitForSingleObject(info.hProcess, INFINITE);
  DWORD code = 203;
  GetExitCodeProcess(info.hProcess, &code);
  CloseHandle(info.hProcess);
  return static_cast<int>(code);
}

int wmain(int argc, wchar_t** argv) {
  if (argc == 4 && std::wstring(argv[1]) == L"--shell") return StartThroughShell(argv[2], argv[3]);
  if (argc == 2 && std::wstring(argv[1]) == L"--box")
    return MessageBoxW(nullptr, L"box", L"Error", MB_OK) * 0;
  const wchar_t* hold = nullptr;
  const wchar_t* cwd = nullptr;
  DWORD flags = 0;
  int i = 1;
  while (i + 1 < argc) {
    const std::wstring option = argv[i];
    if (option == L"--new-console") {
      flags |= CREATE_NEW_CONSOLE;
      ++i;
      continue;
    }
    if (option == L"--hold")
      hold = argv[i + 1];
    else if (option == L"--cwd")
      cwd = argv[i + 1];
    else
      break;
    i += 2;
  }
  if (argc - i != 2) return 200;
  const wchar_t* program = argv[i];
  std::wstring commandLine = Quote(argv[i + 1]);

  HANDLE held = INVALID_HANDLE_VALUE;
  if (hold) {
    held = CreateFileW(hold, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
    if (held == INVALID_HANDLE_VALUE) return 201;
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(program, commandLine.data(), nullptr, nullptr, FALSE, flags, nullptr, cwd, &startup,
                      &process))
    return 202;
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 203;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
  return static_cast<int>(code);
}
