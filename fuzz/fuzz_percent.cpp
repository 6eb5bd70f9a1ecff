// Percent-decoding of query values and file URIs: decoding undoes encoding, and an accepted
// escape text decodes to the same bytes once written again.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/percent_encoding.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto decoded = nubo::percent_decode(text)) {
    FUZZ_CHECK(decoded->size() <= text.size());
    FUZZ_CHECK(decoded->find('\0') == std::string::npos);
    FUZZ_CHECK(nubo::percent_decode(nubo::percent_encode(*decoded)) == decoded);
  }
  const std::string encoded = nubo::percent_encode(text);
  auto back = nubo::percent_decode(encoded);
  // Only a NUL, which no path or value of ours holds, is refused.
  FUZZ_CHECK(back.has_value() == (text.find('\0') == std::string_view::npos));
  if (back) FUZZ_CHECK(*back == text);
  return 0;
}
