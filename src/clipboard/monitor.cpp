#include "clipboard/monitor.h"

#include <utility>
// Boost 1.74 needs <utility> before Asio under C++20.
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

#include "clipboard/content_type.h"
#include "clipboard/data_urls.h"
#include "clipboard/record_entry.h"
#include "clipboard/text_fingerprint.h"
#include "common/image_codec.h"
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

ClipboardMonitor::Capture ClipboardMonitor::read_baseline() {
  // The counter is read first: a change while the content is read then still counts as new.
  last_sequence_ = clipboard_.sequence();
  Capture c;
  c.baseline = true;
  c.snapshot = clipboard_.read_snapshot();
  if (c.snapshot) last_mark_ = c.snapshot->mark;
  return c;
}

std::optional<ClipboardMonitor::Capture> ClipboardMonitor::read_change() {
  const uint32_t s = clipboard_.sequence();
  if (s == last_sequence_) return std::nullopt;
  last_sequence_ = s;
  Capture c;
  c.snapshot = clipboard_.read_snapshot();
  if (c.snapshot) {
    // An earlier read already saw this owner's copy: the notification came after it.
    if (c.snapshot->mark == last_mark_) return std::nullopt;
    last_mark_ = c.snapshot->mark;
  }
  c.seen_at = unix_seconds();
  // After the content: copy-back sets the slot before it writes.
  c.self_write_fingerprint = app_.self_write.fingerprint.load();
  c.self_write_time = app_.self_write.time.load();
  if (c.snapshot && c.snapshot->image && app_.foreground_app) {
    c.foreground = app_.foreground_app->name();
  }
  return c;
}

bool ClipboardMonitor::poll() {
  auto c = read_change();
  if (!c) return false;
  process(std::move(*c));
  return true;
}

bool ClipboardMonitor::is_echo(const Capture& c, uint64_t fingerprint) const {
  // Judged by the time of the read, so a capture that waited behind a large picture is not
  // taken for a new copy.
  return is_self_write_echo(c.self_write_fingerprint, c.self_write_time, fingerprint, c.seen_at);
}

void ClipboardMonitor::use_up_fingerprint(Capture& c) {
  if (c.self_write_fingerprint == 0) return;
  // Only the fingerprint this capture saw: copy-back may have set a new one since.
  uint64_t seen = c.self_write_fingerprint;
  app_.self_write.fingerprint.compare_exchange_strong(seen, 0);
  c.self_write_fingerprint = 0;
}

void ClipboardMonitor::remember(const Capture& c) {
  const platform::ClipboardSnapshot* snap = c.snapshot ? &*c.snapshot : nullptr;
  if (snap && snap->files) {
    last_content_ = join_lines(*snap->files);
  } else {
    last_content_ = snap && snap->text ? *snap->text : std::string();
  }
  last_image_identity_ = 0;
  if (snap && snap->image) {
    if (auto image = decode_image(snap->image->bytes)) {
      last_image_identity_ = image_identity(image.value());
    }
  }
}

void ClipboardMonitor::process(Capture c) {
  if (c.baseline) {
    remember(c);
    return;
  }
  if (!c.snapshot) return;
  // A password manager's copy stays out of the history altogether.
  if (c.snapshot->concealed) return;
  bool captured = false;
  const FileStage files = file_stage(c, captured);
  if (files == FileStage::Echo) return;
  if (files == FileStage::NoList) {
    image_stage(c, captured);
    // File managers here put the list on the clipboard as text too; it is the same copy, so
    // the text stage only runs when there was no file list.
    text_stage(c, captured);
  }
}

ClipboardMonitor::FileStage ClipboardMonitor::file_stage(Capture& c, bool& captured) {
  const auto& files = c.snapshot->files;
  if (!files || files->empty()) return FileStage::NoList;
  captured = true;
  std::string joined = join_lines(*files);

  if (joined == last_content_) {
    // The same list again counts only when its entry is gone from the history.
    auto found = app_.db.lock()->find_id_by_content(joined);
    if (!found || found.value()) return FileStage::Handled;
  }

  if (is_echo(c, text_fingerprint(joined))) {
    log_line("Fingerprint Match (File): Ignoring self-initiated clipboard change");
    use_up_fingerprint(c);
    last_content_ = std::move(joined);
    last_image_identity_ = 0;
    return FileStage::Echo;
  }
  // A fingerprint that was set is used up even when it did not match.
  use_up_fingerprint(c);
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

void ClipboardMonitor::image_stage(Capture& c, bool& captured) {
  const platform::ClipboardSnapshot& snap = *c.snapshot;
  if (!snap.image) return;
  // A spreadsheet selection also carries a picture of the cells; only its text is wanted.
  if (ascii_lower(c.foreground).find("excel") != std::string::npos && snap.text &&
      !trim(*snap.text).empty()) {
    return;
  }
  // A sound PNG from the owner is kept as it is: encoding the pixels again is most of the
  // cost of a large picture. Anything else is decoded leniently and encoded afresh.
  const std::string& offered = snap.image->bytes;
  auto image = snap.image->mime_type == "image/png" ? decode_clean_png(offered)
                                                    : Result<RgbaImage>(Error{"not a PNG"});
  const bool keep_offered = image.ok();
  if (!keep_offered) image = decode_image(offered);
  if (!image) return;
  const uint64_t identity = image_identity(image.value());
  if (identity == last_image_identity_) return;  // the bitmap was already seen
  if (is_echo(c, image_fingerprint(image.value().rgba))) {
    log_line("Fingerprint Match (Image): Ignoring self-initiated clipboard change");
    use_up_fingerprint(c);
    last_image_identity_ = identity;
    return;
  }
  // A fingerprint that does not match stays for the text stage.
  last_image_identity_ = identity;
  const uint64_t needed = uint64_t{image.value().width} * uint64_t{image.value().height} * 4;
  if (image.value().rgba.size() < needed) return;
  if (keep_offered) {
    record_entry(app_, std::string(content_type::kImage), png_to_data_url(offered));
    captured = true;
  } else if (auto url = pixels_to_data_url(image.value())) {
    record_entry(app_, std::string(content_type::kImage), std::move(url).value());
    captured = true;
  }
}

void ClipboardMonitor::text_stage(Capture& c, bool captured) {
  if (!c.snapshot->text || c.snapshot->text->empty()) return;
  std::string text = *c.snapshot->text;

  if (c.self_write_fingerprint != 0) {
    if (is_echo(c, text_fingerprint(text))) {
      log_line("Fingerprint Match (Text): Ignoring self-initiated clipboard change");
      use_up_fingerprint(c);
      last_content_ = std::move(text);
      return;
    }
    use_up_fingerprint(c);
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

// Pictures read but not yet processed may hold this many encoded bytes; a picture beyond it
// is skipped (its copy's text is still recorded) rather than letting memory grow without end.
constexpr size_t kMaxQueuedImageBytes = size_t{512} << 20;
// How long the loss of the display waits for captures already read to be recorded.
constexpr auto kDrainLimit = std::chrono::seconds(5);

// Drives one monitor on two strands: reading runs whenever the backend announces a change,
// processing takes the captures in order. The counter only moves together with that
// announcement, so nothing runs while the clipboard is quiet; waking on a timer to find
// nothing new was most of the program's idle cost. A large picture being encoded on the
// processing strand no longer holds up the reading of the copies made meanwhile.
class MonitorTask : public std::enable_shared_from_this<MonitorTask> {
 public:
  MonitorTask(AppState& app, std::shared_ptr<platform::Clipboard> clipboard,
              asio::io_context& io)
      : clipboard_(clipboard),
        monitor_(app, *clipboard),
        reading_(asio::make_strand(io)),
        processing_(asio::make_strand(io)) {}

  // The clipboard's change callback owns the task from here on, so the task ends with the
  // clipboard; the task only watches the clipboard, or neither would ever be freed.
  void start() {
    auto clipboard = clipboard_.lock();
    clipboard->on_change([self = shared_from_this()] {
      // Announcements that arrive during a read coalesce into one more read.
      if (!self->pending_.exchange(true)) {
        asio::post(self->reading_, [self] {
          self->pending_ = false;
          self->read();
        });
      }
    });
    asio::post(reading_, [self = shared_from_this()] {
      if (auto alive = self->clipboard_.lock()) {
        self->hand_over(self->monitor_.read_baseline());
        self->baseline_taken_ = true;
      }
    });
  }

  // No more reading; waits up to `limit` for what was read to be recorded.
  void stop(std::chrono::milliseconds limit) {
    stopped_ = true;
    std::unique_lock lock(mutex_);
    drained_.wait_for(lock, limit, [&] { return in_flight_ == 0; });
  }

 private:
  void read() {
    if (stopped_) return;
    auto alive = clipboard_.lock();
    // A change before the baseline is part of it.
    if (!alive || !baseline_taken_) return;
    if (auto c = monitor_.read_change()) hand_over(std::move(*c));
  }

  void hand_over(ClipboardMonitor::Capture c) {
    size_t bytes = 0;
    if (c.snapshot && c.snapshot->image) {
      bytes = c.snapshot->image->bytes.size();
      if (queued_image_bytes_.load() + bytes > kMaxQueuedImageBytes) {
        c.snapshot->image.reset();
        bytes = 0;
        log_line("[WARN] Capture is behind: a copied picture was skipped.");
      }
    }
    queued_image_bytes_ += bytes;
    {
      std::lock_guard lock(mutex_);
      ++in_flight_;
    }
    asio::post(processing_, [self = shared_from_this(), c = std::move(c), bytes]() mutable {
      if (auto alive = self->clipboard_.lock()) self->monitor_.process(std::move(c));
      self->queued_image_bytes_ -= bytes;
      {
        std::lock_guard lock(self->mutex_);
        --self->in_flight_;
      }
      self->drained_.notify_all();
    });
  }

  std::weak_ptr<platform::Clipboard> clipboard_;
  ClipboardMonitor monitor_;
  asio::strand<asio::io_context::executor_type> reading_;
  asio::strand<asio::io_context::executor_type> processing_;
  std::atomic<bool> pending_{false};
  std::atomic<bool> stopped_{false};
  bool baseline_taken_ = false;  // only touched on the reading strand
  std::atomic<size_t> queued_image_bytes_{0};
  std::mutex mutex_;
  std::condition_variable drained_;
  int in_flight_ = 0;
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
  auto task = std::make_shared<MonitorTask>(app, app.clipboard, runtime.context());
  task->start();
  // Without the display there is nothing left to capture, paste or show: record what was
  // read, then stop the way a request from the system would.
  platform::on_display_lost([weak = std::weak_ptr<MonitorTask>(task)] {
    if (auto t = weak.lock()) t->stop(kDrainLimit);
    log_line("[WARN] Clipboard capture stopped: the display is gone. Nubo stops.");
    platform::request_stop();
  });
}

}  // namespace nubo
