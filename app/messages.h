// The driver's message boxes. Texts are composed in a fixed array, so that a
// box needs no memory of the program's own. user32 is loaded for the first
// box only: a run that shows none, nearly every run, never loads it.
#pragma once

#include "platform/win32.h"

// Reserves the address space that loading user32 for a box takes, at the
// start of a run: a run that then fills the rest still finds room for its
// box, which gives the reservation back just before it loads user32.
// Where even that room is missing at the start, nothing is held.
void HoldRoomForTheBox();

// A box with the caption "Error", one OK button and `szText`. The first
// box gives back the room held for it and loads user32 from the system
// folder: only once the DLL search is limited to it. Loading needs room:
// under a lack of memory the caller gives back what it holds as well.
// Where user32 cannot be loaded no box is shown.
void ShowError(const WCHAR* szText);

// A box with "wmain", `szDetail` and `error` as ErrorCodeToText writes it.
void ShowWmainError(const WCHAR* szDetail, DWORD error);

// As ShowWmainError (without the code where `bWithCode` is false: a
// failure the system gave no code for), followed, on a line of its own, by
// "wmain >> ", `szLeft`, " is left behind: delete it. Error code: " and
// `leftError`: the box for a failure whose clean-up could not remove a file.
void ShowWmainErrorLeftBehind(const WCHAR* szDetail, bool bWithCode, DWORD error, const WCHAR* szLeft,
                              DWORD leftError);

// "wmain >> The listing file could not be written: Windows reads ",
// `szListingName`, " as a device, not a file. Rename the folder.".
void ShowDeviceName(const WCHAR* szListingName);

// "wmain >> Not enough memory. Error code: 0x8".
void ShowNoMemory();
