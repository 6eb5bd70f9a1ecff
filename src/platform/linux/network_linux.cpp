#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <fstream>
#include <sstream>

#include "platform/network.h"

namespace nubo::platform {

std::vector<InterfaceAddress> list_interface_addresses() {
  std::vector<InterfaceAddress> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (ifaddrs* it = list; it; it = it->ifa_next) {
    if (!it->ifa_addr || !it->ifa_name) continue;
    char text[INET6_ADDRSTRLEN] = {};
    InterfaceAddress a;
    a.interface_name = it->ifa_name;
    if (it->ifa_addr->sa_family == AF_INET) {
      auto* in = reinterpret_cast<const sockaddr_in*>(it->ifa_addr);
      if (!inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) continue;
    } else if (it->ifa_addr->sa_family == AF_INET6) {
      auto* in6 = reinterpret_cast<const sockaddr_in6*>(it->ifa_addr);
      if (!inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text)) continue;
      a.ipv6 = true;
    } else {
      continue;
    }
    a.address = text;
    out.push_back(std::move(a));
  }
  freeifaddrs(list);
  return out;
}

std::optional<std::string> default_route_interface() {
  // Columns: Iface Destination Gateway Flags RefCnt Use Metric Mask ...; addresses in hex.
  std::ifstream in("/proc/net/route");
  std::string line;
  std::getline(in, line);  // the header
  constexpr unsigned kRouteUp = 0x1;
  std::optional<std::string> best;
  long best_metric = 0;
  while (std::getline(in, line)) {
    std::istringstream row(line);
    std::string iface, destination, gateway, flags_hex, refcnt, use, metric_text, mask;
    if (!(row >> iface >> destination >> gateway >> flags_hex >> refcnt >> use >> metric_text >> mask)) {
      continue;
    }
    unsigned flags = 0;
    try {
      flags = static_cast<unsigned>(std::stoul(flags_hex, nullptr, 16));
    } catch (...) {
      continue;
    }
    if (destination != "00000000" || mask != "00000000" || !(flags & kRouteUp)) continue;
    long metric = 0;
    try {
      metric = std::stol(metric_text);
    } catch (...) {
    }
    // Several default routes: the kernel prefers the lowest metric.
    if (!best || metric < best_metric) {
      best = iface;
      best_metric = metric;
    }
  }
  return best;
}

}  // namespace nubo::platform
