#include "platform/posix/testing/console.h"

#include "platform/posix/enter.h"

namespace layer {

void SetConsoleProcesses(DWORD processes) {
  detail::consoleProcesses = processes;
}

}  // namespace layer
