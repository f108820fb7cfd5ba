#include "counting_allocator.h"

#include <cstdlib>
#include <new>

// The replacements below pair malloc with free throughout.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace zorvel::audio_engine::allocation {
thread_local bool counting = false;
thread_local std::size_t allocations = 0;
}  // namespace zorvel::audio_engine::allocation

namespace {
void* allocate(std::size_t size) noexcept {
  using namespace zorvel::audio_engine::allocation;
  if (counting) ++allocations;
  return std::malloc(size == 0 ? 1 : size);
}
}  // namespace

void* operator new(std::size_t size) {
  if (void* p = allocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  if (void* p = allocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
