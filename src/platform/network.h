#pragma once
#include <optional>
#include <string>
#include <vector>

// The machine's network interfaces and routing, for choosing the address phones can reach.
namespace nubo::platform {

struct InterfaceAddress {
  std::string interface_name;  // the name the system shows for the interface
  bool ipv6 = false;
  std::string address;  // dotted decimal for IPv4, the usual text form for IPv6
};

// Every address of every interface, in the order the system lists them.
std::vector<InterfaceAddress> list_interface_addresses();

// The name of the interface that carries the IPv4 default route; none when there is none.
std::optional<std::string> default_route_interface();

}  // namespace nubo::platform
