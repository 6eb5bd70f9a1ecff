#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "history/database.h"

namespace nubo {

// The sync client's settings as they stand now; read afresh at every connection cycle.
struct MqttConfig {
  bool enabled = true;
  std::string server;  // as stored, or the build's default broker host
  uint16_t port = 443;
  std::string username;
  std::string password;
  std::string machine_id;
  std::string topic;
  std::string client_id;
};

// Values the build supplies for settings left empty.
struct MqttDefaults {
  std::string host;
  std::string password;
};
MqttDefaults build_mqtt_defaults();

// How the client reaches the broker.
struct MqttEndpoint {
  bool tls = false;  // secure WebSocket; otherwise plain TCP
  std::string host;  // as it goes into the URI (blanks removed for WebSocket hosts)
  std::string uri;   // what the client library connects to
  std::string url;   // the address shown in the log: the WebSocket URL, or the host for TCP
};

// An unsigned 16-bit decimal, a leading "+" allowed; anything else gives 443.
uint16_t parse_mqtt_port(const std::optional<std::string>& stored);
// The machine identifier up to its first "-".
std::string machine_id_prefix(std::string_view machine_id);
// "nubo/nubo_" and the machine-identifier prefix.
std::string default_mqtt_topic(std::string_view machine_id);
// The topic's second "/"-separated segment, or "nubo_" and the machine-identifier prefix when
// it has none. The broker's access rules may expect the client to be named after its topic.
std::string mqtt_client_id(std::string_view topic, std::string_view machine_id);
// Drops leading "wss://", "ws://", "mqtt://", "mqtts://" (each repeated, in that order) and
// everything from the first "/".
std::string clean_mqtt_host(std::string_view server);
// True for an IPv4 or IPv6 address in text form.
bool is_ip_address(std::string_view host);
// Plain TCP for an IP address, secure WebSocket to "/mqtt" for a name.
MqttEndpoint mqtt_endpoint(std::string_view host, uint16_t port);

// Reads the settings: regenerates a missing machine identifier and saves the default topic
// when none is set (both logged as the cycle does). Takes the database lock per statement.
MqttConfig read_mqtt_config(DbState& db, const MqttDefaults& defaults);

}  // namespace nubo
