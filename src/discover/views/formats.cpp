#include "discover/views/formats.h"

#include <algorithm>
#include <array>

#include "discover/asking/targets.h"
#include "discover/hearing/answer_book.h"
#include "text/json_writer.h"
#include "text/list.h"

namespace discover {
namespace {

constexpr std::array<std::string_view, 6> kNames = {"table", "json",       "ndjson",
                                                    "csv",   "prometheus", "ansible"};

using platform::ipText;

std::string joined(std::span<const std::string_view> items, std::string_view separator,
                   bool asRead = false) {
  std::string text;
  for (std::size_t i = 0; i < items.size(); ++i) {
    text.append(i == 0 ? "" : separator);
    text.append(asRead ? linkNameText(items[i]) : std::string(items[i]));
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

void textArray(text::JsonWriter& json, std::span<const std::string_view> items) {
  json.startArray();
  for (const std::string_view item : items) {
    json.string(item);
  }
  json.endArray();
}

void listArray(text::JsonWriter& json, std::string_view list) {
  json.startArray();
  for (const std::string_view item : text::listItems(list)) {
    json.string(item);
  }
  json.endArray();
}

void addressArray(text::JsonWriter& json, std::span<const platform::IpAddress> addresses) {
  json.startArray();
  for (const platform::IpAddress& address : addresses) {
    json.string(ipText(address));
  }
  json.endArray();
}

// The members -json has for a device, but "seen".
void deviceObject(text::JsonWriter& json, const Sighting& device) {
  json.startObject();
  json.stringField("address", ipText(device.addresses.front()));
  json.key("addresses");
  addressArray(json, device.addresses);
  json.stringField("mac", device.mac);
  json.key("ips");
  listArray(json, device.ips);
  json.numberField("ms", device.milliseconds);
  if (!device.links.empty()) {
    json.key("via");
    textArray(json, device.links);
  }
  if (!device.notes.empty()) {
    json.key("notes");
    textArray(json, device.notes);
  }
  json.endObject();
}

void appendCsvCell(std::string& out, std::string_view cell, bool quoted) {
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

std::string csv(std::span<const Sighting> devices) {
  std::string out = "address,addresses,mac,ips,ms,via,notes\r\n";
  for (const Sighting& device : devices) {
    appendCsvCell(out, ipText(device.addresses.front()), false);
    out.push_back(',');
    appendCsvCell(out, addressList(device.addresses), true);
    out.push_back(',');
    appendCsvCell(out, device.mac, false);
    out.push_back(',');
    appendCsvCell(out, device.ips, true);
    out.push_back(',');
    out.append(std::to_string(device.milliseconds));
    out.push_back(',');
    appendCsvCell(out, joined(device.links, ",", true), true);
    out.push_back(',');
    appendCsvCell(out, joined(device.notes, "; "), true);
    out.append("\r\n");
  }
  return out;
}

std::string prometheus(std::span<const Sighting> devices, std::uint16_t targetPort) {
  std::string out;
  text::JsonWriter json(out);
  json.startArrayOfLines();
  for (const Sighting& device : devices) {
    json.startObject();
    json.key("targets");
    json.startArray();
    // "192.0.2.10:9100"; an IPv6 address in brackets, its zone kept.
    json.string(platform::socketAddressText({device.addresses.front(), targetPort}));
    json.endArray();
    json.key("labels");
    json.startObject();
    const auto label = [&json](std::string_view name, const std::string& value) {
      if (!value.empty()) {
        json.stringField(name, value);
      }
    };
    label("__meta_discover_mac", std::string(device.mac));
    label("__meta_discover_ipv4", std::string(device.ips));
    label("__meta_discover_interface", joined(device.links, ",", true));
    label("__meta_discover_notes", joined(device.notes, "; "));
    json.endObject();
    json.endObject();
  }
  json.endArray();
  out.push_back('\n');
  return out;
}

std::string ansible(std::span<const Sighting> devices) {
  std::string out;
  text::JsonWriter json(out);
  json.startObject();
  json.key("all");
  json.startObject();
  json.key("hosts");
  json.startArray();
  for (const Sighting& device : devices) {
    json.string(ipText(device.addresses.front()));
  }
  json.endArray();
  json.endObject();
  json.key("_meta");
  json.startObject();
  json.key("hostvars");
  json.startObject();
  for (const Sighting& device : devices) {
    const std::string address = ipText(device.addresses.front());
    json.key(address);
    json.startObject();
    json.stringField("ansible_host", address);
    json.stringField("discover_mac", device.mac);
    json.key("discover_ipv4");
    listArray(json, device.ips);
    json.key("discover_addresses");
    addressArray(json, device.addresses);
    json.key("discover_via");
    textArray(json, device.links);
    json.key("discover_notes");
    textArray(json, device.notes);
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
    if (kNames[i] == name) {
      return static_cast<Format>(i);
    }
  }
  return std::nullopt;
}

std::string_view formatName(Format format) {
  return kNames[static_cast<std::size_t>(format)];
}

std::string_view formatNames() {
  return "table, json, ndjson, csv, prometheus or ansible";
}

std::string formatDevices(std::span<const Sighting> devices, Format format,
                          std::uint16_t targetPort) {
  switch (format) {
    case Format::table:
      return {};
    case Format::json: {
      std::string out;
      text::JsonWriter json(out);
      json.startArrayOfLines();
      for (const Sighting& device : devices) {
        deviceObject(json, device);
      }
      json.endArray();
      out.push_back('\n');
      return out;
    }
    case Format::ndjson: {
      std::string out;
      for (const Sighting& device : devices) {
        text::JsonWriter json(out);
        deviceObject(json, device);
        out.push_back('\n');
      }
      return out;
    }
    case Format::csv:
      return csv(devices);
    case Format::prometheus:
      return prometheus(devices, targetPort);
    case Format::ansible:
      return ansible(devices);
  }
  return {};
}

std::string emptyDocument(Format format) {
  return formatDevices({}, format, 0);
}

void writeNdjson(std::span<const ReportRow> rows, ReportStyle style, const OutputSink& sink) {
  constexpr std::size_t kOutputPiece = 65536;
  std::string out;
  for (const ReportRow& row : rows) {
    text::JsonWriter json(out);
    json.startObject();
    writeJsonMembers(json, row, style);
    json.endObject();
    out.push_back('\n');
    if (out.size() >= kOutputPiece) {
      sink(out);
      out.clear();
    }
  }
  if (!out.empty()) {
    sink(out);
  }
}

FollowedDevices::FollowedDevices(std::span<const WatchedDevice> devices) {
  addresses_.resize(devices.size());
  links_.resize(devices.size());
  notes_.resize(devices.size());
  std::vector<std::size_t> withAddress;
  for (std::size_t i = 0; i < devices.size(); ++i) {
    const WatchedDevice& device = devices[i];
    for (const Heard<platform::IpAddress>& address : device.addresses) {
      addresses_[i].push_back(address.value);
    }
    if (addresses_[i].empty()) {
      continue;
    }
    // The address to use first, the others in the order first heard.
    const auto best = std::min_element(addresses_[i].begin(), addresses_[i].end(), senderLess);
    std::rotate(addresses_[i].begin(), best, best + 1);
    for (const Heard<std::string>& link : device.links) {
      links_[i].push_back(link.value);
    }
    notes_[i].assign(device.notes.begin(), device.notes.end());
    withAddress.push_back(i);
  }
  std::sort(withAddress.begin(), withAddress.end(), [this](std::size_t a, std::size_t b) {
    return senderLess(addresses_[a].front(), addresses_[b].front());
  });
  for (const std::size_t i : withAddress) {
    sightings_.push_back({devices[i].mac, devices[i].ips, addresses_[i], links_[i],
                          devices[i].milliseconds, notes_[i]});
  }
}

}  // namespace discover
