// Publish -> clipboard latency on a private Xvfb and a private mosquitto.
//
// For each of 50 texts the clock starts when mosquitto_pub is started, and stops:
// - xclip: when `xclip -o -selection clipboard`, run again and again, prints the text. Each
//   run of xclip is a process start and an X connection, so this figure carries up to two
//   xclip runs on top of the program's own time; the bare cost of one run is printed too.
// - X read: when the X server announces a new clipboard owner (seen by an observer
//   connection of this process) and reading the clipboard there gives the text: the same
//   request xclip makes, without starting a process.
// The peer figure is the same broker's own delivery: mosquitto_pub started -> the line
// printed by a mosquitto_sub subscribed beforehand. All include mosquitto_pub's start-up.
// Prints figures only.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <mutex>
#include <thread>

#include "clipboard_x11/xvfb_session.h"
#include "common/json.h"
#include "platform/clipboard.h"
#include "sync/broker.h"
#include "sync/program_home.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace nubo::testing;
using Clock = std::chrono::steady_clock;

constexpr int kMessages = 50;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Figures {
  double median = 0, p90 = 0;
};

Figures figures(std::vector<double> v) {
  if (v.empty()) return {};
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v[std::min(v.size() - 1, (v.size() * 9 + 9) / 10 - 1)]};
}

// Reads the child's output until `done` says yes or the limit passes.
template <typename Done>
bool read_until(ChildProcess& child, Done done, std::chrono::milliseconds limit = 10s) {
  const auto deadline = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() >= deadline) return false;
    child.wait_for_stderr("\x01never\x01", 1ms);
  }
  return true;
}

// Counts the X server's announcements of a new clipboard owner.
class OwnerWatch {
 public:
  OwnerWatch() {
    auto opened = nubo::platform::open_system_clipboard();
    if (!opened) return;
    clipboard_ = opened.value();
    clipboard_->on_change([this] {
      std::lock_guard lock(mutex_);
      ++changes_;
    });
  }
  bool ok() const { return clipboard_ != nullptr; }
  int changes() {
    std::lock_guard lock(mutex_);
    return changes_;
  }
  // Waits until the clipboard, after an owner change past `seen`, holds `text`.
  bool wait_for_text(int seen, const std::string& text) {
    const auto deadline = Clock::now() + 10s;
    while (Clock::now() < deadline) {
      if (changes() > seen) {
        seen = changes();
        auto now = clipboard_->read_text();
        if (now && now.value() == text) return true;
      }
      std::this_thread::sleep_for(100us);
    }
    return false;
  }

 private:
  std::shared_ptr<nubo::platform::Clipboard> clipboard_;
  std::mutex mutex_;
  int changes_ = 0;
};

std::vector<std::string> publish_command(const Broker& broker, const std::string& topic,
                                         const std::string& text) {
  return {"/usr/bin/mosquitto_pub", "-h", "127.0.0.1", "-p", std::to_string(broker.tcp_port()),
          "-q", "1", "-t", topic, "-m", text};
}

int run() {
  if (!TestCertificates::get().ok) {
    std::fprintf(stderr, "openssl could not make the broker's certificates\n");
    return 1;
  }
  Broker broker;
  if (!broker.start()) {
    std::fprintf(stderr, "mosquitto did not start:\n%s\n", broker.log().c_str());
    return 1;
  }
  XvfbSession xvfb;
  if (!xvfb.ready()) {
    std::fprintf(stderr, "Xvfb did not start\n");
    return 1;
  }

  // Sync starts switched off, so that a broker built into the program is never contacted.
  ProgramHome home(xvfb.display());
  if (!home.store_settings({{"mqtt_enabled", "false"}})) {
    std::fprintf(stderr, "could not prepare the settings\n");
    return 1;
  }
  auto nubo = [&](std::vector<std::string> args) { return home.nubo(std::move(args)); };

  ChildProcess instance({NUBO_BINARY, "--headless"}, home.env());
  const auto up_by = Clock::now() + 60s;
  while (nubo({"--ui-url"}).exit_code != 0) {
    if (Clock::now() > up_by || instance.wait(50ms)) {
      std::fprintf(stderr, "nubo did not start:\n%s\n", instance.err().c_str());
      return 1;
    }
  }
  const std::string topic = "bench/desk";
  nubo({"call", "save_setting", R"({"key":"mqtt_server","value":"127.0.0.1"})"});
  nubo({"call", "save_setting",
        nubo::Json({{"key", "mqtt_port"}, {"value", std::to_string(broker.tcp_port())}}).dump()});
  nubo({"call", "save_setting", R"({"key":"mqtt_topic","value":"bench/desk"})"});
  nubo({"call", "save_setting", R"({"key":"mqtt_enabled","value":"true"})"});
  nubo({"call", "restart_mqtt_client"});
  if (!read_until(instance, [&] {
        return instance.out().find("[MQTT DEBUG] SubAck[0]: SUCCESS") != std::string::npos;
      }, 30s)) {
    std::fprintf(stderr, "nubo did not subscribe:\n%s\n%s\n", instance.out().c_str(),
                 instance.err().c_str());
    return 1;
  }

  // mosquitto_sub's -d output says when its subscription stands; stdbuf keeps its lines from
  // waiting in a buffer, as they would on a pipe.
  ChildProcess subscriber({"/usr/bin/stdbuf", "-oL", "/usr/bin/mosquitto_sub", "-d", "-h", "127.0.0.1", "-p",
                           std::to_string(broker.tcp_port()), "-q", "1", "-t", "bench/peer"},
                          {});
  if (!read_until(subscriber, [&] {
        return subscriber.out().find("received SUBACK") != std::string::npos;
      })) {
    std::fprintf(stderr, "mosquitto_sub did not subscribe\n");
    return 1;
  }

  OwnerWatch watch;
  if (!watch.ok()) {
    std::fprintf(stderr, "cannot watch the X clipboard\n");
    return 1;
  }
  const std::vector<std::string> xclip = {"/usr/bin/xclip", "-o", "-selection", "clipboard"};
  auto unique_text = [](const char* what, int i) {
    return std::string("bench ") + what + " " + std::to_string(i) + " " +
           std::to_string(Clock::now().time_since_epoch().count());
  };

  std::vector<double> by_xclip, by_x_read, to_subscriber, xclip_alone;
  int lost = 0;
  for (int i = -3; i < kMessages; ++i) {  // three rounds to warm up, not counted
    // Through xclip, as a user's script would see it.
    std::string text = unique_text("xclip", i);
    auto start = Clock::now();
    run_program(publish_command(broker, topic, text), {}, 30s);
    bool seen = false;
    while (ms_since(start) < 10000) {
      if (xvfb.run(xclip).out == text) {
        seen = true;
        break;
      }
    }
    const double xclip_ms = ms_since(start);
    start = Clock::now();
    xvfb.run(xclip);
    const double one_xclip_ms = ms_since(start);

    // Through the X server's own announcement and one read.
    text = unique_text("x-read", i);
    const int changes = watch.changes();
    start = Clock::now();
    run_program(publish_command(broker, topic, text), {}, 30s);
    const bool read = watch.wait_for_text(changes, text);
    const double x_read_ms = ms_since(start);

    // The broker's own delivery to a subscriber.
    text = unique_text("peer", i);
    const std::string line = text + "\n";
    const size_t before = subscriber.out().size();
    start = Clock::now();
    run_program(publish_command(broker, "bench/peer", text), {}, 30s);
    const bool delivered = read_until(
        subscriber, [&] { return subscriber.out().find(line, before) != std::string::npos; });
    const double subscriber_ms = ms_since(start);

    if (i < 0) continue;
    if (!seen || !read || !delivered) {
      ++lost;
      continue;
    }
    by_xclip.push_back(xclip_ms);
    xclip_alone.push_back(one_xclip_ms);
    by_x_read.push_back(x_read_ms);
    to_subscriber.push_back(subscriber_ms);
  }

  const Figures x = figures(by_xclip), r = figures(by_x_read), peer = figures(to_subscriber),
                alone = figures(xclip_alone);
  std::printf("Publish -> text available, %d messages each, one mosquitto (loopback, QoS 1)\n",
              kMessages);
  auto row = [](const char* label, const Figures& f) {
    std::printf("  %-46s median %7.1f ms   p90 %7.1f ms\n", label, f.median, f.p90);
  };
  row("nubo: mosquitto_pub -> xclip -o prints it", x);
  row("nubo: mosquitto_pub -> X owner change + read", r);
  row("peer: mosquitto_pub -> mosquitto_sub prints it", peer);
  row("(one bare xclip -o run, for scale)", alone);
  if (peer.median > 0) {
    std::printf("  median ratio to the peer: %.2f through xclip, %.2f through X (target at most 3)\n",
                x.median / peer.median, r.median / peer.median);
  }
  if (lost) std::printf("  %d rounds not seen within 10 s\n", lost);

  nubo({"call", "save_setting", R"({"key":"mqtt_enabled","value":"false"})"});
  instance.signal(SIGTERM);
  instance.wait(30s);
  return lost ? 1 : 0;
}

}  // namespace

int main() { return run(); }
