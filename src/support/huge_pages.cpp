#include "support/huge_pages.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace lexavane {
namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kCacheLine = 64;

// Below one huge page the rounding would cost more than it saves.
std::size_t alignmentFor(std::size_t bytes) noexcept { return bytes >= kHugePage ? kHugePage : kCacheLine; }

}  // namespace

std::size_t hugePagesSize(std::size_t bytes) noexcept {
  const std::size_t alignment = alignmentFor(bytes);
  return std::max<std::size_t>(1, (bytes + alignment - 1) / alignment) * alignment;
}

void* allocateHugePages(std::size_t bytes) {
  const std::size_t alignment = alignmentFor(bytes);
  bytes = hugePagesSize(bytes);
  void* memory = std::aligned_alloc(alignment, bytes);
  if (memory == nullptr) throw std::bad_alloc();
#if defined(MADV_HUGEPAGE)
  if (alignment == kHugePage) ::madvise(memory, bytes, MADV_HUGEPAGE);  // a hint: without it the pages are small
#endif
  std::memset(memory, 0, bytes);
  return memory;
}

void freeHugePages(void* memory) noexcept { std::free(memory); }

}  // namespace lexavane
