// Waiting, counted like every other call.
#include <time.h>

#include <cerrno>

#include "platform/posix/enter.h"

void Sleep(DWORD dwMilliseconds) {
  layer::Enter(layer::Call::Sleep);
  timespec left{static_cast<time_t>(dwMilliseconds / 1000),
                static_cast<long>(dwMilliseconds % 1000) * 1000000};
  // A signal ends nanosleep early with the unslept time in `left`, so each retry waits only the
  // rest.
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}
