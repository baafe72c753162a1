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

}  // namespace

void* allocateHugePages(std::size_t bytes) {
  // Below one huge page the rounding would cost more than it saves.
  const std::size_t alignment = bytes >= kHugePage ? kHugePage : kCacheLine;
  bytes = std::max<std::size_t>(1, (bytes + alignment - 1) / alignment) * alignment;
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
