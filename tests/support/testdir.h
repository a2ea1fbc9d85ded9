// A fresh folder per test, removed afterwards, with the helpers tests need
// to make and read files in it on either host.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/win32.h"

class TestDir {
 public:
  TestDir();
  ~TestDir();
  TestDir(const TestDir&) = delete;
  TestDir& operator=(const TestDir&) = delete;

  std::filesystem::path Path(const std::string& name = "") const;
  // The path as the code hands it to Win32: UTF-16 with '\' separators.
  WString Wide(const std::string& name = "") const;

  void WriteFile(const std::string& name, const std::string& bytes) const;
  std::string ReadFile(const std::string& name) const;
  bool Exists(const std::string& name) const;
  // The names that the folder `name` holds, sorted.
  std::vector<std::string> Names(const std::string& name = "") const;

 private:
  std::filesystem::path root;
};

// UTF-8 for readable assertions on UTF-16 text (unpaired surrogates as
// U+FFFD).
std::string Narrow(const WString& text);
WString Widen(const std::string& ascii);
