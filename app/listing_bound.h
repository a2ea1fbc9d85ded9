// A bound on the length of the listing's text in UTF-16 units, summed as the
// folder search delivers each record.
//
// The bound counts every record as if it were listed, with a CR for every
// line end and for every LF inside a name (the flush gives each one a CR):
// the text buffer is sized once from it and never moves. It is summed while
// each record is still in the cache; a pass of its own would read the whole
// snapshot once more, from memory.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/win32.h"

class ListingBound {
 public:
  void Add(const WIN32_FIND_DATAW& record) {
    if (++dwCount == nextDigit) {
      ++digits;
      nextDigit = nextDigit > UINT32_MAX / 10 ? UINT32_MAX : nextDigit * 10;
    }
    std::size_t nameUnits = 0;
    for (const WCHAR* unit = record.cFileName; *unit != 0; ++unit) nameUnits += *unit == TEXT('\n') ? 2 : 1;
    units += digits + 2 + nameUnits + 2;  // the number, ". ", the name, CR LF
  }

  std::size_t Units() const { return units; }

 private:
  std::size_t units = 0;
  std::uint32_t dwCount = 0;     // records so far
  std::size_t digits = 1;        // of dwCount
  std::uint32_t nextDigit = 10;  // the first count with one more digit
};
