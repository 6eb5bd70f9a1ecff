/*
 * Builds the tidied list of installed applications and its JSON. tidy_app_list keys each entry by
 * lower_case of its name: lower_case decodes UTF-8 into code points, lowers each one with
 * lower_code_point and re-encodes it with append_utf8. An entry whose key contains a word of
 * kNotApplications is dropped. The rest are sorted by key, and names that are equal up to ASCII
 * case are merged into one.
 */
#include "apps/app_info.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace nubo {

namespace {

// Names that mark setup programs, uninstallers and documents rather than applications.
constexpr std::array<std::string_view, 10> kNotApplications = {
    "uninstall", "卸载", "setup", "install", "config", "help", "readme", "update", "修复", "remove"};

char32_t lower_code_point(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
  // Latin-1 capitals add 32, except U+00D7, the multiplication sign.
  if ((c >= 0xC0 && c <= 0xDE && c != 0xD7)) return c + 32;  // Latin-1
  if (c >= 0x100 && c <= 0x17F) {                             // Latin Extended-A: pairs
    if (c == 0x130) return 'i';
    if (c == 0x178) return 0xFF;
    // In these two runs a pair starts on an odd code point, so U+0139 becomes U+013A. Elsewhere in
    // this block even ones lower, so U+0100 becomes U+0101.
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c % 2 == 1) ? c + 1 : c;
    if (c == 0x138 || c == 0x149 || c == 0x17F) return c;
    return (c % 2 == 0) ? c + 1 : c;
  }
  if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 32;  // Greek
  if (c == 0x386) return 0x3AC;
  if (c >= 0x388 && c <= 0x38A) return c + 37;
  if (c == 0x38C) return 0x3CC;
  if (c == 0x38E || c == 0x38F) return c + 63;
  if (c >= 0x410 && c <= 0x42F) return c + 32;  // Cyrillic
  if (c >= 0x400 && c <= 0x40F) return c + 80;
  if (c == 0x4C0) return 0x4CF;
  // Cyrillic pairs from U+0460 start even, so U+0460 becomes U+0461. The exception is
  // U+04C1-U+04CE, where pairs start odd; those odd capitals are lowered just below.
  if (c >= 0x460 && c <= 0x4FF && c % 2 == 0 && !(c >= 0x482 && c <= 0x489)) {
    return (c >= 0x4C1 && c <= 0x4CE) ? c : c + 1;
  }
  if (c >= 0x4C1 && c <= 0x4CD && c % 2 == 1) return c + 1;
  if (c >= 0xFF21 && c <= 0xFF3A) return c + 32;  // full-width Latin
  return c;
}

// Encodes one code point as 1 to 4 bytes; U+00E9 gives 0xC3 0xA9.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The lengths must match, and only A-Z fold, so 'É' and 'é' differ.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    const auto low = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    return low(x) == low(y);
  });
}

}  // namespace

std::string lower_case(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    // Takes the length from the lead byte's high bits; a continuation byte or invalid lead byte
    // gives 0 and is copied as it is.
    const size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > text.size()) {  // not UTF-8: kept byte for byte
      out += text[i++];
      continue;
    }
    // Keeps the lead byte's payload bits: the mask is 0x1F for 2 bytes, 0x0F for 3 and 0x07 for 4.
    char32_t c = len == 1 ? b : b & (0xFF >> (len + 1));
    for (size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    append_utf8(out, lower_code_point(c));
    i += len;
  }
  return out;
}

Json to_json(const AppInfo& app) { return Json{{"name", app.name}, {"path", app.path}}; }

Json to_json(const std::vector<AppInfo>& apps) {
  Json out = Json::array();
  for (const auto& a : apps) out.push_back(to_json(a));
  return out;
}

std::vector<AppInfo> tidy_app_list(std::vector<AppInfo> apps) {
  struct Keyed {
    std::string key;
    AppInfo app;
  };
  std::vector<Keyed> keyed;
  for (auto& app : apps) {
    std::string key = lower_case(app.name);
    const bool excluded = std::any_of(kNotApplications.begin(), kNotApplications.end(),
                                      [&](std::string_view w) { return key.find(w) != std::string::npos; });
    if (!excluded) keyed.push_back({std::move(key), std::move(app)});
  }
  // The sort is stable, so entries with equal keys keep their input order and the first listed
  // survives the merge below.
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const Keyed& a, const Keyed& b) { return a.key < b.key; });
  std::vector<AppInfo> out;
  for (auto& k : keyed) {
    // Only the last kept entry is compared. Names with equal keys that differ outside ASCII, such
    // as 'É' and 'é', are both kept.
    if (!out.empty() && equal_ignoring_ascii_case(out.back().name, k.app.name)) continue;
    out.push_back(std::move(k.app));
  }
  return out;
}

}  // namespace nubo
