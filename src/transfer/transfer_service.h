#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "platform/network.h"
#include "transfer/broadcast_channel.h"
#include "transfer/transfer_state.h"
#include "transfer/upload_sessions.h"

namespace boost::asio {
class io_context;
}

namespace nubo {
struct AppState;
}

namespace nubo::transfer {

// An open connection the service can close (a page's WebSocket).
class OpenConnection {
 public:
  virtual ~OpenConnection() = default;
  // From any thread; the connection ends soon after.
  virtual void close() = 0;
};

// The LAN transfer: its shared state, the server's life, the conversation and download tokens.
// Created once at start-up and reached by the transfer commands through AppState.
class TransferService {
 public:
  // Where the service looks at the machine; tests replace these.
  struct System {
    std::function<std::vector<platform::InterfaceAddress>()> interfaces;
    std::function<std::optional<std::string>()> default_route_interface;
    std::function<std::optional<std::filesystem::path>()> downloads_dir;
    std::function<std::filesystem::path()> temp_dir;
    std::function<Status(const std::string&)> open_folder;
  };
  static System real_system();

  TransferService(AppState& app, boost::asio::io_context& io, System system = real_system());
  ~TransferService();
  TransferService(const TransferService&) = delete;
  TransferService& operator=(const TransferService&) = delete;

  AppState& app() { return app_; }
  boost::asio::io_context& io() { return io_; }
  const System& system() const { return system_; }

  // ---- Server life ----------------------------------------------------------------------
  // "Server already running", or the bound port as decimal text; "Failed to bind any port".
  Result<std::string> start_server(std::optional<uint16_t> port);
  // "Server stopped" or "Server not running". Closes every open connection.
  std::string stop_server();
  FileServerStatus status();
  // The running server's address, else what the interfaces suggest now.
  std::string detect_local_address();
  void mark_activity();
  // When the last activity (or the start of the server, if later) happened.
  std::chrono::system_clock::time_point last_activity_or(std::chrono::system_clock::time_point since);

  // ---- Pairing -----------------------------------------------------------------------------
  // The key phones must present; made and stored on first use.
  Result<std::string> access_key();
  // Makes a new key: old cookies stop working and open pages are disconnected.
  Status rotate_key();
  bool authorized(std::string_view presented_key);
  // "http://<ip>:<port>/?key=<key>"; an error while the server is stopped.
  Result<std::string> pairing_address();

  // ---- Conversation and downloads ----------------------------------------------------------
  TransferChatMessage push_chat_message(std::string direction, std::string msg_type,
                                        std::string content, std::string sender_id,
                                        std::string sender_name,
                                        std::optional<std::string> file_path);
  std::vector<TransferChatMessage> chat_history();
  void register_download(std::string token, std::string path);
  std::optional<std::string> download_path(std::string_view token);

  // ---- Receiving ---------------------------------------------------------------------------
  // The folder received files go to (setting, else Downloads, else the temporary folder).
  std::filesystem::path transfer_folder();

  // ---- Presence ----------------------------------------------------------------------------
  // Records an identified device and spreads the new list. A device stays listed while any of
  // its connections is open (a reloaded page opens its new one before the old one closes).
  void device_identified(const std::string& id, const std::string& name, bool new_connection);
  void device_left(const std::string& id);
  std::vector<OnlineDevice> online_devices();
  // The WebSocket sessions of pages, closed when the server stops or the key turns.
  uint64_t add_connection(std::weak_ptr<OpenConnection> c);
  void remove_connection(uint64_t id);
  std::shared_ptr<BroadcastChannel> channel();

  // Quiet time after which the server stops itself when auto-close is on.
  std::chrono::milliseconds auto_close_after = std::chrono::minutes(5);

  ChatState chat;
  SharedFileState shared_files;
  ServerInfo server_info;
  UploadSessions uploads;
  ServerActivityState activity;
  WsBroadcaster broadcaster;
  OnlineDevices devices;

 private:
  struct Running;
  void close_connections();
  void arm_auto_close(std::shared_ptr<Running> running);
  void emit_status(const FileServerStatus& s);

  AppState& app_;
  boost::asio::io_context& io_;
  System system_;

  std::mutex server_slot_;  // held for a whole start or stop
  std::shared_ptr<Running> running_;

  std::mutex key_mutex_;
  std::string key_;  // cached; empty until first use

  // Open connections per identified device id; guarded by the OnlineDevices lock.
  std::map<std::string, int> device_connections_;

  std::mutex connections_mutex_;
  uint64_t next_connection_ = 1;
  std::map<uint64_t, std::weak_ptr<OpenConnection>> connections_;
};

}  // namespace nubo::transfer
