// A text file writer: a file stream plus a buffer of UTF-16 text that goes to
// the file, with CR LF line ends and encoded, only when flushed.
#pragma once

#include <vector>

#include "ravik/fstream.h"

namespace Ravik {

constexpr StreamResult ResultBufferEmpty = 100;       // Flush found nothing to write
constexpr StreamResult ResultConversionFailed = 101;  // the ANSI conversion failed; text kept

constexpr WORD EncodingAnsi = 0;     // the system's ANSI code page
constexpr WORD EncodingUtf16LE = 1;  // two bytes a unit, low byte first
constexpr WORD EncodingUtf16BE = 2;  // two bytes a unit, high byte first

// Its Open, OpenTemporary, Sync, Keep, Discard and Close hide the file
// stream's (which are not virtual) and deal with the buffered text first:
// Sync, Keep and Close write it, Discard drops it. Called through an
// FStream&, the file stream's own run, and the text is left unwritten.
class TextStream : public FStream {
 public:
  TextStream() = default;
  // Closes the stream when it is open: what the buffer holds is flushed.
  ~TextStream();

  // Opens the file as FStream::Open does and chooses the encoding: ANSI,
  // unless bSkipBomCheck is clear and the file starts with a UTF-16 mark.
  // An open stream is closed first, its text flushed to its own file; the
  // caller's bSkipBomCheck holds for the new one.
  StreamResult Open(const WString& strName);
  // Adds text to the buffer; writes nothing.
  TextStream& Append(const WString& strText);
  // Writes the buffer: every LF not already after a CR gets one, the text is
  // encoded and handed to Write in one piece, and the buffer is emptied
  // (kept, line ends converted, when the ANSI conversion fails).
  StreamResult Flush();
  // A new file's life, as the file stream's calls of the same names, which
  // these call: the new file holds no byte-order mark, so its text is ANSI;
  // Sync and Keep write what the buffer holds first (Flush), Discard drops
  // it unwritten.
  StreamResult OpenTemporary(const WString& strName);
  StreamResult Sync();
  StreamResult Keep(const WString& strName);
  StreamResult Discard();
  // Flushes, drops what could not be written and closes the file.
  StreamResult Close();
  // Drops the buffered text unwritten (its storage stays for later text).
  void DropText();

  // Makes room for `units` code units in all, so that appends up to that
  // size and the CRs that Flush inserts need no further allocation.
  void Reserve(std::size_t units) { vecBuffer.reserve(units); }

  std::vector<WCHAR> vecBuffer;
  WORD wEncoding = EncodingAnsi;

 private:
  // Closes an open stream before it opens another file, keeping the
  // caller's bSkipBomCheck.
  void CloseForReopen();
  // False, with nothing changed, when there is no memory for the CRs.
  bool InsertCarriageReturns();
  StreamResult FlushUtf16();
  StreamResult FlushAnsi();
};

}  // namespace Ravik
