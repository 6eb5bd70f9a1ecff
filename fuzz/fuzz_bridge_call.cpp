// Messages on the bridge's WebSocket and the argument checks of every command: a message
// becomes a call or an error with a readable id; a call's arguments are checked against the
// command table without running any handler; replies are JSON that reads back to the value.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <variant>

#include "app/command_registry.h"
#include "bridge/wire.h"
#include "common/json_input.h"
#include "core/command_table.h"
#include "fuzz_check.h"
#include "json_values.h"

namespace {

const nubo::CommandTable& commands() {
  static const nubo::CommandTable table = [] {
    nubo::CommandTable t;
    nubo::register_all_commands(t);
    return t;
  }();
  return table;
}

// Every checked argument reads as its declared type.
void read_every_argument(const nubo::Command& command, const nubo::Args& args) {
  using nubo::ParamType;
  for (const auto& p : command.params) {
    if (p.optional && !args.has(p.name)) continue;
    switch (p.type) {
      case ParamType::Text: (void)(p.optional ? args.opt_text(p.name).value_or("") : args.text(p.name)); break;
      case ParamType::Int64: (void)args.i64(p.name); break;
      case ParamType::Int32: (void)args.i32(p.name); break;
      case ParamType::UInt16: (void)(p.optional ? args.opt_u16(p.name).value_or(0) : args.u16(p.name)); break;
      case ParamType::Bool: (void)args.boolean(p.name); break;
      case ParamType::TextArray: (void)args.texts(p.name); break;
      case ParamType::Int64Array: (void)args.i64s(p.name); break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = nubo::bridge::parse_call(text);
  nubo::Json id;
  nubo::Result<nubo::Json> outcome = nubo::Json();
  if (auto* bad = std::get_if<nubo::bridge::BadCall>(&parsed)) {
    FUZZ_CHECK(!bad->error.empty());
    FUZZ_CHECK(bad->id.is_null() || bad->id.is_number() || bad->id.is_string());
    id = bad->id;
    outcome = nubo::Error{bad->error};
  } else {
    auto& call = std::get<nubo::bridge::Call>(parsed);
    FUZZ_CHECK(call.args.is_object());
    FUZZ_CHECK(call.id.is_number() || call.id.is_string());
    id = call.id;
    auto checked = commands().check(call.cmd, call.args);
    if (checked) {
      read_every_argument(*commands().find(call.cmd), checked.value());
      outcome = call.args;
    } else {
      FUZZ_CHECK(!checked.error().empty());
      outcome = nubo::Error{checked.error()};
    }
  }
  // The reply frame is JSON that carries the id and the value or the error text.
  auto reply = nubo::parse_json(nubo::bridge::reply_frame(id, outcome));
  FUZZ_CHECK(reply.ok());
  FUZZ_CHECK(reply.value().value("id", nubo::Json("<none>")) == id);
  if (outcome) {
    FUZZ_CHECK(has_non_finite(outcome.value()) || reply.value()["ok"] == outcome.value());
  } else {
    FUZZ_CHECK(reply.value()["err"].is_string());
  }
  return 0;
}
