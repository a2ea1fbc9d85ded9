// The console that a test gives the process, where Windows gives a console
// program one of its own or a shared one. Linked only into tests.
#pragma once

#include "platform/win32.h"

namespace layer {

// From now on the process is attached to a console with `processes`
// processes on it, itself included (0: none, as a POSIX process is; 1: a
// console of its own, as Windows gives one to a console program that
// Explorer starts).
void SetConsoleProcesses(DWORD processes);

}  // namespace layer
