// The streams' failure paths, reached through the layer's faults: one table
// of every failure that they report, run with the log on, with the log's own
// write failing and silent; and the "no system call" promises, checked with
// the layer's counters.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <thread>

#include "platform/posix/syscalls.h"
#include "ravik/textstream.h"
#include "tests/ravik/logcapture.h"
#include "tests/ravik/stream_faults.h"

using layer::Call;

namespace {

// Every failure that the streams report, provoked one at a time on a fresh
// stream: what it returns, what it reports (and whether the report asks for
// a flush), and the code it leaves as the last error.
struct Provocation {
  const char* what;
  std::function<Ravik::StreamResult(Ravik::TextStream&, const TestDir&)> provoke;  // arms what it needs
  Ravik::StreamResult result;
  const char* message;
  bool flushed;
  DWORD code;
  // The log's own WriteFile among the calls from the arming: after the
  // provocation's own writes.
  std::uint64_t logWrite;
};

Ravik::StreamResult OpenAnd(Ravik::TextStream& s, const TestDir& dir,
                            const std::function<Ravik::StreamResult()>& then) {
  if (s.Open(dir.Wide("w")) != Ravik::ResultOk) return -1;
  return then();
}

// Opens the system's one always-full device, which a stream opens without
// sharing: another test process may hold it for a moment, so a refused
// opening is tried again, silently, for up to a second.
bool OpenFullDevice(Ravik::TextStream& s) {
  const bool reports = s.bReportErrors;
  s.bReportErrors = false;
  bool opened = false;
  for (int attempt = 0; attempt < 200 && !opened; ++attempt) {
    opened = s.Open(TEXT("\\dev\\full")) == Ravik::ResultOk;
    if (!opened) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  s.bReportErrors = reports;
  return opened;
}

const Provocation kProvocations[] = {
    {"open",
     [](Ravik::TextStream& s, const TestDir& dir) {
       layer::ArmFault(Call::CreateFile, 2, ERROR_DISK_FULL);
       return s.Open(dir.Wide("x"));
     },
     Ravik::ResultOpenFailed,
     "Ravik::FStream::Open >> CrateFile returned INVALID_HANDLE_VALUE. Error code: 0x70", true,
     ERROR_DISK_FULL, 1},
    {"open a temporary file",
     [](Ravik::TextStream& s, const TestDir& dir) {
       layer::ArmFault(Call::CreateFile, 1, ERROR_ACCESS_DENIED);
       return s.OpenTemporary(dir.Wide("t"));
     },
     Ravik::ResultOpenFailed,
     "Ravik::FStream::OpenTemporary >> CreateFile returned INVALID_HANDLE_VALUE. Error code: 0x5", true,
     ERROR_ACCESS_DENIED, 1},
    {"mark a temporary file",
     [](Ravik::TextStream& s, const TestDir& dir) {
       std::filesystem::remove(dir.Path("t"));  // left by the case before
       layer::ArmFault(Call::SetFileInformation, 1, ERROR_GEN_FAILURE);
       return s.OpenTemporary(dir.Wide("t"));
     },
     Ravik::ResultLeftBehind,
     "Ravik::FStream::OpenTemporary >> SetFileInformationByHandle returned an error. Error code: 0x1F", true,
     ERROR_GEN_FAILURE, 1},
    {"keep without handle",
     [](Ravik::TextStream& s, const TestDir& dir) { return s.FStream::Keep(dir.Wide("k")); },
     Ravik::ResultNoHandle, "Ravik::FStream::Keep >> Invalid handle. hFile is NULL", true,
     ERROR_INVALID_HANDLE, 1},
    {"sync without handle", [](Ravik::TextStream& s, const TestDir&) { return s.FStream::Sync(); },
     Ravik::ResultNoHandle, "Ravik::FStream::Sync >> Invalid handle. hFile is NULL", true,
     ERROR_INVALID_HANDLE, 1},
    {"flush to the disk",
     [](Ravik::TextStream& s, const TestDir& dir) {
       if (s.OpenTemporary(dir.Wide("u")) != Ravik::ResultOk) return -1;
       layer::ArmFault(Call::FlushFileBuffers, 1, ERROR_DISK_FULL);
       return s.Sync();
     },
     Ravik::ResultSyncFailed, "Ravik::FStream::Sync >> FlushFileBuffers returned an error. Error code: 0x70",
     true, ERROR_DISK_FULL, 1},
    {"rename",
     [](Ravik::TextStream& s, const TestDir& dir) {
       if (s.OpenTemporary(dir.Wide("u")) != Ravik::ResultOk) return -1;
       layer::ArmFault(Call::SetFileInformation, 2, ERROR_NOT_SAME_DEVICE);  // after the unmarking
       return s.Keep(dir.Wide("k"));
     },
     Ravik::ResultKeepFailed,
     "Ravik::FStream::Keep >> SetFileInformationByHandle returned an error. Error code: 0x11", true,
     ERROR_NOT_SAME_DEVICE, 1},
    {"discard without handle", [](Ravik::TextStream& s, const TestDir&) { return s.FStream::Discard(); },
     Ravik::ResultNoHandle, "Ravik::FStream::Discard >> Invalid handle. hFile is NULL", false,
     ERROR_INVALID_HANDLE, 1},
    // A file opened without the right to delete it cannot be marked.
    {"discard",
     [](Ravik::TextStream& s, const TestDir& dir) { return OpenAnd(s, dir, [&] { return s.Discard(); }); },
     Ravik::ResultLeftBehind,
     "Ravik::FStream::Discard >> SetFileInformationByHandle returned an error. Error code: 0x5", true,
     ERROR_ACCESS_DENIED, 1},
    {"write without handle", [](Ravik::TextStream& s, const TestDir&) { return s.Write("a", 1); },
     Ravik::ResultNoHandle, "Ravik::FStream::Write >> Invalid handle. hFile is NULL", true,
     ERROR_INVALID_HANDLE, 1},
    {"WriteFile",
     [](Ravik::TextStream& s, const TestDir&) {
       // The device that is always full fails the stream's own write.
       if (!OpenFullDevice(s)) return -1;
       return s.Write("a", 1);
     },
     Ravik::ResultWriteFailed, "Ravik::FStream::Write >> WriteFile returned an error. Error code: 0x70", true,
     ERROR_DISK_FULL, 2},
    {"short write",
     [](Ravik::TextStream& s, const TestDir& dir) {
       return OpenAnd(s, dir, [&] {
         layer::ArmShortWrite(1, 300);
         const std::string bytes(512, 'b');
         return s.Write(bytes.data(), 512);
       });
     },
     Ravik::ResultWriteFailed, "Ravik::FStream::Write >> Only 300/512 bytes has been written", true,
     ERROR_SUCCESS, 2},
    {"positioning",
     [](Ravik::TextStream& s, const TestDir& dir) {
       return OpenAnd(s, dir, [&] {
         layer::ArmFault(Call::SetFilePointer, 1, ERROR_GEN_FAILURE);
         return s.Write("a", 1);
       });
     },
     Ravik::ResultSeekFailed,
     "Ravik::FStream::SetFilePtr >> SetFilePointerEx returned an error. Error code: 0x1F", true,
     ERROR_GEN_FAILURE, 1},
    {"close without handle", [](Ravik::TextStream& s, const TestDir&) { return s.FStream::Close(); },
     Ravik::ResultNoHandle, "Ravik::FStream::Close >> Invalid handle. hFile is NULL", false,
     ERROR_INVALID_HANDLE, 1},
    {"CloseHandle",
     [](Ravik::TextStream& s, const TestDir& dir) {
       return OpenAnd(s, dir, [&] {
         layer::ArmFault(Call::CloseHandle, 1, ERROR_INVALID_HANDLE);
         return s.Close();
       });
     },
     Ravik::ResultCloseFailed,
     "Ravik::FStream::Close >> Function \"Close Handle\" returned an error. Error Code: 0x6", true,
     ERROR_INVALID_HANDLE, 1},
    {"flush without handle", [](Ravik::TextStream& s, const TestDir&) { return s.Flush(); },
     Ravik::ResultNoHandle, "Ravik::TextStream::Flush >> Invalid handle. hFile is NULL", true,
     ERROR_INVALID_HANDLE, 1},
    {"conversion",
     [](Ravik::TextStream& s, const TestDir& dir) {
       return OpenAnd(s, dir, [&] {
         s.Append(TEXT("a"));
         layer::ArmFault(Call::WideCharToMultiByte, 1, ERROR_INVALID_PARAMETER);
         return s.Flush();
       });
     },
     Ravik::ResultConversionFailed,
     "Ravik::TextStream::Flush >> Function \"WideCharToMultiByte\" returned an error. Error Code: 0x57", true,
     ERROR_INVALID_PARAMETER, 1},
};

}  // namespace

// With the log on, each failure reports its message, in the file at once
// when its report asks for a flush.
TEST_F(StreamFaultsWithLog, EveryFailureReports) {
  for (const Provocation& p : kProvocations) {
    const std::size_t before = log.Messages().size();
    {
      Ravik::TextStream s;
      EXPECT_EQ(p.provoke(s, dir), p.result) << p.what;
      EXPECT_EQ(GetLastError(), p.code) << p.what;
      layer::Disarm();
      s.DropText();
    }
    const auto messages = log.Messages();
    ASSERT_GT(messages.size(), before) << p.what;
    EXPECT_EQ(messages[before], p.message) << p.what;
    const bool inFile = log.File().find(std::string(p.message) + "\r\n") != std::string::npos;
    EXPECT_EQ(inFile, p.flushed) << p.what;
  }
}

// Each failure leaves its own code as the last error, even when its report
// went to a log whose own write failed with another code.
TEST_F(StreamFaultsWithLog, ReportsLeaveTheCallersCode) {
  constexpr DWORD kLogError = ERROR_WRITE_PROTECT;
  for (const Provocation& p : kProvocations) {
    if (!p.flushed) continue;  // an unflushed report writes nothing that could fail
    const std::size_t before = log.Messages().size();
    Ravik::TextStream s;
    layer::ArmFault(Call::WriteFile, p.logWrite, kLogError, true);
    const Ravik::StreamResult result = p.provoke(s, dir);
    const DWORD code = GetLastError();
    layer::Disarm();
    s.DropText();
    EXPECT_EQ(result, p.result) << p.what;
    EXPECT_EQ(code, p.code) << p.what;
    // The report was made, and its line did not reach the file.
    ASSERT_GT(log.Messages().size(), before) << p.what;
    EXPECT_EQ(log.File().find(log.Messages()[before]), std::string::npos) << p.what;
  }
}

// A stream that does not report gives the same codes, and the log hears
// nothing.
TEST_F(StreamFaultsWithLog, SilentStreamsGiveTheSameCodes) {
  for (const Provocation& p : kProvocations) {
    Ravik::TextStream s;
    s.bReportErrors = false;
    EXPECT_EQ(p.provoke(s, dir), p.result) << p.what;
    EXPECT_EQ(GetLastError(), p.code) << p.what;
    layer::Disarm();
    s.DropText();
  }
  EXPECT_TRUE(log.Messages().empty());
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

// A keep whose rename failed and whose file could not be marked again
// leaves it unmarked: the discard marks it, and nothing of it stays.
TEST_F(StreamFaults, DiscardMarksWhatAFailedKeepLeftUnmarked) {
  Ravik::FStream stream;
  ASSERT_EQ(stream.OpenTemporary(dir.Wide("t")), Ravik::ResultOk);
  // From the rename on (after the mark is cleared), every call fails.
  layer::ArmFault(Call::SetFileInformation, 2, ERROR_GEN_FAILURE, true);
  EXPECT_EQ(stream.Keep(dir.Wide("kept")), Ravik::ResultKeepFailed);
  layer::Disarm();
  EXPECT_FALSE(stream.bMarked);
  EXPECT_EQ(stream.Discard(), Ravik::ResultOk);
  EXPECT_EQ(dir.Names(), std::vector<std::string>{});
}

namespace {

std::size_t largestWrite = 0;
ssize_t NoteWrite(int fd, const void* data, std::size_t size) {
  largestWrite = std::max(largestWrite, size);
  return layer::SystemCalls().write(fd, data, size);
}

}  // namespace

// The system is never handed more than 4 MiB at once, whatever one Write
// asks: the figure that holds on every network share.
TEST_F(StreamFaults, NoWriteLargerThan4MiB) {
  const std::string bytes((9U << 20) + 1, 'x');
  Ravik::FStream stream;
  ASSERT_EQ(stream.Open(dir.Wide("a")), Ravik::ResultOk);
  largestWrite = 0;
  layer::sys.write = NoteWrite;
  EXPECT_EQ(stream.Write(bytes.data(), static_cast<std::uint32_t>(bytes.size())), Ravik::ResultOk);
  layer::Disarm();
  EXPECT_EQ(largestWrite, std::size_t{4} << 20);
  EXPECT_EQ(stream.Close(), Ravik::ResultOk);
}

// One Write hands the system at most kWriteChunk bytes per WriteFile (a
// single write of 64 MB or more to a network share fails): the caller's
// one call stays one, with one position, and a chunk that fails or comes
// out short ends it with the bytes that went out counted.
TEST_F(StreamFaults, WriteGoesOutInChunks) {
  const std::string bytes(2 * Ravik::kWriteChunk + 5, 'x');
  const auto size = static_cast<std::uint32_t>(bytes.size());
  const auto calls = [](Call call) { return layer::Calls(call); };
  Ravik::FStream stream;
  ASSERT_EQ(stream.Open(dir.Wide("a")), Ravik::ResultOk);
  const auto writes = calls(Call::WriteFile);
  const auto positions = calls(Call::SetFilePointer);
  EXPECT_EQ(stream.Write(bytes.data(), size), Ravik::ResultOk);
  EXPECT_EQ(calls(Call::WriteFile) - writes, 3U);
  EXPECT_EQ(calls(Call::SetFilePointer) - positions, 1U);
  EXPECT_EQ(stream.liWritePos, size);
  EXPECT_EQ(stream.liFileSize.QuadPart, size);

  layer::ArmFault(Call::WriteFile, 2, ERROR_DISK_FULL);
  EXPECT_EQ(stream.Write(bytes.data(), size), Ravik::ResultWriteFailed);
  EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
  EXPECT_EQ(stream.liWritePos, std::int64_t{size} + Ravik::kWriteChunk);
  layer::ArmShortWrite(2, 7);
  const auto before = calls(Call::WriteFile);
  EXPECT_EQ(stream.Write(bytes.data(), size), Ravik::ResultWriteFailed);
  EXPECT_EQ(calls(Call::WriteFile) - before, 2U);  // nothing after the short one
  EXPECT_EQ(stream.liWritePos, std::int64_t{size} + 2 * std::int64_t{Ravik::kWriteChunk} + 7);
  EXPECT_EQ(stream.Close(), Ravik::ResultOk);
}
