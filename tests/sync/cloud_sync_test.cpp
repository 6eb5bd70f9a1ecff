// The sync client against a real mosquitto on loopback ports.
#include "sync/cloud_sync.h"

#include <gtest/gtest.h>

#include <fstream>

#include "../clipboard_x11/xvfb_session.h"
#include "broker.h"
#include "fake_broker.h"
#include "core/command_table.h"
#include "core/machine_identity.h"
#include "core/runtime.h"
#include "platform/clipboard.h"
#include "support/app_fixture.h"
#include "support/call_command.h"
#include "sync/sync_commands.h"
#include "sync_fixture.h"

namespace nubo::testing {
namespace {

using namespace std::chrono_literals;

// One running sync client with its own settings store, watched through its events.
struct SyncClient {
  AppFixture store;
  EventRecorder events{store.app->events};
  std::shared_ptr<CloudSync> sync;

  ~SyncClient() {
    if (sync) sync->stop();
  }
  void set(const std::string& key, const std::string& value) {
    ASSERT_TRUE(store.app->db.lock()->set_setting(key, value).ok());
  }
  void use_broker(const std::string& host, uint16_t port) {
    set("mqtt_server", host);
    set("mqtt_port", std::to_string(port));
  }
  void start(Runtime& runtime, std::string extra_ca = {}) {
    CloudSyncOptions options;
    options.defaults = {};  // no build-time broker
    options.extra_ca_file = std::move(extra_ca);
    sync = start_cloud_sync(*store.app, runtime, options);
  }
  Result<Json> call(const std::string& command) {
    static const CommandTable table = [] {
      CommandTable t;
      register_sync_commands(t);
      return t;
    }();
    return call_command(table, *store.app, command);
  }
  bool status() { return call("get_mqtt_status").value().get<bool>(); }
  std::string topic() { return store.setting("mqtt_topic").value_or(""); }

  // Publishes numbered probes until one comes back: the subscription is then in place.
  bool receives(const Broker& broker, const std::string& topic) {
    for (int i = 0; i < 100; ++i) {
      const std::string probe = "probe " + std::to_string(probe_++);
      if (!broker.publish(topic, probe)) return false;
      if (eventually([&] { return events.count("mqtt-message", probe) > 0; }, 300ms)) return true;
    }
    return false;
  }
  int probe_ = 0;
};

class CloudSyncTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(TestCertificates::get().ok) << "openssl could not make the test certificates";
    ASSERT_TRUE(broker.start()) << broker.log();
  }

  Broker broker;
  Runtime runtime{2};
};

TEST_F(CloudSyncTest, PublishedTextIsPutOnTheClipboardAndAnnounced) {
  XvfbSession xvfb;
  ASSERT_TRUE(xvfb.ready());
  SyncClient client;
  auto clipboard = platform::open_system_clipboard();
  ASSERT_TRUE(clipboard.ok()) << clipboard.error();
  client.store.app->clipboard = clipboard.value();
  client.use_broker("127.0.0.1", broker.tcp_port());
  // The topic is left empty, as on a fresh install: the default one is derived and saved.
  client.start(runtime);

  ASSERT_TRUE(client.events.wait_for("mqtt-status", "connected"));
  EXPECT_TRUE(client.status());
  const std::string prefix = machine_id_prefix(anonymous_id());
  ASSERT_EQ(client.topic(), "nubo/nubo_" + prefix);
  // The broker knows the client by the topic's second segment.
  EXPECT_NE(broker.log().find("as nubo_" + prefix), std::string::npos) << broker.log();
  ASSERT_TRUE(client.receives(broker, client.topic() + "/phone"));

  ASSERT_TRUE(broker.publish(client.topic() + "/phone", "  hello\n"));
  ASSERT_TRUE(client.events.wait_for("mqtt-message", "hello"));
  std::string on_clipboard;
  EXPECT_TRUE(eventually([&] {
    on_clipboard = xvfb.run({"/usr/bin/xclip", "-o", "-selection", "clipboard"}).out;
    return on_clipboard == "hello";
  })) << on_clipboard;
  EXPECT_EQ(client.events.count("mqtt-status", "disconnected"), 0);
}

TEST_F(CloudSyncTest, PayloadsThatAreNotTextOrTooLargeAreSkippedWithoutReconnecting) {
  SyncClient client;
  client.use_broker("127.0.0.1", broker.tcp_port());
  client.set("mqtt_topic", "team");
  // Retained, so that every new connection is handed it again at once.
  const std::filesystem::path big = broker.dir() / "big";
  std::ofstream(big) << std::string(1024 * 1024 + 1, 'x');
  ASSERT_TRUE(broker.publish_file("team/big", big, {"-r"}));

  OutputCapture log;
  client.start(runtime);
  ASSERT_TRUE(client.events.wait_for("mqtt-status", "connected"));
  ASSERT_TRUE(log.wait_err("[MQTT ERROR] Skipped a message of 1048577 bytes"));
  ASSERT_TRUE(client.receives(broker, "team"));

  ASSERT_TRUE(broker.publish("team/x", "\xff\xfe not text"));
  ASSERT_TRUE(broker.publish("team/x", " \n\t "));
  ASSERT_TRUE(broker.publish("team/x", "password: hunter2hunter2"));
  ASSERT_TRUE(broker.publish("team/x", "after"));
  ASSERT_TRUE(client.events.wait_for("mqtt-message", "after"));

  const auto messages = client.events.payloads("mqtt-message");
  ASSERT_GE(messages.size(), 3u);
  EXPECT_EQ(messages[messages.size() - 2], "password: hunter2hunter2");
  for (const auto& m : messages) {
    const std::string text = m.get<std::string>();
    EXPECT_TRUE(text.rfind("probe ", 0) == 0 || text == "password: hunter2hunter2" ||
                text == "after")
        << text;
  }
  // One connection all along.
  EXPECT_EQ(client.events.count("mqtt-status", "connected"), 1);
  EXPECT_EQ(client.events.count("mqtt-status", "disconnected"), 0);

  const std::string out = log.out();
  EXPECT_NE(out.find("[MQTT DEBUG] Ignored a message that is not UTF-8 text"), std::string::npos);
  EXPECT_NE(out.find("[MQTT DEBUG] Ignored an empty message"), std::string::npos);
  // The secret is in the event (the page needs it) but not in the log.
  EXPECT_NE(out.find("[MQTT DEBUG] Message Payload: <24 bytes, not shown: looks sensitive>"),
            std::string::npos);
  EXPECT_EQ(out.find("hunter2"), std::string::npos);
  EXPECT_NE(out.find("[MQTT DEBUG] Message Payload: after"), std::string::npos);
  // Without a display nothing is written, and the log says so.
  EXPECT_NE(log.err().find("[MQTT WARNING] No clipboard in this session"), std::string::npos);
}

TEST_F(CloudSyncTest, RecoversWhenTheBrokerComesBack) {
  SyncClient client;
  client.use_broker("127.0.0.1", broker.tcp_port());
  OutputCapture log;
  client.start(runtime);
  ASSERT_TRUE(client.events.wait_for("mqtt-status", "connected"));

  broker.stop();
  ASSERT_TRUE(client.events.wait_for("mqtt-status", "disconnected"));
  EXPECT_TRUE(log.wait_err("MQTT Error: "));
  EXPECT_NE(log.err().find(". Reconnecting in 2s..."), std::string::npos);

  ASSERT_TRUE(broker.start());
  ASSERT_TRUE(client.events.wait_for("mqtt-status", "connected", 2));
  EXPECT_TRUE(client.receives(broker, client.topic()));
}

TEST_F(CloudSyncTest, SwitchingSyncOffAndOn) {
  SyncClient client;
  client.use_broker("127.0.0.1", broker.tcp_port());
  OutputCapture log;
  client.start(runtime);
  ASSERT_TRUE(client.events.wait_for("mqtt-status", "connected"));
  ASSERT_TRUE(client.receives(broker, client.topic()));

  // The restart command only clears the flag: the connection stays and keeps receiving.
  ASSERT_TRUE(client.call("restart_mqtt_client").ok());
  EXPECT_FALSE(client.status());
  EXPECT_TRUE(client.receives(broker, client.topic()));
  EXPECT_EQ(client.events.count("mqtt-status", "disconnected"), 0);

  // Switched off while connected: noticed at the next quiet look, and the connection goes.
  client.set("mqtt_enabled", "false");
  ASSERT_TRUE(client.events.wait_for("mqtt-status", "disconnected"));
  EXPECT_TRUE(log.wait_out(">>> [MQTT] Config disabled or invalid during runtime. Disconnecting."));
  EXPECT_TRUE(eventually([&] {
    return occurrences(broker.log(), "Client nubo_") > 0 &&
           broker.log().find("disconnected") != std::string::npos;
  })) << broker.log();
  EXPECT_FALSE(client.status());

  // Switched on again, as the settings panel does it: the setting, then the restart command.
  client.set("mqtt_enabled", "true");
  ASSERT_TRUE(client.call("restart_mqtt_client").ok());
  ASSERT_TRUE(client.events.wait_for("mqtt-status", "connected", 2));
  EXPECT_TRUE(client.status());
  EXPECT_TRUE(client.receives(broker, client.topic()));
}

TEST_F(CloudSyncTest, WithoutABrokerNothingIsContacted) {
  SyncClient client;
  OutputCapture log;
  // A port alone names no broker.
  client.set("mqtt_port", std::to_string(broker.tcp_port()));
  client.start(runtime);  // no server set and no build-time default
  ASSERT_TRUE(log.wait_out(">>> [MQTT] No broker configured"));
  // Asked to look again, it finds the same and says nothing more.
  ASSERT_TRUE(client.call("restart_mqtt_client").ok());
  ASSERT_TRUE(client.call("restart_mqtt_client").ok());
  EXPECT_FALSE(client.status());

  // A server saved without a restart is taken up at the next look.
  client.set("mqtt_server", "127.0.0.1");
  ASSERT_TRUE(client.events.wait_for("mqtt-status", "connected"));
  const std::string out = log.out();
  EXPECT_EQ(occurrences(out, "No broker configured"), 1) << out;
  // Nothing was tried before the server was set: the first attempt is the one that worked.
  EXPECT_EQ(log.err().find("MQTT Error"), std::string::npos) << log.err();
  EXPECT_EQ(client.events.count("mqtt-status", "disconnected"), 0);
  EXPECT_EQ(occurrences(broker.log(), "New client connected"), 1) << broker.log();
}

TEST_F(CloudSyncTest, SubscriptionRefusedByTheBrokerIsLoggedAndTheConnectionStays) {
  FakeBroker refusing;
  SyncClient client;
  client.use_broker("127.0.0.1", refusing.port());
  client.set("mqtt_topic", "denied/laptop");
  OutputCapture log;
  client.start(runtime);
  ASSERT_TRUE(client.events.wait_for("mqtt-status", "connected"));
  ASSERT_TRUE(log.wait_err("[MQTT ERROR] SubAck[0]: REJECTED BY ACL!"));
  EXPECT_NE(log.err().find("[MQTT ERROR] Check your ACL rules - subscription was denied!"),
            std::string::npos);
  EXPECT_NE(log.out().find("[MQTT DEBUG] Subscription Acknowledged"), std::string::npos);
  EXPECT_NE(log.out().find("ClientID: laptop"), std::string::npos);
  EXPECT_EQ(refusing.subscriptions_refused(), 1);
  EXPECT_EQ(client.events.count("mqtt-status", "disconnected"), 0);
  EXPECT_TRUE(client.status());
}

// A broker that refuses the login, or a peer that is not a proper broker: each attempt ends in
// one error line and "disconnected", and the client tries again after its pause, no sooner.
TEST_F(CloudSyncTest, BadBrokersAreRetriedAfterThePause) {
  const struct {
    const char* what;
    FakeBrokerScript script;
    const char* error;
  } cases[] = {
      {"login refused", {5, 0, ""}, "MQTT Error: connection refused: not authorized."},
      {"wrong user name or password", {4, 0, ""},
       "MQTT Error: connection refused: bad user name or password."},
      // A packet whose length field runs past its four bytes.
      {"malformed packet", {0, 0, std::string("\x30\xff\xff\xff\xff\x7f", 6)}, "MQTT Error: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeBroker fake(c.script);
    SyncClient client;
    client.use_broker("127.0.0.1", fake.port());
    OutputCapture log;
    client.start(runtime);
    ASSERT_TRUE(client.events.wait_for("mqtt-status", "disconnected", 2));
    ASSERT_TRUE(eventually([&] { return fake.connections().size() >= 3; }));
    client.sync->stop();
    EXPECT_NE(log.err().find(c.error), std::string::npos) << log.err();
    EXPECT_NE(log.err().find(". Reconnecting in 2s..."), std::string::npos);
    // Two seconds between attempts, every time: neither a tight loop nor a growing delay.
    const auto at = fake.connections();
    for (size_t i = 1; i < at.size(); ++i) {
      EXPECT_GE(at[i] - at[i - 1], std::chrono::milliseconds(1900)) << i;
    }
    EXPECT_TRUE(client.status());  // sync stays on while it retries
  }
}

TEST_F(CloudSyncTest, SecureWebSocketChecksTheCertificateAndItsName) {
  enum class TestCa { Untrusted, ExtraFile, InSystemStore };
  const struct {
    const char* what;
    uint16_t port;
    TestCa ca;
    bool connects;
  } cases[] = {
      {"certificate for localhost from the extra CA file", broker.wss_port(), TestCa::ExtraFile,
       true},
      // OpenSSL takes the system's roots from SSL_CERT_FILE when it is set: this shows the
      // client uses the system store when no extra file is given.
      {"certificate for localhost from a CA in the system store", broker.wss_port(),
       TestCa::InSystemStore, true},
      {"certificate for another name", broker.wss_other_name_port(), TestCa::ExtraFile, false},
      {"certificate for another name, CA in the system store", broker.wss_other_name_port(),
       TestCa::InSystemStore, false},
      {"certificate from a CA the system does not trust", broker.wss_port(), TestCa::Untrusted,
       false},
  };
  const std::string ca = TestCertificates::get().ca.string();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.ca == TestCa::InSystemStore) setenv("SSL_CERT_FILE", ca.c_str(), 1);
    SyncClient client;
    client.use_broker("wss://localhost/mqtt", c.port);
    OutputCapture log;
    client.start(runtime, c.ca == TestCa::ExtraFile ? ca : "");
    if (c.connects) {
      ASSERT_TRUE(client.events.wait_for("mqtt-status", "connected"));
      EXPECT_NE(log.out().find(">>> [MQTT] Transport: WSS (domain name) - URL: wss://localhost:" +
                               std::to_string(c.port) + "/mqtt"),
                std::string::npos);
      EXPECT_TRUE(client.receives(broker, client.topic()));
    } else {
      ASSERT_TRUE(client.events.wait_for("mqtt-status", "disconnected"));
      EXPECT_TRUE(log.wait_err("MQTT Error: "));
      EXPECT_EQ(client.events.count("mqtt-status", "connected"), 0);
    }
    client.sync->stop();
    unsetenv("SSL_CERT_FILE");
  }
}

}  // namespace
}  // namespace nubo::testing
