#include "core/temp_sweep.h"

#include "common/utf8.h"
#include "platform/system.h"

namespace nubo {
namespace fs = std::filesystem;

Result<fs::path> opened_copies_dir() {
  auto runtime = platform::private_runtime_dir();
  if (!runtime) return Error{runtime.error()};
  const fs::path dir = runtime.value() / "opened";
  std::error_code ec;
  fs::create_directory(dir, ec);
  if (ec) return Error{"cannot create " + dir.string() + ": " + ec.message()};
  // The parent is ours alone, so nobody else can have put a link here; check anyway.
  if (!fs::is_directory(fs::symlink_status(dir, ec))) {
    return Error{dir.string() + " is not a folder"};
  }
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
  if (ec) return Error{"cannot make " + dir.string() + " private: " + ec.message()};
  return dir;
}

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

void sweep_temporary_files() {
  if (auto dir = opened_copies_dir()) sweep_temporary_files(dir.value());
  sweep_temporary_files(platform::temp_dir());
}

}  // namespace nubo
