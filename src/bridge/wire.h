#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

#include "common/json.h"
#include "common/result.h"

// The bridge's message format on the WebSocket:
//   page -> core  {"id":N,"cmd":"name","args":{...}}
//   core -> page  {"id":N,"ok":VALUE} or {"id":N,"err":"text"}
//   events        {"event":"name","payload":VALUE}
namespace nubo::bridge {

struct Call {
  Json id;
  std::string cmd;
  Json args;  // always an object
};

// A message that cannot become a call; `id` is null when it could not be read.
struct BadCall {
  Json id;
  std::string error;
};

std::variant<Call, BadCall> parse_call(std::string_view text);

// Consumes `outcome`: the items of a large array are freed as they are written, so a listing
// of pictures is not held twice (as values and as text) while the reply is built.
std::string reply_frame(const Json& id, Result<Json> outcome);

// Texts of the bridge's own refusals.
std::string not_utf8_error();
std::string too_large_error(size_t limit);

}  // namespace nubo::bridge
