#include "platform/fake/fake_desktop.h"

#include "common/image_codec.h"

namespace nubo::platform::fake {

void FakeClipboard::set(Content content) {
  // The callback is copied under the lock and called after the lock is released, so a callback
  // that reads the clipboard back does not block on mutex_.
  std::function<void()> cb;
  {
    std::lock_guard lock(mutex_);
    content_ = std::move(content);
    ++sequence_;
    ++version_;
    cb = callback_;
  }
  if (cb) cb();
}

void FakeClipboard::announce_again() {
  std::function<void()> cb;
  {
    std::lock_guard lock(mutex_);
    // Only sequence_ moves here. version_ stays, so read_snapshot's mark still names the same copy
    // while sequence() reports a change.
    ++sequence_;
    cb = callback_;
  }
  if (cb) cb();
}

void FakeClipboard::set_text(std::string text) {
  Content c;
  c.text = std::move(text);
  set(std::move(c));
}

void FakeClipboard::set_files(std::vector<std::string> paths) {
  Content c;
  c.files = std::move(paths);
  set(std::move(c));
}

void FakeClipboard::set_image(RgbaImage image) {
  Content c;
  c.image = std::move(image);
  set(std::move(c));
}

FakeClipboard::Content FakeClipboard::content() {
  std::lock_guard lock(mutex_);
  return content_;
}

void FakeClipboard::fail_writes(int count, std::string message) {
  std::lock_guard lock(mutex_);
  failures_left_ = count;
  failure_message_ = std::move(message);
}

int FakeClipboard::write_attempts() {
  std::lock_guard lock(mutex_);
  return write_attempts_;
}

uint32_t FakeClipboard::sequence() {
  std::lock_guard lock(mutex_);
  return sequence_;
}

void FakeClipboard::on_change(std::function<void()> callback) {
  std::lock_guard lock(mutex_);
  callback_ = std::move(callback);
}

std::optional<std::vector<std::string>> FakeClipboard::read_file_list() {
  std::lock_guard lock(mutex_);
  // An empty list reads as no files, the same as an unset one.
  if (!content_.files || content_.files->empty()) return std::nullopt;
  return content_.files;
}

std::optional<RgbaImage> FakeClipboard::read_image() {
  std::lock_guard lock(mutex_);
  return content_.image;
}

Result<std::string> FakeClipboard::read_text() {
  std::lock_guard lock(mutex_);
  if (!content_.text) return Error{"The clipboard holds no text"};
  return *content_.text;
}

bool FakeClipboard::read_concealed() {
  std::lock_guard lock(mutex_);
  return content_.concealed;
}

std::optional<ClipboardSnapshot> FakeClipboard::read_snapshot() {
  std::lock_guard lock(mutex_);
  ClipboardSnapshot snap;
  snap.mark.changes = version_;
  snap.concealed = content_.concealed;
  // Files win: a snapshot holding files carries no image or text.
  if (content_.files && !content_.files->empty()) {
    snap.files = content_.files;
    return snap;
  }
  // Bytes from encoded_image take precedence over image. When PNG encoding fails, the snapshot has
  // no image but still keeps its text.
  if (content_.encoded_image) {
    snap.image = content_.encoded_image;
  } else if (content_.image) {
    // Programs offer pictures encoded; PNG keeps every pixel.
    if (auto png = encode_png(*content_.image)) {
      snap.image = EncodedImage{"image/png", std::move(png).value()};
    }
  }
  snap.text = content_.text;
  return snap;
}

Status FakeClipboard::write(Content content) {
  {
    std::lock_guard lock(mutex_);
    ++write_attempts_;
    // A failing write still counts as an attempt. For example, fail_writes(2, "x") makes two
    // writes return Error{"x"}, and the third reaches set().
    if (failures_left_ > 0) {
      --failures_left_;
      return Error{failure_message_};
    }
  }
  set(std::move(content));
  return {};
}

Status FakeClipboard::write_text(std::string_view text) {
  Content c;
  c.text = std::string(text);
  return write(std::move(c));
}

Status FakeClipboard::write_image(const RgbaImage& image) {
  Content c;
  c.image = image;
  return write(std::move(c));
}

Status FakeClipboard::write_file_list(const std::vector<std::string>& paths) {
  Content c;
  c.files = paths;
  return write(std::move(c));
}

void FakeForegroundApp::set_name(std::string name) {
  std::lock_guard lock(mutex_);
  name_ = std::move(name);
}

std::string FakeForegroundApp::name() {
  std::lock_guard lock(mutex_);
  return name_;
}

Status FakeKeyInjector::send(std::span<const KeyEvent> events) {
  std::lock_guard lock(mutex_);
  // Each send appends, so sent() returns every event in the order it arrived.
  sent_.insert(sent_.end(), events.begin(), events.end());
  return {};
}

std::vector<KeyEvent> FakeKeyInjector::sent() {
  std::lock_guard lock(mutex_);
  return sent_;
}

bool FakeMainWindow::has_previous_window() {
  std::lock_guard lock(mutex_);
  return previous_;
}

void FakeMainWindow::set_previous_window(bool present) {
  std::lock_guard lock(mutex_);
  previous_ = present;
}

std::vector<std::string> FakeMainWindow::calls() {
  std::lock_guard lock(mutex_);
  return calls_;
}

void FakeMainWindow::log(std::string call) {
  std::lock_guard lock(mutex_);
  calls_.push_back(std::move(call));
}

}  // namespace nubo::platform::fake
