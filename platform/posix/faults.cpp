/*
 * Lets a test arm failures, short writes and prepared reads against per-function call counters.
 * Arming stores the absolute counter value at which a fault fires, and Recount then publishes how
 * many are armed, which is what sends Enter into FaultFires. Short writes and armed reads are kept
 * apart from the error faults and are asked for separately, after Enter has let the call through.
 */
#include "faults.h"

#include <cstring>
#include <utility>

namespace layer {

namespace {

struct Fault {
  std::uint64_t at = 0;  // the value of the call counter at which it fires
  DWORD value = 0;       // error code, or byte limit for a short write
  bool armed = false;
  bool persistent = false;
};

// One slot per function: arming a function again replaces its earlier fault.
Fault faults[static_cast<unsigned>(Call::Count)];
Fault shortWrite;
Fault armedRead;
std::string readBytes;

unsigned Index(Call call) {
  return static_cast<unsigned>(call);
}

void Recount() {
  unsigned armed = (shortWrite.armed ? 1 : 0) + (armedRead.armed ? 1 : 0);
  for (const Fault& fault : faults) armed += fault.armed ? 1 : 0;
  detail::armedCount = armed;
}

// Whether `fault` applies to the call that brought the counter to `count`;
// a one-shot fault is spent by firing.
bool Fire(Fault& fault, std::uint64_t count) {
  if (!fault.armed || count < fault.at) return false;
  // A one-shot fault for count 7 ignores call 6 and fires at 7; if it was not asked at 7, it stays
  // armed but no longer fires.
  if (count > fault.at && !fault.persistent) return false;
  if (!fault.persistent) {
    fault.armed = false;
    // Spending the last fault brings armedCount back to zero, and with it Enter's short path.
    Recount();
  }
  return true;
}

}  // namespace

namespace detail {
unsigned armedCount = 0;
std::uint64_t callCounts[static_cast<unsigned>(Call::Count)] = {};

bool FaultFires(Call call) {
  Fault& fault = faults[Index(call)];
  if (!Fire(fault, callCounts[Index(call)])) return false;
  SetLastError(fault.value);
  return true;
}
}  // namespace detail

const char* CallName(Call call) {
  static const char* const names[] = {
      "FindFirstFileW", "FindNextFileW",    "FindClose",           "CreateFileW",
      "ReadFile",       "WriteFile",        "SetFilePointerEx",    "GetFileSizeEx",
      "CloseHandle",    "GetACP",           "WideCharToMultiByte", "GetLocalTime",
      "MessageBoxW",    "GetModuleHandleW", "GetProcAddress",      "SetDefaultDllDirectories"};
  // Catches a name missing after Call grows, but not a wrong order: the names must follow the
  // enum.
  static_assert(sizeof(names) / sizeof(names[0]) == static_cast<unsigned>(Call::Count));
  return names[Index(call)];
}

std::uint64_t Calls(Call call) {
  return detail::callCounts[Index(call)];
}

void ArmFault(Call call, std::uint64_t nth, DWORD error, bool persistent) {
  // Enter counts before it checks: after 5 calls, nth 1 gives 6, the value the next call sees.
  faults[Index(call)] = Fault{Calls(call) + nth, error, true, persistent};
  Recount();
}

void ArmShortWrite(std::uint64_t nth, DWORD bytes, bool persistent) {
  shortWrite = Fault{Calls(Call::WriteFile) + nth, bytes, true, persistent};
  Recount();
}

void ArmRead(std::string bytes) {
  readBytes = std::move(bytes);
  armedRead = Fault{Calls(Call::ReadFile) + 1, 0, true, false};
  Recount();
}

// Counters keep running, since armed positions are relative to them.
void Disarm() {
  for (Fault& fault : faults) fault = Fault{};
  shortWrite = Fault{};
  armedRead = Fault{};
  Recount();
}

DWORD ShortWriteLimit(DWORD asked) {
  if (detail::armedCount == 0) return asked;
  if (!Fire(shortWrite, Calls(Call::WriteFile))) return asked;
  // The limit only lowers a request: with 10 armed, asking for 4 still gives 4.
  return shortWrite.value < asked ? shortWrite.value : asked;
}

bool ArmedRead(void* buffer, DWORD size, DWORD* read) {
  if (detail::armedCount == 0 || !Fire(armedRead, Calls(Call::ReadFile))) return false;
  // Compared at full size before the cast, so a long string cannot wrap to a small count.
  const DWORD count = readBytes.size() < size ? static_cast<DWORD>(readBytes.size()) : size;
  std::memcpy(buffer, readBytes.data(), count);
  if (read) *read = count;
  return true;
}

}  // namespace layer
