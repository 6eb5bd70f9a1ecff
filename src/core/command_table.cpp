/*
 * Keeps the registered commands in a name-ordered map and checks incoming JSON arguments against
 * each command's declared parameters before any handler sees them. The check looks up camel-case
 * wire keys and stores them under snake-case names, copying only declared, non-null keys, so Args
 * holds exactly what passed. Deferred commands also get a blocking wrapper in the plain handler
 * field, so both kinds can be run through the same field.
 */
#include "core/command_table.h"

#include <future>
#include <limits>
#include <memory>
#include <stdexcept>

#include "common/text.h"

namespace nubo {
namespace {

// Signed integers pass as they are; an unsigned value passes only up to the int64 maximum, so 2^63
// is refused as not an integer.
bool is_integer(const Json& v) {
  if (v.is_number_integer() && !v.is_number_unsigned()) return true;
  return v.is_number_unsigned() &&
         v.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
}

// Both bounds are inclusive: for UInt16, 65535 passes while 65536 and -1 fail.
bool in_range(const Json& v, int64_t lo, int64_t hi) {
  if (!is_integer(v)) return false;
  const int64_t n = v.get<int64_t>();
  return n >= lo && n <= hi;
}

// Empty when the value fits the type, else what was expected.
std::string type_problem(const Json& v, ParamType type) {
  switch (type) {
    case ParamType::Text:
      return v.is_string() ? "" : "a string";
    case ParamType::Int64:
      return is_integer(v) ? "" : "a 64-bit integer";
    case ParamType::Int32:
      return in_range(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max())
                 ? ""
                 : "a 32-bit integer";
    case ParamType::UInt16:
      return in_range(v, 0, 65535) ? "" : "an integer from 0 to 65535";
    case ParamType::Bool:
      return v.is_boolean() ? "" : "a boolean";
    case ParamType::TextArray:
      // An empty array passes every array type, since it has no element that can fail.
      if (v.is_array()) {
        bool all = true;
        for (const auto& e : v) all = all && e.is_string();
        if (all) return "";
      }
      return "an array of strings";
    case ParamType::Int64Array:
      if (v.is_array()) {
        bool all = true;
        for (const auto& e : v) all = all && is_integer(e);
        if (all) return "";
      }
      return "an array of 64-bit integers";
  }
  // Reached only for a ParamType value outside the listed cases.
  return "a known type";
}

}  // namespace

void CommandTable::add(std::string name, Mode mode, std::vector<Param> params, Handler handler) {
  // Two owners for one name is a wiring mistake; fail at start rather than pick one silently.
  if (commands_.contains(name)) throw std::logic_error("command registered twice: " + name);
  commands_.emplace(std::move(name), Command{mode, std::move(params), std::move(handler), {}});
}

void CommandTable::add_deferred(std::string name, std::vector<Param> params,
                                DeferredHandler handler) {
  // Callers that run handlers directly (the tests) get the answer by waiting for it.
  Handler wait = [handler](AppState& app, const Args& args) -> Result<Json> {
    auto done = std::make_shared<std::promise<Result<Json>>>();
    auto answer = done->get_future();
    handler(app, args, [done](Result<Json> r) { done->set_value(std::move(r)); });
    return answer.get();
  };
  add(name, Mode::Async, std::move(params), std::move(wait));
  // Set after add so that the entry exists; a duplicate name has already thrown in add, which
  // leaves the first command untouched.
  commands_.find(name)->second.deferred = std::move(handler);
}

const Command* CommandTable::find(std::string_view name) const {
  auto it = commands_.find(name);
  // The pointer stays valid as long as the table does, because inserting into a std::map never
  // moves existing nodes.
  return it == commands_.end() ? nullptr : &it->second;
}

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> out;
  for (const auto& [name, cmd] : commands_) out.push_back(name);
  return out;
}

Result<Args> CommandTable::check(std::string_view name, const Json& args) const {
  const Command* cmd = find(name);
  if (!cmd) return Error{"Unknown command: " + std::string(name)};
  // A null args value is treated like an empty object, so it is accepted only by commands without
  // required parameters.
  if (!args.is_null() && !args.is_object()) {
    return Error{"Command " + std::string(name) + ": args must be a JSON object"};
  }
  Json checked = Json::object();
  for (const Param& p : cmd->params) {
    const std::string key = snake_to_camel(p.name);
    const auto it = args.is_object() ? args.find(key) : args.end();
    // A key that holds null counts as absent: it is skipped when optional and is an error when
    // required.
    const bool given = args.is_object() && it != args.end() && !it->is_null();
    if (!given) {
      if (p.optional) continue;
      return Error{"Command " + std::string(name) + ": missing required key '" + key + "'"};
    }
    if (auto problem = type_problem(*it, p.type); !problem.empty()) {
      return Error{"Command " + std::string(name) + ": invalid value for key '" + key +
                   "': expected " + problem};
    }
    // Stored under the snake-case name that handlers ask for; keys in args that were not declared
    // are not copied.
    checked[p.name] = *it;
  }
  return Args(std::move(checked));
}

const Json& Args::at(std::string_view name) const {
  auto it = obj_.find(std::string(name));
  // Every typed reader goes through here, so reading an absent optional parameter without calling
  // has() first throws.
  if (it == obj_.end()) throw std::logic_error("argument not declared: " + std::string(name));
  return *it;
}

std::string Args::text(std::string_view n) const { return at(n).get<std::string>(); }
int64_t Args::i64(std::string_view n) const { return at(n).get<int64_t>(); }
int32_t Args::i32(std::string_view n) const { return at(n).get<int32_t>(); }
uint16_t Args::u16(std::string_view n) const { return at(n).get<uint16_t>(); }
bool Args::boolean(std::string_view n) const { return at(n).get<bool>(); }
std::vector<std::string> Args::texts(std::string_view n) const {
  return at(n).get<std::vector<std::string>>();
}
std::vector<int64_t> Args::i64s(std::string_view n) const {
  return at(n).get<std::vector<int64_t>>();
}
bool Args::has(std::string_view n) const { return obj_.contains(std::string(n)); }
std::optional<std::string> Args::opt_text(std::string_view n) const {
  return has(n) ? std::optional(text(n)) : std::nullopt;
}
std::optional<uint16_t> Args::opt_u16(std::string_view n) const {
  return has(n) ? std::optional(u16(n)) : std::nullopt;
}

}  // namespace nubo
