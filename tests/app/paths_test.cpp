#include "app/paths.h"

#include <gtest/gtest.h>

#include <string>

// The names that Windows reads as devices in every folder, whatever their
// case and extension, and names that only look like them.
TEST(Paths, NamesOfDevices) {
  const struct {
    const char16_t* name;
    bool device;
  } cases[] = {
      {u"NUL.txt", true},        {u"nul.txt", true},       {u"Con.txt", true},       {u"AUX.txt", true},
      {u"PRN.txt", true},        {u"COM1.txt", true},      {u"com9.txt", true},      {u"LPT1.txt", true},
      {u"LPT9.log.txt", true},   {u"COM\u00B9.txt", true}, {u"LPT\u00B3.txt", true}, {u"CONIN$.txt", true},
      {u"CONOUT$.txt", true},    {u"NUL  .txt", true},     {u"NUL", true},           {u"COM0.txt", false},
      {u"COM10.txt", false},     {u"LPT.txt", false},      {u"NULL.txt", false},     {u"xNUL.txt", false},
      {u" NUL.txt", false},      {u"Trip.txt", false},     {u"CON_.txt", false},     {u".txt", false},
      {u"COM\u00B4.txt", false},
  };
  for (const auto& c : cases) {
    const WString name(reinterpret_cast<const WCHAR*>(c.name));
    EXPECT_EQ(NamesADevice(name), c.device) << std::string(name.begin(), name.end());
  }
}
