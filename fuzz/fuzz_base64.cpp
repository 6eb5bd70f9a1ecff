// Base64 of data URLs and pasted images: only canonical padded text is accepted, so whatever
// decodes encodes back to the very same text; encoding always decodes back.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/base64.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto decoded = nubo::base64_decode(text)) {
    FUZZ_CHECK(nubo::base64_encode(decoded.value()) == text);
  }
  const std::string encoded = nubo::base64_encode(text);
  FUZZ_CHECK(encoded.size() % 4 == 0);
  auto back = nubo::base64_decode(encoded);
  FUZZ_CHECK(back.ok() && back.value() == text);
  return 0;
}
