// The layer's functions, as the call counters and faults name them (the
// counting itself is enter.h's).
#pragma once

namespace layer {

enum class Call : unsigned {
  FindFirstFile,
  FindNextFile,
  FindClose,
  CreateFile,
  ReadFile,
  WriteFile,
  SetFilePointer,
  GetFileSize,
  FlushFileBuffers,
  SetFileInformation,
  CloseHandle,
  DeleteFile,
  GetACP,
  WideCharToMultiByte,
  GetLocalTime,
  Sleep,
  MessageBox,
  GetModuleHandle,
  LoadLibrary,
  GetProcAddress,
  SetDefaultDllDirectories,
  GetConsoleProcessList,
  FreeConsole,
  VirtualAlloc,
  VirtualFree,
  Count
};

}  // namespace layer
