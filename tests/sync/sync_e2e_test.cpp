// The real program under a private Xvfb, with a private mosquitto: a text published to the
// user's topic ends up on the X clipboard and in the history.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

#include "../clipboard_x11/xvfb_session.h"
#include "broker.h"
#include "common/json.h"
#include "sync_fixture.h"

namespace nubo::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(SyncEndToEnd, PublishedTextReachesTheClipboardAndTheHistory) {
  ASSERT_TRUE(TestCertificates::get().ok);
  Broker broker;
  ASSERT_TRUE(broker.start()) << broker.log();
  XvfbSession xvfb;
  ASSERT_TRUE(xvfb.ready());

  TempDir dir;
  for (const char* d : {"home", "data", "runtime", "tmp"}) fs::create_directory(dir / d);
  fs::permissions(dir / "runtime", fs::perms::owner_all, fs::perm_options::replace);
  const EnvChanges env = {{"HOME", (dir / "home").string()},
                          {"XDG_DATA_HOME", (dir / "data").string()},
                          {"XDG_RUNTIME_DIR", (dir / "runtime").string()},
                          {"TMPDIR", (dir / "tmp").string()},
                          {"DISPLAY", xvfb.display()},
                          {"WAYLAND_DISPLAY", std::nullopt}};
  auto nubo = [&](std::vector<std::string> args) {
    args.insert(args.begin(), NUBO_BINARY);
    return run_program(args, env, kPatience);
  };

  // Headless keeps the window and tray away; the clipboard still works with a display.
  ChildProcess instance({NUBO_BINARY, "--headless"}, env);
  ASSERT_TRUE(instance.started());
  ASSERT_TRUE(eventually([&] { return nubo({"--ui-url"}).exit_code == 0; })) << instance.err();
  // Reads what the program printed so far.
  auto output = [&] {
    instance.wait_for_stderr("\x01never\x01", 20ms);
    return instance.out();
  };
  // No broker is built in: sync waits until one is set.
  ASSERT_TRUE(eventually([&] {
    return output().find(">>> [MQTT] No broker configured") != std::string::npos;
  })) << instance.out();

  // What the settings panel does: save the fields, then restart the client.
  ASSERT_EQ(nubo({"call", "save_setting", R"({"key":"mqtt_server","value":"127.0.0.1"})"})
                .exit_code,
            0);
  const Json port = {{"key", "mqtt_port"}, {"value", std::to_string(broker.tcp_port())}};
  ASSERT_EQ(nubo({"call", "save_setting", port.dump()}).exit_code, 0);
  ASSERT_EQ(nubo({"call", "restart_mqtt_client"}).exit_code, 0);
  ASSERT_TRUE(eventually([&] {
    return output().find("[MQTT DEBUG] SubAck[0]: SUCCESS") != std::string::npos;
  })) << instance.out() << instance.err();
  EXPECT_EQ(nubo({"call", "get_mqtt_status"}).out, "true\n");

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
