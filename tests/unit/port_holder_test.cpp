/*
 * Tests the reading of the kernel's UDP socket tables and of socket descriptor link texts.
 * udpSocketsOnPort takes the text of such a table and a port, and returns the inode and owner uid
 * of each socket whose local port matches. socketInodeOfLink takes a descriptor's link text and
 * returns its inode only when the text has the socket form.
 */
#include "platform/port_holder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform {
namespace {

TEST(PortHolder, ReadsTheSocketsOfAPortFromTheKernelsTables) {
  // /proc/net/udp and /proc/net/udp6 as the kernel writes them: a header,
  // then one socket a line, the local port in hexadecimal (9982 = 26FE).
  const std::string udp =
      "   sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
      "timeout inode ref pointer drops            \n"
      "  117: 00000000:26FE 00000000:0000 07 00000000:00000000 00:00000000 00000000  1000        "
      "0 48211 2 0000000000000000 0         \n"
      "  118: 0100007F:26FD 00000000:0000 07 00000000:00000000 00:00000000 00000000     0        "
      "0 48212 2 0000000000000000 0         \n"
      "  119: 0100007F:26fe 00000000:0000 07 00000000:00000000 00:00000000 00000000     0        "
      "0 48213 2 0000000000000000 0         \n"
      "  120: garbage:26FE\n";
  const std::string udp6 =
      "  sl  local_address                         remote_address                        st "
      "tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode ref pointer drops\n"
      "   42: 00000000000000000000000000000000:26FE 00000000000000000000000000000000:0000 07 "
      "00000000:00000000 00:00000000 00000000     0        0 50001 2 0000000000000000 0\n";
  // The port is matched without regard to hexadecimal case, so the "26fe" line counts. The header
  // line and the line whose fields cannot be read are left out even though the latter ends in
  // 26FE. Entries keep table order.
  EXPECT_EQ(udpSocketsOnPort(udp, 9982), (std::vector<UdpSocketEntry>{{48211, 1000}, {48213, 0}}));
  // The IPv6 table has a 32-digit address before the colon, and the port is still read from after
  // it.
  EXPECT_EQ(udpSocketsOnPort(udp6, 9982), (std::vector<UdpSocketEntry>{{50001, 0}}));
  // 9981 is 26FD, so only the loopback socket matches, with uid 0.
  EXPECT_EQ(udpSocketsOnPort(udp, 9981), (std::vector<UdpSocketEntry>{{48212, 0}}));
  EXPECT_TRUE(udpSocketsOnPort(udp, 9980).empty());
  // Empty table text yields no entries rather than a failure.
  EXPECT_TRUE(udpSocketsOnPort("", 9982).empty());
}

TEST(PortHolder, ReadsTheInodeOfASocketDescriptor) {
  EXPECT_EQ(socketInodeOfLink("socket:[48211]"), 48211u);
  // Brackets with no digits, a non-digit inside them, another descriptor kind or a plain path all
  // give no inode.
  EXPECT_EQ(socketInodeOfLink("socket:[]"), std::nullopt);
  EXPECT_EQ(socketInodeOfLink("socket:[12x]"), std::nullopt);
  EXPECT_EQ(socketInodeOfLink("pipe:[48211]"), std::nullopt);
  EXPECT_EQ(socketInodeOfLink("/dev/null"), std::nullopt);
}

}  // namespace
}  // namespace platform
