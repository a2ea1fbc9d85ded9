// Modules. A POSIX host loads no DLLs: kernel32 and user32 are names that
// the code may look up, and the functions found in them are the layer's own:
// SetDefaultDllDirectories, which has no search to restrict, and
// MessageBoxW. The calls are counted like every other.
//
// Loading user32 takes room as on Windows, where its image and those it
// brings in (gdi32, win32u, imm32 and more) are mapped into the process: the
// first load maps as much address space, and fails for lack of memory where
// there is none. A program that fills its address space must give some back
// before it can show a box, here as there.
#include <sys/mman.h>

#include <cstdint>
#include <cstring>
#include <string_view>

#include "platform/posix/enter.h"
#include "platform/posix/errors.h"
#include "platform/win32.h"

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

// What user32 and its closure map on 32-bit Windows, by the one figure
// that the driver's held room has too.
bool bUser32Loaded = false;

// Maps user32's room once; false when there is none. Never unmapped: a
// loaded module stays until the process ends.
bool MapUser32() {
  if (bUser32Loaded) return true;
  void* const room =
      mmap(nullptr, kUser32Room, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (room == MAP_FAILED) return false;
  bUser32Loaded = true;
  return true;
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
  if (module == kUser32 && !MapUser32()) return layer::FailWith<HMODULE>(ERROR_NOT_ENOUGH_MEMORY, nullptr);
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
