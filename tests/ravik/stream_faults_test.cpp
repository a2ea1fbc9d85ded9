// Failure paths of the streams that only injected faults reach, and the
// "no system call" promises, checked with the layer's counters.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "faults.h"
#include "logcapture.h"
#include "support/testdir.h"
#include "textstream.h"

using layer::Call;

namespace {

// Counts the calls that `action` makes of each layer function.
std::uint64_t SystemCalls(const std::function<void()>& action) {
  std::uint64_t before = 0;
  for (unsigned c = 0; c < static_cast<unsigned>(Call::Count); ++c)
    before += layer::Calls(static_cast<Call>(c));
  action();
  std::uint64_t after = 0;
  for (unsigned c = 0; c < static_cast<unsigned>(Call::Count); ++c)
    after += layer::Calls(static_cast<Call>(c));
  return after - before;
}

class StreamFaults : public ::testing::Test {
 protected:
  void TearDown() override { layer::Disarm(); }
  TestDir dir;
};

// Reference for the line-end conversion: the walk that inserts one CR at a
// time, re-reading the length as the buffer grows.
std::vector<WCHAR> WalkReference(std::vector<WCHAR> buffer) {
  for (std::size_t i = 0; i < buffer.size(); ++i)
    if (buffer[i] == 10 && (i == 0 || buffer[i - 1] != 13))
      buffer.insert(buffer.begin() + static_cast<long>(i), WCHAR{13});
  return buffer;
}

}  // namespace

// Every message the streams compose, read back through the log, once each.
TEST_F(StreamFaults, EveryFailureMessage) {
  LogCapture log(dir);
  const struct {
    const char* what;
    std::function<void()> provoke;
    const char* message;
  } cases[] = {
      {"open",
       [&] {
         Ravik::FStream s;
         layer::ArmFault(Call::CreateFile, 2, ERROR_DISK_FULL);
         s.Open(dir.Wide("x"));
       },
       "Ravik::FStream::Open >> CrateFile returned INVALID_HANDLE_VALUE. Error code: 0x70"},
      {"write without handle",
       [] {
         Ravik::FStream s;
         s.Write("a", 1);
       },
       "Ravik::FStream::Write >> Invalid handle. hFile is NULL"},
      {"WriteFile",
       [&] {
         Ravik::FStream s;
         s.Open(dir.Wide("w"));
         layer::ArmFault(Call::WriteFile, 1, ERROR_DISK_FULL);
         s.Write("a", 1);
       },
       "Ravik::FStream::Write >> WriteFile returned an error. Error code: 0x70"},
      {"short write",
       [&] {
         Ravik::FStream s;
         s.Open(dir.Wide("w"));
         layer::ArmShortWrite(1, 300);
         std::string b(512, 'b');
         s.Write(b.data(), 512);
       },
       "Ravik::FStream::Write >> Only 300/512 bytes has been written"},
      {"positioning",
       [&] {
         Ravik::FStream s;
         s.Open(dir.Wide("w"));
         layer::ArmFault(Call::SetFilePointer, 1, ERROR_GEN_FAILURE);
         s.Write("a", 1);
       },
       "Ravik::FStream::SetFilePtr >> SetFilePointerEx returned an error. Error code: 0x1F"},
      {"close without handle",
       [] {
         Ravik::FStream s;
         s.Close();
       },
       "Ravik::FStream::Close >> Invalid handle. hFile is NULL"},
      {"CloseHandle",
       [&] {
         Ravik::FStream s;
         s.Open(dir.Wide("w"));
         layer::ArmFault(Call::CloseHandle, 1, ERROR_INVALID_HANDLE);
         s.Close();
       },
       "Ravik::FStream::Close >> Function \"Close Handle\" returned an error. Error Code: 0x6"},
      {"flush without handle",
       [] {
         Ravik::TextStream s;
         s.Flush();
       },
       "Ravik::TextStream::Flush >> Invalid handle. hFile is NULL"},
      {"conversion",
       [&] {
         Ravik::TextStream s;
         s.Open(dir.Wide("w"));
         s.Append(TEXT("a"));
         layer::ArmFault(Call::WideCharToMultiByte, 1, ERROR_INVALID_PARAMETER);
         s.Flush();
       },
       "Ravik::TextStream::Flush >> Function \"WideCharToMultiByte\" returned an error. Error Code: 0x57"},
  };
  for (const auto& c : cases) {
    const std::size_t before = log.Messages().size();
    c.provoke();
    layer::Disarm();
    const auto messages = log.Messages();
    ASSERT_GT(messages.size(), before) << c.what;
    EXPECT_EQ(messages[before], c.message) << c.what;
  }
}

TEST_F(StreamFaults, FailedWriteKeepsThePositionAndShortWriteCountsWhatWentOut) {
  Ravik::FStream stream;
  ASSERT_EQ(stream.Open(dir.Wide("a")), Ravik::ResultOk);
  ASSERT_EQ(stream.Write("0123", 4), Ravik::ResultOk);
  layer::ArmFault(Call::WriteFile, 1, ERROR_DISK_FULL);
  EXPECT_EQ(stream.Write("4567", 4), Ravik::ResultWriteFailed);
  EXPECT_EQ(stream.liWritePos, 4);
  layer::ArmShortWrite(1, 3);
  EXPECT_EQ(stream.Write("abcdef", 6), Ravik::ResultWriteFailed);
  EXPECT_EQ(stream.liWritePos, 7);
  EXPECT_EQ(stream.liFileSize.QuadPart, 4);  // not refreshed after a short write
  EXPECT_EQ(stream.Write("X", 1), Ravik::ResultOk);
  EXPECT_EQ(stream.liFileSize.QuadPart, 8);
  EXPECT_EQ(stream.Close(), Ravik::ResultOk);
  EXPECT_EQ(dir.ReadFile("a"), "0123abcX");
}

TEST_F(StreamFaults, FailedCloseStillClosesAndResets) {
  Ravik::FStream stream;
  ASSERT_EQ(stream.Open(dir.Wide("a")), Ravik::ResultOk);
  ASSERT_EQ(stream.Write("abc", 3), Ravik::ResultOk);
  layer::ArmFault(Call::CloseHandle, 1, ERROR_GEN_FAILURE);
  EXPECT_EQ(stream.Close(), Ravik::ResultCloseFailed);
  EXPECT_EQ(stream.hFile, nullptr);
  EXPECT_FALSE(stream.bOpen);
  EXPECT_EQ(stream.liWritePos, 0);
  EXPECT_TRUE(stream.bSkipBomCheck);
  Ravik::FStream other;
  EXPECT_EQ(other.Open(dir.Wide("a")), Ravik::ResultOk);  // the lock went with the descriptor
}

TEST_F(StreamFaults, OperationsThatMakeNoSystemCall) {
  Ravik::TextStream stream;
  EXPECT_EQ(SystemCalls([&] { EXPECT_EQ(stream.Write("a", 1), Ravik::ResultNoHandle); }), 0U);
  EXPECT_EQ(SystemCalls([&] { EXPECT_EQ(stream.FStream::Close(), Ravik::ResultNoHandle); }), 0U);
  EXPECT_EQ(SystemCalls([&] { EXPECT_EQ(stream.Flush(), Ravik::ResultNoHandle); }), 0U);
  EXPECT_EQ(SystemCalls([&] { stream.Append(TEXT("text")); }), 0U);
  EXPECT_EQ(SystemCalls([] { Ravik::TextStream closed; }), 0U);
  ASSERT_EQ(stream.Open(dir.Wide("a")), Ravik::ResultOk);
  stream.vecBuffer.clear();
  EXPECT_EQ(SystemCalls([&] { EXPECT_EQ(stream.Flush(), Ravik::ResultBufferEmpty); }), 0U);
  stream.bWritable = false;
  EXPECT_EQ(SystemCalls([&] { EXPECT_EQ(stream.Write("a", 1), Ravik::ResultNotWritable); }), 0U);
}

// With bReportErrors clear the codes are the same and nothing is reported.
TEST_F(StreamFaults, SilentStreamsGiveTheSameCodes) {
  LogCapture log(dir);
  Ravik::TextStream stream;
  stream.bReportErrors = false;
  EXPECT_EQ(stream.Flush(), Ravik::ResultNoHandle);
  EXPECT_EQ(stream.Write("a", 1), Ravik::ResultNoHandle);
  EXPECT_EQ(stream.FStream::Close(), Ravik::ResultNoHandle);
  EXPECT_EQ(stream.Open(dir.Wide("missing/a")), Ravik::ResultOpenFailed);
  ASSERT_EQ(stream.Open(dir.Wide("a")), Ravik::ResultOk);
  layer::ArmFault(Call::WriteFile, 1, ERROR_DISK_FULL);
  EXPECT_EQ(stream.Write("a", 1), Ravik::ResultWriteFailed);
  layer::ArmShortWrite(1, 0);
  EXPECT_EQ(stream.Write("a", 1), Ravik::ResultWriteFailed);
  layer::ArmFault(Call::SetFilePointer, 1, ERROR_GEN_FAILURE);
  EXPECT_EQ(stream.Write("a", 1), Ravik::ResultSeekFailed);
  stream.Append(TEXT("a"));
  layer::ArmFault(Call::WideCharToMultiByte, 2, ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(stream.Flush(), Ravik::ResultConversionFailed);
  layer::ArmFault(Call::CloseHandle, 1, ERROR_GEN_FAILURE);
  EXPECT_EQ(stream.Close(), Ravik::ResultCloseFailed);
  EXPECT_TRUE(log.Messages().empty());
}

// A report with the flush flag clear stays in the log's buffer; the next one
// with the flag set writes both.
TEST_F(StreamFaults, CloseWithoutHandleReportsWithoutFlushing) {
  LogCapture log(dir);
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

TEST_F(StreamFaults, FailedWritesEmptyTheBufferAndFailedConversionsKeepIt) {
  Ravik::TextStream stream;
  ASSERT_EQ(stream.Open(dir.Wide("a")), Ravik::ResultOk);
  stream.Append(TEXT("lost\n"));
  layer::ArmFault(Call::WriteFile, 1, ERROR_DISK_FULL);
  EXPECT_EQ(stream.Flush(), Ravik::ResultWriteFailed);
  EXPECT_TRUE(stream.vecBuffer.empty());

  stream.Append(TEXT("\nkept\n"));
  layer::ArmFault(Call::WideCharToMultiByte, 1, ERROR_INVALID_PARAMETER);
  EXPECT_EQ(stream.Flush(), Ravik::ResultConversionFailed);
  const std::vector<WCHAR> converted = stream.vecBuffer;
  EXPECT_EQ(converted.size(), 8U);
  // A second attempt finds the CRs in place and adds none.
  layer::ArmFault(Call::WideCharToMultiByte, 2, ERROR_INVALID_PARAMETER);
  EXPECT_EQ(stream.Flush(), Ravik::ResultConversionFailed);
  EXPECT_EQ(stream.vecBuffer, converted);
  EXPECT_EQ(stream.Flush(), Ravik::ResultOk);
  EXPECT_EQ(stream.Close(), Ravik::ResultOk);
  EXPECT_EQ(dir.ReadFile("a"), "\r\nkept\r\n");
}

// The linear conversion leaves exactly the buffer that the one-at-a-time
// walk leaves, over every mix of a, CR and LF up to a length, and long runs.
TEST_F(StreamFaults, LineEndConversionMatchesTheWalk) {
  const WCHAR alphabet[] = {'a', 13, 10};
  std::vector<std::vector<WCHAR>> inputs;
  for (std::size_t length = 1; length <= 7; ++length) {
    std::size_t combinations = 1;
    for (std::size_t i = 0; i < length; ++i) combinations *= 3;
    for (std::size_t n = 0; n < combinations; ++n) {
      std::vector<WCHAR> input;
      for (std::size_t k = 0, v = n; k < length; ++k, v /= 3) input.push_back(alphabet[v % 3]);
      inputs.push_back(input);
    }
  }
  inputs.emplace_back(5000, WCHAR{10});
  Ravik::TextStream stream;
  ASSERT_EQ(stream.Open(dir.Wide("a")), Ravik::ResultOk);
  for (const auto& input : inputs) {
    stream.vecBuffer = input;
    layer::ArmFault(Call::WideCharToMultiByte, 1, ERROR_INVALID_PARAMETER);
    ASSERT_EQ(stream.Flush(), Ravik::ResultConversionFailed);
    ASSERT_EQ(stream.vecBuffer, WalkReference(input));
  }
  stream.vecBuffer.clear();
}

// At exit the Logger is destroyed: lines reported without a flush still
// reach the file. Run in a child so that its exit is the one tested.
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
