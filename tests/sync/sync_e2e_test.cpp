// The real program under a private Xvfb, with a private mosquitto: a text published to the
// user's topic ends up on the X clipboard and in the history.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

#include "../clipboard_x11/xvfb_session.h"
#include "broker.h"
#include "common/json.h"
#include "program_home.h"
#include "sync_fixture.h"

namespace nubo::testing {
namespace {

using namespace std::chrono_literals;

TEST(SyncEndToEnd, PublishedTextReachesTheClipboardAndTheHistory) {
  ASSERT_TRUE(TestCertificates::get().ok);
  Broker broker;
  ASSERT_TRUE(broker.start()) << broker.log();
  XvfbSession xvfb;
  ASSERT_TRUE(xvfb.ready());

  // Sync starts switched off, so that a broker built into the program is never contacted.
  ProgramHome home(xvfb.display());
  ASSERT_TRUE(home.store_settings({{"mqtt_enabled", "false"}}));
  auto nubo = [&](std::vector<std::string> args) { return home.nubo(std::move(args)); };

  // Headless keeps the window and tray away; the clipboard still works with a display.
  ChildProcess instance({NUBO_BINARY, "--headless"}, home.env());
  ASSERT_TRUE(instance.started());
  ASSERT_TRUE(eventually([&] { return nubo({"--ui-url"}).exit_code == 0; })) << instance.err();
  // Reads what the program printed so far.
  auto output = [&] {
    instance.wait_for_stderr("\x01never\x01", 20ms);
    return instance.out();
  };
  EXPECT_EQ(nubo({"call", "get_mqtt_status"}).out, "false\n");

  // Save the broker, then switch sync on: the waiting task sees the switch at its next look.
  // (The settings panel also sends restart_mqtt_client, which clears the status flag when it
  // lands after that look; the broker tests cover it.)
  const Json port = {{"key", "mqtt_port"}, {"value", std::to_string(broker.tcp_port())}};
  for (const std::string& args :
       {std::string(R"({"key":"mqtt_server","value":"127.0.0.1"})"), port.dump(),
        std::string(R"({"key":"mqtt_enabled","value":"true"})")}) {
    ASSERT_EQ(nubo({"call", "save_setting", args}).exit_code, 0) << args;
  }
  ASSERT_TRUE(eventually([&] {
    return output().find("[MQTT DEBUG] SubAck[0]: SUCCESS") != std::string::npos;
  })) << instance.out() << instance.err();
  EXPECT_EQ(nubo({"call", "get_mqtt_status"}).out, "true\n");
  // Nothing was contacted before the broker was set.
  EXPECT_EQ(instance.err().find("MQTT Error"), std::string::npos) << instance.err();

  const Finished settings = nubo({"call", "get_settings"});
  ASSERT_EQ(settings.exit_code, 0);
  const std::string topic = Json::parse(settings.out).value("mqtt_topic", "");
  ASSERT_EQ(topic.rfind("nubo/nubo_", 0), 0u) << topic;

  ASSERT_TRUE(broker.publish(topic + "/phone", "  note from the phone\n"));
  std::string on_clipboard;
  EXPECT_TRUE(eventually([&] {
    on_clipboard = xvfb.run({"/usr/bin/xclip", "-o", "-selection", "clipboard"}).out;
    return on_clipboard == "note from the phone";
  })) << on_clipboard;
  // The monitor records it like any copy.
  EXPECT_TRUE(eventually([&] {
    const Finished history = nubo({"call", "get_clipboard_history", R"({"limit":10})"});
    if (history.exit_code != 0) return false;
    for (const auto& entry : Json::parse(history.out)) {
      if (entry.value("content", "") == "note from the phone") return true;
    }
    return false;
  }));

  instance.signal(SIGTERM);
  EXPECT_EQ(instance.wait(kPatience), 0);
}

}  // namespace
}  // namespace nubo::testing
