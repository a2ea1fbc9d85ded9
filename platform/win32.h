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

// About what loading user32 for a message box maps into a 32-bit Windows
// process, with the DLLs it brings in (gdi32, win32u, imm32 and more): the
// room that the driver holds for its box from the start of a run, and what
// the POSIX layer's stand-in for user32 maps when a box loads it, one
// figure for both.
constexpr SIZE_T kUser32Room = SIZE_T{4} << 20;

// Wide text as the code handles it: UTF-16 on every host.
using WString = std::basic_string<WCHAR>;
