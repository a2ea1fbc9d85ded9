#include "app/listing_bound.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

namespace {

WIN32_FIND_DATAW Record(const std::u16string& name) {
  WIN32_FIND_DATAW record{};
  for (std::size_t i = 0; i < name.size(); ++i) record.cFileName[i] = static_cast<WCHAR>(name[i]);
  return record;
}

// The text that lists `count` records named `name`, CR LF line ends and
// CRs before LFs included, as the flush makes it: the bound it must equal.
std::size_t ListingOf(std::size_t count, const std::u16string& name) {
  std::size_t units = 0;
  std::size_t lineFeeds = 0;
  for (const char16_t unit : name) lineFeeds += unit == u'\n' ? 1 : 0;
  for (std::size_t n = 1; n <= count; ++n)
    units += std::to_string(n).size() + 2 + name.size() + lineFeeds + 2;
  return units;
}

}  // namespace

// Where every record is listed the bound is the text's exact length: a
// number grows by a digit at 10, 100, 1000 and so on, and a name's LF gets
// a CR. Too small, the buffer would move; too large, a full address space
// would say 0x8 sooner than it must.
TEST(ListingBound, IsTheExactLengthWhenEveryRecordIsListed) {
  const struct {
    std::size_t count;
    std::u16string name;
  } cases[] = {
      {0, u"a.jpg"}, {1, u"a.jpg"}, {9, u"a.jpg"}, {10, u"a.jpg"}, {11, u"a.jpg"}, {99, u"x"},
      {100, u"x"},   {1000, u"x"},  {10000, u"x"}, {3, u"\n"},     {2, u"a\nb\n"},
  };
  for (const auto& c : cases) {
    ListingBound bound;
    const WIN32_FIND_DATAW record = Record(c.name);
    for (std::size_t i = 0; i < c.count; ++i) bound.Add(record);
    EXPECT_EQ(bound.Units(), ListingOf(c.count, c.name)) << c.count << " records";
  }
}
