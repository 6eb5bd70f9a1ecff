#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"

namespace nubo {

// What a broker connection reports, in the order it happens.
struct MqttEvent {
  enum class Kind {
    ConnAck,          // the broker accepted the connection
    SubAck,           // the broker answered the subscription; see granted
    SubscribeFailed,  // the subscription could not be sent; see error
    Publish,          // a message arrived; see topic and payload
    Error,            // the connection failed or ended; see error
  };
  explicit MqttEvent(Kind k) : kind(k) {}
  Kind kind;
  std::vector<bool> granted;  // SubAck: one per topic filter
  std::string topic;
  std::string payload;      // empty when the message is above the request's payload limit
  size_t payload_size = 0;  // the message's size as it arrived
  std::string error;
};

struct MqttConnectRequest {
  std::string uri;  // "tcp://host:port" or "wss://host:port/mqtt"
  std::string client_id;
  std::optional<std::string> username;  // none: connect without credentials
  std::string password;
  std::string subscription;  // topic filter, subscribed at QoS 1 once connected
  std::chrono::seconds keep_alive{30};
  // Messages above this many bytes are reported by their size only; their content is not
  // copied out of the client library.
  size_t max_payload_bytes = SIZE_MAX;
  // Trusted in addition to the system's roots for wss (tests use a private CA).
  std::string extra_ca_file;
};

// One connection attempt to a broker, over MQTT 3.1.1 with a clean session. Events go to the
// sink on threads of the client library; the sink must not block. Verifies the server's
// certificate and host name for wss. Dropping the object closes the connection; no event
// follows.
class MqttConnection {
 public:
  using Sink = std::function<void(MqttEvent)>;
  virtual ~MqttConnection() = default;

  // Starts connecting; an error when the request is malformed (nothing is started then).
  static Result<std::unique_ptr<MqttConnection>> open(const MqttConnectRequest& request,
                                                      Sink sink);
};

}  // namespace nubo
