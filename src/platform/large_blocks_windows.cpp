// Large blocks on Windows: VirtualAlloc and VirtualFree instead of mmap and
// munmap; the sharing of blocks is the same as on Linux.

#include "platform/large_blocks.h"

#include <algorithm>
#include <cstdint>
#include <new>

#include "platform/windows_system.h"

namespace platform {
namespace {

// Blocks are multiples of a huge page, as on Linux.
constexpr std::size_t kHugePage = LargeBlockResource::kOwnBlock;
constexpr std::size_t kMinBlock = 4 * kHugePage;

std::size_t roundUp(std::size_t value, std::size_t unit) {
  return (value + unit - 1) / unit * unit;
}

}  // namespace

// A block of at least `bytes`, whole huge pages, aligned to the system's
// allocation granularity (64 KiB, more than any alignment the client's
// containers ask for); std::bad_alloc when the system has no room. Pages are
// committed as they are reserved and backed only when first touched.
LargeBlockResource::Block LargeBlockResource::mapBlock(std::size_t bytes) {
  const std::size_t size = roundUp(bytes, kHugePage);
  void* region = VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (region == nullptr) {
    throw std::bad_alloc();
  }
  return {static_cast<std::byte*>(region), size};
}

LargeBlockResource::~LargeBlockResource() {
  for (const Block& block : blocks_) {
    VirtualFree(block.start, 0, MEM_RELEASE);
  }
  for (const Block& block : own_) {
    VirtualFree(block.start, 0, MEM_RELEASE);
  }
}

void* LargeBlockResource::do_allocate(std::size_t bytes, std::size_t alignment) {
  if (bytes >= kOwnBlock && alignment <= kHugePage) {
    own_.push_back(mapBlock(bytes));
    return own_.back().start;
  }
  const auto aligned = [&](std::byte* at) {
    return reinterpret_cast<std::byte*>(roundUp(reinterpret_cast<std::uintptr_t>(at), alignment));
  };
  if (next_ == nullptr || static_cast<std::size_t>(aligned(next_) - next_) + bytes > left_) {
    blocks_.push_back(mapBlock(std::max(bytes + alignment, kMinBlock)));
    next_ = blocks_.back().start;
    left_ = blocks_.back().size;
  }
  std::byte* at = aligned(next_);
  left_ -= static_cast<std::size_t>(at - next_) + bytes;
  next_ = at + bytes;
  return at;
}

void LargeBlockResource::do_deallocate(void* at, std::size_t bytes, std::size_t alignment) {
  if (bytes < kOwnBlock || alignment > kHugePage) {
    return;  // in a shared block
  }
  const auto own =
      std::find_if(own_.begin(), own_.end(), [&](const Block& block) { return block.start == at; });
  if (own != own_.end()) {
    VirtualFree(own->start, 0, MEM_RELEASE);
    own_.erase(own);
  }
}

}  // namespace platform
