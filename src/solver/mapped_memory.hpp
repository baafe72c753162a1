#pragma once

// Memory for the loader's large, short-lived buffers (word sets' arenas and
// tables, sort keys, the parts of a merge), mapped from the kernel block by
// block, so that freeing one hands its pages back at once.
//
// Why: the loader's threads free tens of megabytes while others are still
// allocating. Blocks below the process's mapping threshold come from each
// thread's heap, where a freed block in the middle stays resident until
// that same thread reuses it: the peak of a load then counts every buffer
// any thread ever freed. A mapped block costs a system call, which the
// large blocks used here amortize. Small blocks still come from malloc.

#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace lexavane::solver {

// Blocks of this size and more are mapped on their own.
inline constexpr std::size_t kMapFrom = std::size_t{256} << 10;

// `bytes` bytes (not zeroed below kMapFrom); free with freeBytes(p, bytes).
inline void* allocateBytes(std::size_t bytes) {
  void* p = nullptr;
  if (bytes >= kMapFrom) {
    p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
  } else {
    p = std::malloc(std::max<std::size_t>(bytes, 1));
    if (p == nullptr) throw std::bad_alloc();
  }
  return p;
}

inline void freeBytes(void* p, std::size_t bytes) noexcept {
  if (p == nullptr) return;
  if (bytes >= kMapFrom) {
    ::munmap(p, bytes);
  } else {
    std::free(p);
  }
}

// The block `p` of `from` bytes resized to `to` bytes, its first
// min(from, to) bytes kept; `p` may be nullptr when `from` is 0.
inline void* resizeBytes(void* p, std::size_t from, std::size_t to) {
  if (p == nullptr) return allocateBytes(to);
  if (from >= kMapFrom && to >= kMapFrom) {
    void* moved = ::mremap(p, from, to, MREMAP_MAYMOVE);
    if (moved == MAP_FAILED) throw std::bad_alloc();
    return moved;
  }
  if (from < kMapFrom && to < kMapFrom) {
    void* moved = std::realloc(p, std::max<std::size_t>(to, 1));
    if (moved == nullptr) throw std::bad_alloc();
    return moved;
  }
  void* moved = allocateBytes(to);
  std::memcpy(moved, p, std::min(from, to));
  freeBytes(p, from);
  return moved;
}

// An allocator for standard containers over allocateBytes.
template <class T>
struct MappedAllocator {
  using value_type = T;
  MappedAllocator() = default;
  template <class U>
  MappedAllocator(const MappedAllocator<U>& /*other*/) noexcept {}  // NOLINT(google-explicit-constructor)
  T* allocate(std::size_t n) { return static_cast<T*>(allocateBytes(n * sizeof(T))); }
  void deallocate(T* p, std::size_t n) noexcept { freeBytes(p, n * sizeof(T)); }
  friend bool operator==(const MappedAllocator& /*a*/, const MappedAllocator& /*b*/) noexcept { return true; }
};

template <class T>
using MappedVector = std::vector<T, MappedAllocator<T>>;

}  // namespace lexavane::solver
