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
  bool cascade = false;  // once it fires, every later call fails too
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

// After a fault armed to cascade has fired, every later call of every
// function but those that load user32 and show its box fails with this
// code, as a system that has failed once keeps failing (SQLite's
// test_syscall.c "persist"); 0: none has.
extern DWORD cascadeError;

// The calls made since a test asked for a log, in order, as far as the log
// has room (RecordCalls).
constexpr unsigned kLogRoom = 512;
extern bool logging;
extern unsigned logLength;
extern Call callLog[kLogRoom];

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
