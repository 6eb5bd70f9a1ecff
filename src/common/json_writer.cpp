/*
 * Writes Json values as compact text with no spaces. Nulls, booleans, integers, strings, arrays
 * and objects are written here, and other kinds go to the library's dump. Strings are scanned with
 * a 256-entry byte class table. Ordinary bytes are copied in runs, quotes, backslashes and control
 * bytes are escaped, and each stretch of non-ASCII bytes is checked as UTF-8 and repaired only
 * when invalid.
 */
#include "common/json_writer.h"

#include <array>
#include <charconv>
#include <cstdint>

#include "common/utf8.h"

namespace nubo {
namespace {

// 1 for bytes that need escaping, 2 for bytes that start a multi-byte sequence.
constexpr std::array<uint8_t, 256> make_classes() {
  std::array<uint8_t, 256> c{};
  // JSON forbids raw control characters below 0x20 inside strings.
  for (int i = 0; i < 0x20; ++i) c[i] = 1;
  c['"'] = 1;
  c['\\'] = 1;
  // Lead and continuation bytes alike are class 2, so a stretch of them always holds whole
  // sequences.
  for (int i = 0x80; i < 0x100; ++i) c[i] = 2;
  return c;
}
constexpr std::array<uint8_t, 256> kClasses = make_classes();

void append_escaped(std::string& out, unsigned char ch) {
  static constexpr char kHex[] = "0123456789abcdef";
  switch (ch) {
    case '"': out += "\\\""; break;
    case '\\': out += "\\\\"; break;
    case '\b': out += "\\b"; break;
    case '\f': out += "\\f"; break;
    case '\n': out += "\\n"; break;
    case '\r': out += "\\r"; break;
    case '\t': out += "\\t"; break;
    default:
      out += "\\u00";
      out += kHex[ch >> 4];
      out += kHex[ch & 0xF];
  }
}

void append_string(std::string& out, const std::string& s) {
  out.reserve(out.size() + s.size() + 2);
  out += '"';
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  size_t run = 0;  // start of the pending run of bytes copied as they are
  size_t i = 0;
  while (i < n) {
    const uint8_t cls = kClasses[p[i]];
    if (cls == 0) {
      ++i;
      continue;
    }
    // A valid stretch stays in the pending run and is copied later with its neighbours. An invalid
    // one flushes the run up to i, appends the repaired text, and starts a new run after it.
    if (cls == 2) {
      // Find the end of the non-ASCII stretch and check it once.
      size_t j = i;
      while (j < n && kClasses[p[j]] == 2) ++j;
      const std::string_view stretch(s.data() + i, j - i);
      if (!is_valid_utf8(stretch)) {
        out.append(s, run, i - run);
        out += to_valid_utf8(stretch);
        run = j;
      }
      i = j;
      continue;
    }
    // Flushes the run before the byte, escapes the byte, and starts the next run just after it.
    out.append(s, run, i - run);
    append_escaped(out, p[i]);
    run = ++i;
  }
  // Copies the last pending run, which is the whole string when nothing needed escaping or repair.
  out.append(s, run, n - run);
  out += '"';
}

template <typename Int>
void append_int(std::string& out, Int v) {
  // 24 bytes holds the longest 64-bit integer: 20 digits, or a minus sign and 19 digits.
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, end);
}

}  // namespace

void append_json(std::string& out, const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: out += "null"; break;
    case Json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; break;
    case Json::value_t::number_integer: append_int(out, v.get<int64_t>()); break;
    case Json::value_t::number_unsigned: append_int(out, v.get<uint64_t>()); break;
    case Json::value_t::string: append_string(out, v.get_ref<const std::string&>()); break;
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& item : v) {
        if (!first) out += ',';
        first = false;
        append_json(out, item);
      }
      out += ']';
      break;
    }
    case Json::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, item] : v.items()) {
        if (!first) out += ',';
        first = false;
        append_string(out, key);
        out += ':';
        append_json(out, item);
      }
      out += '}';
      break;
    }
    default:
      // Floats and binary values are rare here; the library formats them.
      out += v.dump(-1, ' ', false, Json::error_handler_t::replace);
  }
}

// Starts from an empty string, so the result holds only this value.
std::string to_json_text(const Json& value) {
  std::string out;
  append_json(out, value);
  return out;
}

}  // namespace nubo
