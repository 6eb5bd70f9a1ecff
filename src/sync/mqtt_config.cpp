/*
 * Turns stored settings into the sync client's configuration and broker address. read_mqtt_config
 * reads each key through the database and falls back to build defaults or fixed values for keys
 * that are missing or empty. It writes back a generated machine identifier and the default topic,
 * so later cycles reuse them. The helpers derive the topic, the client name, the cleaned host and
 * the endpoint from those values.
 */
#include "sync/mqtt_config.h"

#include <utility>
// Boost 1.74 needs <utility> before Asio under C++20.
#include <boost/asio/ip/address.hpp>
#include <charconv>
#include <cstdio>

#include "common/text.h"
#include "core/build_config.h"
#include "core/machine_identity.h"

namespace nubo {

MqttDefaults build_mqtt_defaults() {
  return {build::kDefaultMqttHost, build::kDefaultMqttPassword};
}

uint16_t parse_mqtt_port(const std::optional<std::string>& stored) {
  constexpr uint16_t kDefault = 443;
  if (!stored) return kDefault;
  std::string_view text = *stored;
  // One leading "+" is dropped, so "+8883" gives 8883.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  // from_chars would take a "-" and nothing else stops it, so digits are checked first.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) {
    return kDefault;
  }
  uint16_t port = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  // "70000" passes the digit check, but from_chars reports it out of range for 16 bits, so it
  // gives 443.
  if (ec != std::errc() || end != text.data() + text.size()) return kDefault;
  return port;
}

std::string machine_id_prefix(std::string_view machine_id) {
  // With no "-", find() gives npos and substr keeps the whole text: "abc-def" gives "abc", and
  // "abc" gives "abc".
  return std::string(machine_id.substr(0, machine_id.find('-')));
}

std::string default_mqtt_topic(std::string_view machine_id) {
  return "nubo/nubo_" + machine_id_prefix(machine_id);
}

std::string mqtt_client_id(std::string_view topic, std::string_view machine_id) {
  // "nubo/nubo_abc/x" gives "nubo_abc". A topic with no "/" falls through to "nubo_" and the
  // machine prefix.
  const size_t first = topic.find('/');
  if (first != std::string_view::npos) {
    std::string_view rest = topic.substr(first + 1);
    std::string_view second = rest.substr(0, rest.find('/'));
    // An empty segment ("a//b") names nobody; brokers would hand out a random name.
    if (!second.empty()) return std::string(second);
  }
  return "nubo_" + machine_id_prefix(machine_id);
}

std::string clean_mqtt_host(std::string_view server) {
  for (std::string_view scheme : {"wss://", "ws://", "mqtt://", "mqtts://"}) {
    while (server.substr(0, scheme.size()) == scheme) server.remove_prefix(scheme.size());
  }
  return std::string(server.substr(0, server.find('/')));
}

bool is_ip_address(std::string_view host) {
  boost::system::error_code ec;
  // The error-code overload reports bad text through ec instead of throwing.
  boost::asio::ip::make_address(std::string(host), ec);
  return !ec;
}

MqttEndpoint mqtt_endpoint(std::string_view host, uint16_t port) {
  MqttEndpoint e;
  const std::string p = std::to_string(port);
  if (is_ip_address(host)) {
    e.tls = false;
    e.host = std::string(host);
    const bool v6 = e.host.find(':') != std::string::npos;
    e.uri = "tcp://" + (v6 ? "[" + e.host + "]" : e.host) + ":" + p;
    e.url = e.host;
  } else {
    e.tls = true;
    // Blanks are dropped only for names; an address with blanks fails make_address and takes this
    // branch.
    e.host = trim(host);
    e.url = "wss://" + e.host + ":" + p + "/mqtt";
    e.uri = e.url;
  }
  return e;
}

namespace {

std::optional<std::string> stored(DbState& db, std::string_view key) {
  // db.lock() holds the database lock only for this one statement.
  auto value = db.lock()->get_setting(key);
  // A setting that cannot be read counts as missing.
  return value ? value.value() : std::nullopt;
}

std::string stored_or(DbState& db, std::string_view key, const std::string& fallback) {
  auto value = stored(db, key);
  // A stored empty string counts as missing, so the fallback applies.
  return value && !value->empty() ? *value : fallback;
}

}  // namespace

MqttConfig read_mqtt_config(DbState& db, const MqttDefaults& defaults) {
  MqttConfig c;
  auto enabled = stored(db, "mqtt_enabled");
  // A missing switch means on; any stored value other than "true" means off.
  c.enabled = !enabled || *enabled == "true";
  c.server = stored_or(db, "mqtt_server", defaults.host);
  c.port = parse_mqtt_port(stored(db, "mqtt_port"));
  c.password = stored_or(db, "mqtt_password", defaults.password);
  c.username = stored_or(db, "mqtt_username", "nubopublic");

  auto machine_id = stored(db, "app.anon_id");
  // The stored identifier is used as it is, even when empty; one is generated only when the key is
  // missing.
  if (machine_id) {
    c.machine_id = *machine_id;
  } else {
    const std::string fingerprint = machine_fingerprint();
    c.machine_id = anonymous_id_from(fingerprint);
    std::printf(">>> [MQTT] Regenerating machine ID from hardware: %s\n", fingerprint.c_str());
    std::fflush(stdout);
    (void)db.lock()->set_setting("app.anon_id", c.machine_id);  // a failed save is retried next cycle
  }

  c.topic = stored_or(db, "mqtt_topic", "");
  // An empty or missing topic is replaced by the one derived from the machine identifier, and that
  // topic is saved.
  if (c.topic.empty()) {
    c.topic = default_mqtt_topic(c.machine_id);
    (void)db.lock()->set_setting("mqtt_topic", c.topic);  // the topic is still used this cycle
  }
  c.client_id = mqtt_client_id(c.topic, c.machine_id);
  return c;
}

}  // namespace nubo
