/*
 * Keeps the MQTT sync connection alive as a small state machine whose handlers all run on one Asio
 * strand of the runtime. start() makes the task hold itself and posts the first cycle(). cycle()
 * reads the settings and either arms the timer to look again, or opens a connection whose events
 * are posted back onto the strand. Because every timer action and event handler runs on the
 * strand, phase_, the generation counters and connection_ are touched by one handler at a time.
 * Generation counters turn stale connection events and replaced timer actions into no-ops, and
 * stop() ends the loop and waits until the strand has done so.
 */
#include "sync/cloud_sync.h"

#include <utility>
// Boost 1.74 needs <utility> before Asio under C++20.
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>

#include "common/text.h"
#include "core/app_state.h"
#include "core/runtime.h"
#include "sync/clipboard_writer.h"
#include "sync/incoming_message.h"
#include "sync/mqtt_connection.h"

namespace nubo {
namespace {

namespace asio = boost::asio;

void out_line(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

void err_line(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

class SyncTask final : public CloudSync, public std::enable_shared_from_this<SyncTask> {
 public:
  SyncTask(AppState& app, asio::io_context& io, CloudSyncOptions options)
      : app_(app),
        options_(std::move(options)),
        strand_(asio::make_strand(io)),
        timer_(strand_),
        writer_(app.clipboard) {}

  void start() {
    // The task holds itself through self_ while only timers and posted handlers refer to it;
    // stop() lets go of it.
    self_ = shared_from_this();
    std::weak_ptr<SyncTask> weak = self_;
    // The waker holds only a weak pointer and posts on_wake to the strand, so it can be called
    // from any thread and does nothing once the task is gone.
    app_.sync.set_waker([weak] {
      if (auto self = weak.lock()) asio::post(self->strand_, [self] { self->on_wake(); });
    });
    if (!options_.extra_ca_file.empty()) {
      out_line(">>> [MQTT] Also trusting the certificate authority in " + options_.extra_ca_file);
    }
    asio::post(strand_, [self = self_] { self->cycle(); });
  }

  void stop() override {
    // Unhooking the waker first means no new wake is posted once the stop is under way.
    app_.sync.set_waker(nullptr);
    std::promise<void> done;
    // `done` lives on this stack frame; the wait below keeps the frame alive until the handler has
    // set it.
    asio::post(strand_, [self = shared_from_this(), &done] {
      // With stopped_ set, a timer action that is already queued returns without running.
      self->stopped_ = true;
      self->phase_ = Phase::Stopped;
      self->drop_connection();
      self->timer_.cancel();
      self->self_.reset();
      done.set_value();
    });
    done.get_future().wait();
  }

 private:
  enum class Phase { Waiting, Unconfigured, Polling, BackingOff, Stopped };

  // One connection cycle: read the settings, then wait, or connect and subscribe.
  void cycle() {
    if (stopped_) return;
    // The settings are read afresh on each cycle, so edits are taken up at the next connection.
    const MqttConfig config = read_mqtt_config(app_.db, options_.defaults);
    const std::string host = clean_mqtt_host(config.server);
    const bool configured = !trim(host).empty();

    if (!config.enabled || !configured) {
      // exchange() reports whether sync was on before, so the stop message and the status event
      // appear once per switch-off, not at every look.
      if (app_.sync.enabled_flag.exchange(false)) {
        out_line(">>> [MQTT] Disabled or invalid config. Stopping MQTT client.");
        app_.events.emit("mqtt-status", "disconnected");
      }
      if (!config.enabled) {
        // Clearing the flag lets a later unconfigured spell be reported again.
        unconfigured_reported_ = false;
        phase_ = Phase::Waiting;
        arm(options_.back_off, [this] { cycle(); });
        return;
      }
      // Nothing to connect to: contact nobody, and look at the settings again as when
      // switched off, so that a broker entered later is taken up however it was saved.
      if (!unconfigured_reported_) {
        out_line(">>> [MQTT] No broker configured: cloud sync waits until one is set.");
        unconfigured_reported_ = true;
      }
      phase_ = Phase::Unconfigured;
      arm(options_.back_off, [this] { cycle(); });
      return;
    }
    unconfigured_reported_ = false;

    // Logged only on the change from off to on; a reconnect after an error skips it.
    if (!app_.sync.enabled_flag.exchange(true)) out_line(">>> [MQTT] Enabling MQTT client");
    out_line(">>> [MQTT] Host: '" + host + "' Port: " + std::to_string(config.port) +
             " ClientID: " + config.client_id);
    const MqttEndpoint endpoint = mqtt_endpoint(host, config.port);
    if (endpoint.tls) {
      out_line(">>> [MQTT] Transport: WSS (domain name) - URL: " + endpoint.url);
    } else {
      out_line(">>> [MQTT] Transport: TCP (IP address) - " + endpoint.host);
    }

    MqttConnectRequest request;
    request.uri = endpoint.uri;
    request.client_id = config.client_id;
    if (config.username.empty()) {
      out_line(">>> [MQTT] WARNING: No username set! ACL rules may reject this connection.");
    } else {
      out_line(">>> [MQTT] Setting credentials - Username: '" + config.username +
               "', Password: '" + (config.password.empty() ? "<empty>" : "***") + "'");
      request.username = config.username;
      request.password = config.password;
    }
    request.subscription = config.topic + "/#";
    request.extra_ca_file = options_.extra_ca_file;
    request.max_payload_bytes = kMaxMessageBytes;

    // Each connection gets a new generation. The sink captures it, and a posted event whose
    // generation no longer matches, because drop_connection() or a later cycle raised it, is
    // dropped on the strand.
    const uint64_t generation = ++generation_;
    std::weak_ptr<SyncTask> weak = shared_from_this();
    // The sink runs on the client library's threads; it only posts to the strand, so it never
    // blocks them.
    auto opened = MqttConnection::open(request, [weak, generation](MqttEvent event) {
      auto self = weak.lock();
      if (!self) return;
      asio::post(self->strand_, [self, generation, event = std::move(event)]() mutable {
        if (generation == self->generation_ && self->connection_) self->on_event(std::move(event));
      });
    });
    // A request the library refuses takes the same back-off path as a connection error.
    if (!opened) {
      connection_failed(opened.error());
      return;
    }
    connection_ = std::move(opened).value();
    out_line(">>> [MQTT] Subscribed: " + request.subscription);
    out_line(">>> [MQTT] Entering message receive loop...");
    phase_ = Phase::Polling;
    // From here on the settings are looked at again after each quiet spell of idle_look.
    arm(options_.idle_look, [this] { idle_look(); });
  }

  void on_event(MqttEvent event) {
    switch (event.kind) {
      case MqttEvent::Kind::ConnAck:
        out_line("[MQTT DEBUG] Connection Established (ConnAck)");
        app_.events.emit("mqtt-status", "connected");
        break;
      case MqttEvent::Kind::SubAck:
        out_line("[MQTT DEBUG] Subscription Acknowledged");
        for (size_t i = 0; i < event.granted.size(); ++i) {
          if (event.granted[i]) {
            out_line("[MQTT DEBUG] SubAck[" + std::to_string(i) + "]: SUCCESS");
          } else {
            err_line("[MQTT ERROR] SubAck[" + std::to_string(i) + "]: REJECTED BY ACL!");
            err_line("[MQTT ERROR] Check your ACL rules - subscription was denied!");
          }
        }
        break;
      case MqttEvent::Kind::SubscribeFailed:
        err_line("[MQTT ERROR] Subscribe Failed: " + event.error);
        break;
      case MqttEvent::Kind::Publish:
        on_message(event.topic, event.payload, event.payload_size);
        break;
      case MqttEvent::Kind::Error:
        // Returns before re-arming: connection_failed has already armed the back-off, and a later
        // arm() would replace it with an idle look.
        connection_failed(event.error);
        return;
    }
    // Quiet time is counted from the last event.
    arm(options_.idle_look, [this] { idle_look(); });
  }

  void on_message(const std::string& topic, const std::string& payload, size_t size) {
    out_line("[MQTT DEBUG] Incoming Publish on topic: " + topic);
    // A message above the limit arrives with an empty payload, so the size it arrived with, not
    // payload.size(), decides TooLarge here.
    IncomingMessage m = size > kMaxMessageBytes
                            ? IncomingMessage{IncomingMessage::Kind::TooLarge, {}, {}}
                            : read_incoming(payload, app_.settings.privacy_protection.load());
    switch (m.kind) {
      case IncomingMessage::Kind::TooLarge:
        err_line("[MQTT ERROR] Skipped a message of " + std::to_string(size) +
                 " bytes: larger than the limit of " + std::to_string(kMaxMessageBytes) +
                 " bytes");
        return;
      case IncomingMessage::Kind::NotText:
        out_line("[MQTT DEBUG] Ignored a message that is not UTF-8 text (" +
                 std::to_string(payload.size()) + " bytes)");
        return;
      case IncomingMessage::Kind::Empty:
        out_line("[MQTT DEBUG] Message Payload: " + m.logged);
        out_line("[MQTT DEBUG] Ignored an empty message; the clipboard keeps what it holds");
        return;
      case IncomingMessage::Kind::Text:
        break;
    }
    out_line("[MQTT DEBUG] Message Payload: " + m.logged);
    writer_.write(m.text);
    // An exception thrown while emitting is logged here instead of leaving the strand handler.
    try {
      app_.events.emit("mqtt-message", m.text);
      out_line("[MQTT DEBUG] Emitted 'mqtt-message' to frontend successfully");
    } catch (const std::exception& e) {
      err_line(std::string("[MQTT DEBUG] Failed to emit event: ") + e.what());
    }
  }

  // The connection has been quiet for a while: is sync still wanted?
  void idle_look() {
    const MqttConfig config = read_mqtt_config(app_.db, options_.defaults);
    // Only the switch is checked here, which is what this look is for; it needs no new connection.
    if (config.enabled) {
      // Changed server, port, topic or credentials wait for the next connection.
      arm(options_.idle_look, [this] { idle_look(); });
      return;
    }
    out_line(">>> [MQTT] Config disabled or invalid during runtime. Disconnecting.");
    app_.events.emit("mqtt-status", "disconnected");
    drop_connection();
    // The cycle after the pause finds sync disabled and goes on to Waiting.
    back_off();
  }

  void connection_failed(const std::string& error) {
    err_line("MQTT Error: " + error + ". Reconnecting in 2s...");
    app_.events.emit("mqtt-status", "disconnected");
    drop_connection();
    back_off();
  }

  void back_off() {
    phase_ = Phase::BackingOff;
    arm(options_.back_off, [this] { cycle(); });
  }

  void on_wake() {
    switch (phase_) {
      case Phase::Waiting:
      case Phase::Unconfigured:
        // Cancelling alone can come too late for a wait that has already completed; raising
        // timer_generation_ makes its queued action a no-op as well, and the cycle then runs at
        // once.
        timer_.cancel();
        ++timer_generation_;
        cycle();
        break;
      case Phase::Polling:
        // A wake while connected checks the switch now instead of after the next quiet spell.
        idle_look();
        break;
      case Phase::BackingOff:  // the cycle starts when the pause ends
      case Phase::Stopped:
        break;
    }
  }

  void drop_connection() {
    ++generation_;  // events still on their way belong to the old connection
    connection_.reset();
  }

  // Runs `action` on the strand after `delay`, replacing whatever was armed before.
  void arm(std::chrono::milliseconds delay, std::function<void()> action) {
    // The handler compares `armed` with the current generation. A cancelled wait reports an error,
    // and a completed wait still in the queue sees a newer generation, so only the latest arm()
    // runs its action.
    const uint64_t armed = ++timer_generation_;
    timer_.expires_after(delay);
    // The strong capture keeps the task alive while a wait is pending. The timer was made on the
    // strand, so the action runs there.
    timer_.async_wait([self = shared_from_this(), armed, action = std::move(action)](
                          const boost::system::error_code& ec) {
      if (ec || armed != self->timer_generation_ || self->stopped_) return;
      action();
    });
  }

  AppState& app_;
  const CloudSyncOptions options_;
  asio::strand<asio::io_context::executor_type> strand_;
  asio::steady_timer timer_;
  ClipboardWriter writer_;
  std::unique_ptr<MqttConnection> connection_;
  std::shared_ptr<SyncTask> self_;  // the task keeps itself until stopped
  Phase phase_ = Phase::Waiting;
  uint64_t generation_ = 0;        // the connection that events belong to
  uint64_t timer_generation_ = 0;  // the timer action that may still run
  // Keeps the "No broker configured" line to one per spell without a broker.
  bool unconfigured_reported_ = false;
  // Set only by stop(), and checked by cycle() and by every timer action.
  bool stopped_ = false;
};

}  // namespace

CloudSyncOptions cloud_sync_options_from_environment() {
  CloudSyncOptions options;
  // With the variable unset, no extra certificate authority is trusted.
  if (const char* ca = std::getenv("NUBO_MQTT_EXTRA_CA_FILE")) options.extra_ca_file = ca;
  return options;
}

std::shared_ptr<CloudSync> start_cloud_sync(AppState& app, Runtime& runtime,
                                            CloudSyncOptions options) {
  auto task = std::make_shared<SyncTask>(app, runtime.context(), std::move(options));
  // start() calls shared_from_this(), so it has to come after make_shared and cannot run in the
  // constructor.
  task->start();
  return task;
}

}  // namespace nubo
