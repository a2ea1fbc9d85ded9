// Drives a text stream with a random sequence of Append and Flush calls and
// checks the file against a model of the bytes that must reach it: CR LF
// line ends inserted as the one-at-a-time walk does, the text in the ANSI
// code page (UTF-8 on this host), flushes following one another.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/posix/utf.h"
#include "ravik/textstream.h"
#include "tests/support/reference.h"

using reference::Require;

namespace {

// The file the runs write, made once and removed when the fuzzer ends.
const char* FilePath() {
  static char name[] = "/tmp/lister-fuzz-XXXXXX";
  static const bool made = [] {
    const int fd = mkstemp(name);
    if (fd < 0) std::abort();
    close(fd);
    std::atexit([] { unlink(name); });
    return true;
  }();
  static_cast<void>(made);
  return name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Ravik::TextStream stream;
  Require(stream.Open(layer::PathFromSystem(FilePath())) == Ravik::ResultOk);
  std::u16string pending;  // the model's buffer
  std::string file;        // the model's file
  std::size_t at = 0;
  while (at < size) {
    const std::uint8_t op = data[at++];
    if (op % 4 == 0) {
      const Ravik::StreamResult result = stream.Flush();
      Require(result == (pending.empty() ? Ravik::ResultBufferEmpty : Ravik::ResultOk));
      file += reference::Utf8(reference::InsertCarriageReturns(pending));
      pending.clear();
      Require(stream.vecBuffer.empty());
      continue;
    }
    // Append up to 63 units; LF and CR are made common so that line ends
    // meet each other and the seams between flushes.
    const std::size_t count = std::min<std::size_t>(op / 4, (size - at) / 2);
    std::u16string text = reference::Units(data + at, 2 * count);
    at += 2 * count;
    for (char16_t& unit : text) {
      if (unit % 7 == 0)
        unit = u'\n';
      else if (unit % 11 == 0)
        unit = u'\r';
    }
    Ravik::TextStream& same = stream.Append(WString(text.begin(), text.end()));
    Require(&same == &stream);
    pending += text;
  }
  Require(stream.Close() == Ravik::ResultOk);
  file += reference::Utf8(reference::InsertCarriageReturns(pending));

  std::ifstream in(FilePath(), std::ios::binary);
  const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Require(written == file);
  return 0;
}
