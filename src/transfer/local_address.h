#pragma once
#include <optional>
#include <string>
#include <vector>

#include "platform/network.h"

namespace nubo::transfer {

// The address phones should use: the first private-looking IPv4 address (192.168., 10., 172.)
// of an interface that is not virtual or a tunnel, in listing order; else the first IPv4
// address of the default-route interface; else "127.0.0.1".
std::string choose_local_address(const std::vector<platform::InterfaceAddress>& addresses,
                                 const std::optional<std::string>& default_route_interface);

}  // namespace nubo::transfer
