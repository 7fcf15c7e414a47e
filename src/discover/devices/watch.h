#pragma once

// Watching: the devices of one round after another (see device.h),
// compared with what was known, turned into events (a device appeared,
// changed or has gone). Pure: rounds in, events out.
//
// A device with a hardware address is followed across rounds by it, so that
// a new IPv4 list is a change and not one device gone and another appeared.
// Two devices may claim one hardware address (each with its own IPv4 list);
// the claimants of an address are told apart in this order: the same IPv4
// list, then an address both answered from, then, when exactly one known and
// one new claimant are left, those two. A device without a hardware address
// is followed by its address alone, as a plain run keeps such devices apart.
// Whatever is still unmatched is a device that did not answer, or a new one.
//
// A round's cost grows with what it heard: devices are matched through hash
// tables and a device's addresses are merged in sender order.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "discover/devices/device.h"
#include "platform/local_time.h"
#include "platform/socket_address.h"

namespace discover {

// Rounds without an answer after which a device is gone, by default.
inline constexpr std::uint32_t kDefaultGoneAfter = 3;

// A followed device keeps at most this many addresses it answered from: the
// address a plain run would show first, then those heard most lately.
inline constexpr std::size_t kMaxWatchedAddresses = 64;

// An address a device answered from, and in how many counted rounds in a row
// it has not.
struct HeardAddress {
  platform::IpAddress address;
  std::uint32_t missed = 0;
};

// A link a device answered on, and in how many counted rounds in a row it
// has not.
struct HeardLink {
  std::string name;
  std::uint32_t missed = 0;
};

// What is known of a followed device: what a plain run would show of it.
struct WatchedDevice {
  std::string mac;
  std::vector<Ipv4> ips;
  // In sender order, so that the first is the address a plain run would
  // choose: those heard in one of the last goneAfter counted rounds, but no
  // IPv4 address the device no longer has (not heard since its IPv4 list
  // changed to one without it). At most kMaxWatchedAddresses.
  std::vector<HeardAddress> addresses;
  // VIA: the links heard now first, then those heard in one of the last
  // goneAfter counted rounds.
  std::vector<HeardLink> links;
  std::vector<std::string> notes;  // of its latest counted answer
  std::int64_t milliseconds = 0;
  std::uint32_t missed = 0;  // counted rounds in a row without an answer
};

// A followed device as the views read it; keeps what the view points to.
class WatchedView {
 public:
  explicit WatchedView(const WatchedDevice& watched);
  const Device& device() const { return device_; }

 private:
  std::vector<platform::IpAddress> addresses_;
  std::vector<std::string_view> via_;
  Device device_;
};

enum class WatchEventKind { appeared, changed, gone };

struct WatchEvent {
  WatchEventKind kind = WatchEventKind::appeared;
  WatchedDevice device;  // as it is now; for gone, as it was last heard
  WatchedDevice before;  // for changed: as it was before the change
};

// Rounds in, events out. Memory holds the devices followed now: a device that
// has gone is forgotten once its event is out.
class Watch {
 public:
  explicit Watch(std::uint32_t goneAfter = kDefaultGoneAfter) : goneAfter_(goneAfter) {}

  // Takes the devices of one round and returns what happened: first the
  // devices gone, in the order they were followed, then the devices that
  // appeared or changed, in the order of `heard`.
  //
  // A device changed when what a plain run would show of it (its address,
  // the addresses it answered from, IPv4 list, links, notes; not its answer
  // time) differs from its record; one event then tells it, with the record
  // as it was. A device is gone after goneAfter counted rounds in a row
  // without an answer. A round counts towards absence only when
  // `countsAbsence` is set: a round in which the system dropped datagrams
  // does not, since the missing answers may be among them; nothing heard in
  // it is taken away from a record, nor are its notes (they may miss a
  // device) taken.
  std::vector<WatchEvent> update(std::span<const Device> heard, bool countsAbsence = true);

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
