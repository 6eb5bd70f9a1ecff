#include "bridge/wire.h"

#include "common/json_input.h"
#include "common/json_writer.h"
#include "platform/memory.h"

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

namespace {

// Memory freed while a reply is written goes back to the system after this many bytes.
constexpr size_t kReturnMemoryEvery = 32u << 20;

// The compact text's size, a little over for escapes: reserving it up front spares the copies
// a growing string makes (each doubling of a 200 MB text held both).
size_t text_size_hint(const Json& v) {
  switch (v.type()) {
    case Json::value_t::string: {
      const size_t n = v.get_ref<const std::string&>().size();
      return n + n / 32 + 2;
    }
    case Json::value_t::array: {
      size_t n = 2;
      for (const auto& item : v) n += text_size_hint(item) + 1;
      return n;
    }
    case Json::value_t::object: {
      size_t n = 2;
      for (const auto& [key, item] : v.items()) n += key.size() + 4 + text_size_hint(item);
      return n;
    }
    default:
      return 24;
  }
}

}  // namespace

std::string reply_frame(const Json& id, Result<Json> outcome) {
  // Written piece by piece: a listing can be hundreds of megabytes, so it is never copied into
  // a wrapper object first.
  std::string out;
  if (!outcome) {
    out = "{\"id\":";
    append_json(out, id);
    out += ",\"err\":";
    append_json(out, Json(outcome.error()));
    out += '}';
    return out;
  }
  Json& value = outcome.value();
  out.reserve(text_size_hint(value) + 64);
  out = "{\"id\":";
  append_json(out, id);
  out += ",\"ok\":";
  if (value.is_array()) {
    out += '[';
    size_t returned_at = 0;
    for (size_t i = 0; i < value.size(); ++i) {
      if (i) out += ',';
      append_json(out, value[i]);
      value[i] = nullptr;
      if (out.size() - returned_at >= kReturnMemoryEvery) {
        platform::return_free_memory();
        returned_at = out.size();
      }
    }
    out += ']';
  } else {
    append_json(out, value);
  }
  out += '}';
  return out;
}

std::string not_utf8_error() { return "Message is not valid UTF-8"; }

std::string too_large_error(size_t limit) {
  return "Message too large: the limit is " + std::to_string(limit) + " bytes";
}

}  // namespace nubo::bridge
