#pragma once

// The list of devices in the forms other programs read: CSV, NDJSON, a
// Prometheus service-discovery file and an Ansible inventory. Pure: devices
// in, text out. Each form is a whole document, written again whole when the
// devices change (-watch -output).
//
// csv, prometheus and ansible list devices only: malformed answers, which no
// program can reach, appear in the table and in JSON alone.

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "discover/devices/watch.h"
#include "discover/views/report.h"

namespace discover {

enum class Format { table, json, ndjson, csv, prometheus, ansible };

// "table", "json", "ndjson", "csv", "prometheus" or "ansible".
std::optional<Format> parseFormat(std::string_view name);
std::string_view formatName(Format format);
// The names, as the usage and the failure texts list them:
// "table, json, ndjson, csv, prometheus or ansible".
std::string_view formatNames();

// The devices as `format` has them, in the order given. table is not a form
// of these: it gives "".
//
// json, ndjson: the objects of writeJson (report.h) for the devices, in its
// array or one per line (nothing for no device).
// csv (RFC 4180): the header row "address,addresses,mac,ips,ms,via,notes"
// and a row per device, each line ending in CR LF; a list is one cell in
// double quotes (ips and addresses joined by ",", interfaces by "," as a
// person reads them, notes by "; "); a cell with a comma, a double quote or a
// line break stands in double quotes, its quotes doubled.
// prometheus: the list of target groups that Prometheus's file and HTTP
// service discovery read, one group per device: its address and
// `targetPort` as the target ("192.0.2.10:9100", "[2001:db8::1]:9100"), and
// the labels __meta_discover_mac, __meta_discover_ipv4 (the IPv4 list, ","),
// __meta_discover_interface ("," as a person reads them) and
// __meta_discover_notes ("; "), each only when not empty.
// ansible: the inventory an inventory script gives for --list: every device
// in the group "all" under its address, its variables in "_meta"'s
// "hostvars": ansible_host (the address), discover_mac, discover_ipv4,
// discover_addresses, discover_via and discover_notes (lists as arrays).
std::string formatDevices(std::span<const Device> devices, Format format, std::uint16_t targetPort);

// A run's rows as ndjson: the objects of writeJson, one per line, without
// the array around them; nothing for no rows.
void writeNdjson(std::span<const ReportRow> rows, ReportStyle style, const OutputSink& sink);

// What the form is for no device at all: "[]\n" (json, prometheus), the
// header row (csv), an empty inventory (ansible), nothing (ndjson, table).
std::string emptyDocument(Format format);

// The devices a watch follows as the views read them, in address order
// (senderLess of their addresses to use); views into `devices`, which must
// outlive this and stay as they are.
class FollowedDevices {
 public:
  explicit FollowedDevices(std::span<const WatchedDevice> devices);

  std::span<const Device> devices() const { return devices_; }

 private:
  std::deque<WatchedView> views_;  // a deque: the views point into themselves
  std::vector<Device> devices_;
};

}  // namespace discover
