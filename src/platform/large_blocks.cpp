// How a LargeBlockResource shares its blocks, the same on every system; the
// blocks themselves come from the system's side (mapBlock, unmapBlock).

#include "platform/large_blocks.h"

#include <algorithm>
#include <cstdint>

namespace platform {
namespace {

// Shared blocks are at least 4 × 2 MiB = 8 MiB, so many small allocations fit in one mapping.
constexpr std::size_t kMinBlock = 4 * LargeBlockResource::kOwnBlock;

}  // namespace

LargeBlockResource::~LargeBlockResource() {
  for (const Block& block : blocks_) {
    unmapBlock(block);
  }
  for (const Block& block : own_) {
    unmapBlock(block);
  }
}

void* LargeBlockResource::do_allocate(std::size_t bytes, std::size_t alignment) {
  // An alignment above a huge page falls through to the shared path, even for a large request.
  if (bytes >= kOwnBlock && alignment <= kHugePage) {
    own_.push_back(mapBlock(roundUp(bytes, kHugePage)));
    return own_.back().start;
  }
  const auto aligned = [&](std::byte* at) {
    return reinterpret_cast<std::byte*>(roundUp(reinterpret_cast<std::uintptr_t>(at), alignment));
  };
  // A new shared block is mapped when there is none yet or the padding to `alignment` plus `bytes`
  // exceeds `left_`; the old block's remainder stays unused until destruction. For 1 MiB at
  // alignment 16 it maps 8 MiB.
  if (next_ == nullptr || static_cast<std::size_t>(aligned(next_) - next_) + bytes > left_) {
    blocks_.push_back(mapBlock(roundUp(std::max(bytes + alignment, kMinBlock), kHugePage)));
    next_ = blocks_.back().start;
    left_ = blocks_.back().size;
  }
  std::byte* at = aligned(next_);
  left_ -= static_cast<std::size_t>(at - next_) + bytes;
  next_ = at + bytes;
  return at;
}

void LargeBlockResource::do_deallocate(void* at, std::size_t bytes, std::size_t alignment) {
  // The same test as do_allocate, so shared memory is given back only by the destructor.
  if (bytes < kOwnBlock || alignment > kHugePage) {
    return;  // in a shared block
  }
  const auto own =
      std::find_if(own_.begin(), own_.end(), [&](const Block& block) { return block.start == at; });
  // A pointer not found among the own blocks is ignored.
  if (own != own_.end()) {
    unmapBlock(*own);
    own_.erase(own);
  }
}

}  // namespace platform
