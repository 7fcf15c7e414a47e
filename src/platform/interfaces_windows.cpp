// The link and address tables on Windows, from the IP helper's adapter list
// (GetAdaptersAddresses) instead of route-netlink dumps: the same records, so
// the client reads interfaces the same way on both systems. An adapter is a
// link whose index is IfIndex (Ipv6IfIndex may be 0 where IPv6 shares the
// index, as wine reports it) and whose name is its FriendlyName; it is up when
// present, has carrier when its operational state is up, is loopback for the
// software loopback type and broadcast-capable otherwise. Each unicast address
// is an address record with its on-link prefix length and its duplicate
// address detection state as IFA_F_TENTATIVE or IFA_F_DADFAILED. Families are
// the system's AF_INET and AF_INET6. Both tables come from one
// GetAdaptersAddresses call, so they are one consistent reading: every
// address is on a link of the link table, and there is nothing to read again.

#include <algorithm>
#include <cstring>

#include "platform/interface_flags.h"
#include "platform/interface_index.h"
#include "platform/interface_names.h"
#include "platform/netlink_dump.h"
#include "platform/raw_address.h"
#include "platform/windows_system.h"

namespace platform {
namespace windows {

namespace {

std::string utf8Of(const wchar_t* wide) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) {
    return {};
  }
  std::string text(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, -1, text.data(), size, nullptr, nullptr);
  text.resize(static_cast<std::size_t>(size - 1));
  return text;
}

}  // namespace

base::Result<std::vector<Adapter>, unsigned long> readAdapters() {
  // The adapter list may grow between the call that sizes it and the one that
  // fills it: a few tries, each with the size last asked for.
  ULONG size = 16 * 1024;
  std::vector<unsigned char> buffer;
  ULONG status = ERROR_BUFFER_OVERFLOW;
  const ULONG flags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
  for (int attempt = 0; attempt < 4 && status == ERROR_BUFFER_OVERFLOW; ++attempt) {
    buffer.resize(size);
    status = GetAdaptersAddresses(AF_UNSPEC, flags, nullptr,
                                  reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
  }
  if (status == ERROR_NO_DATA) {
    return std::vector<Adapter>{};
  }
  if (status != NO_ERROR) {
    return base::Failed{static_cast<unsigned long>(status)};
  }
  std::vector<Adapter> adapters;
  for (const auto* entry = reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(buffer.data());
       entry != nullptr; entry = entry->Next) {
    Adapter& adapter = adapters.emplace_back();
    adapter.index = entry->IfIndex != 0 ? entry->IfIndex : entry->Ipv6IfIndex;
    adapter.name = utf8Of(entry->FriendlyName);
    adapter.type = entry->IfType;
    adapter.present = entry->OperStatus != IfOperStatusNotPresent;
    adapter.up = entry->OperStatus == IfOperStatusUp;
    adapter.multicast = (entry->Flags & IP_ADAPTER_NO_MULTICAST) == 0;
    adapter.hardware.assign(entry->PhysicalAddress,
                            entry->PhysicalAddress + entry->PhysicalAddressLength);
    for (const auto* unicast = entry->FirstUnicastAddress; unicast != nullptr;
         unicast = unicast->Next) {
      const sockaddr* raw = unicast->Address.lpSockaddr;
      if (raw == nullptr || (raw->sa_family != AF_INET && raw->sa_family != AF_INET6)) {
        continue;
      }
      adapter.unicast.push_back(
          {fromRaw(raw, unicast->Address.iSockaddrLength).ip, unicast->OnLinkPrefixLength,
           unicast->DadState == IpDadStateTentative,
           unicast->DadState == IpDadStateDuplicate || unicast->DadState == IpDadStateInvalid});
    }
  }
  return adapters;
}

}  // namespace windows

// Zones name adapters by their FriendlyName.

namespace {

// The first adapter for which `wanted` holds, when the list can be read.
template <typename Wanted>
std::optional<windows::Adapter> findAdapter(Wanted wanted) {
  const auto adapters = windows::readAdapters();
  if (adapters) {
    for (const windows::Adapter& adapter : *adapters) {
      if (wanted(adapter)) {
        return adapter;
      }
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::uint32_t> interfaceIndexNamed(const std::string& name) {
  const auto found = findAdapter([&](const windows::Adapter& a) { return a.name == name; });
  return found ? std::optional<std::uint32_t>(found->index) : std::nullopt;
}

std::optional<std::string> interfaceNameOf(int, std::uint32_t index) {
  const auto found = findAdapter([&](const windows::Adapter& a) { return a.index == index; });
  return found ? std::optional<std::string>(found->name) : std::nullopt;
}

namespace {

// Linux's hardware types (the record's type): Ethernet, loopback, none.
constexpr std::uint16_t kEther = 1;
constexpr std::uint16_t kLoopbackType = 772;
constexpr std::uint16_t kNone = 0xfffe;

// The system's error number as a netlink failure, so the client's text is
// the same: EIO when the IP helper fails.
NetlinkFailure failureOf(unsigned long status) {
  return NetlinkFailure{NetlinkStep::kRib, status == ERROR_NOT_ENOUGH_MEMORY ? 12 : 5};
}

std::vector<LinkRecord> linksOf(const std::vector<windows::Adapter>& adapters) {
  std::vector<LinkRecord> links;
  for (const windows::Adapter& adapter : adapters) {
    LinkRecord& link = links.emplace_back();
    link.index = static_cast<std::int32_t>(adapter.index);
    const bool loopback = adapter.type == IF_TYPE_SOFTWARE_LOOPBACK;
    link.type = loopback ? kLoopbackType : adapter.type == IF_TYPE_ETHERNET_CSMACD ? kEther : kNone;
    // The flags are the system's IFF_* values (platform/interface_flags.h).
    // An adapter that is there counts as up; one that cannot carry traffic
    // (a cable out, no wireless network) has no carrier.
    link.flags = (adapter.present ? IFF_UP : 0) | (adapter.up ? IFF_LOWER_UP : 0) |
                 (loopback ? IFF_LOOPBACK : IFF_BROADCAST) |
                 (adapter.multicast ? IFF_MULTICAST : 0);
    if (!adapter.hardware.empty()) {
      link.hardwareAddress = HardwareAddress::of(std::as_bytes(std::span(
          adapter.hardware.data(), std::min(adapter.hardware.size(), kMaxHardwareAddressSize))));
    }
    // The name with its NUL, as the kernel gives it; a longer one is kept to
    // the first kMaxInterfaceNameSize bytes with its size.
    const std::string named = adapter.name + '\0';
    link.name = InterfaceName::of(std::as_bytes(std::span(named.data(), named.size())));
  }
  return links;
}

std::vector<AddrRecord> addrsOf(const std::vector<windows::Adapter>& adapters) {
  std::vector<AddrRecord> addrs;
  for (const windows::Adapter& adapter : adapters) {
    for (const windows::Adapter::Unicast& unicast : adapter.unicast) {
      AddrRecord& entry = addrs.emplace_back();
      entry.family = static_cast<std::uint8_t>(unicast.address.isV4() ? AF_INET : AF_INET6);
      entry.prefixLength = unicast.prefixLength;
      entry.index = adapter.index;
      entry.headerFlags = static_cast<std::uint8_t>((unicast.tentative ? IFA_F_TENTATIVE : 0) |
                                                    (unicast.duplicate ? IFA_F_DADFAILED : 0));
      entry.local = IpAddressBytes::of(
          std::as_bytes(std::span(unicast.address.bytes.data(), unicast.address.length)));
    }
  }
  return addrs;
}

}  // namespace

RouteTables readRouteTables() {
  const auto adapters = windows::readAdapters();
  if (!adapters) {
    const NetlinkFailure failure = failureOf(adapters.error());
    return RouteTables{base::Failed{failure}, base::Failed{failure}};
  }
  return RouteTables{linksOf(*adapters), addrsOf(*adapters)};
}

}  // namespace platform
