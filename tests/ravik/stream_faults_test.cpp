// Failure paths of the streams that only injected faults reach, and the
// "no system call" promises, checked with the layer's counters.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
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
    bool flushed;  // the report's flush flag: its line is in the file at once
  } cases[] = {
      {"open",
       [&] {
         Ravik::FStream s;
         layer::ArmFault(Call::CreateFile, 2, ERROR_DISK_FULL);
         s.Open(dir.Wide("x"));
       },
       "Ravik::FStream::Open >> CrateFile returned INVALID_HANDLE_VALUE. Error code: 0x70", true},
      {"write without handle",
       [] {
         Ravik::FStream s;
         s.Write("a", 1);
       },
       "Ravik::FStream::Write >> Invalid handle. hFile is NULL", true},
      {"WriteFile",
       [&] {
         Ravik::FStream s;
         s.Open(dir.Wide("w"));
         layer::ArmFault(Call::WriteFile, 1, ERROR_DISK_FULL);
         s.Write("a", 1);
       },
       "Ravik::FStream::Write >> WriteFile returned an error. Error code: 0x70", true},
      {"short write",
       [&] {
         Ravik::FStream s;
         s.Open(dir.Wide("w"));
         layer::ArmShortWrite(1, 300);
         std::string b(512, 'b');
         s.Write(b.data(), 512);
       },
       "Ravik::FStream::Write >> Only 300/512 bytes has been written", true},
      {"positioning",
       [&] {
         Ravik::FStream s;
         s.Open(dir.Wide("w"));
         layer::ArmFault(Call::SetFilePointer, 1, ERROR_GEN_FAILURE);
         s.Write("a", 1);
       },
       "Ravik::FStream::SetFilePtr >> SetFilePointerEx returned an error. Error code: 0x1F", true},
      {"close without handle",
       [] {
         Ravik::FStream s;
         s.Close();
       },
       "Ravik::FStream::Close >> Invalid handle. hFile is NULL", false},
      {"CloseHandle",
       [&] {
         Ravik::FStream s;
         s.Open(dir.Wide("w"));
         layer::ArmFault(Call::CloseHandle, 1, ERROR_INVALID_HANDLE);
         s.Close();
       },
       "Ravik::FStream::Close >> Function \"Close Handle\" returned an error. Error Code: 0x6", true},
      {"flush without handle",
       [] {
         Ravik::TextStream s;
         s.Flush();
       },
       "Ravik::TextStream::Flush >> Invalid handle. hFile is NULL", true},
      {"conversion",
       [&] {
         Ravik::TextStream s;
         s.Open(dir.Wide("w"));
         s.Append(TEXT("a"));
         layer::ArmFault(Call::WideCharToMultiByte, 1, ERROR_INVALID_PARAMETER);
         s.Flush();
       },
       "Ravik::TextStream::Flush >> Function \"WideCharToMultiByte\" returned an error. Error Code: 0x57",
       true},
  };
  for (const auto& c : cases) {
    const std::size_t before = log.Messages().size();
    c.provoke();
    layer::Disarm();
    const auto messages = log.Messages();
    ASSERT_GT(messages.size(), before) << c.what;
    EXPECT_EQ(messages[before], c.message) << c.what;
    const bool inFile = log.File().find(std::string(c.message) + "\r\n") != std::string::npos;
    EXPECT_EQ(inFile, c.flushed) << c.what;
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
  // A report with the log off reads no clock.
  EXPECT_EQ(SystemCalls([] { Ravik::LogReport(TEXT("dropped"), true); }), 0U);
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
  for (const WORD encoding : {Ravik::EncodingUtf16LE, Ravik::EncodingUtf16BE}) {
    stream.wEncoding = encoding;
    stream.Append(TEXT("lost\n"));
    layer::ArmFault(Call::WriteFile, 1, ERROR_DISK_FULL);
    EXPECT_EQ(stream.Flush(), Ravik::ResultWriteFailed) << encoding;
    EXPECT_TRUE(stream.vecBuffer.empty()) << encoding;
  }
  stream.wEncoding = Ravik::EncodingAnsi;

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

// The first two bytes of the file choose the encoding when the check is on.
// The file stream opens for writing only, so the bytes come from the layer.
TEST_F(StreamFaults, MarkDetectionChoosesTheEncoding) {
  const struct {
    std::string bytes;
    WORD encoding;
    std::int64_t position;
  } cases[] = {
      {"\xFF\xFE", Ravik::EncodingUtf16LE, 2},
      {"\xFE\xFF", Ravik::EncodingUtf16BE, 2},
      {"\xFF", Ravik::EncodingAnsi, 0},
      {"ab", Ravik::EncodingAnsi, 0},
  };
  for (const auto& c : cases) {
    Ravik::TextStream stream;
    stream.bSkipBomCheck = false;
    layer::ArmRead(c.bytes);
    ASSERT_EQ(stream.Open(dir.Wide("m")), Ravik::ResultOk);
    EXPECT_EQ(stream.wEncoding, c.encoding) << c.bytes;
    EXPECT_EQ(stream.liWritePos, c.position) << c.bytes;
    EXPECT_EQ(stream.liReadPos, c.position) << c.bytes;
  }
}

// Without memory for the ANSI area the flush fails as a conversion does: the
// text stays, and the last error says why. In a child, under a limit.
TEST_F(StreamFaults, NoMemoryForTheAnsiAreaKeepsTheText) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer maps far more address space than any limit here";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  GTEST_SKIP() << "AddressSanitizer maps far more address space than any limit here";
#endif
#endif
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    Ravik::TextStream stream;
    if (stream.Open(dir.Wide("a")) != Ravik::ResultOk) _exit(2);
    stream.Append(WString(std::size_t{8} << 20, u'a'));
    std::ifstream statm("/proc/self/statm");
    rlim_t pages = 0;
    statm >> pages;
    const rlim_t inUse = pages * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
    const rlimit limit{inUse + (rlim_t{1} << 20), inUse + (rlim_t{1} << 20)};
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(3);
    const Ravik::StreamResult result = stream.Flush();
    const DWORD error = GetLastError();
    const bool kept = stream.vecBuffer.size() == std::size_t{8} << 20;
    stream.vecBuffer.clear();
    _exit(result == Ravik::ResultConversionFailed && error == ERROR_NOT_ENOUGH_MEMORY && kept ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(dir.ReadFile("a"), "");
}
