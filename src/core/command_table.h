#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"

namespace nubo {

struct AppState;

enum class Mode { Sync, Async };

enum class ParamType { Text, Int64, Int32, UInt16, Bool, TextArray, Int64Array };

// One handler parameter: its snake-case name travels on the bridge in camel case.
struct Param {
  std::string name;
  ParamType type;
  bool optional = false;
};

namespace param {
inline Param text(std::string n) { return {std::move(n), ParamType::Text}; }
inline Param i64(std::string n) { return {std::move(n), ParamType::Int64}; }
inline Param i32(std::string n) { return {std::move(n), ParamType::Int32}; }
inline Param u16(std::string n) { return {std::move(n), ParamType::UInt16}; }
inline Param boolean(std::string n) { return {std::move(n), ParamType::Bool}; }
inline Param texts(std::string n) { return {std::move(n), ParamType::TextArray}; }
inline Param i64s(std::string n) { return {std::move(n), ParamType::Int64Array}; }
inline Param optional(Param p) {
  p.optional = true;
  return p;
}
}  // namespace param

// Arguments after the table has checked them; handlers read them by snake-case name.
class Args {
 public:
  explicit Args(Json object) : obj_(std::move(object)) {}
  std::string text(std::string_view name) const;
  int64_t i64(std::string_view name) const;
  int32_t i32(std::string_view name) const;
  uint16_t u16(std::string_view name) const;
  bool boolean(std::string_view name) const;
  std::vector<std::string> texts(std::string_view name) const;
  std::vector<int64_t> i64s(std::string_view name) const;
  // Optional parameters: absent or null reads as none.
  bool has(std::string_view name) const;
  std::optional<std::string> opt_text(std::string_view name) const;
  std::optional<uint16_t> opt_u16(std::string_view name) const;

 private:
  const Json& at(std::string_view name) const;
  Json obj_;
};

using Handler = std::function<Result<Json>(AppState&, const Args&)>;
// Answers later, exactly once and from any thread, so that a long wait (a network exchange)
// holds no runtime worker while it lasts.
using DeferredReply = std::function<void(Result<Json>)>;
using DeferredHandler = std::function<void(AppState&, const Args&, DeferredReply)>;

struct Command {
  Mode mode;
  std::vector<Param> params;
  Handler handler;           // for deferred commands: starts them and waits for the answer
  DeferredHandler deferred;  // set only for commands that answer later
};

// Name -> mode, typed parameters and handler. Fixed once start-up has registered it.
class CommandTable {
 public:
  void add(std::string name, Mode mode, std::vector<Param> params, Handler handler);
  // An asynchronous command that answers through its reply instead of returning.
  void add_deferred(std::string name, std::vector<Param> params, DeferredHandler handler);
  const Command* find(std::string_view name) const;
  std::vector<std::string> names() const;

  // Checks the name and every argument before any handler runs. The error names the command
  // and the offending key.
  Result<Args> check(std::string_view name, const Json& args) const;

 private:
  std::map<std::string, Command, std::less<>> commands_;
};

}  // namespace nubo
