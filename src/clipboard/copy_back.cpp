#include "clipboard/copy_back.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "clipboard/content_type.h"
#include "clipboard/text_fingerprint.h"
#include "common/base64.h"
#include "common/image_codec.h"
#include "core/app_state.h"
#include "history/history_commands.h"

namespace nubo {
namespace {

using namespace std::chrono_literals;

// Pauses that give the other application time to take the focus and see the new content;
// nothing confirms either.
constexpr auto kAfterFocusHandOver = 150ms;
constexpr auto kBeforePaste = 100ms;
constexpr auto kBetweenTextAttempts = 50ms;
constexpr int kTextAttempts = 3;

uint64_t unix_seconds() {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count();
  return s < 0 ? 0 : static_cast<uint64_t>(s);
}

void set_fingerprint(AppState& app, uint64_t fingerprint) {
  app.self_write.fingerprint.store(fingerprint);
  app.self_write.time.store(unix_seconds());
}

Status no_clipboard() { return Error{"No display: the clipboard is not available"}; }

std::vector<std::string> split_paths(const std::string& content) {
  std::vector<std::string> paths;
  size_t start = 0;
  for (;;) {
    const size_t end = content.find('\n', start);
    paths.push_back(content.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return paths;
}

// The Base64 part of a data URL: after the first comma, up to a second one.
std::string_view data_url_payload(std::string_view url) {
  const size_t first = url.find(',');
  if (first == std::string_view::npos) return url;
  std::string_view rest = url.substr(first + 1);
  return rest.substr(0, rest.find(','));
}

void make_way_for_paste(AppState& app) {
  auto window = app.main_window.load();
  if (app.window_pinned) {
    std::printf("[DEBUG] copy_to_clipboard: Window is PINNED. Restoring focus to previous app...\n");
    std::fflush(stdout);
    if (window && window->has_previous_window()) {
      window->restore_previous_focus();
      std::this_thread::sleep_for(kAfterFocusHandOver);
    }
  } else if (window) {
    window->hide();
    window->release_win_keys();
  }
}

Status write_content(AppState& app, const std::string& content, const std::string& type) {
  platform::Clipboard* clipboard = app.clipboard.get();
  const bool file_like = type == content_type::kImage || type == content_type::kVideo ||
                         type == content_type::kFile;
  if (!file_like) {
    Status last;
    for (int attempt = 1; attempt <= kTextAttempts; ++attempt) {
      last = clipboard ? clipboard->write_text(content) : no_clipboard();
      if (last) return {};
      if (attempt < kTextAttempts) std::this_thread::sleep_for(kBetweenTextAttempts);
    }
    return Error{"Clipboard error: " + last.error()};
  }

  const bool data_url = content.starts_with("data:");
  if (!data_url && (content.starts_with("/") || content.find(":\\") != std::string::npos)) {
    Status s = clipboard ? clipboard->write_file_list(split_paths(content)) : no_clipboard();
    if (!s) return Error{"Failed to copy file: " + s.error()};
    return {};
  }
  if (type == content_type::kImage && content.starts_with("data:image")) {
    auto bytes = base64_decode(data_url_payload(content));
    if (!bytes) return Error{"Base64 解码失败: " + bytes.error()};
    auto image = decode_image(bytes.value());
    if (!image) return Error{"加载图像失败: " + image.error()};
    // The monitor will read back pixels, not text.
    set_fingerprint(app, image_fingerprint(image.value().rgba));
    return clipboard ? clipboard->write_image(image.value()) : no_clipboard();
  }
  // A video or file given as a data URL, or an image that is a web address: plain text.
  return clipboard ? clipboard->write_text(content) : no_clipboard();
}

}  // namespace

Result<Json> copy_to_clipboard(AppState& app, const std::string& content,
                               const std::string& content_type, bool paste, int64_t id,
                               bool delete_after_use) {
  if (paste) make_way_for_paste(app);

  // Set before the write, so that the monitor cannot see the change first.
  set_fingerprint(app, text_fingerprint(content));
  if (Status written = write_content(app, content, content_type); !written) {
    return Error{written.error()};
  }
  if (!paste) return Json(nullptr);

  std::this_thread::sleep_for(kBeforePaste);
  if (app.key_injector) {
    const auto keys = platform::ctrl_v_sequence();
    (void)app.key_injector->send(keys);  // nothing to tell the page if the keystroke failed
  }

  if (delete_after_use) {
    if (delete_clipboard_entry(app, id)) app.events.emit("clipboard-removed", id);
  } else if (id > 0) {
    (void)app.db.lock()->increment_use_count(id);  // a lost count is not worth an error
  }
  if (app.settings.sound_enabled) app.events.emit("play-sound", "paste");
  return Json(nullptr);
}

Result<Json> save_file_copy(const std::string& source_path, const std::string& target_path) {
  std::error_code ec;
  std::filesystem::copy_file(source_path, target_path,
                             std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) return Error{"保存文件失败: " + ec.message()};
  return Json(nullptr);
}

}  // namespace nubo
