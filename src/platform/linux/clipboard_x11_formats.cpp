/*
 * Converts file lists between local paths and the two byte forms the X11 clipboard uses:
 * text/uri-list and the copy/cut header form. Both parsers cut the data at the first NUL and split
 * it with split_lines. Each URI then goes through local_path, which keeps only file: URIs on this
 * machine that percent-decode to valid UTF-8 without a NUL. The writers go the other way through
 * file_uri, which first makes a relative path absolute against the current directory.
 */
#include "platform/linux/clipboard_x11_formats.h"

#include <filesystem>
#include <optional>

#include "common/percent_encoding.h"
#include "common/utf8.h"

namespace nubo::platform::x11 {
namespace {

// Only the first prefix.size() bytes are compared, and only capitals in s are lowered, so the
// prefix must already be lower case: "FILE:/a" matches "file:".
bool starts_with_ci(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// The local path of one file URI, or none.
std::optional<std::string> local_path(std::string_view uri) {
  if (!starts_with_ci(uri, "file:")) return std::nullopt;
  uri.remove_prefix(5);
  if (uri.substr(0, 2) == "//") {
    uri.remove_prefix(2);
    const size_t slash = uri.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const std::string_view host = uri.substr(0, slash);
    // Another machine's file is no path here.
    if (!host.empty() && host != "localhost") return std::nullopt;
    uri.remove_prefix(slash);
  }
  if (uri.empty() || uri.front() != '/') return std::nullopt;
  auto path = percent_decode(uri);
  // A decoded NUL would end the path early in any C string call, so such a URI is dropped.
  if (!path || !is_valid_utf8(*path) || path->find('\0') != std::string::npos) {
    return std::nullopt;
  }
  return path;
}

// A final newline adds no empty last line, but blank lines in the middle are kept and later
// rejected by local_path. For example, "a\r\nb\n" yields "a" and "b".
std::vector<std::string_view> split_lines(std::string_view data) {
  std::vector<std::string_view> lines;
  while (!data.empty()) {
    size_t end = data.find('\n');
    std::string_view line = data.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    data.remove_prefix(end + 1);
  }
  return lines;
}

}  // namespace

std::vector<std::string> parse_uri_list(std::string_view data) {
  // Some programs end the data with a NUL.
  if (size_t nul = data.find('\0'); nul != std::string_view::npos) data = data.substr(0, nul);
  std::vector<std::string> paths;
  for (std::string_view line : split_lines(data)) {
    if (line.empty() || line.front() == '#') continue;
    if (auto p = local_path(line)) paths.push_back(std::move(*p));
  }
  return paths;
}

std::vector<std::string> parse_gnome_copied_files(std::string_view data) {
  if (size_t nul = data.find('\0'); nul != std::string_view::npos) data = data.substr(0, nul);
  auto lines = split_lines(data);
  // If the first line is not exactly "copy" or "cut", with no trailing space and in lower case, no
  // paths are returned at all.
  if (lines.empty() || (lines.front() != "copy" && lines.front() != "cut")) return {};
  std::vector<std::string> paths;
  for (size_t i = 1; i < lines.size(); ++i) {
    if (auto p = local_path(lines[i])) paths.push_back(std::move(*p));
  }
  return paths;
}

std::string file_uri(std::string_view path) {
  std::string absolute(path);
  // Only a relative path is resolved against the current directory; if resolving fails, the path
  // is encoded unchanged.
  if (absolute.empty() || absolute.front() != '/') {
    std::error_code ec;
    auto abs = std::filesystem::absolute(std::filesystem::path(absolute), ec);
    if (!ec) absolute = abs.string();
  }
  return "file://" + percent_encode(absolute);
}

std::string make_uri_list(const std::vector<std::string>& paths) {
  std::string out;
  for (const auto& p : paths) {
    out += file_uri(p);
    // CR LF ends every line, the last one included.
    out += "\r\n";
  }
  return out;
}

// The header comes first, and each URI is preceded by an LF with no final newline, so an empty
// list gives just "copy".
std::string make_gnome_copied_files(const std::vector<std::string>& paths) {
  std::string out = "copy";
  for (const auto& p : paths) {
    out += '\n';
    out += file_uri(p);
  }
  return out;
}

}  // namespace nubo::platform::x11
