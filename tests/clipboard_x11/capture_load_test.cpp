// Capture under load on a private Xvfb: bursts of copies, a large picture with copies made
// while it is encoded, and owners that answer late because another program reads too.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/runtime.h"
#include "platform/linux/clipboard_x11.h"
#include "platform/linux/clipboard_x11_connection.h"
#include "x11_fixture.h"

namespace nubo::testing {
namespace {

namespace x11 = platform::x11;

// A picture whose pixels vary enough that PNG has real work with it.
RgbaImage busy_image(uint32_t width, uint32_t height) {
  RgbaImage img;
  img.width = width;
  img.height = height;
  img.rgba.resize(size_t{width} * height * 4);
  uint32_t state = 12345;
  for (size_t i = 0; i < img.rgba.size(); ++i) {
    state = state * 1103515245 + 12345;
    img.rgba[i] = static_cast<uint8_t>((i % 4 == 3) ? 255 : (state >> 16) & 0x3F);
  }
  return img;
}

// The monitor running on the runtime, as in the program, with another program copying.
class RunningCapture : public X11Test {
 protected:
  void start_monitor() {
    monitor.reset();
    runtime = std::make_unique<Runtime>(2);
    start_clipboard_services(*app, *runtime);
    other = other_program();
    ASSERT_TRUE(other);
    // The monitor takes its baseline on the runtime; copies before it are not recorded.
    int n = 0;
    ASSERT_TRUE(wait_until([&] {
      if (!other->write_text("ready " + std::to_string(n++)).ok()) return false;
      return wait_until([&] { return !events.payloads("clipboard-updated").empty(); }, 2s);
    }));
  }

  bool recorded(const std::string& content) {
    const auto all = row_contents();
    return std::find(all.begin(), all.end(), content) != all.end();
  }

  std::shared_ptr<platform::Clipboard> other;
};

TEST_F(RunningCapture, BurstOfCopiesRecordsEachCopyOnceInCopyOrder) {
  app->settings.deduplicate = false;
  start_monitor();
  // As fast as the clipboard takes them: reads overlap the next copy.
  constexpr int kBurst = 200;
  for (int i = 0; i < kBurst; ++i) {
    ASSERT_TRUE(other->write_text("copy " + std::to_string(i)).ok());
  }
  // Then each copy once the one before is recorded.
  constexpr int kPaced = 20;
  for (int i = kBurst; i < kBurst + kPaced; ++i) {
    const std::string copy = "copy " + std::to_string(i);
    ASSERT_TRUE(other->write_text(copy).ok());
    ASSERT_TRUE(wait_until([&] { return recorded(copy); }, 60s)) << copy;
  }

  // Copies made faster than they can be read merge into one; none is recorded twice and none
  // out of order.
  std::vector<int> seen;
  for (const std::string& content : row_contents()) {
    if (content.starts_with("copy ")) seen.push_back(std::stoi(content.substr(5)));
  }
  for (size_t i = 1; i < seen.size(); ++i) {
    EXPECT_LT(seen[i - 1], seen[i]) << "copy " << seen[i] << " recorded after " << seen[i - 1];
  }
}

TEST_F(RunningCapture, TextsCopiedWhileALargePictureIsEncodedAreRecordedAfterIt) {
  app->settings.deduplicate = false;
  const RgbaImage big = busy_image(2000, 1500);
  const std::string png = encode_png(big).value();
  start_monitor();
  events.clear();

  uint64_t fetched = other->fetches();
  ASSERT_TRUE(x11::write_targets(*other, {{"image/png", png}}).ok());
  ASSERT_TRUE(other->wait_for_fetch(fetched, 60s)) << "the picture was never read";

  // Each text once the monitor has read the one before (all of it), as a user copying along
  // would.
  const std::vector<std::string> texts = {"meanwhile 1", "meanwhile 2", "meanwhile 3",
                                          "meanwhile 4", "meanwhile 5"};
  size_t recorded_before_first_read = 0;
  for (const std::string& text : texts) {
    fetched = other->fetches();
    ASSERT_TRUE(other->write_text(text).ok());
    ASSERT_TRUE(other->wait_for_fetch(fetched, 60s)) << text << " was never read";
    if (text == texts.front()) {
      recorded_before_first_read = events.payloads("clipboard-updated").size();
    }
  }
  // Reading went on while the picture was still being encoded.
  EXPECT_EQ(recorded_before_first_read, 0u);

  ASSERT_TRUE(wait_until([&] { return events.payloads("clipboard-updated").size() >= 6; }, 120s))
      << Json(row_contents()).dump().substr(0, 2000);
  const auto updated = events.payloads("clipboard-updated");
  EXPECT_EQ(updated[0]["content_type"], "image");
  for (size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(updated[i + 1]["content"], texts[i]);
  // The rows keep the copy order too.
  const auto all = rows();
  ASSERT_GE(all.size(), 6u);
  EXPECT_EQ(all[all.size() - 6].content_type, "image");
  EXPECT_EQ(image_of_data_url(all[all.size() - 6].content).rgba, big.rgba);
  EXPECT_EQ(all.back().content, texts.back());
}

// A clipboard owner as small tools write it, one request at a time. `drops_while_busy`: the
// picture goes in pieces (INCR), and requests that come in while pieces go to someone are
// dropped, as xclip does. Otherwise it answers every request in turn, but takes `produce` to
// make the picture.
class ToyOwner {
 public:
  struct Options {
    bool drops_while_busy = false;
    std::chrono::milliseconds produce{0};
    // Runs on the owner's thread before a request from a window other than `quiet` is served.
    std::function<void(Atom target)> before_serving;
    Window quiet = None;
  };

  ToyOwner(std::string png, Options options) : png_(std::move(png)), options_(std::move(options)) {
    conn_ = x11::Connection::open().value();
    Display* dpy = conn_->display();
    clipboard_ = conn_->atom("CLIPBOARD");
    targets_ = conn_->atom("TARGETS");
    png_atom_ = conn_->atom("image/png");
    incr_ = conn_->atom("INCR");
    XSetWindowAttributes attrs{};
    attrs.event_mask = PropertyChangeMask;
    window_ = XCreateWindow(dpy, conn_->root(), -10, -10, 1, 1, 0, CopyFromParent, InputOnly,
                            CopyFromParent, CWEventMask, &attrs);
    // A real server time for the ownership: a zero-length append to our own window.
    const Atom stamp = conn_->atom("TOY_STAMP");
    XChangeProperty(dpy, window_, stamp, XA_STRING, 8, PropModeAppend, nullptr, 0);
    XEvent ev;
    conn_->wait_for([&](const XEvent& e) { return e.type == PropertyNotify; }, {}, ev,
                    std::chrono::steady_clock::now() + 10s);
    XSetSelectionOwner(dpy, clipboard_, window_, ev.xproperty.time);
    XSync(dpy, False);
    thread_ = std::thread([this] { run(); });
  }

  ~ToyOwner() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    stop_cv_.notify_all();
    thread_.join();
  }

 private:
  struct Transfer {
    Window requestor = None;
    Atom property = None;
    size_t offset = 0;
  };

  void run() {
    while (!stopping()) {
      XEvent ev;
      if (!conn_->wait_for([](const XEvent&) { return true; }, {}, ev,
                           std::chrono::steady_clock::now() + 50ms)) {
        continue;
      }
      if (ev.type == SelectionRequest) {
        if (transfer_ && options_.drops_while_busy) continue;
        serve(ev.xselectionrequest);
      } else if (ev.type == PropertyNotify && transfer_ && ev.xproperty.state == PropertyDelete &&
                 ev.xproperty.window == transfer_->requestor &&
                 ev.xproperty.atom == transfer_->property) {
        next_piece();
      }
    }
  }

  bool stopping() {
    std::lock_guard lock(mutex_);
    return stopping_;
  }

  void serve(const XSelectionRequestEvent& req) {
    Display* dpy = conn_->display();
    if (req.requestor != options_.quiet && options_.before_serving) {
      options_.before_serving(req.target);
    }
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.requestor = req.requestor;
    reply.selection = req.selection;
    reply.target = req.target;
    reply.time = req.time;
    reply.property = req.property;
    conn_->begin_trap();
    if (req.target == targets_) {
      const Atom list[] = {targets_, png_atom_};
      XChangeProperty(dpy, req.requestor, req.property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(list), 2);
    } else if (req.target == png_atom_) {
      {
        std::unique_lock lock(mutex_);
        stop_cv_.wait_for(lock, options_.produce, [&] { return stopping_; });
      }
      if (!options_.drops_while_busy) {
        // Big requests take the whole picture in one go.
        XChangeProperty(dpy, req.requestor, req.property, png_atom_, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(png_.data()),
                        static_cast<int>(png_.size()));
      } else {
        XSelectInput(dpy, req.requestor, PropertyChangeMask);
        const long size = static_cast<long>(png_.size());
        XChangeProperty(dpy, req.requestor, req.property, incr_, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&size), 1);
        transfer_ = Transfer{req.requestor, req.property, 0};
      }
    } else {
      reply.property = None;
    }
    XSendEvent(dpy, req.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
    conn_->end_trap();
  }

  void next_piece() {
    constexpr size_t kPiece = 256 * 1024;
    const size_t n = std::min(kPiece, png_.size() - transfer_->offset);
    conn_->begin_trap();
    XChangeProperty(conn_->display(), transfer_->requestor, transfer_->property, png_atom_, 8,
                    PropModeReplace,
                    reinterpret_cast<const unsigned char*>(png_.data() + transfer_->offset),
                    static_cast<int>(n));
    conn_->end_trap();
    transfer_->offset += n;
    if (n == 0) transfer_.reset();
  }

  std::string png_;
  Options options_;
  std::unique_ptr<x11::Connection> conn_;
  Atom clipboard_, targets_, png_atom_, incr_;
  Window window_ = None;
  std::optional<Transfer> transfer_;  // owner thread only
  std::mutex mutex_;
  std::condition_variable stop_cv_;
  bool stopping_ = false;
  std::thread thread_;
};

// Another clipboard manager reading the picture at the same time, slowly: it takes the first
// piece only after `stall`, then the rest at once.
class SlowReader {
 public:
  explicit SlowReader(std::chrono::milliseconds stall) : stall_(stall) {
    conn_ = x11::Connection::open().value();
    XSetWindowAttributes attrs{};
    attrs.event_mask = PropertyChangeMask;
    window_ = XCreateWindow(conn_->display(), conn_->root(), -10, -10, 1, 1, 0, CopyFromParent,
                            InputOnly, CopyFromParent, CWEventMask, &attrs);
    XSync(conn_->display(), False);
  }
  ~SlowReader() {
    if (thread_.joinable()) thread_.join();
  }

  Window window() const { return window_; }

  // Asks for the picture; returns once the server has passed the request on to the owner.
  void start() {
    Display* dpy = conn_->display();
    XConvertSelection(dpy, conn_->atom("CLIPBOARD"), conn_->atom("image/png"),
                      conn_->atom("SLOW_READER"), window_, CurrentTime);
    XSync(dpy, False);
    thread_ = std::thread([this] { read(); });
  }

  size_t bytes() {
    if (thread_.joinable()) thread_.join();
    return bytes_;
  }

 private:
  void read() {
    Display* dpy = conn_->display();
    const Atom property = conn_->atom("SLOW_READER");
    const auto deadline = [] { return std::chrono::steady_clock::now() + 30s; };
    XEvent ev;
    if (!conn_->wait_for([](const XEvent& e) { return e.type == SelectionNotify; }, {}, ev,
                         deadline())) {
      return;
    }
    std::this_thread::sleep_for(stall_);  // busy with something else
    x11::Property first = x11::read_property(dpy, window_, property, true);
    if (first.type != conn_->atom("INCR")) {
      bytes_ = first.bytes.size();
      return;
    }
    for (;;) {
      if (!conn_->wait_for(
              [&](const XEvent& e) {
                return e.type == PropertyNotify && e.xproperty.atom == property &&
                       e.xproperty.state == PropertyNewValue;
              },
              {}, ev, deadline())) {
        return;
      }
      x11::Property part = x11::read_property(dpy, window_, property, true);
      if (part.bytes.empty()) break;
      bytes_ += part.bytes.size();
    }
  }

  std::chrono::milliseconds stall_;
  std::unique_ptr<x11::Connection> conn_;
  Window window_ = None;
  std::thread thread_;
  size_t bytes_ = 0;
};

using BusyOwner = X11Test;

TEST_F(BusyOwner, PictureIsReadWhenTheOwnerAnswersLateOrDropsRequestsWhileServingAnother) {
  const RgbaImage img = busy_image(1100, 1000);  // about 4 MB of PNG: sent in pieces
  const std::string png = encode_png(img).value();
  ASSERT_GT(png.size(), 2u << 20);

  enum class Other { Nobody, ReadsFirst, ReadsRightAfterTargets };
  struct Case {
    const char* name;
    bool drops_while_busy;
    std::chrono::milliseconds produce;
    Other other;
  };
  const Case cases[] = {
      // Busy when the list of targets is asked for: no answer is not "nothing offered".
      {"drops, busy from the start", true, 0ms, Other::ReadsFirst},
      // Busy when the picture is asked for, after the targets came.
      {"drops, busy at the picture", true, 0ms, Other::ReadsRightAfterTargets},
      // Queues, but answers later than one wait.
      {"slow", false, 2500ms, Other::Nobody},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDesktopFixture f;
    ClipboardMonitor watcher(*f.app, *system);
    f.app->clipboard = system;
    watcher.take_baseline();

    SlowReader reader(2500ms);
    std::atomic<bool> started{false};
    ToyOwner::Options options;
    options.drops_while_busy = c.drops_while_busy;
    options.produce = c.produce;
    options.quiet = reader.window();
    if (c.other == Other::ReadsRightAfterTargets) {
      options.before_serving = [&](Atom) {
        // The other manager's request reaches the owner before our next one.
        if (!started.exchange(true)) reader.start();
      };
    }
    const uint32_t before = system->sequence();
    ToyOwner owner(png, options);
    ASSERT_TRUE(wait_until([&] { return system->sequence() != before; }));
    if (c.other == Other::ReadsFirst) {
      reader.start();
      started = true;
    }
    ASSERT_TRUE(wait_until([&] { return watcher.poll(); }));
    const auto all = f.rows();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].content_type, "image");
    EXPECT_TRUE(image_of_data_url(all[0].content).rgba == img.rgba);
    if (started) EXPECT_EQ(reader.bytes(), png.size());  // the other reader got it too
  }
}

}  // namespace
}  // namespace nubo::testing
