#pragma once

// Memory for data that grows to many megabytes in one run (a list of a
// million devices): taken from the system in large blocks that it may back
// with huge pages, so that filling them costs few page faults. An allocation
// of kOwnBlock bytes or more gets a block of its own, given back to the
// system when it is freed; smaller ones share blocks that are given back
// when the resource goes. So a vector that grows or a work array that is
// freed returns its memory, and the small ones waste little. Not
// thread-safe.

#include <cstddef>
#include <memory_resource>
#include <vector>

namespace platform {

class LargeBlockResource : public std::pmr::memory_resource {
 public:
  // A huge page on the common systems.
  static constexpr std::size_t kOwnBlock = std::size_t{2} << 20;

  LargeBlockResource() = default;
  ~LargeBlockResource() override;
  LargeBlockResource(const LargeBlockResource&) = delete;
  LargeBlockResource& operator=(const LargeBlockResource&) = delete;

 private:
  struct Block {
    std::byte* start;
    std::size_t size;
  };

  // Whole huge pages on the common systems, so that they can be backed by
  // huge pages.
  static constexpr std::size_t kHugePage = kOwnBlock;

  static std::size_t roundUp(std::size_t value, std::size_t unit) {
    return (value + unit - 1) / unit * unit;
  }
  // The system's side (large_blocks_linux.cpp, large_blocks_windows.cpp): a
  // block of `size` bytes, a multiple of kHugePage, aligned to at least the
  // largest alignment the containers ask for, or std::bad_alloc; and giving
  // it back.
  static Block mapBlock(std::size_t size);
  static void unmapBlock(const Block& block);
  void* do_allocate(std::size_t bytes, std::size_t alignment) override;
  void do_deallocate(void* at, std::size_t bytes, std::size_t alignment) override;
  bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override {
    return this == &other;
  }

  std::vector<Block> blocks_;  // shared by small allocations
  std::vector<Block> own_;     // of one large allocation each
  std::byte* next_ = nullptr;
  std::size_t left_ = 0;
};

}  // namespace platform
