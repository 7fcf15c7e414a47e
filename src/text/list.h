#pragma once

// Lists kept as text, their items joined by ",": the IPv4 list of an answer,
// the interfaces a device was seen on. No item holds a ','. This is the one
// place that splits such a list or joins one.

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <string_view>

namespace text {

// The items of a comma-joined list, in order, for a range-for loop: none for
// the empty list; a ',' at the end ends the list without an empty item. Each
// item is a view into the list.
class ListItems {
 public:
  class Iterator {
   public:
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;

    Iterator() = default;
    explicit Iterator(std::string_view list) : rest_(list), item_(list.substr(0, list.find(','))) {}

    std::string_view operator*() const { return item_; }
    Iterator& operator++() {
      rest_.remove_prefix(std::min(rest_.size(), item_.size() + 1));
      item_ = rest_.substr(0, rest_.find(','));
      return *this;
    }
    Iterator operator++(int) {
      Iterator before = *this;
      ++*this;
      return before;
    }
    bool operator==(std::default_sentinel_t) const { return rest_.empty(); }

   private:
    std::string_view rest_;  // the current item and everything after it
    std::string_view item_;
  };

  explicit ListItems(std::string_view list) : list_(list) {}
  Iterator begin() const { return Iterator(list_); }
  std::default_sentinel_t end() const { return {}; }

 private:
  std::string_view list_;
};

inline ListItems listItems(std::string_view list) {
  return ListItems(list);
}

// How many items listItems gives.
inline std::size_t listSize(std::string_view list) {
  std::size_t count = 0;
  for ([[maybe_unused]] std::string_view item : listItems(list)) {
    ++count;
  }
  return count;
}

// Appends `item` to a comma-joined list (a std::string or std::pmr::string).
template <typename String>
void appendListItem(String& list, std::string_view item) {
  if (!list.empty()) {
    list.push_back(',');
  }
  list.append(item);
}

}  // namespace text
