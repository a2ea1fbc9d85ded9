#include "platform/posix/utf.h"

#include <gtest/gtest.h>

using layer::LoneSurrogate;

TEST(Utf, WellFormedUtf8DecodesToUtf16) {
  EXPECT_EQ(layer::DecodeUtf8("a.jpg"), u"a.jpg");
  EXPECT_EQ(layer::DecodeUtf8("\xC3\xA9\xE4\xB8\xAD"), u"\u00E9\u4E2D");
  EXPECT_EQ(layer::DecodeUtf8("\xF0\x9F\x98\x80"), u"\U0001F600");
  EXPECT_EQ(layer::DecodeUtf8("\xF4\x8F\xBF\xBF"), u"\U0010FFFF");
  // Below the surrogates, ED still leads well-formed sequences (Hangul).
  EXPECT_EQ(layer::DecodeUtf8("\xED\x80\x80\xED\x9F\xBF"), u"\uD000\uD7FF");
  // The first and last lead bytes of each length.
  EXPECT_EQ(layer::DecodeUtf8("\xC2\x80\xDF\xBF"), u"\u0080\u07FF");
  EXPECT_EQ(layer::DecodeUtf8("\xE0\xA0\x80\xEF\xBF\xBF"), u"\u0800\uFFFF");
  EXPECT_EQ(layer::DecodeUtf8("\xF0\x90\x80\x80"), u"\U00010000");
}

// Bytes that are not part of a well-formed sequence become U+DC00 + byte,
// one unit per byte, and the rest decodes as usual.
TEST(Utf, InvalidBytesBecomeLoneSurrogates) {
  const struct {
    const char* bytes;
    std::u16string text;
  } cases[] = {
      {"\xFF", u"\xDCFF"},
      {"a\x80"
       "b",
       u"a\xDC80"
       u"b"},
      {"\xC0\xAF", u"\xDCC0\xDCAF"},                      // overlong '/'
      {"\xE0\x80\x80", u"\xDCE0\xDC80\xDC80"},            // overlong NUL
      {"\xED\xA0\x80", u"\xDCED\xDCA0\xDC80"},            // encoded surrogate
      {"\xF4\x90\x80\x80", u"\xDCF4\xDC90\xDC80\xDC80"},  // above U+10FFFF
      {"\xF0\x9F\x98", u"\xDCF0\xDC9F\xDC98"},            // cut short
      {"\xE4\xB8"
       "a",
       u"\xDCE4\xDCB8"
       u"a"},
  };
  for (const auto& c : cases) EXPECT_EQ(layer::DecodeUtf8(c.bytes), c.text) << c.bytes;
  // Cut short by the end of the view, not of the string behind it.
  EXPECT_EQ(layer::DecodeUtf8(std::string_view("\xF0\x9F\x98\x80", 3)), u"\xDCF0\xDC9F\xDC98");
  EXPECT_EQ(layer::DecodeUtf8(std::string_view("\xE4\xB8\xAD", 2)), u"\xDCE4\xDCB8");
}

TEST(Utf, EveryByteStringRoundTrips) {
  std::string all;
  for (int b = 1; b < 256; ++b) all.push_back(static_cast<char>(b));
  // The last three: the first code point above the first plane, planes
  // above, and the last code point.
  const std::string samples[] = {all,     "\xF0\x9F\x98\x80\x80", "\xED\xBF\xBF",     "\xC3",
                                 "plain", "\xF0\xA0\xAE\xB7",     "\xF4\x8F\xBF\xBF", "\xF0\x90\x80\x80"};
  for (const std::string& bytes : samples)
    EXPECT_EQ(layer::EncodeUtf8(layer::DecodeUtf8(bytes), LoneSurrogate::Escape), bytes);
}

TEST(Utf, LoneSurrogatesOnTheWayOut) {
  const std::u16string text =
      u"a\xDC80\xD800"
      u"b\xDC41";
  EXPECT_EQ(layer::EncodeUtf8(text, LoneSurrogate::Escape),
            "a\x80\xEF\xBF\xBD"
            "b\xEF\xBF\xBD");
  EXPECT_EQ(layer::EncodeUtf8(text, LoneSurrogate::Replace),
            "a\xEF\xBF\xBD\xEF\xBF\xBD"
            "b\xEF\xBF\xBD");
  EXPECT_EQ(layer::EncodeUtf8(text, LoneSurrogate::Reject, nullptr), SIZE_MAX);
}

TEST(Utf, PathsSwapSeparators) {
  EXPECT_EQ(layer::PathFromSystem("/home/u/Trip/lister"), u"\\home\\u\\Trip\\lister");
  EXPECT_EQ(layer::PathToSystem(u"sub\\Trip.txt"), "sub/Trip.txt");
  EXPECT_EQ(layer::PathToSystem(layer::PathFromSystem("/a\xFF/b")), "/a\xFF/b");
}

// A '\' in a system name is no separator: it goes in as U+F05C and comes
// back as itself, so "x\y" never names "x/y". A U+F05C that a name really
// holds must not come back as '\'.
TEST(Utf, BackslashesInSystemNames) {
  EXPECT_EQ(layer::PathFromSystem("/t/..\\etc/lister"),
            u"\\t\\..\xF05C"
            u"etc\\lister");
  const std::string paths[] = {"/t/x\\y/lister", "..\\..\\etc", "/t/\xEF\x81\x9C/lister",
                               "a\\\xEF\x81\x9C\\b"};
  for (const std::string& path : paths)
    EXPECT_EQ(layer::PathToSystem(layer::PathFromSystem(path)), path) << path;
  EXPECT_EQ(layer::PathToSystem(u"x\xF05Cy\\z"), "x\\y/z");
}
