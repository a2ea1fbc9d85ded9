#include "tests/support/allocation_faults.h"

#include <cstddef>
#include <cstdlib>
#include <new>

namespace allocation {

namespace {

// Plain data, so that counting works before any constructor has run.
std::uint64_t count = 0;
std::uint64_t bytes = 0;
std::uint64_t failAt = 0;  // 0: nothing armed
bool failPersistent = false;

// Counts the allocation and tells whether it is to fail.
bool Fails() {
  ++count;
  if (failAt == 0 || count < failAt) return false;
  if (count == failAt) {
    if (!failPersistent) failAt = 0;
    return true;
  }
  return failPersistent;
}

void* Allocate(std::size_t size, std::size_t alignment) {
  if (Fails()) return nullptr;
  bytes += size;
  if (size == 0) size = 1;  // a distinct pointer, as operator new promises
  if (alignment <= alignof(std::max_align_t)) return std::malloc(size);
  // aligned_alloc wants a multiple of the alignment.
  return std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
}

void* AllocateOrThrow(std::size_t size, std::size_t alignment) {
  void* p = Allocate(size, alignment);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

}  // namespace

std::uint64_t Count() {
  return count;
}

std::uint64_t Bytes() {
  return bytes;
}

void ArmFault(std::uint64_t nth, bool persistent) {
  failAt = count + nth;
  failPersistent = persistent;
}

void Disarm() {
  failAt = 0;
}

}  // namespace allocation

// The replaceable forms of the global operator new and delete, all of them,
// so that every allocation of the process goes through the counter.
void* operator new(std::size_t size) {
  return allocation::AllocateOrThrow(size, 0);
}
void* operator new[](std::size_t size) {
  return allocation::AllocateOrThrow(size, 0);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
  return allocation::AllocateOrThrow(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return allocation::AllocateOrThrow(size, static_cast<std::size_t>(alignment));
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return allocation::Allocate(size, 0);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return allocation::Allocate(size, 0);
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return allocation::Allocate(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return allocation::Allocate(size, static_cast<std::size_t>(alignment));
}

void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
  std::free(p);
}
