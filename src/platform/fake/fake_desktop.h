#pragma once
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/clipboard.h"
#include "platform/foreground_app.h"
#include "platform/input.h"
#include "platform/windows.h"

// An in-memory desktop for tests: a clipboard with a change counter, a scripted foreground
// application, a log of injected keys and of main-window calls.
namespace nubo::platform::fake {

class FakeClipboard final : public Clipboard {
 public:
  // Everything one copy puts on the clipboard.
  struct Content {
    std::optional<std::vector<std::string>> files;
    std::optional<RgbaImage> image;
    // The picture exactly as the owner offers it; when set, `image` is not offered.
    std::optional<EncodedImage> encoded_image;
    std::optional<std::string> text;
    bool concealed = false;
  };

  // Replaces the content as another program's copy would, moving the counter.
  void set(Content content);
  void set_text(std::string text);
  void set_files(std::vector<std::string> paths);
  void set_image(RgbaImage image);
  // Announces a change without changing the content, as a late notification does.
  void announce_again();
  Content content();
  // The next `count` writes fail with `message` (nothing is written).
  void fail_writes(int count, std::string message);
  int write_attempts();

  uint32_t sequence() override;
  void on_change(std::function<void()> callback) override;
  std::optional<std::vector<std::string>> read_file_list() override;
  std::optional<RgbaImage> read_image() override;
  Result<std::string> read_text() override;
  bool read_concealed() override;
  std::optional<ClipboardSnapshot> read_snapshot() override;
  Status write_text(std::string_view text) override;
  Status write_image(const RgbaImage& image) override;
  Status write_file_list(const std::vector<std::string>& paths) override;

 private:
  Status write(Content content);

  std::mutex mutex_;
  Content content_;
  uint32_t sequence_ = 0;
  uint64_t version_ = 0;  // moves with the content only
  std::function<void()> callback_;
  int failures_left_ = 0;
  std::string failure_message_;
  int write_attempts_ = 0;
};

class FakeForegroundApp final : public ForegroundApp {
 public:
  void set_name(std::string name);
  std::string name() override;

 private:
  std::mutex mutex_;
  std::string name_ = kUnknownApp;
};

class FakeKeyInjector final : public KeyInjector {
 public:
  Status send(std::span<const KeyEvent> events) override;
  std::vector<KeyEvent> sent();

 private:
  std::mutex mutex_;
  std::vector<KeyEvent> sent_;
};

class FakeMainWindow final : public MainWindow {
 public:
  void hide() override { log("hide"); }
  void release_win_keys() override { log("release_win_keys"); }
  bool has_previous_window() override;
  void restore_previous_focus() override { log("restore_previous_focus"); }

  void set_previous_window(bool present);
  std::vector<std::string> calls();

 private:
  void log(std::string call);
  std::mutex mutex_;
  bool previous_ = false;
  std::vector<std::string> calls_;
};

}  // namespace nubo::platform::fake
