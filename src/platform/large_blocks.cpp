#include "platform/large_blocks.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <new>

namespace platform {
namespace {

// Blocks are multiples of a huge page and aligned to it, so the system can
// back them with huge pages.
constexpr std::size_t kHugePage = LargeBlockResource::kOwnBlock;
constexpr std::size_t kMinBlock = 4 * kHugePage;

std::size_t roundUp(std::size_t value, std::size_t unit) {
  return (value + unit - 1) / unit * unit;
}

}  // namespace

// A block of at least `bytes`, aligned to a huge page and advised for huge
// pages; std::bad_alloc when the system has no room.
LargeBlockResource::Block LargeBlockResource::mapBlock(std::size_t bytes) {
  const std::size_t size = roundUp(bytes, kHugePage);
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

LargeBlockResource::~LargeBlockResource() {
  for (const Block& block : blocks_) {
    ::munmap(block.start, block.size);
  }
  for (const Block& block : own_) {
    ::munmap(block.start, block.size);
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
    ::munmap(own->start, own->size);
    own_.erase(own);
  }
}

}  // namespace platform
