#pragma once
#include <nlohmann/json.hpp>

namespace nubo {
// Insertion-ordered so that records go out with their keys in the documented order.
using Json = nlohmann::ordered_json;
}  // namespace nubo
