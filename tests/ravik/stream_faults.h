// What the streams' fault tests share: a fresh folder, faults disarmed
// after each test, and the count of system calls an action makes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <numeric>

#include "platform/posix/testing/faults.h"
#include "tests/ravik/logcapture.h"
#include "tests/support/sanitizer.h"
#include "tests/support/testdir.h"

// Counts the calls that `action` makes of the layer's functions.
inline std::uint64_t SystemCalls(const std::function<void()>& action) {
  const layer::CallCounts before = layer::AllCalls();
  action();
  const layer::CallCounts after = layer::AllCalls();
  return std::accumulate(after.begin(), after.end(), std::uint64_t{0}) -
         std::accumulate(before.begin(), before.end(), std::uint64_t{0});
}

class StreamFaults : public ::testing::Test {
 protected:
  void TearDown() override { layer::Disarm(); }
  TestDir dir;
};

// The same, with the log on and its reports captured.
class StreamFaultsWithLog : public StreamFaults {
 protected:
  LogCapture log{dir};
};
