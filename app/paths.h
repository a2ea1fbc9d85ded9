// What the tool derives from its own path, argv[0].
#pragma once

#include "platform/win32.h"

// Takes the executable's path in strExePath. When it holds a backslash, the
// only separator that counts: strExeName becomes the text after the last
// one, strExePath the folder path before it, strFolderName the folder path's
// last component (all of it when it has no backslash), and strExePath then
// the search pattern, the folder path followed by "\*". Without a backslash
// nothing changes and the result is false: the start did not give the path.
bool DerivePaths(WString& strExePath, WString& strFolderName, WString& strExeName);

// Whether Windows reads `strFileName`, a name without a folder, as a device
// rather than a file: CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM1 to COM9 and
// LPT1 to LPT9 (the superscript digits 1, 2 and 3 too), in any letter case,
// with any extension, and with spaces before it ("NUL .txt"). Writing to
// such a name writes to the device, in every folder.
bool NamesADevice(const WString& strFileName);
