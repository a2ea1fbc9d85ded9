// The layer's functions, as the call counters and faults name them (the
// counting itself is enter.h's).
#pragma once

namespace layer {

// Each function once: X(its name in the counters, the Win32 function's own
// name). The enum below and the names that tests print come from this one
// list.
#define LAYER_CALLS(X)                                  \
  X(FindFirstFile, FindFirstFileW)                      \
  X(FindNextFile, FindNextFileW)                        \
  X(FindClose, FindClose)                               \
  X(CreateFile, CreateFileW)                            \
  X(ReadFile, ReadFile)                                 \
  X(WriteFile, WriteFile)                               \
  X(SetFilePointer, SetFilePointerEx)                   \
  X(GetFileSize, GetFileSizeEx)                         \
  X(FlushFileBuffers, FlushFileBuffers)                 \
  X(SetFileInformation, SetFileInformationByHandle)     \
  X(CloseHandle, CloseHandle)                           \
  X(DeleteFile, DeleteFileW)                            \
  X(GetACP, GetACP)                                     \
  X(WideCharToMultiByte, WideCharToMultiByte)           \
  X(GetLocalTime, GetLocalTime)                         \
  X(Sleep, Sleep)                                       \
  X(MessageBox, MessageBoxW)                            \
  X(GetModuleHandle, GetModuleHandleW)                  \
  X(LoadLibrary, LoadLibraryExW)                        \
  X(GetProcAddress, GetProcAddress)                     \
  X(SetDefaultDllDirectories, SetDefaultDllDirectories) \
  X(GetConsoleProcessList, GetConsoleProcessList)       \
  X(FreeConsole, FreeConsole)                           \
  X(VirtualAlloc, VirtualAlloc)                         \
  X(VirtualFree, VirtualFree)

enum class Call : unsigned {
#define LAYER_CALL_ENUMERATOR(name, function) name,
  LAYER_CALLS(LAYER_CALL_ENUMERATOR)
#undef LAYER_CALL_ENUMERATOR
      Count
};

}  // namespace layer
