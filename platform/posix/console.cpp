// Consoles. A POSIX process has its terminal, never a console window of its
// own that the system made for it: it is attached to no console, and leaving
// none succeeds, as it does on Windows. The calls are counted like every
// other; a test may give the process a console shared with others, or its
// own (SetConsoleProcesses).
#include "platform/posix/enter.h"
#include "platform/posix/errors.h"

DWORD GetConsoleProcessList(LPDWORD lpdwProcessList, DWORD dwProcessCount) {
  if (layer::Enter(layer::Call::GetConsoleProcessList)) return 0;
  if (lpdwProcessList == nullptr || dwProcessCount == 0)
    return layer::FailWith(ERROR_INVALID_PARAMETER, DWORD{0});
  const DWORD processes = layer::detail::consoleProcesses;
  // As Windows: every id when they all fit, none when they do not, and the
  // count in any case.
  if (processes <= dwProcessCount)
    for (DWORD i = 0; i < processes; ++i) lpdwProcessList[i] = i + 1;
  return processes;
}

BOOL FreeConsole() {
  if (layer::Enter(layer::Call::FreeConsole)) return FALSE;
  return TRUE;
}
