// Runs wmain once in a forked child, as the tool runs once per process: the
// child gets fresh process-wide state and its own faults.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/posix/testing/faults.h"

struct ChildRun {
  bool exited = false;  // false: killed by a signal (a crash)
  int exitCode = -1;    // or the signal number when !exited
  std::string boxes;    // what the message boxes wrote to standard error
  // Layer calls that wmain made, by function.
  layer::CallCounts calls{};
  // Layer handles still open when wmain returned; unknown (the maximum)
  // unless the child got that far.
  std::uint64_t openHandles = UINT64_MAX;
  // Allocations (operator new) that the run made.
  std::uint64_t allocations = 0;
  // The layer calls of the run in order, as far as the layer's log holds
  // them.
  std::vector<layer::Call> log;
};

// Starts wmain(1, {argv0}) through the layer's process entry in a child
// whose current directory is `cwd`, after `arm` has armed faults (calls or
// allocations) in the child; allocation faults end with the run.
ChildRun RunInChild(const std::string& argv0, const std::filesystem::path& cwd,
                    const std::function<void()>& arm);
