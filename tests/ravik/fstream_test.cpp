#include "ravik/fstream.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "ravik/textstream.h"
#include "tests/ravik/logcapture.h"
#include "tests/support/openfile.h"
#include "tests/support/testdir.h"

using FStreamReports = WithLog;  // the tests that read reports

namespace {

std::string Bytes(std::size_t n, char first) {
  std::string bytes(n, '\0');
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>(first + static_cast<char>(i % 26));
  return bytes;
}

void ExpectClosedState(const Ravik::FStream& stream) {
  EXPECT_EQ(stream.hFile, nullptr);
  EXPECT_FALSE(stream.bOpen);
  EXPECT_FALSE(stream.bWritable);
  EXPECT_FALSE(stream.bReserved);
  EXPECT_EQ(stream.liReadPos, 0);
  EXPECT_EQ(stream.liWritePos, 0);
  EXPECT_EQ(stream.liFileSize.QuadPart, 0);
  EXPECT_TRUE(stream.bSkipBomCheck);
}

// An opening that shares is refused while a stream holds `name` alone.
void ExpectHeldAlone(const TestDir& dir, const std::string& name) {
  SetLastError(0);
  EXPECT_EQ(CreateFileW(dir.Wide(name).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                        TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr),
            INVALID_HANDLE_VALUE)
      << name;
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION) << name;
}

// A temporary file is never another opening's: on Windows its name is
// held alone; the POSIX layer gives it no name until it is kept.
void ExpectNoOtherOpening(const TestDir& dir, const std::string& name) {
#ifdef _WIN32
  ExpectHeldAlone(dir, name);
#else
  EXPECT_EQ(OpenError(dir.Wide(name), TRUNCATE_EXISTING), ERROR_FILE_NOT_FOUND) << name;
#endif
}

}  // namespace

// Callers and logs read the codes as numbers: they keep them.
TEST(FStream, ResultCodesKeepTheirNumbers) {
  const struct {
    Ravik::StreamResult code;
    int number;
  } cases[] = {
      {Ravik::ResultOk, 0},          {Ravik::ResultCloseFailed, 1},   {Ravik::ResultNoHandle, 2},
      {Ravik::ResultOpenFailed, 3},  {Ravik::ResultWriteFailed, 4},   {Ravik::ResultSeekFailed, 5},
      {Ravik::ResultNotWritable, 6}, {Ravik::ResultKeepFailed, 7},    {Ravik::ResultLeftBehind, 8},
      {Ravik::ResultSyncFailed, 9},  {Ravik::ResultBufferEmpty, 100}, {Ravik::ResultConversionFailed, 101},
  };
  for (const auto& c : cases) EXPECT_EQ(c.code, c.number);
}

TEST(FStream, OpenEmptiesAnExistingFileAndCreatesAMissingOne) {
  TestDir dir;
  dir.WriteFile("old.txt", "previous content");
  Ravik::FStream existing;
  ASSERT_EQ(existing.Open(dir.Wide("old.txt")), Ravik::ResultOk);
  EXPECT_TRUE(existing.bOpen);
  EXPECT_TRUE(existing.bWritable);
  EXPECT_NE(existing.hFile, nullptr);
  EXPECT_EQ(existing.liFileSize.QuadPart, 0);
  EXPECT_EQ(existing.Close(), Ravik::ResultOk);
  EXPECT_EQ(dir.ReadFile("old.txt"), "");

  Ravik::FStream fresh;
  ASSERT_EQ(fresh.Open(dir.Wide("new.txt")), Ravik::ResultOk);
  // Made, it is held alone like an existing one: an opening that shares is refused.
  ExpectHeldAlone(dir, "new.txt");
  EXPECT_EQ(fresh.Close(), Ravik::ResultOk);
  EXPECT_TRUE(dir.Exists("new.txt"));
  EXPECT_EQ(dir.ReadFile("new.txt"), "");
}

// Both attempts fail; the code shown is the CREATE_NEW attempt's.
TEST_F(FStreamReports, OpenFailuresReportTheCreateNewCode) {
  Ravik::FStream missingFolder;
  EXPECT_EQ(missingFolder.Open(dir.Wide("no-such-folder/x.txt")), Ravik::ResultOpenFailed);
  EXPECT_EQ(missingFolder.hFile, nullptr);
  EXPECT_FALSE(missingFolder.bOpen);
  EXPECT_EQ(log.Last(), "Ravik::FStream::Open >> CrateFile returned INVALID_HANDLE_VALUE. Error code: 0x3");

  // Held exclusively by another stream: the file stays as the holder left it.
  dir.WriteFile("held.txt", "");
  Ravik::FStream holder;
  ASSERT_EQ(holder.Open(dir.Wide("held.txt")), Ravik::ResultOk);
  ASSERT_EQ(holder.Write("kept", 4), Ravik::ResultOk);
  Ravik::FStream second;
  SetLastError(0);
  EXPECT_EQ(second.Open(dir.Wide("held.txt")), Ravik::ResultOpenFailed);
  EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);  // still there after the report
  EXPECT_EQ(log.Last(), "Ravik::FStream::Open >> CrateFile returned INVALID_HANDLE_VALUE. Error code: 0x50");
  EXPECT_EQ(holder.Close(), Ravik::ResultOk);
  EXPECT_EQ(dir.ReadFile("held.txt"), "kept");
}

// A temporary file is only ever a new one: an existing file keeps its
// bytes, and the failure says why.
TEST_F(FStreamReports, TemporaryFileIsAlwaysNew) {
  dir.WriteFile("old.txt", "previous content");
  Ravik::TextStream stream;
  SetLastError(0);
  EXPECT_EQ(stream.OpenTemporary(dir.Wide("old.txt")), Ravik::ResultOpenFailed);
  EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
  EXPECT_EQ(stream.hFile, nullptr);
  EXPECT_EQ(log.Last(),
            "Ravik::FStream::OpenTemporary >> CreateFile returned INVALID_HANDLE_VALUE. Error code: 0x50");
  EXPECT_EQ(dir.ReadFile("old.txt"), "previous content");
}

// Discarded, closed or destroyed before it is kept, a temporary file leaves
// nothing; what it held never reaches any name.
TEST(FStream, TemporaryFileThatIsNotKeptLeavesNothing) {
  TestDir dir;
  const std::function<void(Ravik::TextStream&)> endings[] = {
      [](Ravik::TextStream& s) { EXPECT_EQ(s.Discard(), Ravik::ResultOk); },
      [](Ravik::TextStream& s) { EXPECT_EQ(s.Close(), Ravik::ResultOk); },
      [](Ravik::TextStream&) {},  // destroyed open
  };
  for (const auto& end : endings) {
    {
      Ravik::TextStream stream;
      stream.wEncoding = Ravik::EncodingUtf16LE;  // whatever it held, a new file's text is ANSI
      ASSERT_EQ(stream.OpenTemporary(dir.Wide("new.tmp")), Ravik::ResultOk);
      EXPECT_EQ(stream.wEncoding, Ravik::EncodingAnsi);
      stream.Append(TEXT("a\n"));
      ExpectNoOtherOpening(dir, "new.tmp");
      end(stream);
    }
    EXPECT_EQ(dir.Names(), std::vector<std::string>{});
  }
}

// Kept, the file takes the name, replacing what was there, and the stream
// holds it until it is closed; the name it was made under is gone.
TEST(FStream, KeptTemporaryFileTakesItsName) {
  TestDir dir;
  dir.WriteFile("listing.txt", "old");
  Ravik::TextStream stream;
  ASSERT_EQ(stream.OpenTemporary(dir.Wide("new.tmp")), Ravik::ResultOk);
  stream.Append(TEXT("b\n"));
  ASSERT_EQ(stream.Keep(dir.Wide("listing.txt")), Ravik::ResultOk);
  EXPECT_TRUE(stream.bOpen);
  ExpectHeldAlone(dir, "listing.txt");
  EXPECT_EQ(stream.Close(), Ravik::ResultOk);
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"listing.txt"});
  EXPECT_EQ(dir.ReadFile("listing.txt"), "b\r\n");
}

// A name that cannot be replaced (held by another opening) fails the keep;
// the file is marked again, so that its close would leave nothing, and the
// earlier file keeps its bytes. Tried again once the holder has let go, it
// takes the name.
TEST_F(FStreamReports, KeepThatFailsLeavesTheFileMarked) {
  dir.WriteFile("listing.txt", "");
  Ravik::FStream holder;
  ASSERT_EQ(holder.Open(dir.Wide("listing.txt")), Ravik::ResultOk);
  ASSERT_EQ(holder.Write("old", 3), Ravik::ResultOk);
  Ravik::TextStream stream;
  ASSERT_EQ(stream.OpenTemporary(dir.Wide("new.tmp")), Ravik::ResultOk);
  stream.Append(TEXT("new"));
  SetLastError(0);
  EXPECT_EQ(stream.Keep(dir.Wide("listing.txt")), Ravik::ResultKeepFailed);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(log.Last(),
            "Ravik::FStream::Keep >> SetFileInformationByHandle returned an error. Error code: 0x5");
  EXPECT_TRUE(stream.bMarked);
  EXPECT_EQ(holder.Close(), Ravik::ResultOk);
  EXPECT_EQ(dir.ReadFile("listing.txt"), "old");
  EXPECT_EQ(stream.Keep(dir.Wide("listing.txt")), Ravik::ResultOk);
  EXPECT_EQ(stream.Close(), Ravik::ResultOk);
  EXPECT_FALSE(dir.Exists("new.tmp"));
  EXPECT_EQ(dir.ReadFile("listing.txt"), "new");
}

TEST_F(FStreamReports, ReadOnlyFileIsNotOpened) {
  dir.WriteFile("readonly.txt", "protected");
  std::filesystem::permissions(dir.Path("readonly.txt"), std::filesystem::perms::owner_read |
                                                             std::filesystem::perms::group_read |
                                                             std::filesystem::perms::others_read);
#ifdef _WIN32
  // Wine keeps the read-only attribute as permission bits, which do not
  // stop root: there is nothing to test on such a host.
  HANDLE probe = CreateFileW(dir.Wide("readonly.txt").c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (probe != INVALID_HANDLE_VALUE) {
    CloseHandle(probe);
    GTEST_SKIP() << "this host lets the read-only file be opened for writing";
  }
#endif
  Ravik::FStream readOnly;
  EXPECT_EQ(readOnly.Open(dir.Wide("readonly.txt")), Ravik::ResultOpenFailed);
  EXPECT_EQ(log.Last(), "Ravik::FStream::Open >> CrateFile returned INVALID_HANDLE_VALUE. Error code: 0x50");
  EXPECT_EQ(dir.ReadFile("readonly.txt"), "protected");
}

// A stream is made closed, as every Close leaves it: nothing may be
// written before an Open.
TEST(FStream, WritesFollowOneAnother) {
  TestDir dir;
  Ravik::FStream stream;
  ExpectClosedState(stream);
  ASSERT_EQ(stream.Open(dir.Wide("out.bin")), Ravik::ResultOk);
  const std::string first = Bytes(10, 'a');
  const std::string second = Bytes(20, 'A');
  EXPECT_EQ(stream.Write(first.data(), 10), Ravik::ResultOk);
  EXPECT_EQ(stream.Write(second.data(), 20), Ravik::ResultOk);
  EXPECT_EQ(stream.liWritePos, 30);
  EXPECT_EQ(stream.liFileSize.QuadPart, 30);
  EXPECT_EQ(stream.Write("", 0), Ravik::ResultOk);
  EXPECT_EQ(stream.liWritePos, 30);
  EXPECT_EQ(stream.Close(), Ravik::ResultOk);
  ExpectClosedState(stream);
  EXPECT_EQ(dir.ReadFile("out.bin"), first + second);
}

TEST(FStream, ReopenedStreamWritesFromTheStart) {
  TestDir dir;
  Ravik::FStream stream;
  ASSERT_EQ(stream.Open(dir.Wide("a.txt")), Ravik::ResultOk);
  ASSERT_EQ(stream.Write("first run", 9), Ravik::ResultOk);
  ASSERT_EQ(stream.Close(), Ravik::ResultOk);
  ASSERT_EQ(stream.Open(dir.Wide("a.txt")), Ravik::ResultOk);
  EXPECT_EQ(stream.liWritePos, 0);
  ASSERT_EQ(stream.Write("2nd", 3), Ravik::ResultOk);
  ASSERT_EQ(stream.Close(), Ravik::ResultOk);
  EXPECT_EQ(dir.ReadFile("a.txt"), "2nd");
}

// Opening an open stream closes the held file first: no handle leaks, and
// the first file is free for others again.
TEST(FStream, OpenOnAnOpenStreamReleasesTheHeldFile) {
  TestDir dir;
  Ravik::FStream stream;
  ASSERT_EQ(stream.Open(dir.Wide("a.txt")), Ravik::ResultOk);
  ASSERT_EQ(stream.Write("a", 1), Ravik::ResultOk);
  ASSERT_EQ(stream.Open(dir.Wide("b.txt")), Ravik::ResultOk);
  EXPECT_EQ(stream.liWritePos, 0);
  Ravik::FStream other;
  EXPECT_EQ(other.Open(dir.Wide("a.txt")), Ravik::ResultOk);
}

TEST(FStream, DestructionClosesAnOpenFile) {
  TestDir dir;
  {
    Ravik::FStream stream;
    ASSERT_EQ(stream.Open(dir.Wide("a.txt")), Ravik::ResultOk);
    ASSERT_EQ(stream.Write("xyz", 3), Ravik::ResultOk);
  }
  Ravik::FStream again;
  EXPECT_EQ(again.Open(dir.Wide("a.txt")), Ravik::ResultOk);
}

// A refused positioning stops the write: writing at an unknown position
// could put the bytes anywhere.
TEST_F(FStreamReports, RefusedPositioningWritesNothing) {
  Ravik::FStream stream;
  ASSERT_EQ(stream.Open(dir.Wide("a.txt")), Ravik::ResultOk);
  ASSERT_EQ(stream.Write("abc", 3), Ravik::ResultOk);
  stream.liWritePos = -1;
  EXPECT_EQ(stream.Write("zzz", 3), Ravik::ResultSeekFailed);
  EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
  EXPECT_EQ(stream.liWritePos, -1);
  EXPECT_EQ(log.Last(), "Ravik::FStream::SetFilePtr >> SetFilePointerEx returned an error. Error code: 0x83");
  EXPECT_EQ(stream.Close(), Ravik::ResultOk);
  EXPECT_EQ(dir.ReadFile("a.txt"), "abc");
}

TEST_F(FStreamReports, ClosedStreamRefusesWriteAndClose) {
  Ravik::FStream stream;
  EXPECT_EQ(stream.Write("a", 1), Ravik::ResultNoHandle);
  EXPECT_EQ(log.Last(), "Ravik::FStream::Write >> Invalid handle. hFile is NULL");
  EXPECT_EQ(stream.Close(), Ravik::ResultNoHandle);
  EXPECT_EQ(log.Last(), "Ravik::FStream::Close >> Invalid handle. hFile is NULL");
  ASSERT_EQ(stream.Open(dir.Wide("a.txt")), Ravik::ResultOk);
  ASSERT_EQ(stream.Close(), Ravik::ResultOk);
  EXPECT_EQ(stream.Close(), Ravik::ResultNoHandle);
}

TEST_F(FStreamReports, HandleWithoutWritableFlagRefusesSilently) {
  Ravik::FStream stream;
  ASSERT_EQ(stream.Open(dir.Wide("a.txt")), Ravik::ResultOk);
  stream.bWritable = false;
  const std::size_t before = log.Messages().size();
  SetLastError(0);
  EXPECT_EQ(stream.Write("a", 1), Ravik::ResultNotWritable);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));  // every failing return leaves a code
  EXPECT_EQ(log.Messages().size(), before);
  EXPECT_EQ(stream.Close(), Ravik::ResultOk);
  EXPECT_EQ(dir.ReadFile("a.txt"), "");
}
