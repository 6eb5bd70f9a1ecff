#pragma once
// A private Xvfb for a whole suite and the capture side of the program on it.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "capture_fixture.h"
#include "clipboard/data_urls.h"
#include "clipboard/monitor.h"
#include "common/base64.h"
#include "common/image_codec.h"
#include "core/runtime.h"
#include "platform/clipboard.h"
#include "platform/foreground_app.h"
#include "xvfb_session.h"

namespace nubo::testing {

using namespace std::chrono_literals;

class X11Test : public ::testing::Test, public FakeDesktopFixture {
 public:
  static void SetUpTestSuite() { x = new XvfbSession(); }
  static void TearDownTestSuite() {
    // Connections left open would take the server's end for a lost display.
    platform::on_display_lost({});
    delete x;
    x = nullptr;
  }

 protected:
  void SetUp() override {
    ASSERT_TRUE(x && x->ready()) << "Xvfb did not start";
    auto opened = platform::open_system_clipboard();
    ASSERT_TRUE(opened.ok()) << opened.error();
    system = opened.value();
    app->clipboard = system;
    auto fg = platform::open_system_foreground_app();
    ASSERT_TRUE(fg.ok());
    app->foreground_app = fg.value();
    monitor = std::make_unique<ClipboardMonitor>(*app, *system);
    monitor->take_baseline();
  }

  // As at the program's end: the runtime's workers stop, then the clipboard goes (its change
  // callback holds the monitor's strands of the runtime), then the runtime.
  void TearDown() override {
    if (!runtime) return;
    runtime->stop();
    monitor.reset();
    app->clipboard.reset();
    system.reset();
    runtime.reset();
  }

  // Another program on the same display, written to through the X server.
  std::shared_ptr<platform::Clipboard> other_program() {
    auto other = platform::open_system_clipboard();
    EXPECT_TRUE(other.ok());
    return other.ok() ? other.value() : nullptr;
  }

  // xclip owns the clipboard with `bytes` as `target` until it loses it or is stopped.
  std::unique_ptr<ChildProcess> xclip_copy(const std::string& bytes,
                                           const std::string& target = "UTF8_STRING") {
    const auto file = dir / ("xclip-input-" + std::to_string(++inputs));
    write_file(file, bytes);
    return x->start({"/usr/bin/xclip", "-quiet", "-selection", "clipboard", "-t", target, "-i",
                     file.string()});
  }

  // Runs the capture pass the next clipboard change brings.
  void capture() {
    ASSERT_TRUE(wait_until([&] { return monitor->poll(); })) << "no clipboard change seen";
  }

  std::string xclip_paste(const std::string& target = "UTF8_STRING") {
    auto r = x->run({"/usr/bin/xclip", "-o", "-selection", "clipboard", "-t", target});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r.out;
  }

  static XvfbSession* x;
  std::shared_ptr<platform::Clipboard> system;
  std::unique_ptr<ClipboardMonitor> monitor;
  std::unique_ptr<Runtime> runtime;  // when a test runs the monitor as the program does
  int inputs = 0;
};

inline XvfbSession* X11Test::x = nullptr;

inline RgbaImage image_of_data_url(const std::string& url) {
  auto png = base64_decode(std::string_view(url).substr(kPngDataUrlPrefix.size()));
  EXPECT_TRUE(png.ok());
  auto img = decode_image(png.ok() ? png.value() : "");
  EXPECT_TRUE(img.ok());
  return img.ok() ? img.value() : RgbaImage{};
}

}  // namespace nubo::testing
