// Large blocks on Windows: VirtualAlloc and VirtualFree instead of mmap and
// munmap. A block is aligned to the system's allocation granularity (64 KiB,
// more than any alignment the client's containers ask for); its pages are
// committed as they are reserved and backed only when first touched.

#include <new>

#include "platform/large_blocks.h"
#include "platform/windows_system.h"

namespace platform {

LargeBlockResource::Block LargeBlockResource::mapBlock(std::size_t size) {
  void* region = VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (region == nullptr) {
    throw std::bad_alloc();
  }
  return {static_cast<std::byte*>(region), size};
}

void LargeBlockResource::unmapBlock(const Block& block) {
  VirtualFree(block.start, 0, MEM_RELEASE);
}

}  // namespace platform
