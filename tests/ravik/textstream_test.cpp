#include "ravik/textstream.h"

#include <gtest/gtest.h>

#include "tests/ravik/logcapture.h"
#include "tests/support/testdir.h"

using TextStreamReports = WithLog;  // the tests that read reports

namespace {

WString Units(std::initializer_list<int> units) {
  WString text;
  for (int u : units) text.push_back(static_cast<WCHAR>(u));
  return text;
}

// Flushes each piece in turn through one stream and returns the file.
std::string FlushPieces(const std::vector<WString>& pieces) {
  TestDir dir;
  Ravik::TextStream stream;
  EXPECT_EQ(stream.Open(dir.Wide("t.txt")), Ravik::ResultOk);
  for (const WString& piece : pieces) {
    stream.Append(piece);
    EXPECT_EQ(stream.Flush(), Ravik::ResultOk);
  }
  EXPECT_EQ(stream.Close(), Ravik::ResultOk);
  return dir.ReadFile("t.txt");
}

}  // namespace

// The text stream's own life calls write its buffered text first; the file
// stream's, which they hide, know nothing of it.
TEST(TextStream, OwnLifeCallsWriteTheTextFirst) {
  const struct {
    const char* what;
    Ravik::StreamResult (*call)(Ravik::TextStream&, const TestDir&);
    std::string file;
  } cases[] = {
      {"Sync", [](Ravik::TextStream& s, const TestDir&) { return s.Sync(); }, "a\r\n"},
      {"FStream::Sync", [](Ravik::TextStream& s, const TestDir&) { return s.FStream::Sync(); }, ""},
      {"Keep", [](Ravik::TextStream& s, const TestDir& dir) { return s.Keep(dir.Wide("t.txt")); }, "a\r\n"},
      {"FStream::Keep",
       [](Ravik::TextStream& s, const TestDir& dir) { return s.FStream::Keep(dir.Wide("t.txt")); }, ""},
  };
  for (const auto& c : cases) {
    TestDir dir;
    Ravik::TextStream stream;
    ASSERT_EQ(stream.OpenTemporary(dir.Wide("t.~1")), Ravik::ResultOk) << c.what;
    stream.Append(TEXT("a\n"));
    EXPECT_EQ(c.call(stream, dir), Ravik::ResultOk) << c.what;
    stream.DropText();  // what the call left unwritten stays so
    if (!dir.Exists("t.txt")) {
      ASSERT_EQ(stream.Keep(dir.Wide("t.txt")), Ravik::ResultOk) << c.what;
    }
    EXPECT_EQ(stream.Close(), Ravik::ResultOk) << c.what;
    EXPECT_EQ(dir.ReadFile("t.txt"), c.file) << c.what;
  }
  // Closed through the file stream, the text never reaches the file.
  TestDir dir;
  Ravik::TextStream stream;
  ASSERT_EQ(stream.Open(dir.Wide("t.txt")), Ravik::ResultOk);
  stream.Append(TEXT("a\n"));
  EXPECT_EQ(static_cast<Ravik::FStream&>(stream).Close(), Ravik::ResultOk);
  EXPECT_EQ(dir.ReadFile("t.txt"), "");
  stream.DropText();
}

TEST(TextStream, LineFeedsGetACarriageReturnUnlessTheyHaveOne) {
  const struct {
    std::vector<WString> pieces;  // flushed one after another
    std::string file;
  } cases[] = {
      {{TEXT("a\nb")}, "a\r\nb"},
      {{TEXT("a\r\nb")}, "a\r\nb"},
      {{TEXT("a\rb")}, "a\rb"},
      {{TEXT("\n\n")}, "\r\n\r\n"},
      {{TEXT("\n")}, "\r\n"},
      {{TEXT("a\n\r\n\r\r\nb\n")}, "a\r\n\r\n\r\r\nb\r\n"},
      // A flush does not look at what the previous one wrote.
      {{TEXT("a\r"), TEXT("\nb")}, "a\r\r\nb"},
      {{TEXT("1. a\n"), TEXT("2. b\n")}, "1. a\r\n2. b\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(FlushPieces(c.pieces), c.file) << Narrow(c.pieces[0]);
}

TEST(TextStream, AppendCollectsTextWithoutWriting) {
  TestDir dir;
  Ravik::TextStream stream;
  // Text appended before the file is open waits for the first flush.
  stream.Append(TEXT("early "));
  ASSERT_EQ(stream.Open(dir.Wide("t.txt")), Ravik::ResultOk);
  Ravik::TextStream& same = stream.Append(TEXT("a")).Append(TEXT("")).Append(TEXT("b"));
  EXPECT_EQ(&same, &stream);
  EXPECT_EQ(stream.vecBuffer.size(), 8U);
  EXPECT_EQ(stream.liWritePos, 0);
  ASSERT_EQ(stream.Close(), Ravik::ResultOk);
  EXPECT_EQ(dir.ReadFile("t.txt"), "early ab");
}

TEST_F(TextStreamReports, FlushResults) {
  Ravik::TextStream stream;

  // No handle: 2 and a report even with nothing buffered; text is kept.
  EXPECT_EQ(stream.Flush(), Ravik::ResultNoHandle);
  EXPECT_EQ(log.Last(), "Ravik::TextStream::Flush >> Invalid handle. hFile is NULL");
  stream.Append(TEXT("kept"));
  EXPECT_EQ(stream.Flush(), Ravik::ResultNoHandle);
  EXPECT_EQ(stream.vecBuffer.size(), 4U);

  ASSERT_EQ(stream.Open(dir.Wide("t.txt")), Ravik::ResultOk);
  EXPECT_EQ(stream.Flush(), Ravik::ResultOk);
  EXPECT_TRUE(stream.vecBuffer.empty());
  const std::size_t reports = log.Messages().size();
  EXPECT_EQ(stream.Flush(), Ravik::ResultBufferEmpty);
  EXPECT_EQ(log.Messages().size(), reports);
  // Close with an empty buffer succeeds: the flush's 100 is not seen.
  EXPECT_EQ(stream.Close(), Ravik::ResultOk);
  EXPECT_EQ(dir.ReadFile("t.txt"), "kept");
}

TEST_F(TextStreamReports, CloseAfterAFailedOpenReportsTwiceAndDropsTheText) {
  Ravik::TextStream stream;
  EXPECT_EQ(stream.Open(dir.Wide("missing/t.txt")), Ravik::ResultOpenFailed);
  stream.Append(TEXT("lost"));
  const std::size_t reports = log.Messages().size();
  EXPECT_EQ(stream.Close(), Ravik::ResultNoHandle);
  const auto messages = log.Messages();
  ASSERT_EQ(messages.size(), reports + 2);
  EXPECT_EQ(messages[reports], "Ravik::TextStream::Flush >> Invalid handle. hFile is NULL");
  EXPECT_EQ(messages[reports + 1], "Ravik::FStream::Close >> Invalid handle. hFile is NULL");
  EXPECT_TRUE(stream.vecBuffer.empty());
}

TEST_F(TextStreamReports, DestructionFlushesAnOpenStreamAndReportsNothing) {
  {
    Ravik::TextStream stream;
    ASSERT_EQ(stream.Open(dir.Wide("t.txt")), Ravik::ResultOk);
    stream.Append(TEXT("line\n"));
  }
  {
    Ravik::TextStream closed;
    ASSERT_EQ(closed.Open(dir.Wide("u.txt")), Ravik::ResultOk);
    ASSERT_EQ(closed.Close(), Ravik::ResultOk);
    // Never opened: the text is dropped without a report.
    Ravik::TextStream never;
    never.Append(TEXT("dropped"));
  }
  EXPECT_TRUE(log.Messages().empty());
  EXPECT_EQ(dir.ReadFile("t.txt"), "line\r\n");
}

TEST(TextStream, Utf16EncodingsWriteTwoBytesPerUnit) {
  const WString text = Units({'a', 10, 0x3A9, 0xD83D, 0xDE00});
  const struct {
    WORD encoding;
    std::string file;
  } cases[] = {
      {Ravik::EncodingUtf16LE, std::string("a\0\r\0\n\0\xA9\x03\x3D\xD8\x00\xDE", 12)},
      {Ravik::EncodingUtf16BE, std::string("\0a\0\r\0\n\x03\xA9\xD8\x3D\xDE\x00", 12)},
  };
  for (const auto& c : cases) {
    TestDir dir;
    Ravik::TextStream stream;
    ASSERT_EQ(stream.Open(dir.Wide("t.txt")), Ravik::ResultOk);
    stream.wEncoding = c.encoding;
    stream.Append(text);
    EXPECT_EQ(stream.Flush(), Ravik::ResultOk);
    EXPECT_TRUE(stream.vecBuffer.empty());
    EXPECT_EQ(stream.Close(), Ravik::ResultOk);
    EXPECT_EQ(stream.wEncoding, Ravik::EncodingAnsi);
    EXPECT_EQ(dir.ReadFile("t.txt"), c.file) << c.encoding;
  }
}

// The mark can only be looked for in a file that Open just emptied and
// opened for writing only: the read fails and the stream stays ANSI.
TEST(TextStream, MarkDetectionOnAnEmptiedFileKeepsAnsi) {
  TestDir dir;
  dir.WriteFile("marked.txt", std::string("\xFF\xFEx\0", 4));
  Ravik::TextStream stream;
  stream.bSkipBomCheck = false;
  ASSERT_EQ(stream.Open(dir.Wide("marked.txt")), Ravik::ResultOk);
  EXPECT_EQ(stream.wEncoding, Ravik::EncodingAnsi);
  EXPECT_EQ(stream.liWritePos, 0);
  EXPECT_EQ(stream.liReadPos, 0);
  stream.Append(TEXT("x"));
  EXPECT_EQ(stream.Close(), Ravik::ResultOk);
  EXPECT_TRUE(stream.bSkipBomCheck);
  EXPECT_EQ(dir.ReadFile("marked.txt"), "x");
}

// Characters outside the ANSI code page: on a single-byte code page they
// become its default character, never a look-alike; on UTF-8 and other
// multi-byte code pages they take more bytes than units and still arrive.
TEST(TextStream, AnsiConversionOfCharactersBeyondAscii) {
  TestDir dir;
  Ravik::TextStream stream;
  ASSERT_EQ(stream.Open(dir.Wide("t.txt")), Ravik::ResultOk);
  stream.Append(Units({0x100, 0xE9, 0x4E2D, '\n'}));  // A with macron, e acute, a CJK ideograph
  EXPECT_EQ(stream.Flush(), Ravik::ResultOk);
  ASSERT_EQ(stream.Close(), Ravik::ResultOk);
  const std::string file = dir.ReadFile("t.txt");
  switch (GetACP()) {
    case 1252: EXPECT_EQ(file, "?\xE9?\r\n"); break;
    case CP_UTF8: EXPECT_EQ(file, "\xC4\x80\xC3\xA9\xE4\xB8\xAD\r\n"); break;
    default: {
      // Any other code page: the bytes that the system's own conversion
      // gives, with the stream's flag, then CR LF.
      const WString text = Units({0x100, 0xE9, 0x4E2D});
      char bytes[16];
      const int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text.data(),
                                        static_cast<int>(text.size()), bytes, sizeof bytes, nullptr, nullptr);
      ASSERT_GT(n, 0) << "code page " << GetACP();
      EXPECT_EQ(file, std::string(bytes, static_cast<std::size_t>(n)) + "\r\n") << "code page " << GetACP();
    }
  }
}
