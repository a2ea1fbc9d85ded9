// Consoles. A POSIX process has its terminal, never a console window of its
// own that the system made for it: it is attached to no console, and leaving
// none succeeds, as it does on Windows. The calls are counted like every
// other.
#include "platform/posix/enter.h"

DWORD GetConsoleProcessList(LPDWORD /*lpdwProcessList*/, DWORD /*dwProcessCount*/) {
  if (layer::Enter(layer::Call::GetConsoleProcessList)) return 0;
  return 0;
}

BOOL FreeConsole() {
  if (layer::Enter(layer::Call::FreeConsole)) return FALSE;
  return TRUE;
}
