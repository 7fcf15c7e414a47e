#pragma once

// Watching: the devices heard in one round after another, turned into events
// (a device appeared, changed or has gone). Pure: rounds in, events out.
//
// A device is followed across rounds by its hardware address, so that a new
// IPv4 list is a change and not one device gone and another appeared. Two
// devices may claim one hardware address (each with its own IPv4 list); the
// claimants of an address are told apart in this order: the same IPv4 list,
// then an address both answered from, then, when exactly one known and one
// new claimant are left, those two. Whatever is still unmatched is a device
// that did not answer, or a new one.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/local_time.h"
#include "platform/socket_address.h"

namespace discover {

// Rounds without an answer after which a device is gone, by default.
inline constexpr std::uint32_t kDefaultGoneAfter = 3;

// One device as a round heard it; views into the round's own storage.
struct Sighting {
  std::string_view mac;                            // as answered; may be empty
  std::string_view ips;                            // the IPv4 list as answered, comma-separated
  std::span<const platform::IpAddress> addresses;  // it answered from
  std::span<const std::string_view> links;         // interfaces it was heard on
  std::int64_t milliseconds = 0;                   // from the request to its answer
  std::span<const std::string_view> notes;         // the round's notes on it
};

// Something a device has been heard with (an address it answered from, a
// link), and in how many counted rounds in a row it has not been.
template <typename Value>
struct Heard {
  Value value;
  std::uint32_t missed = 0;
};

// What is known of a followed device: its latest answer, and the addresses
// and links it has been heard on lately.
struct WatchedDevice {
  std::string mac;
  std::string ips;
  std::vector<Heard<platform::IpAddress>> addresses;  // in the order first heard
  std::vector<Heard<std::string>> links;              // in the order first heard
  std::int64_t milliseconds = 0;
  std::vector<std::string> notes;
  std::uint32_t missed = 0;  // counted rounds in a row without an answer
};

enum class WatchEventKind { appeared, changed, gone };

struct WatchEvent {
  WatchEventKind kind = WatchEventKind::appeared;
  WatchedDevice device;  // as it is now; for gone, as it was last heard
};

// Rounds in, events out. Memory holds the devices followed now: a device that
// has gone is forgotten once its event is out.
class Watch {
 public:
  explicit Watch(std::uint32_t goneAfter = kDefaultGoneAfter) : goneAfter_(goneAfter) {}

  // Takes the devices that answered in one round (each once) and returns what
  // happened: first the devices gone, in the order they were followed, then
  // the devices that appeared or changed, in the order of `heard`.
  //
  // A device changed when its IPv4 list is new, or it answered from a new
  // address or on a new link, or an address or link was not heard for
  // goneAfter counted rounds in a row (it is then dropped). A device is gone
  // after goneAfter counted rounds in a row without an answer. A round counts
  // towards absence only when `countsAbsence` is set: a round in which the
  // system dropped datagrams does not, since the missing answers may be
  // among them.
  std::vector<WatchEvent> update(std::span<const Sighting> heard, bool countsAbsence = true);

  std::span<const WatchedDevice> devices() const { return devices_; }

 private:
  std::uint32_t goneAfter_;
  std::vector<WatchedDevice> devices_;
};

// "appeared", "changed" or "gone".
std::string_view eventName(WatchEventKind kind);
// '+', '~' or '-'.
char eventMark(WatchEventKind kind);

// RFC 3339 in UTC with milliseconds: "2026-12-14T15:45:12.345Z".
std::string utcTimestamp(std::chrono::system_clock::time_point time);

// "2026-12-14 16:45:12".
std::string localTimestamp(const platform::LocalTime& time);

}  // namespace discover
