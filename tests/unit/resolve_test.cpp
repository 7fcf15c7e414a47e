#include "platform/resolve.h"

#include <gtest/gtest.h>

#include <string>

namespace platform {
namespace {

TEST(ResolveHost, HostLiteralsNeedNoLookup) {
  const struct {
    std::string host;
    std::string ip;  // empty: refused
  } cases[] = {
      {"192.0.2.1", "192.0.2.1"},
      {"2001:db8::1", "2001:db8::1"},
      {"::ffff:192.0.2.1", "192.0.2.1"},
      {"fe80::1%lo", "fe80::1%lo"},
      {"fe80::1%1", "fe80::1%1"},
      {"fe80::1%no-such-if", ""},
      {"192.0.2.1%lo", ""},
      // The kernel would look up "lo:0" as "lo"; no interface has that name.
      {"fe80::1%lo:0", ""},
      {"fe80::1%lo::f", ""},
      {"fe80::1%", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    const auto resolved = resolveHost(c.host);
    if (c.ip.empty()) {
      ASSERT_FALSE(resolved);
      EXPECT_NE(resolved.error(), "");
    } else {
      ASSERT_TRUE(resolved) << resolved.error();
      EXPECT_EQ(ipText(*resolved), c.ip);
    }
  }
}

}  // namespace
}  // namespace platform
