// Address space reserved and released, over mmap and munmap. A reservation
// is mapped without access and without swap behind it, as Windows reserves
// pages without committing them; its size is kept beside it, since
// MEM_RELEASE names the reservation by its start alone.
#include <sys/mman.h>

#include <cstddef>
#include <utility>
#include <vector>

#include "platform/posix/enter.h"
#include "platform/posix/errors.h"

namespace {

// The reservations made and not yet released: start and size.
std::vector<std::pair<void*, std::size_t>> reservations;

}  // namespace

LPVOID VirtualAlloc(LPVOID lpAddress, SIZE_T dwSize, DWORD flAllocationType, DWORD flProtect) {
  if (layer::Enter(layer::Call::VirtualAlloc)) return nullptr;
  // The code reserves inaccessible room anywhere, and nothing else.
  if (lpAddress != nullptr || dwSize == 0 || flAllocationType != MEM_RESERVE || flProtect != PAGE_NOACCESS)
    return layer::FailWith<LPVOID>(ERROR_INVALID_PARAMETER, nullptr);
  return layer::NoThrow<LPVOID>(nullptr, [&]() -> LPVOID {
    reservations.reserve(reservations.size() + 1);
    void* const room = mmap(nullptr, dwSize, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (room == MAP_FAILED) return layer::FailWith<LPVOID>(ERROR_NOT_ENOUGH_MEMORY, nullptr);
    reservations.emplace_back(room, dwSize);
    return room;
  });
}

BOOL VirtualFree(LPVOID lpAddress, SIZE_T dwSize, DWORD dwFreeType) {
  if (layer::Enter(layer::Call::VirtualFree)) return FALSE;
  if (dwSize != 0 || dwFreeType != MEM_RELEASE) return layer::Fail(ERROR_INVALID_PARAMETER);
  for (auto it = reservations.begin(); it != reservations.end(); ++it) {
    if (it->first != lpAddress) continue;
    munmap(it->first, it->second);
    reservations.erase(it);
    return TRUE;
  }
  // No reservation starts there (released already, or never made): as Wine
  // answers, where the documentation says only that the call fails.
  return layer::Fail(ERROR_INVALID_PARAMETER);
}
