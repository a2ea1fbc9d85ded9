// What every layer function does first, on entering: count the call, and
// fail it when a test armed a fault for it (platform/posix/testing/faults.h
// arms them; call.h names the functions).
//
// The hooks ship in the layer itself, unlike SQLite's, which compiles them
// only for its tests: tests then run the very layer the tool runs, and an
// unarmed call pays one increment and one predictable branch. Only tests
// link what arms them.
#pragma once

#include <cstdint>
#include <string>

#include "platform/posix/call.h"
#include "platform/win32_posix.h"

namespace layer {

namespace detail {

struct Fault {
  std::uint64_t at = 0;  // the value of the call counter at which it fires
  DWORD value = 0;       // error code, or byte limit for a short write
  bool armed = false;
  bool persistent = false;
};

constexpr unsigned kCalls = static_cast<unsigned>(Call::Count);

extern unsigned armedCount;
extern std::uint64_t callCounts[kCalls];
extern Fault faults[kCalls];
extern Fault shortWrite;
extern Fault armedRead;
extern std::string readBytes;

// The processes attached to the console this process is attached to: none,
// unless a test says otherwise (SetConsoleProcesses).
extern DWORD consoleProcesses;

// Run by CreateFileW between making a new file and locking it; null unless
// a test set it (OnCreated).
extern void (*createdHook)();
inline void RunCreatedHook() {
  if (createdHook == nullptr) [[likely]]
    return;
  void (*const hook)() = createdHook;
  createdHook = nullptr;  // once: the hook may create files itself
  hook();
}

// The error with which the making of a file without a name fails, as on a
// file system that cannot make one; 0 (no test said otherwise): made as the
// file system can (RefuseUnnamedFiles).
extern int unnamedFilesRefused;

// The error with which the next close of a file's descriptor fails after
// releasing it, as a network file system reports a write it could not make;
// 0 (no test said otherwise): as the system closes (FailNextClose).
extern int closeFailure;

// Counts what is armed, after a change.
void Recount();
bool FaultFires(Call call);

}  // namespace detail

// Entry of every layer function: counts the call and tells whether an armed
// fault fails it, in which case the last error is already set.
inline bool Enter(Call call) {
  ++detail::callCounts[static_cast<unsigned>(call)];
  if (detail::armedCount == 0) [[likely]]
    return false;
  return detail::FaultFires(call);
}

// For WriteFile after Enter: the byte limit of an armed short write, or
// `asked` when none applies to this call.
DWORD ShortWriteLimit(DWORD asked);

// For ReadFile after Enter: true, with `buffer` and `read` filled, when an
// armed read applies to this call.
bool ArmedRead(void* buffer, DWORD size, DWORD* read);

}  // namespace layer
