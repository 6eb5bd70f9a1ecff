#include "bridge/wire.h"

#include "common/json_input.h"
#include "common/json_writer.h"

namespace nubo::bridge {

std::variant<Call, BadCall> parse_call(std::string_view text) {
  JsonReading reading = read_json(text);
  if (!reading.error.empty()) {
    // A message refused for its depth may still have named its id before the deep part.
    Json id = nullptr;
    if (reading.value.is_object()) {
      if (auto it = reading.value.find("id"); it != reading.value.end() &&
                                              (it->is_number() || it->is_string())) {
        id = *it;
      }
    }
    return BadCall{std::move(id), "Malformed JSON message: " + reading.error};
  }
  Json msg = std::move(reading.value);
  if (!msg.is_object()) return BadCall{nullptr, "Message must be a JSON object"};

  Json id = nullptr;
  if (auto it = msg.find("id"); it != msg.end()) {
    if (!it->is_number() && !it->is_string()) {
      return BadCall{nullptr, "Message \"id\" must be a number or a string"};
    }
    id = *it;
  } else {
    return BadCall{nullptr, "Message has no \"id\""};
  }

  auto cmd = msg.find("cmd");
  if (cmd == msg.end() || !cmd->is_string()) {
    return BadCall{id, "Message \"cmd\" is missing or not a string"};
  }
  Json args = Json::object();
  if (auto it = msg.find("args"); it != msg.end() && !it->is_null()) {
    if (!it->is_object()) return BadCall{id, "Message \"args\" must be a JSON object"};
    args = std::move(*it);
  }
  return Call{std::move(id), cmd->get<std::string>(), std::move(args)};
}

std::string reply_frame(const Json& id, const Result<Json>& outcome) {
  // Written piece by piece: a listing can be hundreds of megabytes, so it is never copied into
  // a wrapper object first.
  std::string out = "{\"id\":";
  append_json(out, id);
  if (outcome) {
    out += ",\"ok\":";
    append_json(out, outcome.value());
  } else {
    out += ",\"err\":";
    append_json(out, Json(outcome.error()));
  }
  out += '}';
  return out;
}

std::string not_utf8_error() { return "Message is not valid UTF-8"; }

std::string too_large_error(size_t limit) {
  return "Message too large: the limit is " + std::to_string(limit) + " bytes";
}

}  // namespace nubo::bridge
