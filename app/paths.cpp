/*
 * Cuts the path at its last two backslashes: C:\Docs\a.exe gives a.exe, Docs and C:\Docs\*.
 */
#include "app/paths.h"

bool DerivePaths(WString& strExePath, WString& strFolderName, WString& strExeName) {
  const std::size_t lastSeparator = strExePath.rfind(TEXT('\\'));
  if (lastSeparator == WString::npos) return false;
  strExeName = strExePath.substr(lastSeparator + 1);
  // Erased only after the name is copied; the next rfind then meets the folder's own separator.
  strExePath.erase(lastSeparator);
  const std::size_t folderSeparator = strExePath.rfind(TEXT('\\'));
  strFolderName = folderSeparator == WString::npos ? strExePath : strExePath.substr(folderSeparator + 1);
  strExePath += TEXT("\\*");
  return true;
}
