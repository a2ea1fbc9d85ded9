// What tests ask of the system calls below the POSIX layer's Win32
// functions (platform/posix/syscalls.h): an entry failed with an errno, the
// nth call of any entry failed or preceded by another process's act, and
// the scenarios (no unnamed files, no procfs, a failing close) that stand
// in for a file system. Linked only into tests (target win32posix_testing).
#pragma once

#include <cerrno>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/posix/syscalls.h"

namespace layer {

// The system calls below the Win32 ones are made through `layer::sys`
// (platform/posix/syscalls.h): a test sets an entry to a wrapper of its
// own, which calls SystemCalls()'s, and Disarm puts the system's back. The
// scenarios below are such wrappers; armed before or after the counting
// began (the first BeforeSystemCall, FailSystemCall or FailEntry), they lie
// beneath the counter, whose counts and failures reach them too. A wrapper
// that a test sets in `sys` itself after the counting began bypasses it.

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

// The nth call of `entry` from now (1: the next one) fails with `error`
// (errno) instead of being made, and with `persistent` every later call of
// it too, beside anything else armed: "the next fchmod fails with EIO" in
// one line. Each entry has one such failure at a time.
void FailEntry(Syscall entry, int error, std::uint64_t nth = 1, bool persistent = false);

// Calls of `entry` through the table since the counting began (the first
// BeforeSystemCall, FailSystemCall or FailEntry after a Disarm).
std::uint64_t EntryCalls(Syscall entry);

// Replaces `name` by a symbolic link to `target`, in one step (a rename),
// as another process that writes the folder can. False where it could not.
bool SwapForLink(const std::string& name, const std::string& target);

// `hook` runs once, inside the next CreateFileW that makes a new file, after
// the file is made and before it is locked: where a second opening, made
// there, meets the file as another process could meet it in that window.
void OnCreated(void (*hook)());

// From now on the making of a file without a name fails with `error`, as on
// a file system that cannot make one (EOPNOTSUPP; EISDIR on kernels before
// 3.11): CreateFileW makes the new file under its name instead. 0: made as
// the file system can.
void RefuseUnnamedFiles(int error);
// From now on the folder is on a file system of the FAT family (exFAT,
// vfat) as its FUSE drivers give it: no unnamed files, every file's and
// folder's mode read as the mount's `mode`, a change of owner or group
// refused (EPERM, even one that changes nothing), a mode taken and
// ignored, no ACLs (ENOTSUP).
void GiveModesOfTheMount(mode_t mode);
// From now on procfs is missing, as in a chroot or a bare mount namespace:
// a file made without a name cannot be linked in, and CreateFileW makes a
// new file under its name instead.
void HideProcfs();
// The next close of a file's descriptor releases it and then fails with
// `error`, as a network file system reports at the close a write it could
// not make (EIO, EDQUOT): the system's failure, where ArmFault fails the
// Win32 call.
void FailNextClose(int error);
// Puts the system's own calls back in the table and forgets every count,
// hook and failure above; Disarm (faults.h) does it with the rest.
void DisarmSystemCalls();

}  // namespace layer
