#include "ravik/textstream.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>
#include <memory>
#include <new>

#include "ravik/log.h"
#include "ravik/numtext.h"

namespace Ravik {

namespace {

constexpr WCHAR kLf = 10;
constexpr WCHAR kCr = 13;

constexpr UINT kCodePageGb18030 = 54936;

// Code pages that refuse WC_NO_BEST_FIT_CHARS: Windows allows them only the
// flags 0 and WC_ERR_INVALID_CHARS.
bool AcceptsNoBestFit(UINT codePage) {
  return codePage != CP_UTF8 && codePage != kCodePageGb18030;
}

WCHAR SwapBytes(WCHAR unit) {
  const auto value = static_cast<std::uint16_t>(unit);
  return static_cast<WCHAR>(static_cast<std::uint16_t>(value << 8 | value >> 8));
}

}  // namespace

TextStream::~TextStream() {
  if (bOpen) Close();
}

void TextStream::CloseForReopen() {
  if (hFile == nullptr) return;
  const bool bSkip = bSkipBomCheck;
  Close();
  bSkipBomCheck = bSkip;
}

StreamResult TextStream::Open(const WString& strName) {
  CloseForReopen();
  const StreamResult result = FStream::Open(strName);
  if (result != ResultOk) return result;
  if (bSkipBomCheck) {
    wEncoding = EncodingAnsi;
    return ResultOk;
  }
  // The value is taken little-endian whatever the read did: a failed or
  // short read leaves a value that matches no mark.
  unsigned char mark[2] = {0, 0};
  DWORD dwRead = 0;
  ReadFile(hFile, mark, sizeof mark, &dwRead, nullptr);
  const unsigned value = mark[0] | unsigned{mark[1]} << 8;
  if (value == 0xFEFF) wEncoding = EncodingUtf16LE;
  if (value == 0xFFFE) wEncoding = EncodingUtf16BE;
  if (wEncoding != EncodingAnsi) {
    liReadPos = 2;
    liWritePos = 2;
  }
  return ResultOk;
}

StreamResult TextStream::OpenTemporary(const WString& strName) {
  CloseForReopen();
  const StreamResult result = FStream::OpenTemporary(strName);
  if (result == ResultOk) wEncoding = EncodingAnsi;
  return result;
}

StreamResult TextStream::Sync() {
  const StreamResult flushed = Flush();
  if (flushed != ResultOk && flushed != ResultBufferEmpty) return flushed;
  return FStream::Sync();
}

StreamResult TextStream::Keep(const WString& strName) {
  const StreamResult flushed = Flush();
  if (flushed != ResultOk && flushed != ResultBufferEmpty) return flushed;
  return FStream::Keep(strName);
}

StreamResult TextStream::Discard() {
  DropText();
  wEncoding = EncodingAnsi;
  return FStream::Discard();
}

TextStream& TextStream::Append(const WString& strText) {
  // vector::insert grows geometrically, at most once per call.
  vecBuffer.insert(vecBuffer.end(), strText.begin(), strText.end());
  return *this;
}

// Gives every LF that does not follow a CR one in front of it; an LF at the
// very start always gets one. The buffer grows once, exactly, and the units
// move from the end, so the cost is linear in the buffer's length.
bool TextStream::InsertCarriageReturns() {
  const std::size_t length = vecBuffer.size();
  const WCHAR* units = vecBuffer.data();
  // Branch-free, so that the compiler can keep the loop tight.
  std::size_t inserts = units[0] == kLf ? 1 : 0;
  for (std::size_t i = 1; i < length; ++i)
    inserts += static_cast<std::size_t>((units[i] == kLf) & (units[i - 1] != kCr));
  if (inserts == 0) return true;

  // Flush runs from destructors too: a lack of memory must fail it, never
  // throw out of it.
  try {
    if (vecBuffer.capacity() < length + inserts) vecBuffer.reserve(length + inserts);
  } catch (const std::bad_alloc&) {
    return false;
  }
  vecBuffer.resize(length + inserts);  // within the capacity: no allocation
  WCHAR* buffer = vecBuffer.data();
  // From the end, each run of units from an LF that gets a CR up to the
  // part already moved moves in one copy, and its CR goes in front of it.
  // The units below `from` are not moved yet, so a CR before an LF is
  // still tested where it was; once `to` meets `from`, the rest is in place.
  std::size_t from = length;
  std::size_t to = length + inserts;
  while (to != from) {
    std::size_t lf = from - 1;  // one that gets a CR lies below `from` while to != from
    while (buffer[lf] != kLf || (lf != 0 && buffer[lf - 1] == kCr)) --lf;
    const std::size_t run = from - lf;
    std::memmove(buffer + to - run, buffer + lf, run * sizeof(WCHAR));
    to -= run;
    buffer[--to] = kCr;
    from = lf;
  }
  return true;
}

StreamResult TextStream::Flush() {
  if (hFile == nullptr)
    return ReportNoHandle(TEXT("Ravik::TextStream::Flush >> Invalid handle. hFile is NULL"), true);
  if (vecBuffer.empty()) return ResultBufferEmpty;
  if (!InsertCarriageReturns())
    return ReportFailure(TEXT("Ravik::TextStream::Flush >> No memory for the line ends. Error Code: "),
                         ERROR_NOT_ENOUGH_MEMORY, ResultConversionFailed);
  return wEncoding == EncodingAnsi ? FlushAnsi() : FlushUtf16();
}

StreamResult TextStream::FlushUtf16() {
  const bool swap = (wEncoding == EncodingUtf16BE) == (std::endian::native == std::endian::little);
  if (swap) std::transform(vecBuffer.begin(), vecBuffer.end(), vecBuffer.begin(), SwapBytes);
  // Write counts bytes in 32 bits: a larger buffer cannot go out whole
  // (4 GiB of text: more than the tests may take, so no test reaches it).
  const StreamResult result =
      vecBuffer.size() <= UINT32_MAX / sizeof(WCHAR)
          ? Write(vecBuffer.data(), static_cast<std::uint32_t>(vecBuffer.size() * sizeof(WCHAR)))
          : ReportFailure(TEXT("Ravik::TextStream::Flush >> Too much text for one write. Error Code: "),
                          ERROR_INVALID_PARAMETER, ResultWriteFailed);
  vecBuffer.clear();
  return result;
}

StreamResult TextStream::FlushAnsi() {
  const UINT codePage = GetACP();
  const DWORD flags = AcceptsNoBestFit(codePage) ? WC_NO_BEST_FIT_CHARS : 0;
  int bytes = 0;
  std::unique_ptr<char[]> area;
  // The conversion counts units in an int: 4 GiB of text would be needed to
  // pass it, more than the tests may take.
  if (vecBuffer.size() > INT_MAX) {
    SetLastError(ERROR_INVALID_PARAMETER);
  } else {
    // Ask for the size first: a character may need more than one byte.
    const int units = static_cast<int>(vecBuffer.size());
    const int needed =
        WideCharToMultiByte(CP_ACP, flags, vecBuffer.data(), units, nullptr, 0, nullptr, nullptr);
    if (needed > 0) {
      // Without memory for the area the conversion fails like any other:
      // the text stays, and the caller learns why from the last error.
      area.reset(new (std::nothrow) char[static_cast<std::size_t>(needed)]);
      if (area == nullptr)
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      else
        bytes =
            WideCharToMultiByte(CP_ACP, flags, vecBuffer.data(), units, area.get(), needed, nullptr, nullptr);
    }
  }
  if (bytes <= 0)
    return ReportFailure(
        TEXT("Ravik::TextStream::Flush >> Function \"WideCharToMultiByte\" returned an error. Error Code: "),
        GetLastError(), ResultConversionFailed);
  const StreamResult result = Write(area.get(), static_cast<std::uint32_t>(bytes));
  vecBuffer.clear();
  return result;
}

void TextStream::DropText() {
  vecBuffer.clear();
}

StreamResult TextStream::Close() {
  Flush();
  DropText();
  wEncoding = EncodingAnsi;
  return FStream::Close();
}

}  // namespace Ravik
