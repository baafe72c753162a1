#pragma once

// Memory for large tables that are read at random, such as a hash table
// that every lookup lands in at some unforeseeable place.
//
// What it is for: with ordinary 4 KiB pages, a table of hundreds of
// megabytes needs far more page-table entries than the TLB holds, so nearly
// every random read also misses the TLB and walks the page tables. Backed
// by 2 MiB pages, the same table needs 512 times fewer entries.
//
// What it does: a block of 2 MiB or more is aligned to 2 MiB, rounded up to
// whole 2 MiB pages and marked with madvise(MADV_HUGEPAGE), so that the
// kernel's transparent huge pages may back it. Smaller blocks are only
// aligned to a cache line. Every block comes zeroed.
//
// What it cannot do: the mark is a hint. The kernel backs the block with
// huge pages only when transparent huge pages are enabled ("madvise" or
// "always" in /sys/kernel/mm/transparent_hugepage/enabled) and it finds
// free 2 MiB frames; otherwise the block is ordinary memory, just as fast
// as any other. Nothing is reserved up front, and nothing reports which
// kind of pages the block got.
//
// What it costs: up to 2 MiB less one byte of rounding per block of 2 MiB
// or more, and the time to zero the whole block (the pages are touched
// then, not at first use). Use it for few, large, long-lived blocks.

#include <cstddef>

namespace lexavane {

// The bytes that allocateHugePages(bytes) gives: `bytes` rounded up as
// above, so that a table may use the rounding instead of leaving it empty.
std::size_t hugePagesSize(std::size_t bytes) noexcept;

// Zeroed memory of at least `bytes` bytes, prepared for huge pages as above.
// Throws std::bad_alloc when no memory is left. Free it with freeHugePages.
void* allocateHugePages(std::size_t bytes);

// Frees memory from allocateHugePages; nullptr is allowed.
void freeHugePages(void* memory) noexcept;

}  // namespace lexavane
