// The broker connection on the Paho MQTT C++ client. Paho's headers stay in this file.
#include <mqtt/async_client.h>
#include <openssl/x509.h>

#include <algorithm>
#include <mutex>
#include <utility>

#include "sync/mqtt_connection.h"

namespace nubo {
namespace {

// Reasons a broker gives in CONNACK for refusing a connection (MQTT 3.1.1).
std::string refusal_text(int code) {
  switch (code) {
    case 1: return "connection refused: unacceptable protocol version";
    case 2: return "connection refused: identifier rejected";
    case 3: return "connection refused: server unavailable";
    case 4: return "connection refused: bad user name or password";
    case 5: return "connection refused: not authorized";
    default: return {};
  }
}

// The library's own words for a failed request. The token keeps them to itself and hands
// them out only in the exception that waiting on a failed token throws; the token is complete
// when its listener runs, so the wait returns at once.
std::string library_message(const mqtt::token& token) {
  try {
    const_cast<mqtt::token&>(token).wait_for(std::chrono::milliseconds(0));
  } catch (const mqtt::exception& e) {
    return e.get_message();
  }
  return {};
}

std::string failure_text(const mqtt::token& token) {
  const int code = token.get_return_code();
  std::string text = refusal_text(code);
  if (text.empty()) text = library_message(token);
  if (text.empty()) text = mqtt::exception::error_str(code);
  if (text.empty()) text = "connection failed (code " + std::to_string(code) + ")";
  return text;
}

// Hands events to the sink until the connection is dropped; after close() returns no event
// reaches the sink and no callback touches the client.
class Relay {
 public:
  explicit Relay(MqttConnection::Sink sink) : sink_(std::move(sink)) {}

  // Runs `action` with the sink unless the connection is being dropped.
  template <typename F>
  void with_open(F&& action) {
    std::lock_guard lock(mutex_);
    if (!closed_) action(sink_);
  }
  void send(MqttEvent event) {
    with_open([&](const MqttConnection::Sink& sink) { sink(std::move(event)); });
  }
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }

 private:
  std::mutex mutex_;
  MqttConnection::Sink sink_;
  bool closed_ = false;
};

class SubscribeListener final : public mqtt::iaction_listener {
 public:
  explicit SubscribeListener(std::shared_ptr<Relay> relay) : relay_(std::move(relay)) {}

  void on_success(const mqtt::token& token) override {
    MqttEvent e{MqttEvent::Kind::SubAck};
    // Paho reports a refused single subscription as a failure; every success is granted.
    e.granted.assign(std::max<size_t>(token.get_subscribe_response().get_reason_codes().size(), 1),
                     true);
    relay_->send(std::move(e));
  }
  void on_failure(const mqtt::token& token) override {
    if (token.get_return_code() == 0x80) {
      MqttEvent e{MqttEvent::Kind::SubAck};
      e.granted = {false};
      relay_->send(std::move(e));
      return;
    }
    // The connection ended before the broker answered; its own error follows.
  }

 private:
  std::shared_ptr<Relay> relay_;
};

class PahoConnection final : public MqttConnection, mqtt::iaction_listener {
 public:
  PahoConnection(const MqttConnectRequest& request, Sink sink)
      : relay_(std::make_shared<Relay>(std::move(sink))),
        subscribe_listener_(relay_),
        subscription_(request.subscription),
        client_(request.uri, request.client_id, create_options()) {
    client_.set_message_callback([relay = relay_, limit = request.max_payload_bytes](
                                     mqtt::const_message_ptr message) {
      MqttEvent e{MqttEvent::Kind::Publish};
      e.topic = message->get_topic();
      const std::string& payload = message->get_payload_str();
      e.payload_size = payload.size();
      if (payload.size() <= limit) e.payload = payload;
      relay->send(std::move(e));
    });
    client_.set_connection_lost_handler([relay = relay_](const std::string& cause) {
      MqttEvent e{MqttEvent::Kind::Error};
      e.error = cause.empty() ? "connection lost" : "connection lost: " + cause;
      relay->send(std::move(e));
    });
  }

  // Throws mqtt::exception when the client library refuses the request.
  void start(const MqttConnectRequest& request) {
    mqtt::connect_options& options = options_;
    options.set_mqtt_version(MQTTVERSION_3_1_1);
    options.set_clean_session(true);
    options.set_keep_alive_interval(request.keep_alive);
    options.set_connect_timeout(std::chrono::seconds(10));
    options.set_automatic_reconnect(false);
    if (request.username) {
      options.set_user_name(*request.username);
      options.set_password(request.password);
    }
    if (request.uri.rfind("wss://", 0) == 0) {
      mqtt::ssl_options& ssl = ssl_;
      // Paho checks the chain but not the name unless asked; both are needed.
      ssl.set_enable_server_cert_auth(true);
      ssl.set_verify(true);
      if (!request.extra_ca_file.empty()) {
        // A trust file replaces the default roots in Paho; the system folder keeps them.
        ssl.set_trust_store(request.extra_ca_file);
        ssl.ca_path(system_ca_folder());
      }
      options.set_ssl(ssl);
    }
    client_.connect(options, nullptr, *this);
  }

  ~PahoConnection() override {
    relay_->close();
    try {
      // Waiting for the disconnect lets the library's threads finish with this client before
      // it is destroyed. Bounded: a dead network must not hold the caller.
      client_.disconnect(0)->wait_for(std::chrono::seconds(1));
    } catch (const mqtt::exception&) {
      // Not connected: nothing to close.
    }
  }

 private:
  static mqtt::create_options create_options() {
    mqtt::create_options options(MQTTVERSION_3_1_1);
    return options;
  }

  static std::string system_ca_folder();

  // The connect request's outcome.
  void on_success(const mqtt::token&) override {
    relay_->with_open([&](const Sink& sink) {
      sink(MqttEvent{MqttEvent::Kind::ConnAck});
      try {
        client_.subscribe(subscription_, 1, nullptr, subscribe_listener_);
      } catch (const mqtt::exception& e) {
        MqttEvent failed{MqttEvent::Kind::SubscribeFailed};
        failed.error = e.what();
        sink(std::move(failed));
      }
    });
  }
  void on_failure(const mqtt::token& token) override {
    MqttEvent e{MqttEvent::Kind::Error};
    e.error = failure_text(token);
    relay_->send(std::move(e));
  }

  std::shared_ptr<Relay> relay_;
  SubscribeListener subscribe_listener_;
  std::string subscription_;
  // Kept for the life of the connection: the library holds pointers into them.
  mqtt::ssl_options ssl_;
  mqtt::connect_options options_;
  mqtt::async_client client_;  // last: destroyed first, while the listeners still exist
};

std::string PahoConnection::system_ca_folder() { return X509_get_default_cert_dir(); }

}  // namespace

Result<std::unique_ptr<MqttConnection>> MqttConnection::open(const MqttConnectRequest& request,
                                                             Sink sink) {
  try {
    auto connection = std::make_unique<PahoConnection>(request, std::move(sink));
    connection->start(request);
    return std::unique_ptr<MqttConnection>(std::move(connection));
  } catch (const mqtt::exception& e) {
    return Error{e.what()};
  }
}

}  // namespace nubo
