#pragma once
#include <chrono>
#include <memory>
#include <string>

#include "sync/mqtt_config.h"

namespace nubo {

struct AppState;
class Runtime;

struct CloudSyncOptions {
  MqttDefaults defaults = build_mqtt_defaults();
  // A certificate authority trusted besides the system's for wss brokers (tests).
  std::string extra_ca_file;
  // How long the connection may stay quiet before the settings are looked at again, and the
  // pause after an error or a disable.
  std::chrono::milliseconds idle_look{2000};
  std::chrono::milliseconds back_off{2000};
};

// The options of this run: the build's defaults, and the extra certificate authority named by
// the environment variable NUBO_MQTT_EXTRA_CA_FILE.
CloudSyncOptions cloud_sync_options_from_environment();

// The task that keeps the sync connection: it reads its settings, connects, subscribes, puts
// each received text on the clipboard, and reconnects after errors, for the life of the
// program. It runs on the runtime and holds no thread while it waits.
class CloudSync {
 public:
  virtual ~CloudSync() = default;
  // Ends the task and closes its connection; returns once it is closed.
  virtual void stop() = 0;
};

// Starts the task (from the shared state's clipboard, settings and events); returns at once.
std::shared_ptr<CloudSync> start_cloud_sync(AppState& app, Runtime& runtime,
                                            CloudSyncOptions options);

}  // namespace nubo
