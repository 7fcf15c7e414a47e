/*
 * Turns devices into every output format but the table: JSON and NDJSON through ReportRows, CSV, a
 * Prometheus file service discovery list and an Ansible inventory. parseFormat and formatName map
 * between Format values and kNames by position. writeNdjson hands its text to an OutputSink in
 * pieces. FollowedDevices keeps the watched devices that have an address, sorted by it.
 */
#include "discover/views/formats.h"

#include <algorithm>
#include <array>

#include "discover/asking/targets.h"
#include "discover/hearing/answer_book.h"
#include "text/json_writer.h"
#include "text/list.h"

namespace discover {
namespace {

// Position here is the Format value: parseFormat casts the index and formatName indexes by the
// value. The order must match the enum, and formatNames must list the same names.
constexpr std::array<std::string_view, 6> kNames = {"table", "json",       "ndjson",
                                                    "csv",   "prometheus", "ansible"};

using platform::ipText;

std::string joined(std::span<const std::string_view> items, std::string_view separator,
                   bool asRead = false) {
  std::string text;
  for (std::size_t i = 0; i < items.size(); ++i) {
    text.append(i == 0 ? "" : separator);
    // With asRead, each name is shown through linkNameText as the VIA column shows it; otherwise
    // it is copied.
    text.append(asRead ? linkNameText(items[i]) : std::string(items[i]));
  }
  return text;
}

std::string joined(std::span<const std::string> items, std::string_view separator) {
  std::string text;
  for (std::size_t i = 0; i < items.size(); ++i) {
    text.append(i == 0 ? "" : separator).append(items[i]);
  }
  return text;
}

std::string ipv4List(std::span<const Ipv4> ips) {
  std::string text;
  for (std::size_t i = 0; i < ips.size(); ++i) {
    text.append(i == 0 ? "" : ",").append(ipv4Text(ips[i]));
  }
  return text;
}

std::string addressList(std::span<const platform::IpAddress> addresses) {
  std::string text;
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    text.append(i == 0 ? "" : ",").append(ipText(addresses[i]));
  }
  return text;
}

template <typename Item, typename Text>
void array(text::JsonWriter& json, std::span<const Item> items, Text text) {
  json.startArray();
  for (const Item& item : items) {
    json.string(text(item));
  }
  json.endArray();
}

void appendCsvCell(std::string& out, std::string_view cell, bool quoted) {
  // A cell is quoted when asked or when it holds a comma, quote, CR or LF. A quote inside is
  // doubled, so a"b becomes "a""b".
  quoted = quoted || cell.find_first_of(",\"\r\n") != std::string_view::npos;
  if (!quoted) {
    out.append(cell);
    return;
  }
  out.push_back('"');
  for (const char c : cell) {
    if (c == '"') {
      out.push_back('"');
    }
    out.push_back(c);
  }
  out.push_back('"');
}

std::string csv(std::span<const Device> devices) {
  // Records end in CRLF. The list columns are quoted even with one item or none.
  std::string out = "address,addresses,mac,ips,ms,via,notes\r\n";
  for (const Device& device : devices) {
    appendCsvCell(out, ipText(device.address()), false);
    out.push_back(',');
    appendCsvCell(out, addressList(device.addresses), true);
    out.push_back(',');
    appendCsvCell(out, device.mac, false);
    out.push_back(',');
    appendCsvCell(out, ipv4List(device.ips), true);
    out.push_back(',');
    out.append(std::to_string(device.milliseconds));
    out.push_back(',');
    appendCsvCell(out, joined(device.via, ",", true), true);
    out.push_back(',');
    appendCsvCell(out, joined(device.notes, "; "), true);
    out.append("\r\n");
  }
  return out;
}

std::string prometheus(std::span<const Device> devices, std::uint16_t targetPort) {
  std::string out;
  text::JsonWriter json(out);
  // Each device becomes an object with "targets" (its address and port) and "labels", the shape
  // Prometheus file service discovery reads.
  json.startArrayOfLines();
  for (const Device& device : devices) {
    json.startObject();
    json.key("targets");
    json.startArray();
    // "192.0.2.10:9100"; an IPv6 address in brackets, its zone kept.
    json.string(platform::socketAddressText({device.address(), targetPort}));
    json.endArray();
    json.key("labels");
    json.startObject();
    const auto label = [&json](std::string_view name, const std::string& value) {
      // Empty values are left out, so a device without a MAC has no __meta_discover_mac label.
      if (!value.empty()) {
        json.stringField(name, value);
      }
    };
    label("__meta_discover_mac", std::string(device.mac));
    label("__meta_discover_ipv4", ipv4List(device.ips));
    label("__meta_discover_interface", joined(device.via, ",", true));
    label("__meta_discover_notes", joined(device.notes, "; "));
    json.endObject();
    json.endObject();
  }
  json.endArray();
  out.push_back('\n');
  return out;
}

std::string ansible(std::span<const Device> devices) {
  std::string out;
  text::JsonWriter json(out);
  json.startObject();
  json.key("all");
  json.startObject();
  json.key("hosts");
  // "all" lists each address text, and hostvars keys each device's variables by that same text.
  json.startArray();
  for (const Device& device : devices) {
    json.string(ipText(device.address()));
  }
  json.endArray();
  json.endObject();
  json.key("_meta");
  json.startObject();
  json.key("hostvars");
  json.startObject();
  for (const Device& device : devices) {
    const std::string address = ipText(device.address());
    json.key(address);
    json.startObject();
    json.stringField("ansible_host", address);
    json.stringField("discover_mac", device.mac);
    json.key("discover_ipv4");
    array(json, device.ips, ipv4Text);
    json.key("discover_addresses");
    array(json, device.addresses, [](const platform::IpAddress& ip) { return ipText(ip); });
    json.key("discover_via");
    // Link names are written as they are here, not through linkNameText as in CSV and Prometheus.
    array(json, device.via, [](std::string_view name) { return name; });
    json.key("discover_notes");
    array(json, device.notes, [](const std::string& note) -> std::string_view { return note; });
    json.endObject();
  }
  json.endObject();
  json.endObject();
  json.endObject();
  out.push_back('\n');
  return out;
}

}  // namespace

std::optional<Format> parseFormat(std::string_view name) {
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    // Names must match exactly, case included; any other name gives nullopt.
    if (kNames[i] == name) {
      return static_cast<Format>(i);
    }
  }
  return std::nullopt;
}

std::string_view formatName(Format format) {
  // The value indexes kNames unchecked, so only a listed Format may be passed.
  return kNames[static_cast<std::size_t>(format)];
}

std::string_view formatNames() {
  return "table, json, ndjson, csv, prometheus or ansible";
}

std::string formatDevices(std::span<const Device> devices, Format format,
                          std::uint16_t targetPort) {
  std::string out;
  const OutputSink append = [&out](std::string_view piece) { out.append(piece); };
  switch (format) {
    // The table is not built here; the result is an empty string.
    case Format::table:
      break;
    case Format::json:
    case Format::ndjson: {
      std::vector<ReportRow> rows;
      rows.reserve(devices.size());
      for (const Device& device : devices) {
        // The rows point into `devices`, which outlives them only for this call.
        rows.push_back({.device = &device});
      }
      if (format == Format::json) {
        writeJson(rows, {}, append);
      } else {
        writeNdjson(rows, {}, append);
      }
      break;
    }
    case Format::csv:
      return csv(devices);
    case Format::prometheus:
      return prometheus(devices, targetPort);
    case Format::ansible:
      return ansible(devices);
  }
  return out;
}

std::string emptyDocument(Format format) {
  // With no devices, CSV gives its header line alone, and Prometheus and Ansible give documents
  // without hosts.
  return formatDevices({}, format, 0);
}

void writeNdjson(std::span<const ReportRow> rows, ReportStyle style, const OutputSink& sink) {
  constexpr std::size_t kOutputPiece = 65536;
  std::string out;
  for (const ReportRow& row : rows) {
    // Each row's writer appends to the same buffer until it is flushed.
    text::JsonWriter json(out);
    json.startObject();
    writeJsonMembers(json, row, style);
    json.endObject();
    out.push_back('\n');
    // Flushes once the buffer reaches 64 KiB. With 300-byte lines that is every 219 lines, since
    // 218 make only 65400 bytes.
    if (out.size() >= kOutputPiece) {
      sink(out);
      out.clear();
    }
  }
  // With no rows the sink is never called.
  if (!out.empty()) {
    sink(out);
  }
}

FollowedDevices::FollowedDevices(std::span<const WatchedDevice> devices) {
  for (const WatchedDevice& device : devices) {
    // A device is listed under an address it can be reached by.
    if (!device.addresses.empty()) {
      devices_.push_back(views_.emplace_back(device).device());
    }
  }
  // Ordered by senderLess on each device's address, not in the order the devices were watched.
  std::sort(devices_.begin(), devices_.end(),
            [](const Device& a, const Device& b) { return senderLess(a.address(), b.address()); });
}

}  // namespace discover
