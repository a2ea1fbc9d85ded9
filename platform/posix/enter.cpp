#include "platform/posix/enter.h"

#include <cstring>

namespace layer {

namespace detail {

unsigned armedCount = 0;
std::uint64_t callCounts[kCalls] = {};
Fault faults[kCalls];
Fault shortWrite;
Fault armedRead;
std::string readBytes;
DWORD cascadeError = 0;
bool logging = false;
unsigned logLength = 0;
Call callLog[kLogRoom];
DWORD consoleProcesses = 0;

void Recount() {
  // A running cascade and the log count as armed too; otherwise Enter would skip FaultFires when
  // no single fault is left.
  unsigned armed = (shortWrite.armed ? 1 : 0) + (armedRead.armed ? 1 : 0) + (cascadeError != 0 ? 1 : 0) +
                   (logging ? 1 : 0);
  for (const Fault& fault : faults) armed += fault.armed ? 1 : 0;
  armedCount = armed;
}

namespace {

// Whether `fault` applies to the call that brought the counter to `count`;
// a one-shot fault is spent by firing.
bool Fire(Fault& fault, std::uint64_t count) {
  if (!fault.armed || count < fault.at) return false;
  if (count > fault.at && !fault.persistent) return false;
  if (!fault.persistent) {
    fault.armed = false;
    Recount();
  }
  return true;
}

std::uint64_t CountOf(Call call) {
  return callCounts[static_cast<unsigned>(call)];
}

// Whether a cascade fails `call`: it is the failing system's, the calls on
// the files and the folder and what serves them. Loading user32 and showing
// its box are not: user32 lies in the system folder (a known DLL, mapped
// from memory), and a box shows what failed.
bool Cascades(Call call) {
  switch (call) {
    case Call::MessageBox:
    case Call::GetModuleHandle:
    case Call::LoadLibrary:
    case Call::GetProcAddress: return false;
    default: return true;
  }
}

}  // namespace

bool FaultFires(Call call) {
  if (logging && logLength < kLogRoom) callLog[logLength++] = call;
  if (cascadeError != 0 && Cascades(call)) {
    SetLastError(cascadeError);
    return true;
  }
  Fault& fault = faults[static_cast<unsigned>(call)];
  const bool cascade = fault.cascade;
  if (!Fire(fault, CountOf(call))) return false;
  if (cascade) {
    cascadeError = fault.value;
    Recount();
  }
  SetLastError(fault.value);
  return true;
}

}  // namespace detail

DWORD ShortWriteLimit(DWORD asked) {
  using namespace detail;
  if (armedCount == 0 || !Fire(shortWrite, CountOf(Call::WriteFile))) return asked;
  return shortWrite.value < asked ? shortWrite.value : asked;
}

bool ArmedRead(void* buffer, DWORD size, DWORD* read) {
  using namespace detail;
  if (armedCount == 0 || !Fire(armedRead, CountOf(Call::ReadFile))) return false;
  const DWORD count = readBytes.size() < size ? static_cast<DWORD>(readBytes.size()) : size;
  std::memcpy(buffer, readBytes.data(), count);
  if (read) *read = count;
  return true;
}

}  // namespace layer
