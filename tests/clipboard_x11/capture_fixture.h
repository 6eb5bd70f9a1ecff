/*
 * Test support for capture tests on an in-memory desktop. EventLog subscribes to the app's event
 * hub and keeps each emitted frame as an event name and payload pair. FakeDesktopFixture puts fake
 * clipboard, foreground app and key injector objects into the app fixture's state and reads the
 * stored history back. Its EventLog member is built after the AppFixture base, so it records from
 * construction on. Readers get copies taken under the log's lock. test_image and write_file build
 * inputs.
 */
#pragma once
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/image_codec.h"
#include "common/json.h"
#include "common/rgba_image.h"
#include "core/app_state.h"
#include "platform/fake/fake_desktop.h"
#include "support/app_fixture.h"

namespace nubo::testing {

// Every event the core emits, in order.
class EventLog {
 public:
  explicit EventLog(EventHub& hub) : hub_(hub) {
    // Each frame is parsed before the lock is taken, so only the append is guarded; readers copy
    // under the same mutex while frames keep arriving.
    id_ = hub_.subscribe([this](std::shared_ptr<const std::string> frame) {
      Json j = Json::parse(*frame);
      std::lock_guard lock(mutex_);
      events_.emplace_back(j["event"].get<std::string>(), j["payload"]);
    });
  }
  // Unsubscribing by the id from the constructor stops the callback, which captures this, from
  // running after the log is destroyed.
  ~EventLog() { hub_.unsubscribe(id_); }

  // Returns a copy made under the lock, so names and payloads can iterate without holding it.
  std::vector<std::pair<std::string, Json>> all() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (auto& [name, payload] : all()) out.push_back(name);
    return out;
  }
  // Payloads of one event name, in order.
  std::vector<Json> payloads(const std::string& name) {
    std::vector<Json> out;
    for (auto& [n, payload] : all()) {
      if (n == name) out.push_back(payload);
    }
    return out;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

 private:
  EventHub& hub_;
  int id_;
  std::mutex mutex_;
  // Name and payload pairs in the order the hub delivered them; cleared only by clear().
  std::vector<std::pair<std::string, Json>> events_;
};

// The shared state on the in-memory desktop.
struct FakeDesktopFixture : AppFixture {
  std::shared_ptr<platform::fake::FakeClipboard> clipboard =
      std::make_shared<platform::fake::FakeClipboard>();
  std::shared_ptr<platform::fake::FakeForegroundApp> foreground =
      std::make_shared<platform::fake::FakeForegroundApp>();
  std::shared_ptr<platform::fake::FakeKeyInjector> keys =
      std::make_shared<platform::fake::FakeKeyInjector>();
  // Member initializers run after the AppFixture base constructor, so app->events exists when the
  // log subscribes.
  EventLog events{app->events};

  FakeDesktopFixture() {
    app->clipboard = clipboard;
    app->foreground_app = foreground;
    app->key_injector = keys;
    // Recorded entries get "editor" as their source app unless a test changes it.
    foreground->set_name("editor");
  }

  // Every stored entry in id order; a failed query counts as a test failure and yields an empty
  // list.
  std::vector<ClipboardEntry> rows() {
    auto r = app->db.lock()->query_entries(
        "SELECT " + std::string(kEntryColumns) + " FROM clipboard_history ORDER BY id",
        [](Statement&) {});
    EXPECT_TRUE(r.ok());
    return r.ok() ? r.value() : std::vector<ClipboardEntry>{};
  }
  std::vector<std::string> row_contents() {
    std::vector<std::string> out;
    for (auto& e : rows()) out.push_back(e.content);
    return out;
  }
};

// A small picture whose pixels differ from each other, so that a wrong row order shows.
inline RgbaImage test_image(uint32_t width = 3, uint32_t height = 2, uint8_t seed = 1) {
  RgbaImage img;
  img.width = width;
  img.height = height;
  img.rgba.resize(size_t{width} * height * 4);
  // Byte i is (i*7 + seed) mod 256; with seed 1 the first pixel is 1, 8, 15, 22, so neighbouring
  // bytes always differ.
  for (size_t i = 0; i < img.rgba.size(); ++i) img.rgba[i] = static_cast<uint8_t>(i * 7 + seed);
  return img;
}

inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
  // Binary mode writes the bytes unchanged, which PNG data needs.
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

}  // namespace nubo::testing
