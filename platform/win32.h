// The one header through which the code reaches the system.
//
// On Windows it is <windows.h>. Elsewhere it declares the small part of
// Win32 that lister uses, served by the POSIX layer in platform/posix.
#pragma once

#ifdef _WIN32
// UNICODE, WIN32_LEAN_AND_MEAN and NOMINMAX come from the build (the win32
// target), so that every file that includes <windows.h> sees the same.
#include <windows.h>
#else
#include "platform/win32_posix.h"
#endif

#include <string>

// The entry point: Windows' C runtime calls it with -municode, the POSIX
// layer's main() calls it after converting the arguments to UTF-16.
extern "C" int wmain(int argc, WCHAR** argv);

// Whether the system reads some file names (NUL.txt, COM1.log) as devices,
// in every folder: Windows does; a POSIX host has no such names.
#ifdef _WIN32
constexpr bool kDeviceNames = true;
#else
constexpr bool kDeviceNames = false;
#endif

// Wide text as the code handles it: UTF-16 on every host.
using WString = std::basic_string<WCHAR>;
