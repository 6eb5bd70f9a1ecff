// JSON from outside: never nested beyond the limit, and what is read is written and read back
// to the same value.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/json_input.h"
#include "common/json_writer.h"
#include "fuzz_check.h"
#include "json_values.h"

namespace {

size_t depth(const nubo::Json& v) {
  size_t deepest = 0;
  if (v.is_structured()) {
    for (const auto& item : v) deepest = std::max(deepest, depth(item));
    return deepest + 1;
  }
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // A small limit, so that the fuzzer reaches it with short inputs.
  constexpr size_t kLimit = 8;
  nubo::JsonReading r = nubo::read_json(text, kLimit);
  FUZZ_CHECK(depth(r.value) <= kLimit);
  if (!r.error.empty() || has_non_finite(r.value)) return 0;
  auto again = nubo::parse_json(nubo::to_json_text(r.value), kLimit);
  FUZZ_CHECK(again.ok());
  FUZZ_CHECK(again.value() == r.value);
  return 0;
}
