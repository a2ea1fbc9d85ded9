// Modules. A POSIX host loads no DLLs: kernel32 and user32 are names that
// the code may look up, and the functions found in them are the layer's own:
// SetDefaultDllDirectories, which has no search to restrict, and
// MessageBoxW. The calls are counted like every other.
#include <cstdint>
#include <cstring>
#include <string_view>

#include "platform/posix/enter.h"
#include "platform/posix/errors.h"

namespace {

// Any nonzero values serve: nothing is ever read through them.
HMODULE const kKernel32 = reinterpret_cast<HMODULE>(std::uintptr_t{0x10000});
HMODULE const kUser32 = reinterpret_cast<HMODULE>(std::uintptr_t{0x20000});

// Whether `name` is `module`, as Windows compares module names: whole, and
// regardless of case.
bool IsModule(std::u16string_view name, std::u16string_view module) {
  if (name.size() != module.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char16_t c = name[i] >= u'A' && name[i] <= u'Z' ? static_cast<char16_t>(name[i] + 32) : name[i];
    if (c != module[i]) return false;
  }
  return true;
}

// The module of `name`, or null.
HMODULE Module(LPCWSTR name) {
  if (name == nullptr) return nullptr;
  if (IsModule(name, u"kernel32.dll")) return kKernel32;
  if (IsModule(name, u"user32.dll")) return kUser32;
  return nullptr;
}

template <class F>
FARPROC Procedure(F* f) {
  return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(f));
}

}  // namespace

HMODULE GetModuleHandleW(LPCWSTR lpModuleName) {
  if (layer::Enter(layer::Call::GetModuleHandle)) return nullptr;
  // Loaded at start, as on Windows; user32 only once it is loaded, which
  // here makes no difference to the code.
  const HMODULE module = Module(lpModuleName);
  if (module != kKernel32) return layer::FailWith<HMODULE>(ERROR_MOD_NOT_FOUND, nullptr);
  return module;
}

// The search flags have nothing to choose from: the modules are the
// layer's own.
HMODULE LoadLibraryExW(LPCWSTR lpLibFileName, HANDLE /*hFile*/, DWORD /*dwFlags*/) {
  if (layer::Enter(layer::Call::LoadLibrary)) return nullptr;
  const HMODULE module = Module(lpLibFileName);
  if (module == nullptr) return layer::FailWith<HMODULE>(ERROR_MOD_NOT_FOUND, nullptr);
  return module;
}

HMODULE LoadLibraryW(LPCWSTR lpLibFileName) {
  return LoadLibraryExW(lpLibFileName, nullptr, 0);
}

FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
  if (layer::Enter(layer::Call::GetProcAddress)) return nullptr;
  if (lpProcName != nullptr && hModule == kKernel32 &&
      std::strcmp(lpProcName, "SetDefaultDllDirectories") == 0)
    return Procedure(&SetDefaultDllDirectories);
  if (lpProcName != nullptr && hModule == kUser32 && std::strcmp(lpProcName, "MessageBoxW") == 0)
    return Procedure(&MessageBoxW);
  return layer::FailWith<FARPROC>(ERROR_PROC_NOT_FOUND, nullptr);
}

BOOL SetDefaultDllDirectories(DWORD /*DirectoryFlags*/) {
  if (layer::Enter(layer::Call::SetDefaultDllDirectories)) return FALSE;
  return TRUE;
}
