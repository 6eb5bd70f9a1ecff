/*
 * Reads outside JSON text through the library's SAX parser into a Json value. The builder passes
 * every event on to the library's own tree builder, but it refuses to open an array or object past
 * the depth limit. read_json returns what was built along with an error string. parse_json turns
 * that pair into a Result. The error comes from the parser's message with its tag removed, from
 * the depth check, or is a plain "syntax error".
 */
#include "common/json_input.h"

namespace nubo {
namespace {

// nlohmann's messages start with "[json.exception.parse_error.101] ", which helps nobody.
std::string without_exception_tag(std::string what) {
  if (!what.empty() && what.front() == '[') {
    // Cuts through the first "] ", so "[json.exception.parse_error.101] parse error at ..."
    // becomes "parse error at ...".
    if (size_t end = what.find("] "); end != std::string::npos) what.erase(0, end + 2);
  }
  return what;
}

// The library's own value builder, stopped before a container that would be too deep. The
// parser itself keeps its state on the heap, so stopping here bounds stack and memory alike.
class DepthLimitedBuilder {
 public:
  // The false turns off the tree builder's exceptions, so a parse error comes back as a false
  // return instead.
  DepthLimitedBuilder(Json& root, size_t max_depth) : dom_(root, false), max_depth_(max_depth) {}

  bool null() { return dom_.null(); }
  bool boolean(bool v) { return dom_.boolean(v); }
  bool number_integer(Json::number_integer_t v) { return dom_.number_integer(v); }
  bool number_unsigned(Json::number_unsigned_t v) { return dom_.number_unsigned(v); }
  bool number_float(Json::number_float_t v, const std::string& s) { return dom_.number_float(v, s); }
  bool string(std::string& v) { return dom_.string(v); }
  bool binary(Json::binary_t& v) { return dom_.binary(v); }
  bool key(std::string& v) { return dom_.key(v); }

  // The depth check runs before the tree builder opens anything, so a refused container is never
  // created. With max_depth 256, the 257th nested opening fails, and its false stops the parse.
  bool start_object(std::size_t n) { return enter() && dom_.start_object(n); }
  bool start_array(std::size_t n) { return enter() && dom_.start_array(n); }
  bool end_object() {
    // Matches the increment of the start event that succeeded; a failed start ends the parse, so
    // no end event follows it.
    --depth_;
    return dom_.end_object();
  }
  bool end_array() {
    --depth_;
    return dom_.end_array();
  }

  // Keeps the cleaned message for read_json; the tree builder's own return then ends the parse.
  bool parse_error(std::size_t position, const std::string& token, const Json::exception& e) {
    error_ = without_exception_tag(e.what());
    return dom_.parse_error(position, token, e);
  }

  const std::string& error() const { return error_; }

 private:
  bool enter() {
    if (++depth_ <= max_depth_) return true;
    error_ = "nested deeper than " + std::to_string(max_depth_) + " levels";
    return false;
  }

  nlohmann::detail::json_sax_dom_parser<Json> dom_;
  size_t max_depth_;
  size_t depth_ = 0;
  std::string error_;
};

}  // namespace

JsonReading read_json(std::string_view text, size_t max_depth) {
  JsonReading out;
  DepthLimitedBuilder builder(out.value, max_depth);
  // Strict mode makes any text after the value an error. A false from any builder event makes the
  // whole parse false.
  const bool whole = Json::sax_parse(text, &builder, Json::input_format_t::json, /*strict=*/true);
  // Without a recorded message, only the generic reason is left.
  if (!whole) out.error = builder.error().empty() ? "syntax error" : builder.error();
  return out;
}

Result<Json> parse_json(std::string_view text, size_t max_depth) {
  JsonReading r = read_json(text, max_depth);
  if (!r.error.empty()) return Error{std::move(r.error)};
  return std::move(r.value);
}

}  // namespace nubo
