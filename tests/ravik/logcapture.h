// Runs a test with the library's log on, so that failure messages can be
// read back from the Logger's memory and from its file.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ravik/log.h"
#include "tests/support/testdir.h"

class LogCapture {
 public:
  explicit LogCapture(const TestDir& dir) : folder(dir) {
    EXPECT_EQ(Ravik::LogStart(dir.Wide("test.log")), Ravik::ResultOk);
  }
  ~LogCapture() { Ravik::LogEnd(); }

  // Messages reported so far, one line each without the time stamp.
  std::vector<std::string> Messages() const {
    std::vector<std::string> messages;
    const std::string text = Narrow(Ravik::pLogger->strLogText);
    std::size_t start = 0;
    while (start < text.size()) {
      // A line without its LF (none should be) ends the text.
      const std::size_t end = std::min(text.find('\n', start), text.size());
      const std::string line = text.substr(start, end - start);
      const std::size_t body = line.find("    ");
      messages.push_back(body == std::string::npos ? line : line.substr(body + 4));
      start = end + 1;
    }
    return messages;
  }

  std::string Last() const {
    const auto messages = Messages();
    return messages.empty() ? std::string() : messages.back();
  }

  // What reached the log file so far.
  std::string File() const { return folder.ReadFile("test.log"); }

 private:
  const TestDir& folder;
};

// A fresh folder with the log on in it, for tests that read what a stream
// reported.
class WithLog : public ::testing::Test {
 protected:
  TestDir dir;
  LogCapture log{dir};
};
