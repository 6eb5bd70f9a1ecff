/*
 * Writes the given bytes to a newly named file in the opened-copies folder, named from the current
 * UTC time, eight random hex digits and the extension. Up to eight names are tried. Any name
 * already taken, even by a link, is skipped. It returns the first file that
 * platform::create_private_file writes, or else the last error.
 */
#include "apps/temp_copy.h"

#include <chrono>
#include <random>

#include "common/time_format.h"
#include "core/temp_sweep.h"
#include "platform/private_file.h"

namespace nubo {
namespace fs = std::filesystem;

namespace {

std::string random_suffix() {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::random_device rd;
  std::string out;
  // Each character is one random_device draw reduced modulo 16, giving eight hex digits.
  for (int i = 0; i < 8; ++i) out += kDigits[rd() % 16];
  return out;
}

}  // namespace

Result<fs::path> write_temp_copy(std::string_view bytes, std::string_view extension) {
  auto dir = opened_copies_dir();
  if (!dir) return Error{dir.error()};
  const std::string stamp =
      "Nubo_Clip_" + format_utc(std::chrono::system_clock::now(), "%Y%m%d-%H%M%S") + "_";
  // The suffix makes a clash practically impossible; a clash found is simply tried again.
  std::string last_error;
  for (int attempt = 0; attempt < 8; ++attempt) {
    const fs::path file = dir.value() / path_from_utf8(stamp + random_suffix() + std::string(extension));
    std::error_code ec;
    if (fs::exists(fs::symlink_status(file, ec))) continue;
    Status written = platform::create_private_file(file, bytes);
    if (written) return file;
    last_error = written.error();
  }
  // An empty error here means every tried name already existed.
  return Error{last_error.empty() ? "cannot name a temporary file" : last_error};
}

}  // namespace nubo
