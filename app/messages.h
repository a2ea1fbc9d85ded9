// The driver's message boxes. Each needs no memory to be shown: texts are
// composed in a fixed array, and MessageBoxW is found before anything large
// is allocated.
#pragma once

#include "platform/win32.h"

// Loads user32 from the system folder and finds MessageBoxW in it. Called
// once the DLL search is limited to the system folder; until then, and when
// user32 cannot be loaded, no box can be shown.
void LoadMessageBox();

// A box with the caption "Error", one OK button and `szText`.
void ShowError(const WCHAR* szText);

// A box with "wmain", `szDetail` and `error` as ErrorCodeToText writes it.
void ShowWmainError(const WCHAR* szDetail, DWORD error);

// As ShowWmainError (without the code where `bWithCode` is false: a
// failure the system gave no code for), followed, on a line of its own, by
// "wmain >> ", `szLeft`, " is left behind: delete it. Error code: " and
// `leftError`: the box for a failure whose clean-up could not remove a file.
void ShowWmainErrorLeftBehind(const WCHAR* szDetail, bool bWithCode, DWORD error, const WCHAR* szLeft,
                              DWORD leftError);

// "wmain >> Not enough memory. Error code: 0x8".
void ShowNoMemory();
