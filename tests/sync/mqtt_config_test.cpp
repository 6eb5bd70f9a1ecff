/*
 * Tests the helpers that turn stored settings into an MQTT connection: host cleanup, port parsing,
 * topic and client-id derivation, and the choice of transport. It also tests read_mqtt_config,
 * which reads these settings from the app database, falls back to build defaults and writes
 * generated values back to the database.
 */
#include "sync/mqtt_config.h"

#include <gtest/gtest.h>

#include "core/machine_identity.h"
#include "support/app_fixture.h"

namespace nubo {
namespace {

using testing::AppFixture;

// Scheme prefixes are stripped, repeatedly in the fourth row, and everything from the first slash
// after them is dropped, while a port is kept. For "/mqtt" that leaves nothing.
TEST(MqttConfig, HostCleanUp) {
  const struct {
    const char* server;
    const char* host;
  } cases[] = {
      {"wss://broker.example.org/mqtt", "broker.example.org"},
      {"broker.example.org", "broker.example.org"},
      {"ws://broker.example.org", "broker.example.org"},
      {"mqtt://10.0.0.5", "10.0.0.5"},
      {"mqtts://broker.example.org:8883/x", "broker.example.org:8883"},
      {"wss://wss://ws://broker.example.org", "broker.example.org"},
      // Each scheme is removed in its turn only: a later one does not bring back an earlier.
      {"mqtt://wss://h", "wss:"},
      {"/mqtt", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_mqtt_host(c.server), c.host) << c.server;
}

// Only decimal digits, with at most one leading plus, in 0 to 65535 are accepted. Spaces, hex, a
// lone sign, a negative value, overflow, or a missing or empty value give 443. "0" stays 0.
TEST(MqttConfig, PortParsing) {
  const struct {
    std::optional<std::string> stored;
    uint16_t port;
  } cases[] = {
      {std::nullopt, 443}, {"", 443},       {"1883", 1883},  {"+8883", 8883}, {"abc", 443},
      {"65535", 65535},    {"65536", 443},  {"-1", 443},     {" 1883", 443},  {"1883 ", 443},
      {"0x10", 443},       {"++1883", 443}, {"+", 443},      {"0", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_mqtt_port(c.stored), c.port) << (c.stored ? *c.stored : "(missing)");
  }
}

// The default topic and client id use the identifier up to its first hyphen. The three-part topic
// names the client by its middle part. The one-part and two-part topics, and those with an empty
// part, fall back to nubo_ plus the identifier prefix. The last line shows that an identifier with
// no hyphen is used whole.
TEST(MqttConfig, ClientIdAndDefaultTopic) {
  const std::string id = "1a2b3c4d-0000-0000-0000-000000000000";
  EXPECT_EQ(default_mqtt_topic(id), "nubo/nubo_1a2b3c4d");
  const struct {
    const char* topic;
    const char* client_id;
  } cases[] = {
      {"nubo/nubo_1a2b3c4d", "nubo_1a2b3c4d"},
      {"team", "nubo_1a2b3c4d"},
      {"home/laptop/clip", "laptop"},
      {"home/", "nubo_1a2b3c4d"},
      {"a//b", "nubo_1a2b3c4d"},
  };
  for (const auto& c : cases) EXPECT_EQ(mqtt_client_id(c.topic, id), c.client_id) << c.topic;
  EXPECT_EQ(mqtt_client_id("team", "plainid"), "nubo_plainid");
}

// IPv4 and IPv6 literals use plain TCP, and IPv6 is put in brackets. Any other host, including
// localhost and the incomplete "1.2.3", gets TLS over websockets at /mqtt. Spaces around the host
// are trimmed.
TEST(MqttConfig, TransportFollowsTheHost) {
  const struct {
    const char* host;
    uint16_t port;
    bool tls;
    const char* uri;
  } cases[] = {
      {"192.168.1.20", 1883, false, "tcp://192.168.1.20:1883"},
      {"::1", 1883, false, "tcp://[::1]:1883"},
      {"broker.example.org", 443, true, "wss://broker.example.org:443/mqtt"},
      {" broker.example.org ", 8084, true, "wss://broker.example.org:8084/mqtt"},
      {"localhost", 9001, true, "wss://localhost:9001/mqtt"},
      {"1.2.3", 1883, true, "wss://1.2.3:1883/mqtt"},
  };
  for (const auto& c : cases) {
    const MqttEndpoint e = mqtt_endpoint(c.host, c.port);
    EXPECT_EQ(e.tls, c.tls) << c.host;
    EXPECT_EQ(e.uri, c.uri) << c.host;
  }
}

TEST(MqttConfig, ReadFromSettings) {
  AppFixture f;
  auto set = [&](const char* key, const char* value) {
    ASSERT_TRUE(f.app->db.lock()->set_setting(key, value).ok());
  };
  // A fresh store: the seeded values, the build's defaults, and a regenerated identifier.
  MqttConfig c = read_mqtt_config(f.app->db, {"default.example.org", "secretpw"});
  EXPECT_TRUE(c.enabled);
  EXPECT_EQ(c.server, "default.example.org");
  EXPECT_EQ(c.port, 443);
  EXPECT_EQ(c.username, "nubopublic");
  EXPECT_EQ(c.password, "secretpw");
  EXPECT_EQ(c.machine_id, anonymous_id());
  // The generated identifier is stored, so later reads reuse it instead of making a new one.
  EXPECT_EQ(f.setting("app.anon_id"), anonymous_id());
  const std::string prefix = machine_id_prefix(anonymous_id());
  EXPECT_EQ(c.topic, "nubo/nubo_" + prefix);
  EXPECT_EQ(f.setting("mqtt_topic"), "nubo/nubo_" + prefix);
  EXPECT_EQ(c.client_id, "nubo_" + prefix);

  set("app.anon_id", "1a2b3c4d-0000-0000-0000-000000000000");
  set("mqtt_topic", "");
  set("mqtt_enabled", "TRUE");
  set("mqtt_server", "10.1.2.3");
  set("mqtt_port", "abc");
  set("mqtt_username", "");
  set("mqtt_password", "own");
  // "TRUE" is not taken as on, "abc" falls back to 443, and an empty username becomes nubopublic.
  // The empty topic is rebuilt from the stored identifier and written back.
  c = read_mqtt_config(f.app->db, {"default.example.org", "secretpw"});
  EXPECT_FALSE(c.enabled);  // only the exact text "true" is on
  EXPECT_EQ(c.server, "10.1.2.3");
  EXPECT_EQ(c.port, 443);
  EXPECT_EQ(c.username, "nubopublic");
  EXPECT_EQ(c.password, "own");
  EXPECT_EQ(c.topic, "nubo/nubo_1a2b3c4d");
  EXPECT_EQ(f.setting("mqtt_topic"), "nubo/nubo_1a2b3c4d");
  EXPECT_EQ(c.client_id, "nubo_1a2b3c4d");

  set("mqtt_topic", "team");
  set("mqtt_enabled", "true");
  // Empty build defaults do not replace the stored server and password, and the stored topic
  // "team" is kept as it is.
  c = read_mqtt_config(f.app->db, {"", ""});
  EXPECT_TRUE(c.enabled);
  EXPECT_EQ(c.topic, "team");
  EXPECT_EQ(c.client_id, "nubo_1a2b3c4d");
  EXPECT_EQ(c.password, "own");
}

}  // namespace
}  // namespace nubo
