#include "core/temp_sweep.h"

#include "common/utf8.h"

namespace nubo {
namespace fs = std::filesystem;

void sweep_temporary_files(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!is_valid_utf8(name) || name.size() < 10 || !name.starts_with("Nubo_Clip_")) continue;
    std::error_code ignored;
    // Only plain files: a folder or a link planted under that name is left alone.
    if (fs::is_regular_file(fs::symlink_status(it->path(), ignored))) {
      fs::remove(it->path(), ignored);
    }
  }
}

}  // namespace nubo
