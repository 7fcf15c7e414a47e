#pragma once

// Memory for data that grows to many megabytes in one run (a list of a
// million devices): taken from the system in large blocks that it may back
// with huge pages, so that filling them costs few page faults, and given
// back only when the resource goes. Not thread-safe.

#include <cstddef>
#include <memory_resource>
#include <vector>

namespace platform {

class LargeBlockResource : public std::pmr::memory_resource {
 public:
  LargeBlockResource() = default;
  ~LargeBlockResource() override;
  LargeBlockResource(const LargeBlockResource&) = delete;
  LargeBlockResource& operator=(const LargeBlockResource&) = delete;

 private:
  struct Block {
    std::byte* start;
    std::size_t size;
  };

  void* do_allocate(std::size_t bytes, std::size_t alignment) override;
  // Memory is handed back with the whole resource only.
  void do_deallocate(void*, std::size_t, std::size_t) override {}
  bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override {
    return this == &other;
  }

  std::vector<Block> blocks_;
  std::byte* next_ = nullptr;
  std::size_t left_ = 0;
};

}  // namespace platform
