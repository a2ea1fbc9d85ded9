// Call counters and armable faults of the POSIX layer.
//
// Every layer function counts its calls. A test can arm a fault: the Nth
// call of a function from now on fails with a chosen error code, once or
// from then on, and WriteFile can be made to write fewer bytes than asked.
// With nothing armed, a call pays one increment and one predictable branch.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "win32_posix.h"

namespace layer {

enum class Call : unsigned {
  FindFirstFile,
  FindNextFile,
  FindClose,
  CreateFile,
  ReadFile,
  WriteFile,
  SetFilePointer,
  GetFileSize,
  CloseHandle,
  GetACP,
  WideCharToMultiByte,
  GetLocalTime,
  MessageBox,
  GetModuleHandle,
  GetProcAddress,
  SetDefaultDllDirectories,
  Count
};

const char* CallName(Call call);

// Calls made so far (since process start; counters are never reset, tests
// compare before and after).
std::uint64_t Calls(Call call);

// The nth call of `call` from now (1 = the next one) fails with `error`;
// with `persistent`, every call from that one on fails.
void ArmFault(Call call, std::uint64_t nth, DWORD error, bool persistent = false);

// The nth WriteFile call from now writes at most `bytes` bytes and reports
// success with the count it wrote; with `persistent`, every one from then on.
void ArmShortWrite(std::uint64_t nth, DWORD bytes, bool persistent = false);

// The next ReadFile call delivers `bytes` (as many as it asks for) and
// succeeds, whatever the file holds and however it was opened: the content
// that an opening for writing never lets the code read.
void ArmRead(std::string bytes);

// Removes every armed fault, short write and read.
void Disarm();

// Handles (files and searches) open right now: a run that ends with one open
// has leaked it.
std::size_t OpenHandles();

namespace detail {
extern unsigned armedCount;
extern std::uint64_t callCounts[static_cast<unsigned>(Call::Count)];
bool FaultFires(Call call);
}  // namespace detail

// Entry of every layer function: counts the call and tells whether an armed
// fault fails it, in which case the last error is already set.
inline bool Enter(Call call) {
  ++detail::callCounts[static_cast<unsigned>(call)];
  if (__builtin_expect(detail::armedCount == 0, 1)) return false;
  return detail::FaultFires(call);
}

// For WriteFile after Enter: the byte limit of an armed short write, or
// `asked` when none applies to this call.
DWORD ShortWriteLimit(DWORD asked);

// For ReadFile after Enter: true, with `buffer` and `read` filled, when an
// armed read applies to this call.
bool ArmedRead(void* buffer, DWORD size, DWORD* read);

}  // namespace layer
