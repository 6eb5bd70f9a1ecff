/*
 * Builds a file's download address, the Content-Disposition and byte span of its response, and
 * random token names, all from text alone without touching files. requested_range reads a single
 * Range value against the file size.
 */
#include "transfer/download_links.h"

#include <openssl/rand.h>

#include <array>
#include <charconv>
#include <cstdio>
#include <optional>
#include <random>

#include "common/time_format.h"

namespace nubo::transfer {

namespace {

std::optional<uint64_t> parse_u64(std::string_view s) {
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Signs, trailing characters and values above 2^64-1 all fail, so a range bound is either a
  // whole number or absent.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

bool visible_ascii(std::string_view s) {
  for (unsigned char c : s) {
    // Only tab and printable ASCII pass; any other byte makes the whole Range header ignored.
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
  }
  return true;
}

}  // namespace

std::string encode_component(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.' || c == '_' || c == '~';
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // Each kept-out byte is split into two hex digits, so a space gives %20 and the UTF-8 byte
      // 0xC3 gives %C3.
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string last_component(std::string_view path) {
  const size_t cut = path.find_last_of("/\\");
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

std::string download_link(std::string_view token, std::string_view path) {
  return "/download/" + std::string(token) + "?name=" + encode_component(last_component(path));
}

std::string content_disposition(std::string_view file_name, std::string_view media_type) {
  const bool in_page = media_type.starts_with("image/") || media_type.starts_with("video/");
  std::string plain;
  plain.reserve(file_name.size());
  for (unsigned char c : file_name) {
    // Bytes of 0x80 and above stay, so a UTF-8 name keeps its letters in the plain form, while
    // filename* carries the exact name.
    if (c < 0x20 || c == 0x7f || c == '"' || c == '\\') {
      plain += '_';
    } else {
      plain += static_cast<char>(c);
    }
  }
  return std::string(in_page ? "inline" : "attachment") + "; filename=\"" + plain +
         "\"; filename*=UTF-8''" + encode_component(file_name);
}

ByteSpan requested_range(std::string_view header, uint64_t size) {
  ByteSpan whole;
  constexpr std::string_view kUnit = "bytes=";
  if (!visible_ascii(header) || !header.starts_with(kUnit) || size == 0) return whole;
  const std::string_view spec = header.substr(kUnit.size());
  const size_t dash = spec.find('-');
  const std::string_view first = spec.substr(0, dash);
  const std::string_view second =
      dash == std::string_view::npos ? std::string_view{} : spec.substr(dash + 1);
  // For a 1000-byte file, bytes=-200 gives 800..999 and bytes=-5000 gives 0..999.
  if (first.empty() && dash != std::string_view::npos) {
    // A suffix range: the last N bytes.
    auto n = parse_u64(second);
    if (!n || *n == 0) return whole;
    const uint64_t length = std::min(*n, size);
    return {true, size - length, size - 1};
  }
  // With a start on a 1000-byte file, bytes=100- gives 100..999, bytes=100-5000 keeps the end at
  // 999, and bytes=900-100 falls back to the whole file.
  const uint64_t start = parse_u64(first).value_or(0);
  uint64_t end = size - 1;
  if (auto e = parse_u64(second); e && *e < size) end = *e;
  if (start < size && start <= end) return {true, start, end};
  return whole;
}

std::string new_uuid() {
  std::array<unsigned char, 16> b{};
  if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1) {
    // No secure source: still unique enough for a token name, never a secret on its own.
    std::random_device rd;
    for (auto& x : b) x = static_cast<unsigned char>(rd());
  }
  // Sets the version nibble to 4 and the top two bits of byte 8 to 10, the random UUID layout; 36
  // characters plus the terminator fill out.
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  char out[37];
  std::snprintf(out, sizeof out,
                "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
                b[15]);
  return out;
}

std::string timed_token(std::string_view prefix) {
  // The millisecond time comes first, then a UUID: with the prefix vid_ this gives
  // vid_<ms>_<uuid>.
  return std::string(prefix) + std::to_string(now_millis()) + "_" + new_uuid();
}

}  // namespace nubo::transfer
