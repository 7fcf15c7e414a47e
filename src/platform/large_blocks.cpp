#include "platform/large_blocks.h"

#include <sys/mman.h>

#include <cstdint>
#include <new>

namespace platform {
namespace {

// The size of a huge page on the common systems; blocks are multiples of it
// and aligned to it, so the system can back them with huge pages.
constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kMinBlock = 4 * kHugePage;

std::size_t roundUp(std::size_t value, std::size_t unit) {
  return (value + unit - 1) / unit * unit;
}

}  // namespace

LargeBlockResource::~LargeBlockResource() {
  for (const Block& block : blocks_) {
    ::munmap(block.start, block.size);
  }
}

void* LargeBlockResource::do_allocate(std::size_t bytes, std::size_t alignment) {
  const auto aligned = [&](std::byte* at) {
    return reinterpret_cast<std::byte*>(roundUp(reinterpret_cast<std::uintptr_t>(at), alignment));
  };
  if (next_ == nullptr || static_cast<std::size_t>(aligned(next_) - next_) + bytes > left_) {
    const std::size_t size = roundUp(std::max(bytes + alignment, kMinBlock), kHugePage);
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
    blocks_.push_back({block, size});
    next_ = block;
    left_ = size;
  }
  std::byte* at = aligned(next_);
  left_ -= static_cast<std::size_t>(at - next_) + bytes;
  next_ = at + bytes;
  return at;
}

}  // namespace platform
