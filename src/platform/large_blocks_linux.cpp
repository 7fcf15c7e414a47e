// Large blocks on Linux: anonymous mappings aligned to a huge page and
// advised for huge pages.

#include <sys/mman.h>

#include <cstdint>
#include <new>

#include "platform/large_blocks.h"

namespace platform {

LargeBlockResource::Block LargeBlockResource::mapBlock(std::size_t size) {
  // One huge page more than needed, so that an aligned block fits in it.
  const std::size_t mapped = size + kHugePage;
  void* region =
      ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (region == MAP_FAILED) {
    throw std::bad_alloc();
  }
  auto* start = static_cast<std::byte*>(region);
  auto* block =
      reinterpret_cast<std::byte*>(roundUp(reinterpret_cast<std::uintptr_t>(start), kHugePage));
  if (block > start) {
    ::munmap(start, static_cast<std::size_t>(block - start));
  }
  const std::size_t tail = mapped - static_cast<std::size_t>(block - start) - size;
  if (tail > 0) {
    ::munmap(block + size, tail);
  }
  // Only advice: without huge pages the memory works the same.
  ::madvise(block, size, MADV_HUGEPAGE);
  return {block, size};
}

void LargeBlockResource::unmapBlock(const Block& block) {
  ::munmap(block.start, block.size);
}

}  // namespace platform
