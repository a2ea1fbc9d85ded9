// What tests ask of the POSIX layer: how often each function was called, and
// faults to arm. Linked only into tests (target win32posix_testing).
//
// A test can arm a fault: the Nth call of a function from now on fails with
// a chosen error code, once or from then on; WriteFile can be made to write
// fewer bytes than asked, and ReadFile to deliver chosen bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/posix/call.h"
#include "platform/posix/syscalls.h"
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

// The system calls below the Win32 ones are made through `layer::sys`
// (platform/posix/syscalls.h): a test sets an entry to a wrapper of its
// own, which calls SystemCalls()'s, and Disarm puts the system's back. The
// scenarios below are such wrappers.

namespace detail {

// What a failed call of the table returns: null for a pointer, else -1.
template <class R>
R Failure() {
  if constexpr (std::is_pointer_v<R>)
    return nullptr;
  else
    return static_cast<R>(-1);
}

template <auto Member, Syscall Kind, bool (*Before)(Syscall), const Syscalls& (*Next)(), class Fn>
struct Passing;
template <auto Member, Syscall Kind, bool (*Before)(Syscall), const Syscalls& (*Next)(), class R,
          class... Args>
struct Passing<Member, Kind, Before, Next, R (*)(Args...)> {
  static R Call(Args... args) {
    if (!Before(Kind)) return (Next().*Member)(args...);
    // Failed, with errno set by Before. A close releases what it closes even
    // as it fails (close(2)): it is made, and its failure said.
    if constexpr (Kind == Syscall::close || Kind == Syscall::closedir) {
      const int error = errno;
      (Next().*Member)(args...);
      errno = error;
    }
    return Failure<R>();
  }
};
template <auto Member, Syscall Kind, bool (*Before)(Syscall), const Syscalls& (*Next)()>
constexpr auto kPassing =
    Passing<Member, Kind, Before, Next, std::remove_cvref_t<decltype(Next().*Member)>>::Call;

}  // namespace detail

// A table whose every entry runs `Before` with the entry's name and then the
// call that `Next`'s table holds (the system's own, or a scenario's set
// before), unless `Before` says that the call fails (true, with errno set):
// what a scenario that acts between two system calls, or fails one, starts
// from.
template <bool (*Before)(Syscall), const Syscalls& (*Next)() = SystemCalls>
Syscalls PassingThrough() {
  Syscalls table{};
#define LAYER_PASSING_ENTRY(name, result, parameters) \
  table.name = detail::kPassing<&Syscalls::name, Syscall::name, Before, Next>;
  LAYER_SYSCALLS(LAYER_PASSING_ENTRY)
#undef LAYER_PASSING_ENTRY
  return table;
}

// The table entry's name, as the system calls it ("open", "renameat2"'s
// "rename").
const char* SyscallName(Syscall call);

// `hook` runs once, just before the nth system call through the table from
// now (1: the next one), as another process may act between two steps of a
// run; SystemCallsMade counts the calls meanwhile, and SystemCallLog names
// them in order (the first few thousand). The calls go on to the table as it
// was (a scenario set before stays).
void BeforeSystemCall(std::uint64_t nth, void (*hook)());
std::uint64_t SystemCallsMade();
std::vector<Syscall> SystemCallLog();

// As BeforeSystemCall, but the nth call fails with `error` (errno) instead
// of being made, and with `persistent` every later one too: a call that the
// system fails, as SQLite's test_syscall.c fails each of its calls. With a
// hook armed as well, both count the same calls.
void FailSystemCall(std::uint64_t nth, int error, bool persistent);

// Replaces `name` by a symbolic link to `target`, in one step (a rename),
// as another process that writes the folder can. False where it could not.
bool SwapForLink(const std::string& name, const std::string& target);

// `hook` runs once, inside the next CreateFileW that makes a new file, after
// the file is made and before it is locked: where a second opening, made
// there, meets the file as another process could meet it in that window.
void OnCreated(void (*hook)());

// From now on the process is attached to a console with `processes`
// processes on it, itself included (0: none, as a POSIX process is; 1: a
// console of its own, as Windows gives one to a console program that
// Explorer starts).
void SetConsoleProcesses(DWORD processes);

// From now on the making of a file without a name fails with `error`, as on
// a file system that cannot make one (EOPNOTSUPP; EISDIR on kernels before
// 3.11): CreateFileW makes the new file under its name instead. 0: made as
// the file system can.
void RefuseUnnamedFiles(int error);
// From now on procfs is missing, as in a chroot or a bare mount namespace:
// a file made without a name cannot be linked in, and CreateFileW makes a
// new file under its name instead.
void HideProcfs();
// The next close of a file's descriptor releases it and then fails with
// `error`, as a network file system reports at the close a write it could
// not make (EIO, EDQUOT): the system's failure, where ArmFault fails the
// Win32 call.
void FailNextClose(int error);
// Removes every armed fault, short write and read, the cascade and the log,
// and puts the system's own calls back in the table.
void Disarm();

// Handles (files and searches) open right now: a run that ends with one open
// has leaked it.
std::size_t OpenHandles();
// Handles the table holds room for now: when as many are open, the next
// opening makes the table grow.
std::size_t HandleSlots();

}  // namespace layer
