/*
 * Cuts the executable's path into names and a search pattern, and tests a file name for a device's
 * by its text alone, without asking the system.
 */
#include "app/paths.h"

#include <cstddef>

bool DerivePaths(WString& strExePath, WString& strFolderName, WString& strExeName) {
  const std::size_t lastSeparator = strExePath.rfind(TEXT('\\'));
  if (lastSeparator == WString::npos) return false;
  strExeName = strExePath.substr(lastSeparator + 1);
  // The executable's name must be copied before this cut. "C:\a\b.exe" gives "b.exe", then "C:\a",
  // "a" and last "C:\a\*"; "C:\b.exe" gives the folder name "C:".
  strExePath.erase(lastSeparator);
  const std::size_t folderSeparator = strExePath.rfind(TEXT('\\'));
  strFolderName = folderSeparator == WString::npos ? strExePath : strExePath.substr(folderSeparator + 1);
  strExePath += TEXT("\\*");
  return true;
}

namespace {

WCHAR Upper(WCHAR unit) {
  return unit >= TEXT('a') && unit <= TEXT('z') ? static_cast<WCHAR>(unit - TEXT('a') + TEXT('A')) : unit;
}

// Only strBase is folded to upper case, so szDevice must come in capitals. Both must end together:
// neither "CO" nor "CONX" matches "CON".
bool Is(const WString& strBase, const WCHAR* szDevice) {
  std::size_t i = 0;
  for (; i < strBase.size() && szDevice[i] != 0; ++i)
    if (Upper(strBase[i]) != szDevice[i]) return false;
  return i == strBase.size() && szDevice[i] == 0;
}

// A port's number: 1 to 9, or a superscript 1, 2 or 3.
bool IsPortDigit(WCHAR unit) {
  return (unit >= TEXT('1') && unit <= TEXT('9')) || unit == 0x00B9 || unit == 0x00B2 || unit == 0x00B3;
}

}  // namespace

bool NamesADevice(const WString& strFileName) {
  // The first dot ends the base, so "NUL.a.txt" leaves "NUL"; without a dot the whole name stays.
  WString strBase = strFileName.substr(0, strFileName.find(TEXT('.')));
  while (!strBase.empty() && strBase.back() == TEXT(' ')) strBase.pop_back();
  for (const WCHAR* szDevice :
       {TEXT("CON"), TEXT("PRN"), TEXT("AUX"), TEXT("NUL"), TEXT("CONIN$"), TEXT("CONOUT$")})
    if (Is(strBase, szDevice)) return true;
  // The length test comes first, keeping strBase[3] in range and letting "COM10" through as a
  // file.
  if (strBase.size() != 4 || !IsPortDigit(strBase[3])) return false;
  const WString strPort = strBase.substr(0, 3);
  return Is(strPort, TEXT("COM")) || Is(strPort, TEXT("LPT"));
}
