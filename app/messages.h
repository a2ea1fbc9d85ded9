// The driver's message boxes. Texts are composed in a fixed array, so that a
// box needs no memory of the program's own. user32 is loaded for the first
// box only: a run that shows none, nearly every run, never loads it.
#pragma once

#include "platform/win32.h"

// Room for a box, in two ways, each for its own case:
// - Held from the start: the address space that loading user32 takes
//   (kUser32Room, platform/win32.h) is reserved as a run starts, and given
//   back just before the first box loads user32. It covers every lack of
//   memory, wherever it comes (even in argv[0]'s copy) and whatever filled
//   the rest: the run still finds the room that its estimate names. Where
//   even that room is missing at the start, nothing is held.
// - Given back before a box for lack of memory (the driver's
//   ReleaseForTheBox, app/lister.cpp): the folder's records and the text,
//   which such a run has filled the address space with. It covers a run
//   whose room could not be held at its start (an address space already in
//   pieces; OutOfMemory.WithoutTheHeldRoomWhatTheRunGivesBackMakesRoomForTheBox
//   ends in silence without it), and a load or a box that takes more than
//   the estimate on the Windows at hand. (At the 32-bit release's capacity
//   under Wine, bench/capacity_wine32.py, the held room alone shows the
//   box.)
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
