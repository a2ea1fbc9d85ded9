// The log facility where only this host reaches: reports that wait for a
// flush, and the exit clean-up in a process of its own.
#include <sys/wait.h>
#include <unistd.h>

#include "ravik/log.h"
#include "tests/ravik/logcapture.h"
#include "tests/ravik/stream_faults.h"

TEST_F(StreamFaultsWithLog, CloseWithoutHandleReportsWithoutFlushing) {
  Ravik::FStream stream;
  stream.Close();
  EXPECT_EQ(log.Messages().size(), 1U);
  EXPECT_EQ(log.File(), "");
  stream.Write("a", 1);
  const std::string file = log.File();
  EXPECT_NE(file.find("Close >> Invalid handle. hFile is NULL\r\n"), std::string::npos);
  EXPECT_NE(file.find("Write >> Invalid handle. hFile is NULL\r\n"), std::string::npos);
  EXPECT_LT(file.find("Close >>"), file.find("Write >>"));
}

TEST_F(StreamFaults, ExitCleanupWritesUnflushedLines) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (Ravik::LogStart(dir.Wide("exit.log")) != Ravik::ResultOk) _exit(2);
    Ravik::LogReport(TEXT("pending"), false);
    std::exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  const std::string file = dir.ReadFile("exit.log");
  EXPECT_EQ(file.substr(file.size() - 13), "    pending\r\n");
}
