#pragma once
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"

namespace nubo {
struct AppState;
}

namespace nubo::ai {

// Deployment values of a request; the defaults come from the build.
struct AiEndpointConfig {
  std::string default_base_url;  // for profiles without an endpoint of their own
  std::string referer;           // sent as HTTP-Referer; empty leaves the header out
  std::chrono::milliseconds timeout{std::chrono::seconds(120)};

  static AiEndpointConfig from_build();
};

// Sends an entry's text to the mode's profile and returns the answer. With persistence on the
// answer becomes the entry's content and preview and `clipboard-updated` announces it. Blocks
// for the network exchange (never holding a lock while it lasts).
Result<std::string> call_ai(AppState& app, int64_t id, std::string_view content,
                            std::string_view action, const AiEndpointConfig& config);

// "success" when the endpoint answers a one-token request with a 2xx status.
Result<std::string> check_ai_connectivity(std::string_view base_url, std::string_view api_key,
                                          std::string_view model,
                                          const AiEndpointConfig& config);

}  // namespace nubo::ai
