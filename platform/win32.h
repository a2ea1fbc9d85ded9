// The one header through which the code reaches the system.
//
// On Windows it is <windows.h>. Elsewhere it declares the small part of
// Win32 that lister uses, served by the POSIX layer in platform/posix.
#pragma once

#ifdef _WIN32
#ifndef UNICODE
#define UNICODE
#endif
#ifndef _UNICODE
#define _UNICODE
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include "platform/posix/win32_posix.h"
#endif

#include <string>

// The entry point: Windows' C runtime calls it with -municode, the POSIX
// layer's main() calls it after converting the arguments to UTF-16.
extern "C" int wmain(int argc, WCHAR** argv);

// Wide text as the code handles it: UTF-16 on every host.
using WString = std::basic_string<WCHAR>;
