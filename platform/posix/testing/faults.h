// What tests ask of the POSIX layer's Win32 functions: how often each was
// called, and faults to arm. Linked only into tests (target
// win32posix_testing), with the steering of the system calls below them
// (syscall_faults.h) and the console a test gives the process (console.h).
//
// A test can arm a fault: the Nth call of a function from now on fails with
// a chosen error code, once or from then on; WriteFile can be made to write
// fewer bytes than asked, and ReadFile to deliver chosen bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/posix/call.h"
#include "platform/posix/testing/console.h"
#include "platform/posix/testing/syscall_faults.h"
#include "platform/win32.h"

namespace layer {

const char* CallName(Call call);

// Calls made so far (since process start; counters are never reset, tests
// compare before and after).
std::uint64_t Calls(Call call);
using CallCounts = std::array<std::uint64_t, static_cast<unsigned>(Call::Count)>;
CallCounts AllCalls();

// The nth call of `call` from now (1 = the next one) fails with `error`;
// with `persistent`, every call from that one on fails.
void ArmFault(Call call, std::uint64_t nth, DWORD error, bool persistent = false);

// The nth call of `call` from now fails with `error`, and from then on every
// call of every function fails with it too (but user32's load and its box,
// which show what failed): a clean-up meets the failure that made it
// necessary.
void ArmCascade(Call call, std::uint64_t nth, DWORD error);

// The nth WriteFile call from now writes at most `bytes` bytes and reports
// success with the count it wrote; with `persistent`, every one from then on.
void ArmShortWrite(std::uint64_t nth, DWORD bytes, bool persistent = false);

// The next ReadFile call delivers `bytes` (as many as it asks for) and
// succeeds, whatever the file holds and however it was opened: the content
// that an opening for writing never lets the code read.
void ArmRead(std::string bytes);

// From now on the layer's calls are logged in order (the first few
// hundred); RecordedCalls gives them.
void RecordCalls();
std::vector<Call> RecordedCalls();

// Removes every armed fault, short write and read, the cascade and the log,
// and puts the system's own calls back in the table (DisarmSystemCalls).
void Disarm();

// Handles (files and searches) open right now: a run that ends with one open
// has leaked it.
std::size_t OpenHandles();
// Handles the table holds room for now: when as many are open, the next
// opening makes the table grow.
std::size_t HandleSlots();

}  // namespace layer
