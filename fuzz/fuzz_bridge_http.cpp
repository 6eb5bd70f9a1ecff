// What the bridge reads from HTTP requests: the target and its query, the Range header, the Host
// and Origin headers and the page address. Ranges stay inside the file; the page address reads
// back to what was written.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "bridge/access.h"
#include "fuzz_check.h"

namespace bridge = nubo::bridge;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  // The first bytes choose a file size and a port; the rest is the text under test.
  uint64_t file_size = 0;
  for (int i = 0; i < 6; ++i) file_size = file_size << 8 | data[i];
  file_size >>= (data[6] & 31);
  const uint16_t port = static_cast<uint16_t>(data[6] << 8 | data[7]);
  const std::string_view text(reinterpret_cast<const char*>(data + 8), size - 8);

  if (auto target = bridge::split_target(text)) {
    FUZZ_CHECK(target->path.size() <= text.size());
    for (const auto& [key, value] : target->query) {
      FUZZ_CHECK(key.find('\0') == std::string::npos && value.find('\0') == std::string::npos);
    }
  }

  const bridge::ByteRange range = bridge::parse_range(text, file_size);
  switch (range.kind) {
    case bridge::ByteRange::Whole:
      FUZZ_CHECK(range.first == 0 && range.length == file_size);
      break;
    case bridge::ByteRange::Partial:
      FUZZ_CHECK(range.length > 0);
      FUZZ_CHECK(range.first < file_size);
      FUZZ_CHECK(range.length <= file_size - range.first);
      break;
    case bridge::ByteRange::Unsatisfiable:
      break;
  }

  // Only the loopback names with this very port pass.
  if (bridge::host_allowed(text, port)) {
    FUZZ_CHECK(text.find(":" + std::to_string(port)) != std::string_view::npos);
  }
  if (bridge::origin_allowed(text, port)) {
    FUZZ_CHECK(text.size() > 7);
  }

  if (auto address = bridge::parse_page_url(text)) {
    FUZZ_CHECK(address->port != 0 && !address->token.empty());
    auto again = bridge::parse_page_url(bridge::make_page_url(address->port, address->token));
    FUZZ_CHECK(again && again->port == address->port && again->token == address->token);
  }
  FUZZ_CHECK(bridge::token_matches(std::string(text), text) == !text.empty());
  return 0;
}
