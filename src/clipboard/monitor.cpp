#include "clipboard/monitor.h"

#include <utility>
// Boost 1.74 needs <utility> before Asio under C++20.
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string_view>

#include "clipboard/content_type.h"
#include "clipboard/data_urls.h"
#include "clipboard/record_entry.h"
#include "clipboard/text_fingerprint.h"
#include "common/text.h"
#include "core/app_state.h"
#include "core/runtime.h"
#include "platform/clipboard.h"
#include "platform/system.h"

namespace nubo {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

uint64_t unix_seconds() {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count();
  return s < 0 ? 0 : static_cast<uint64_t>(s);
}

void log_line(const char* line) {
  std::printf("%s\n", line);
  std::fflush(stdout);
}

uint64_t image_identity(const RgbaImage& image) {
  const std::string_view bytes(reinterpret_cast<const char*>(image.rgba.data()), image.rgba.size());
  const uint64_t h = std::hash<std::string_view>{}(bytes) ^
                     (uint64_t{image.width} << 32 | image.height) * 0x9E3779B97F4A7C15ull;
  return h == 0 ? 1 : h;  // 0 means none
}

std::string join_lines(const std::vector<std::string>& paths) {
  std::string joined;
  for (size_t i = 0; i < paths.size(); ++i) {
    if (i) joined += '\n';
    joined += paths[i];
  }
  return joined;
}

}  // namespace

void ClipboardMonitor::take_baseline() {
  // The counter is read first: a change while the content is read then still counts as new.
  last_sequence_ = clipboard_.sequence();
  auto text = clipboard_.read_text();
  last_content_ = text ? std::move(text).value() : std::string();
  auto image = clipboard_.read_image();
  last_image_identity_ = image ? image_identity(*image) : 0;
}

bool ClipboardMonitor::poll() {
  const uint32_t s = clipboard_.sequence();
  if (s == last_sequence_) return false;
  last_sequence_ = s;
  capture_pass();
  return true;
}

bool ClipboardMonitor::is_echo(uint64_t fingerprint) const {
  return is_self_write_echo(app_.self_write.fingerprint.load(), app_.self_write.time.load(),
                            fingerprint, unix_seconds());
}

void ClipboardMonitor::capture_pass() {
  // A password manager's copy stays out of the history altogether.
  if (clipboard_.read_concealed()) return;
  bool captured = false;
  const FileStage files = file_stage(captured);
  if (files == FileStage::Echo) return;
  if (files == FileStage::NoList) {
    image_stage(captured);
    // File managers here put the list on the clipboard as text too; it is the same copy, so
    // the text stage only runs when there was no file list.
    text_stage(captured);
  }
}

ClipboardMonitor::FileStage ClipboardMonitor::file_stage(bool& captured) {
  auto files = clipboard_.read_file_list();
  if (!files || files->empty()) return FileStage::NoList;
  captured = true;
  std::string joined = join_lines(*files);

  if (joined == last_content_) {
    // The same list again counts only when its entry is gone from the history.
    auto found = app_.db.lock()->find_id_by_content(joined);
    if (!found || found.value()) return FileStage::Handled;
  }

  if (is_echo(text_fingerprint(joined))) {
    log_line("Fingerprint Match (File): Ignoring self-initiated clipboard change");
    app_.self_write.fingerprint.store(0);
    last_content_ = std::move(joined);
    last_image_identity_ = 0;
    return FileStage::Echo;
  }
  // A fingerprint that was set is used up even when it did not match.
  app_.self_write.fingerprint.store(0);
  last_content_ = joined;
  last_image_identity_ = 0;

  if (files->size() == 1) {
    const std::string& path = files->front();
    const std::string lower = ascii_lower(path);
    if (has_image_extension(lower)) {
      if (auto url = image_file_to_data_url(path)) {
        record_entry(app_, std::string(content_type::kImage), std::move(url).value());
        return FileStage::Handled;
      }
    } else if (has_video_extension(lower)) {
      record_entry(app_, std::string(content_type::kVideo), path);
      return FileStage::Handled;
    }
  }
  if (app_.settings.capture_files) {
    record_entry(app_, std::string(content_type::kFile), std::move(joined));
  }
  return FileStage::Handled;
}

void ClipboardMonitor::image_stage(bool& captured) {
  // A spreadsheet selection also carries a picture of the cells; only its text is wanted.
  if (app_.foreground_app &&
      ascii_lower(app_.foreground_app->name()).find("excel") != std::string::npos) {
    auto text = clipboard_.read_text();
    if (text && !trim(text.value()).empty()) return;
  }
  auto image = clipboard_.read_image();
  if (!image) return;
  const uint64_t identity = image_identity(*image);
  if (identity == last_image_identity_) return;  // the bitmap was already seen
  if (is_echo(image_fingerprint(image->rgba))) {
    log_line("Fingerprint Match (Image): Ignoring self-initiated clipboard change");
    app_.self_write.fingerprint.store(0);
    last_image_identity_ = identity;
    return;
  }
  // A fingerprint that does not match stays for the text stage.
  last_image_identity_ = identity;
  const uint64_t needed = uint64_t{image->width} * uint64_t{image->height} * 4;
  if (image->rgba.size() < needed) return;
  if (auto url = pixels_to_data_url(*image)) {
    record_entry(app_, std::string(content_type::kImage), std::move(url).value());
    captured = true;
  }
}

void ClipboardMonitor::text_stage(bool captured) {
  auto read = clipboard_.read_text();
  if (!read || read.value().empty()) return;
  std::string text = std::move(read).value();

  if (app_.self_write.fingerprint.load() != 0) {
    if (is_echo(text_fingerprint(text))) {
      log_line("Fingerprint Match (Text): Ignoring self-initiated clipboard change");
      app_.self_write.fingerprint.store(0);
      last_content_ = std::move(text);
      return;
    }
    app_.self_write.fingerprint.store(0);
  }

  // The path of a single picture file, copied as text, becomes the picture.
  if (has_image_extension(text) && text.find('\n') == std::string::npos && path_exists(text) &&
      !captured) {
    auto url = image_file_to_data_url(text);
    if (!url) return;  // an unreadable picture records nothing for this change
    last_content_ = std::move(text);
    last_image_identity_ = 0;
    record_entry(app_, std::string(content_type::kImage), std::move(url).value());
    return;
  }
  last_content_ = text;
  record_entry(app_, std::string(content_type::kText), std::move(text));
}

namespace {

// Drives one monitor on a strand: a pass whenever the backend announces a change. The counter
// only moves together with that announcement, so nothing runs while the clipboard is quiet;
// waking on a timer to find nothing new was most of the program's idle cost.
class MonitorTask : public std::enable_shared_from_this<MonitorTask> {
 public:
  MonitorTask(AppState& app, std::shared_ptr<platform::Clipboard> clipboard,
              asio::io_context& io)
      : clipboard_(clipboard), monitor_(app, *clipboard), strand_(asio::make_strand(io)) {}

  // The clipboard's change callback owns the task from here on, so the task ends with the
  // clipboard; the task only watches the clipboard, or neither would ever be freed.
  void start() {
    auto clipboard = clipboard_.lock();
    clipboard->on_change([self = shared_from_this()] {
      // Announcements that arrive during a pass coalesce into one more pass.
      if (!self->pending_.exchange(true)) {
        asio::post(self->strand_, [self] {
          self->pending_ = false;
          auto alive = self->clipboard_.lock();
          // A change before the baseline is part of it.
          if (alive && self->baseline_taken_) self->monitor_.poll();
        });
      }
    });
    asio::post(strand_, [self = shared_from_this()] {
      if (auto alive = self->clipboard_.lock()) {
        self->monitor_.take_baseline();
        self->baseline_taken_ = true;
      }
    });
  }

 private:
  std::weak_ptr<platform::Clipboard> clipboard_;
  ClipboardMonitor monitor_;
  asio::strand<asio::io_context::executor_type> strand_;
  std::atomic<bool> pending_{false};
  bool baseline_taken_ = false;  // only touched on the strand
};

}  // namespace

void start_clipboard_services(AppState& app, Runtime& runtime) {
  if (!platform::display_available()) {
    log_line("[WARN] No display: clipboard capture and paste are off.");
    return;
  }
  if (!app.clipboard) {
    auto clipboard = platform::open_system_clipboard();
    if (!clipboard) {
      std::printf("[WARN] Clipboard unavailable: %s\n", clipboard.error().c_str());
      std::fflush(stdout);
      return;
    }
    app.clipboard = std::move(clipboard).value();
  }
  if (!app.foreground_app) {
    if (auto fg = platform::open_system_foreground_app()) app.foreground_app = fg.value();
  }
  if (!app.key_injector) {
    if (auto keys = platform::open_system_key_injector()) {
      app.key_injector = keys.value();
    } else {
      std::printf("[WARN] Key injection unavailable: %s\n", keys.error().c_str());
      std::fflush(stdout);
    }
  }
  std::make_shared<MonitorTask>(app, app.clipboard, runtime.context())->start();
}

}  // namespace nubo
