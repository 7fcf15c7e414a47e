#include "text/list.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace text {
namespace {

TEST(CommaList, SplitsAndJoinsBackTheSameList) {
  const struct {
    std::string_view list;
    std::vector<std::string_view> items;
  } cases[] = {
      {"", {}},
      {"192.0.2.1", {"192.0.2.1"}},
      {"eth0,wlan0,br-lan", {"eth0", "wlan0", "br-lan"}},
      // Empty items are kept, but a trailing ',' adds none.
      {"a,,b", {"a", "", "b"}},
      {",a", {"", "a"}},
      {"a,", {"a"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string_view> items;
    for (const std::string_view item : listItems(c.list)) {
      items.push_back(item);
    }
    EXPECT_EQ(items, c.items) << c.list;
    EXPECT_EQ(listSize(c.list), c.items.size()) << c.list;
    if (!c.list.ends_with(',') && !c.list.starts_with(',')) {
      std::string joined;
      for (const std::string_view item : items) {
        appendListItem(joined, item);
      }
      EXPECT_EQ(joined, c.list);
    }
  }
}

// Items are views into the list, so a caller can tell where one ends.
TEST(CommaList, ItemsAreViewsIntoTheList) {
  const std::string_view list = "ab,c";
  std::vector<std::size_t> ends;
  for (const std::string_view item : listItems(list)) {
    ends.push_back(static_cast<std::size_t>(item.data() + item.size() - list.data()));
  }
  EXPECT_EQ(ends, (std::vector<std::size_t>{2, 4}));
}

}  // namespace
}  // namespace text
