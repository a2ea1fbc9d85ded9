// The file stream's failure paths, reached through the layer's faults, its
// messages (with those of the text stream, in one table), and the "no system
// call" promises, checked with the layer's counters.
#include "ravik/textstream.h"
#include "tests/ravik/logcapture.h"
#include "tests/ravik/stream_faults.h"

using layer::Call;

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

// Every failing return leaves its own code as the last error, even when its
// report went to a log whose own write failed with another code (and even
// for a short write, which has none). The log's write is armed to fail at
// the call that the report's flush makes.
TEST_F(StreamFaults, ReportsLeaveTheCallersCode) {
  constexpr DWORD kLogError = ERROR_WRITE_PROTECT;
  LogCapture log(dir);
  Ravik::TextStream s;
  const auto open = [&] { ASSERT_EQ(s.Open(dir.Wide("w")), Ravik::ResultOk); };
  const struct {
    const char* what;
    std::function<Ravik::StreamResult()> fail;  // arms what it needs, fails
    std::uint64_t logWrite;                     // the log's WriteFile call, counted from the arming
    DWORD code;
  } cases[] = {
      {"open",
       [&] {
         layer::ArmFault(Call::CreateFile, 2, ERROR_DISK_FULL);
         return s.Open(dir.Wide("x"));
       },
       1, ERROR_DISK_FULL},
      {"write without handle", [&] { return s.Write("a", 1); }, 1, ERROR_INVALID_HANDLE},
      {"WriteFile",
       [&] {
         // The device that is always full fails the stream's own write.
         EXPECT_EQ(s.Open(TEXT("\\dev\\full")), Ravik::ResultOk);
         return s.Write("a", 1);
       },
       2, ERROR_DISK_FULL},
      {"short write",
       [&] {
         open();
         layer::ArmShortWrite(1, 1);
         return s.Write("ab", 2);
       },
       2, ERROR_SUCCESS},
      {"positioning",
       [&] {
         open();
         layer::ArmFault(Call::SetFilePointer, 1, ERROR_GEN_FAILURE);
         return s.Write("a", 1);
       },
       1, ERROR_GEN_FAILURE},
      {"conversion",
       [&] {
         open();
         s.Append(TEXT("a"));
         layer::ArmFault(Call::WideCharToMultiByte, 1, ERROR_INVALID_PARAMETER);
         const Ravik::StreamResult result = s.Flush();
         s.Discard();
         return result;
       },
       1, ERROR_INVALID_PARAMETER},
      {"CloseHandle",
       [&] {
         open();
         layer::ArmFault(Call::CloseHandle, 1, ERROR_INVALID_HANDLE);
         return s.Close();
       },
       1, ERROR_INVALID_HANDLE},
  };
  for (const auto& c : cases) {
    if (s.bOpen) s.Close();
    const std::size_t before = log.Messages().size();
    layer::ArmFault(Call::WriteFile, c.logWrite, kLogError, true);
    const Ravik::StreamResult result = c.fail();
    const DWORD code = GetLastError();
    layer::Disarm();
    EXPECT_NE(result, Ravik::ResultOk) << c.what;
    EXPECT_EQ(code, c.code) << c.what;
    // The report was made, and its line did not reach the file.
    ASSERT_GT(log.Messages().size(), before) << c.what;
    EXPECT_EQ(log.File().find(log.Messages()[before]), std::string::npos) << c.what;
  }
}
