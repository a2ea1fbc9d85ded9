/*
 * Forks a child that runs the process entry once and sends its results back over two pipes: one
 * takes standard error, the other a binary record of counters followed by the call log. The child
 * takes baselines before the run and sends only the differences, since fork copies the parent's
 * counters. The parent reads both pipes to their end, decodes the record and then collects the
 * exit status.
 */
#include "tests/app/child.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/posix/entry.h"
#include "platform/win32.h"
#include "tests/support/allocation_faults.h"

namespace {

// Returns when every write end of the pipe is closed, or at a read error with what came so far.
std::string ReadAll(int fd) {
  std::string data;
  char buffer[4096];
  ssize_t got = 0;
  while ((got = read(fd, buffer, sizeof buffer)) > 0) data.append(buffer, static_cast<std::size_t>(got));
  return data;
}

}  // namespace

ChildRun RunInChild(const std::string& argv0, const std::filesystem::path& cwd,
                    const std::function<void()>& arm) {
  int errPipe[2];
  int callPipe[2];
  if (pipe(errPipe) != 0 || pipe(callPipe) != 0) std::abort();
  // What the test program has buffered must not go out once more from the
  // child's copy of the buffers.
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    dup2(errPipe[1], STDERR_FILENO);
    close(errPipe[0]);
    close(errPipe[1]);
    close(callPipe[0]);
    if (chdir(cwd.c_str()) != 0) _exit(101);
    // The process entry itself: argv[0] converted as main() converts it.
    std::string arg = argv0;
    char* argv[] = {arg.data(), nullptr};
    const layer::CallCounts before = layer::AllCalls();
    const std::uint64_t allocationsBefore = allocation::Count();
    layer::RecordCalls();
    arm();
    // An exception that leaves the entry ends the child as it ends the real
    // process (std::terminate), never in the test's own code.
    const int code = [&]() noexcept { return layer::RunWmain(1, argv); }();
    // Faults are disarmed first, so that the bookkeeping below cannot meet one; the count is taken
    // before the log's vector allocates.
    allocation::Disarm();
    const std::uint64_t allocations = allocation::Count() - allocationsBefore;
    layer::CallCounts made = layer::AllCalls();
    for (unsigned c = 0; c < made.size(); ++c) made[c] -= before[c];
    const std::uint64_t open = layer::OpenHandles();
    const std::vector<layer::Call> log = layer::RecordedCalls();
    const std::size_t logBytes = log.size() * sizeof(layer::Call);
    // The order and sizes here must match the decoding in the parent: counts, open handles,
    // allocations, then the log.
    if (write(callPipe[1], made.data(), sizeof made) != static_cast<ssize_t>(sizeof made) ||
        write(callPipe[1], &open, sizeof open) != static_cast<ssize_t>(sizeof open) ||
        write(callPipe[1], &allocations, sizeof allocations) != static_cast<ssize_t>(sizeof allocations) ||
        write(callPipe[1], log.data(), logBytes) != static_cast<ssize_t>(logBytes))
      _exit(102);
    close(callPipe[1]);
    std::exit(code);  // exit, not _exit: the process-wide objects go as usual
  }
  // The parent's own write ends must go, or ReadAll would never see the end of either pipe.
  close(errPipe[1]);
  close(callPipe[1]);
  ChildRun run;
  run.boxes = ReadAll(errPipe[0]);
  const std::string calls = ReadAll(callPipe[0]);
  close(errPipe[0]);
  close(callPipe[0]);
  constexpr std::size_t kFixed = sizeof run.calls + sizeof run.openHandles + sizeof run.allocations;
  // A child killed during the run sends nothing, so 0 bytes fail this test and the defaults of
  // ChildRun stay, openHandles at its maximum.
  if (calls.size() >= kFixed && (calls.size() - kFixed) % sizeof(layer::Call) == 0) {
    const char* from = calls.data();
    std::memcpy(run.calls.data(), from, sizeof run.calls);
    from += sizeof run.calls;
    std::memcpy(&run.openHandles, from, sizeof run.openHandles);
    from += sizeof run.openHandles;
    std::memcpy(&run.allocations, from, sizeof run.allocations);
    from += sizeof run.allocations;
    run.log.resize((calls.size() - kFixed) / sizeof(layer::Call));
    if (!run.log.empty()) std::memcpy(run.log.data(), from, run.log.size() * sizeof(layer::Call));
  }
  int status = 0;
  // Waiting comes after the reading: a child blocked on a full pipe could not exit.
  waitpid(child, &status, 0);
  run.exited = WIFEXITED(status);
  // A child ended by SIGKILL gives exited false and exitCode 9.
  run.exitCode = run.exited ? WEXITSTATUS(status) : WTERMSIG(status);
  return run;
}
