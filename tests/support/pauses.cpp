#include "tests/support/pauses.h"

#include "platform/win32.h"

namespace {

bool skip = false;

}  // namespace

namespace pauses {

void Skip() {
  skip = true;
}

}  // namespace pauses

// The linker makes the names (__wrap_ and __real_ before the symbol).
// NOLINTBEGIN(bugprone-reserved-identifier)
extern "C" {

void __real__Z5Sleepj(DWORD);
void __wrap__Z5Sleepj(DWORD ms) {
  __real__Z5Sleepj(skip ? 0 : ms);
}

}  // extern "C"
// NOLINTEND(bugprone-reserved-identifier)
