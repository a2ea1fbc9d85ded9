#include "platform/posix/handles.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <new>
#include <utility>
#include <vector>

#include "platform/posix/syscalls.h"

namespace layer {

namespace {

// Slots only ever grow; free ones are taken round-robin, so a handle that
// was just closed is not handed out again at once when other slots are free.
std::vector<HandleObject> slots;
std::size_t nextSlot = 0;

constexpr std::uintptr_t kStride = 4;  // handle values are multiples of 4, never 0

}  // namespace

HANDLE AddHandle(HandleObject&& object) noexcept {
  const std::size_t count = slots.size();
  for (std::size_t k = 0; k < count; ++k) {
    const std::size_t i = (nextSlot + k) % count;
    if (slots[i].kind == HandleObject::Kind::Free) {
      slots[i] = std::move(object);
      nextSlot = i + 1;
      return reinterpret_cast<HANDLE>((i + 1) * kStride);
    }
  }
  try {
    slots.push_back(std::move(object));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  nextSlot = slots.size();
  return reinterpret_cast<HANDLE>(slots.size() * kStride);
}

HandleObject* FindHandle(HANDLE handle, HandleObject::Kind kind) {
  const auto value = reinterpret_cast<std::uintptr_t>(handle);
  if (value == 0 || value % kStride != 0) return nullptr;
  const std::size_t i = value / kStride - 1;
  if (i >= slots.size() || slots[i].kind != kind) return nullptr;
  return &slots[i];
}

std::size_t CountHandles() {
  return static_cast<std::size_t>(std::count_if(slots.begin(), slots.end(), [](const HandleObject& slot) {
    return slot.kind != HandleObject::Kind::Free;
  }));
}

std::size_t CountSlots() {
  return slots.size();
}

void RemoveHandle(HANDLE handle) {
  const auto value = reinterpret_cast<std::uintptr_t>(handle);
  slots[value / kStride - 1] = HandleObject{};
}

HandleObject* FileOf(HANDLE handle) {
  return FindHandle(handle, HandleObject::Kind::File);
}

void CloseKeepingErrno(int fd) {
  const int e = errno;
  sys.close(fd);
  errno = e;
}

}  // namespace layer
