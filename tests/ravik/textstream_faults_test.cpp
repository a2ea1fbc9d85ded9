// The text stream's failure paths, reached through the layer's faults: what
// the buffer keeps, the line ends against their reference, the encoding a
// mark chooses, a stream opened again, and no memory for the ANSI area or
// the line ends.
#include <memory>
#include <vector>

#include "ravik/textstream.h"
#include "tests/ravik/stream_faults.h"
#include "tests/support/allocation_faults.h"
#include "tests/support/reference.h"

using layer::Call;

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
    const std::u16string expected =
        reference::InsertCarriageReturns(std::u16string(input.begin(), input.end()));
    ASSERT_EQ(stream.vecBuffer, std::vector<WCHAR>(expected.begin(), expected.end()));
  }
  stream.vecBuffer.clear();
}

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
    // Opened again, the stream starts from ANSI at the start of the file.
    ASSERT_EQ(stream.Open(dir.Wide("again")), Ravik::ResultOk);
    EXPECT_EQ(stream.wEncoding, Ravik::EncodingAnsi) << c.bytes;
    stream.Append(TEXT("a"));
    EXPECT_EQ(stream.Close(), Ravik::ResultOk);
    EXPECT_EQ(dir.ReadFile("again"), "a") << c.bytes;
  }
}

// Opened again while open, the stream first closes its file as Close does:
// the pending text goes to the file it was meant for, and the caller's
// choice to look for a mark holds for the next file.
TEST_F(StreamFaults, OpenedAgainWhileOpen) {
  Ravik::TextStream stream;
  ASSERT_EQ(stream.Open(dir.Wide("first")), Ravik::ResultOk);
  stream.Append(TEXT("first\n"));
  stream.bSkipBomCheck = false;
  layer::ArmRead("\xFF\xFE");
  ASSERT_EQ(stream.Open(dir.Wide("second")), Ravik::ResultOk);
  EXPECT_EQ(stream.wEncoding, Ravik::EncodingUtf16LE);
  EXPECT_TRUE(stream.vecBuffer.empty());
  EXPECT_EQ(dir.ReadFile("first"), "first\r\n");
  ASSERT_EQ(stream.OpenTemporary(dir.Wide("third")), Ravik::ResultOk);
  EXPECT_EQ(stream.Close(), Ravik::ResultOk);
  EXPECT_EQ(dir.ReadFile("second"), "");
}

// Without memory for the ANSI area the conversion fails and the text stays.
TEST_F(StreamFaults, NoMemoryForTheAnsiAreaKeepsTheText) {
  Ravik::TextStream stream;
  ASSERT_EQ(stream.Open(dir.Wide("a")), Ravik::ResultOk);
  stream.Append(TEXT("abc"));
  allocation::ArmFault(1);
  const Ravik::StreamResult result = stream.Flush();
  const DWORD error = GetLastError();
  allocation::Disarm();
  EXPECT_EQ(result, Ravik::ResultConversionFailed);
  EXPECT_EQ(error, ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(stream.vecBuffer.size(), 3U);
  stream.DropText();
  EXPECT_EQ(stream.Close(), Ravik::ResultOk);
  EXPECT_EQ(dir.ReadFile("a"), "");
}

// Without memory for the CRs the flush fails and keeps the text as it was;
// the stream's destruction, which flushes, throws nothing either.
TEST_F(StreamFaults, NoMemoryForTheLineEnds) {
  auto stream = std::make_unique<Ravik::TextStream>();
  ASSERT_EQ(stream->Open(dir.Wide("a")), Ravik::ResultOk);
  stream->Append(TEXT("a\nb\n"));
  stream->vecBuffer.shrink_to_fit();
  const std::vector<WCHAR> appended = stream->vecBuffer;
  // Only the growth fails: the text does not go out without its CRs.
  allocation::ArmFault(1);
  const Ravik::StreamResult result = stream->Flush();
  const DWORD error = GetLastError();
  allocation::Disarm();
  EXPECT_EQ(result, Ravik::ResultConversionFailed);
  EXPECT_EQ(error, ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(stream->vecBuffer, appended);
  EXPECT_EQ(dir.ReadFile("a"), "");
  allocation::ArmFault(1, true);
  [&]() noexcept { stream.reset(); }();  // a throw here ends the test program
  allocation::Disarm();
  EXPECT_EQ(dir.ReadFile("a"), "");
}

// The flush grows the text once, to exactly what its CRs need, and takes
// the ANSI area: no more memory than that.
TEST_F(StreamFaults, FlushTakesExactlyTheMemoryItNeeds) {
  Ravik::TextStream stream;
  ASSERT_EQ(stream.Open(dir.Wide("a")), Ravik::ResultOk);
  WString text;
  for (int i = 0; i < 500; ++i) text += TEXT("a\n");
  stream.Append(text);
  stream.vecBuffer.shrink_to_fit();
  const std::uint64_t before = allocation::Bytes();
  ASSERT_EQ(stream.Flush(), Ravik::ResultOk);
  // 1,500 units with the CRs, and their 1,500 ANSI bytes.
  EXPECT_EQ(allocation::Bytes() - before, 1500 * sizeof(WCHAR) + 1500);
  EXPECT_EQ(stream.Close(), Ravik::ResultOk);
}
