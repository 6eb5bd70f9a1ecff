/*
 * Decides where received files go and what they are called. A name sent by a device is reduced to
 * one safe file name, optionally stamped, then moved into the folder under the first free numbered
 * variant, so no existing file is replaced. Partial upload files, whose names start with
 * kPartialPrefix, are removed once they are old enough.
 */
#include "transfer/transfer_folder.h"

#include <chrono>

#include "common/text.h"
#include "common/time_format.h"
#include "common/utf8.h"
#include "platform/file_io.h"

namespace nubo::transfer {
namespace fs = std::filesystem;

namespace {

constexpr size_t kMaxNameBytes = 200;

// Cuts a UTF-8 text to at most `max` bytes without splitting a character.
std::string_view cut_utf8(std::string_view s, size_t max) {
  if (s.size() <= max) return s;
  // Steps back over continuation bytes (10xxxxxx) until n rests on a character's first byte, and
  // that character is then left out. With max 5 and a three-byte character at bytes 4 to 6, the
  // result is the first four bytes.
  size_t n = max;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return s.substr(0, n);
}

}  // namespace

fs::path choose_transfer_folder(const std::optional<std::string>& setting,
                                const std::optional<fs::path>& downloads, const fs::path& temp) {
  if (setting && !trim(*setting).empty()) {
    return path_from_utf8(*setting);
  }
  if (downloads) return *downloads;
  return temp;
}

std::string safe_file_name(std::string_view name) {
  const size_t cut = name.find_last_of("/\\");
  if (cut != std::string_view::npos) name = name.substr(cut + 1);
  std::string clean;
  for (char c : to_valid_utf8(name)) {
    const auto u = static_cast<unsigned char>(c);
    // Control bytes and DEL become "_", so "a\x01b.txt" gives "a_b.txt".
    clean += (u < 0x20 || u == 0x7f) ? '_' : c;
  }
  if (clean.empty() || clean == "." || clean == "..") return "unknown";
  if (clean.size() > kMaxNameBytes) {
    const size_t dot = clean.rfind('.');
    // An extension of up to 16 bytes from the last dot is kept. A 250-byte name ending in ".txt"
    // becomes its first 196 bytes plus ".txt", 200 in all. A longer extension is simply cut along
    // with the rest of the name.
    std::string ext = dot != std::string::npos && clean.size() - dot <= 16 ? clean.substr(dot) : "";
    clean = std::string(cut_utf8(clean, kMaxNameBytes - ext.size())) + ext;
  }
  return clean;
}

std::string stamped_name(std::string_view safe_name) {
  return format_utc(std::chrono::system_clock::now(), "%Y%m%d%H%M%S") + "_" +
         std::string(safe_name);
}

std::string numbered_name(std::string_view name, int n) {
  if (n == 0) return std::string(name);
  const size_t dot = name.rfind('.');
  // A leading dot does not start an extension: ".bashrc" with n 1 gives ".bashrc (1)", while
  // "a.tar.gz" gives "a.tar (1).gz".
  const bool has_ext = dot != std::string_view::npos && dot > 0;
  const std::string_view stem = has_ext ? name.substr(0, dot) : name;
  const std::string_view ext = has_ext ? name.substr(dot) : std::string_view{};
  return std::string(stem) + " (" + std::to_string(n) + ")" + std::string(ext);
}

Result<fs::path> move_into_place(const fs::path& from, const fs::path& folder,
                                 std::string_view name) {
  for (int n = 0; n < 1000; ++n) {
    const std::string candidate = numbered_name(name, n);
    fs::path to = folder / path_from_utf8(candidate);
    Status moved = platform::rename_no_replace(from, to);
    if (moved) return to;
    // Only an existing target moves on to the next number. Any other failure ends the search at
    // once, and after 1000 taken names the move gives up.
    if (!platform::is_exists_error(moved.error())) return Error{moved.error()};
  }
  return Error{"Too many files of that name"};
}

int remove_stale_partial_files(const fs::path& folder, std::chrono::hours age) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  // An unreadable folder counts as nothing removed.
  if (ec) return 0;
  const auto limit = fs::file_time_type::clock::now() - age;
  int removed = 0;
  for (const auto& entry : it) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(kPartialPrefix)) continue;
    std::error_code e;
    // Entries whose type or time cannot be read are skipped, and only successful removals are
    // counted.
    if (!entry.is_regular_file(e) || e) continue;
    const auto modified = entry.last_write_time(e);
    if (e || modified > limit) continue;
    if (fs::remove(entry.path(), e)) ++removed;
  }
  return removed;
}

}  // namespace nubo::transfer
