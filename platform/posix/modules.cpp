// Modules. A POSIX host loads no DLLs: kernel32 is a name that the code may
// look up, and the one function found in it, SetDefaultDllDirectories, has
// no search to restrict. The calls are counted like every other.
#include <cstdint>
#include <cstring>
#include <string_view>

#include "platform/posix/enter.h"
#include "platform/posix/errors.h"

namespace {

// Any nonzero value serves: nothing is ever read through it.
HMODULE const kKernel32 = reinterpret_cast<HMODULE>(std::uintptr_t{0x10000});

bool IsKernel32(std::u16string_view name) {
  constexpr std::u16string_view kName = u"kernel32.dll";
  if (name.size() != kName.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char16_t c = name[i] >= u'A' && name[i] <= u'Z' ? static_cast<char16_t>(name[i] + 32) : name[i];
    if (c != kName[i]) return false;
  }
  return true;
}

}  // namespace

HMODULE GetModuleHandleW(LPCWSTR lpModuleName) {
  if (layer::Enter(layer::Call::GetModuleHandle)) return nullptr;
  if (lpModuleName == nullptr || !IsKernel32(lpModuleName))
    return layer::FailWith<HMODULE>(ERROR_MOD_NOT_FOUND, nullptr);
  return kKernel32;
}

FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
  if (layer::Enter(layer::Call::GetProcAddress)) return nullptr;
  if (hModule != kKernel32 || lpProcName == nullptr ||
      std::strcmp(lpProcName, "SetDefaultDllDirectories") != 0)
    return layer::FailWith<FARPROC>(ERROR_PROC_NOT_FOUND, nullptr);
  return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(&SetDefaultDllDirectories));
}

BOOL SetDefaultDllDirectories(DWORD /*DirectoryFlags*/) {
  if (layer::Enter(layer::Call::SetDefaultDllDirectories)) return FALSE;
  return TRUE;
}
