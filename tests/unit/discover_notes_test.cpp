/*
 * Checks the notes that RoundDevices attaches to devices whose answers conflict: one hardware
 * address reported by several devices, an IPv4 address claimed by several devices, or a device
 * with no IPv4 address. notesOf turns short Answered records into well-formed reply lines in one
 * AnswerBook, groups them, and flattens every device's notes into "sender: note" strings so a
 * whole expected list is compared at once. The cases show that identical replies from two senders
 * make one device, that claimants past three are counted rather than named, and that several
 * claimed addresses fold into one counted note with examples.
 */
#include "discover/devices/notes.h"

#include "discover/devices/device.h"
#include "discover/hearing/answer_book.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace discover {
namespace {

// One reply to feed the book; mac and ips are pasted into the reply line as given, so an empty
// string yields an empty field.
struct Answered {
  std::uint8_t sender;  // 192.0.2.<sender>, or fe80::<sender>%<sender> above 200
  std::string mac;
  std::string ips;
};

// "sender: note" for every note of every device (in address order), devices
// by the number of their address.
std::vector<std::string> notesOf(const std::vector<Answered>& answers) {
  // Built with its default limits, which none of these small inputs reach.
  AnswerBook book;
  for (const Answered& answer : answers) {
    // Senders up to 200 are IPv4; above 200 the zone index and the last byte both take the number,
    // so 211 becomes fe80::d3%211, as the expected notes below show.
    platform::IpAddress sender = platform::ipv4Address(192, 0, 2, answer.sender);
    if (answer.sender > 200) {
      sender = platform::ipv6Address({0xfe, 0x80}, answer.sender);
      sender.bytes[15] = answer.sender;
    }
    // Every reply is recorded for round 1 at 500 ms, so only sender and content differ between
    // answers.
    book.record(sender, 1, 500, "zozoVud mac: " + answer.mac + ",  ip: " + answer.ips + "\r\n");
  }
  // The notes exist only after this grouping; the book alone holds raw answers.
  const RoundDevices round(book, {});
  std::vector<std::string> lines;
  for (const Device& device : round.devices()) {
    for (const std::string& note : device.notes) {
      lines.push_back(std::to_string(device.address().bytes[device.address().isV4() ? 3 : 15]) +
                      ": " + note);
    }
  }
  return lines;
}

using Lines = std::vector<std::string>;

TEST(DiscoverNotes, OneDeviceOnSeveralPathsIsNoConflict) {
  EXPECT_EQ(notesOf({{9, "02:00:00:00:00:09", "192.0.2.9,198.51.100.9"},
                     {209, "02:00:00:00:00:09", "192.0.2.9,198.51.100.9"},
                     {10, "02:00:00:00:00:10", "192.0.2.10"},
                     // Nothing claimed: no hardware address, 0.0.0.0.
                     {11, "", "0.0.0.0"},
                     {12, "", "0.0.0.0"},
                     {13, "02:00:00:00:00:13", ""}}),
            Lines{"13: no IPv4 address"});
  // No answers give no devices and so no lines.
  EXPECT_EQ(notesOf({}), Lines{});
}

// Senders 9 and 20 share a MAC but list different IPv4 addresses, so they stay two devices, each
// naming the other by address; 220 merges into 20 and adds no third claimant.
TEST(DiscoverNotes, TwoDevicesWithOneHardwareAddress) {
  EXPECT_EQ(notesOf({{9, "02:00:00:00:00:09", "192.0.2.9"},
                     {20, "02:00:00:00:00:09", "192.0.2.20"},
                     {220, "02:00:00:00:00:09", "192.0.2.20"},
                     {30, "02:00:00:00:00:30", "192.0.2.30"}}),
            // 20 and 220 are one device, reached from two addresses.
            (Lines{"9: MAC also claimed by 192.0.2.20", "20: MAC also claimed by 192.0.2.9"}));
}

TEST(DiscoverNotes, OneAddressClaimedByTwoDevices) {
  EXPECT_EQ(notesOf({{9, "02:00:00:00:00:09", "192.0.2.9,198.51.100.7"},
                     {20, "02:00:00:00:00:20", "198.51.100.7,192.0.2.20"},
                     {21, "02:00:00:00:00:21", "198.51.100.1,198.51.100.1"}}),
            (Lines{"9: IPv4 198.51.100.7 also claimed by 02:00:00:00:00:20 (192.0.2.20)",
                   "20: IPv4 198.51.100.7 also claimed by 02:00:00:00:00:09 (192.0.2.9)"}));
  // The other device is named by its hardware address too: its address may
  // well be the one claimed. Not when it is the reader's own hardware
  // address, nor when it has none.
  EXPECT_EQ(
      notesOf({{211, "02:00:00:00:00:0a", "192.0.2.11"},
               {11, "02:00:00:00:00:0b", "192.0.2.11"},
               {12, "02:00:00:00:00:0b", "192.0.2.12,192.0.2.13"},
               {13, "", "192.0.2.13"}}),
      (Lines{"11: MAC also claimed by 192.0.2.12",
             "11: IPv4 192.0.2.11 also claimed by 02:00:00:00:00:0a (fe80::d3%211)",
             "12: MAC also claimed by 192.0.2.11", "12: IPv4 192.0.2.13 also claimed by 192.0.2.13",
             "13: IPv4 192.0.2.13 also claimed by 02:00:00:00:00:0b (192.0.2.12)",
             "211: IPv4 192.0.2.11 also claimed by 02:00:00:00:00:0b (192.0.2.11)"}));
}

// Every device has one note about its addresses, however many others claim.
TEST(DiscoverNotes, SeveralAddressesClaimedAreCountedWithExamples) {
  EXPECT_EQ(notesOf({{9, "02:00:00:00:00:09", "198.51.100.7,198.51.100.1,192.0.2.9"},
                     {21, "02:00:00:00:00:21", "198.51.100.1"},
                     {20, "02:00:00:00:00:20", "198.51.100.7,198.51.100.1"}}),
            (Lines{"9: 2 of its IPv4 addresses are claimed by other devices too, such as "
                   "198.51.100.1 by 02:00:00:00:00:20 (192.0.2.20) and 198.51.100.7 by "
                   "02:00:00:00:00:20 (192.0.2.20)",
                   "20: 2 of its IPv4 addresses are claimed by other devices too, such as "
                   "198.51.100.1 by 02:00:00:00:00:09 (192.0.2.9) and 198.51.100.7 by "
                   "02:00:00:00:00:09 (192.0.2.9)",
                   "21: IPv4 198.51.100.1 also claimed by 02:00:00:00:00:09 (192.0.2.9) and "
                   "02:00:00:00:00:20 (192.0.2.20)"}));

  // Two devices that claim the same 300 addresses, and a third one of them:
  // the examples are the first addresses in text order.
  std::string ips;
  for (int i = 0; i < 300; ++i) {
    ips += (i == 0 ? "" : ",") + std::string("198.51.") + std::to_string(100 + i / 256) + "." +
           std::to_string(i % 256);
  }
  EXPECT_EQ(
      notesOf(
          {{1, "02:00:00:00:00:01", ips}, {2, "02:00:00:00:00:02", ips}, {3, "", "198.51.101.4"}}),
      (Lines{"1: 300 of its IPv4 addresses are claimed by other devices too, such as "
             "198.51.100.0 by 02:00:00:00:00:02 (192.0.2.2), 198.51.100.1 by 02:00:00:00:00:02 "
             "(192.0.2.2) and 198.51.100.10 by 02:00:00:00:00:02 (192.0.2.2)",
             "2: 300 of its IPv4 addresses are claimed by other devices too, such as "
             "198.51.100.0 by 02:00:00:00:00:01 (192.0.2.1), 198.51.100.1 by 02:00:00:00:00:01 "
             "(192.0.2.1) and 198.51.100.10 by 02:00:00:00:00:01 (192.0.2.1)",
             "3: IPv4 198.51.101.4 also claimed by 02:00:00:00:00:01 (192.0.2.1) and "
             "02:00:00:00:00:02 (192.0.2.2)"}));
}

// Six senders report one MAC with different IPv4 addresses, so six devices each name the other
// five.
TEST(DiscoverNotes, ManyClaimantsAreCounted) {
  std::vector<Answered> clones;
  for (std::uint8_t i = 1; i <= 6; ++i) {
    clones.push_back({i, "02:00:00:00:00:01", "192.0.2." + std::to_string(i)});
  }
  const Lines notes = notesOf(clones);
  // Asserted first so the indexing below cannot go out of range.
  ASSERT_EQ(notes.size(), 6u);
  // The first three other senders in address order are named and the remaining two counted.
  EXPECT_EQ(notes[0], "1: MAC also claimed by 192.0.2.2, 192.0.2.3, 192.0.2.4 and 2 more");
  EXPECT_EQ(notes[2], "3: MAC also claimed by 192.0.2.1, 192.0.2.2, 192.0.2.4 and 2 more");
  EXPECT_EQ(notes[5], "6: MAC also claimed by 192.0.2.1, 192.0.2.2, 192.0.2.3 and 2 more");

  // With four senders the three others all fit; with three, the two others are joined by "and"
  // without a comma.
  clones.resize(4);
  EXPECT_EQ(notesOf(clones)[3], "4: MAC also claimed by 192.0.2.1, 192.0.2.2 and 192.0.2.3");
  clones.resize(3);
  EXPECT_EQ(notesOf(clones)[0], "1: MAC also claimed by 192.0.2.2 and 192.0.2.3");
}

}  // namespace
}  // namespace discover
