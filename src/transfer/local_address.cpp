/*
 * Picks the IPv4 address to put in the pairing address from the platform's interface list. It uses
 * name filters and address prefixes in two passes, with a loopback fallback.
 */
#include "transfer/local_address.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

namespace nubo::transfer {

namespace {

// Takes the name by value so it can lower-case a copy; the substring match means a name like
// VirtualBox Host-Only is caught by both vbox and virtual.
bool virtual_interface(std::string name) {
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  static constexpr std::array<std::string_view, 9> kSkipped = {
      "vnet", "vbox", "virtual", "vmnet", "tailscale", "zerotier", "pseudo", "clash", "wsl"};
  return std::any_of(kSkipped.begin(), kSkipped.end(),
                     [&](std::string_view w) { return name.find(w) != std::string::npos; });
}

bool loopback(const std::string& ipv4) { return ipv4.starts_with("127."); }

}  // namespace

std::string choose_local_address(const std::vector<platform::InterfaceAddress>& addresses,
                                 const std::optional<std::string>& default_route_interface) {
  for (const auto& a : addresses) {
    if (virtual_interface(a.interface_name) || a.ipv6 || loopback(a.address)) continue;
    const std::string& ip = a.address;
    if (ip.starts_with("192.168.") || ip.starts_with("10.") || ip.starts_with("172.")) return ip;
  }
  // This second pass skips neither virtual nor loopback interfaces: any IPv4 address of the
  // default-route interface is taken.
  if (default_route_interface) {
    for (const auto& a : addresses) {
      if (a.interface_name == *default_route_interface && !a.ipv6) return a.address;
    }
  }
  return "127.0.0.1";
}

}  // namespace nubo::transfer
