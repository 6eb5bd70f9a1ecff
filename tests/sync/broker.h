#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "../e2e/process.h"
#include "support/temp_dir.h"

namespace nubo::testing {

// A private certificate authority and two server certificates it signed: one for
// "localhost", one for a name no test connects to. Made once per test program with openssl.
struct TestCertificates {
  std::filesystem::path ca;
  std::filesystem::path localhost_cert, localhost_key;
  std::filesystem::path other_cert, other_key;
  bool ok = false;

  static const TestCertificates& get();
};

// A free TCP port on the loopback address (free when asked; the caller binds it soon after).
uint16_t free_loopback_port();

// A mosquitto broker of its own on loopback ports: plain MQTT, WebSocket, secure WebSocket
// with the "localhost" certificate, and secure WebSocket with the other name's certificate.
// Subscriptions outside nubo/#, team/# and bench/# are refused. Stopped at the end of scope.
class Broker {
 public:
  Broker();
  ~Broker();
  Broker(const Broker&) = delete;
  Broker& operator=(const Broker&) = delete;

  // Starts; a restart uses the same ports. False when it did not come up.
  bool start();
  void stop();

  uint16_t tcp_port() const { return tcp_port_; }
  uint16_t wss_port() const { return wss_port_; }
  uint16_t wss_other_name_port() const { return wss_other_port_; }

  // Publishes with mosquitto_pub at QoS 1; `extra` are more mosquitto_pub arguments.
  bool publish(const std::string& topic, const std::string& payload,
               const std::vector<std::string>& extra = {}) const;
  // Publishes the content of a file (for payloads that are not text).
  bool publish_file(const std::string& topic, const std::filesystem::path& file,
                    const std::vector<std::string>& extra = {}) const;
  // The broker's log so far.
  std::string log() const;
  const std::filesystem::path& dir() const { return dir_.path(); }

 private:
  void write_config() const;
  bool start_once();

  TempDir dir_;
  uint16_t tcp_port_ = 0, ws_port_ = 0, wss_port_ = 0, wss_other_port_ = 0;
  std::unique_ptr<ChildProcess> process_;
  bool started_before_ = false;
};

}  // namespace nubo::testing
