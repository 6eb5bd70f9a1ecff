/*
 * Holds the LAN transfer behind one TransferService: the HTTP server's life, the pairing key, the
 * conversation, download tokens, online devices and open page connections. A running server is a
 * Running record kept under server_slot_. start_server binds a port, publishes the port and
 * address in server_info, opens a fresh broadcast channel and arms an auto-close timer that may
 * later call stop_server. Chat messages and device changes go both to the pages through the
 * broadcast channel and to the desktop as app events. Each piece of shared state has its own lock.
 */
#include <utility>
// Boost 1.74 needs <utility> before Asio under C++20.
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <cstdio>

#include "common/time_format.h"
#include "core/app_state.h"
#include "net/http_server.h"
#include "platform/open.h"
#include "platform/system.h"
#include "platform/user_dirs.h"
#include "transfer/access_key.h"
#include "transfer/download_links.h"
#include "transfer/local_address.h"
#include "transfer/router.h"
#include "transfer/transfer_folder.h"
#include "transfer/transfer_service.h"

namespace nubo::transfer {
namespace asio = boost::asio;
namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

namespace {

constexpr uint16_t kFirstPort = 12345;
// Phones on a LAN: a handful each, plus what a download manager opens.
constexpr size_t kMaxConnections = 512;

}  // namespace

// One running server: the listener, its auto-close timer, and the start time, which is used as the
// last activity until mark_activity is called.
struct TransferService::Running {
  explicit Running(asio::io_context& io) : auto_close(io) {}
  std::unique_ptr<net::HttpServer> http;
  asio::steady_timer auto_close;
  Clock::time_point started = Clock::now();
};

TransferService::System TransferService::real_system() {
  System s;
  s.interfaces = [] { return platform::list_interface_addresses(); };
  s.default_route_interface = [] { return platform::default_route_interface(); };
  s.downloads_dir = [] { return platform::downloads_dir(); };
  s.temp_dir = [] { return platform::temp_dir(); };
  s.open_folder = [](const std::string& path) {
    return platform::open_with_default_handler(path);
  };
  return s;
}

TransferService::TransferService(AppState& app, asio::io_context& io, System system)
    : app_(app), io_(io), system_(std::move(system)) {}

// The record is taken out under the lock and stopped after the lock is released, so the listener
// is never stopped while server_slot_ is held.
TransferService::~TransferService() {
  std::shared_ptr<Running> running;
  {
    std::lock_guard slot(server_slot_);
    running = std::move(running_);
  }
  if (running) running->http->stop();
}

// ---- Server life ------------------------------------------------------------------------------

Result<std::string> TransferService::start_server(std::optional<uint16_t> port) {
  std::lock_guard slot(server_slot_);
  // An already running server is an ordinary answer, not an error, and the requested port is then
  // ignored.
  if (running_) return std::string("Server already running");
  // Pages are refused without the key, so there must be one before anything is served.
  if (auto key = access_key(); !key) return Error{key.error()};

  auto route = [this](net::Request& head) { return route_request(*this, head); };
  net::HttpServer::Options options;
  options.address = "0.0.0.0";
  options.max_connections = kMaxConnections;
  std::unique_ptr<net::HttpServer> http;
  // Every port from the start upward, whatever made one fail; then any free port.
  for (uint32_t p = port.value_or(kFirstPort); p <= 65535 && !http; ++p) {
    options.port = static_cast<uint16_t>(p);
    if (auto s = net::HttpServer::listen(io_, options, route)) http = std::move(s).value();
  }
  // When every port from the start up to 65535 is taken, port 0 lets the system choose a free one.
  // A listener that still reports port 0 is treated as a failure.
  if (!http) {
    options.port = 0;
    if (auto s = net::HttpServer::listen(io_, options, route)) http = std::move(s).value();
  }
  if (!http || http->port() == 0) return Error{"Failed to bind any port"};

  const uint16_t bound = http->port();
  const std::string address = detect_local_address();
  // The port and address are published before running_ is set, because status() and the commands
  // read them without taking server_slot_.
  server_info.port.exchange(bound);
  *server_info.address.lock() = address;
  *broadcaster.lock() = std::make_shared<BroadcastChannel>();

  running_ = std::make_shared<Running>(io_);
  running_->http = std::move(http);
  arm_auto_close(running_);
  // The desktop learns of the new port at once. The sweep of old partial files posted next runs
  // later on the io context, outside server_slot_.
  emit_status({true, bound, address});

  // Partial files of uploads abandoned in earlier runs go after a day.
  asio::post(io_, [this] { remove_stale_partial_files(transfer_folder(), std::chrono::hours(24)); });
  return std::to_string(bound);
}

std::string TransferService::stop_server() {
  std::shared_ptr<Running> running;
  {
    std::lock_guard slot(server_slot_);
    if (!running_) return "Server not running";
    // The listener is stopped and the timer cancelled under the slot; the timer's handler then
    // receives an error code and does not re-arm.
    running = std::move(running_);
    running->http->stop();
    running->auto_close.cancel();
    server_info.port = 0;
    server_info.address.lock()->clear();
  }
  // Connections are closed and the event is emitted after the lock is released, so closing a page
  // session does not run under server_slot_.
  close_connections();
  emit_status({false, 0, ""});
  return "Server stopped";
}

FileServerStatus TransferService::status() {
  FileServerStatus s;
  s.port = server_info.port.load();
  s.ip = *server_info.address.lock();
  s.enabled = s.port != 0;
  return s;
}

std::string TransferService::detect_local_address() {
  {
    auto current = server_info.address.lock();
    if (!current->empty() && *current != "0.0.0.0") return *current;
  }
  return choose_local_address(system_.interfaces(), system_.default_route_interface());
}

void TransferService::mark_activity() { *activity.lock() = Clock::now(); }

Clock::time_point TransferService::last_activity_or(Clock::time_point since) {
  auto last = activity.lock();
  // activity holds an optional time. When none is set, or the stored time is not later than since,
  // the answer is since.
  return *last && **last > since ? **last : since;
}

void TransferService::emit_status(const FileServerStatus& s) {
  app_.events.emit("file-server-status-changed", to_json(s));
}

void TransferService::arm_auto_close(std::shared_ptr<Running> running) {
  // Wakes only while the server runs: at the moment the quiet time would be over, or, with the
  // switch off, once per period to see whether it was turned on.
  const auto now = Clock::now();
  // Example with the default five minutes: activity two minutes ago gives a wake-up in three
  // minutes. With the switch off, or with that time already past, the wait is a full five minutes.
  auto due = last_activity_or(running->started) + auto_close_after;
  if (!app_.settings.file_transfer_auto_close || due <= now) due = now + auto_close_after;
  running->auto_close.expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(due - now));
  // A weak pointer stops the pending wait from keeping a stopped server's record alive.
  std::weak_ptr<Running> weak = running;
  running->auto_close.async_wait([this, weak](const boost::system::error_code& ec) {
    auto self = weak.lock();
    if (ec || !self) return;
    {
      std::lock_guard slot(server_slot_);
      // A stop, or a stop followed by a new start, replaced the record in between; this wake-up
      // then belongs to no server.
      if (running_ != self) return;
    }
    // The quiet time is measured again on waking, since activity may have arrived while the timer
    // waited.
    const bool quiet = Clock::now() - last_activity_or(self->started) >= auto_close_after;
    if (app_.settings.file_transfer_auto_close && quiet) {
      std::printf(">>> [TRANSFER] No transfer for a while: stopping the server\n");
      std::fflush(stdout);
      // stop_server takes server_slot_ itself, which is why the check above released it first.
      stop_server();
      return;
    }
    arm_auto_close(self);
  });
}

// ---- Pairing ----------------------------------------------------------------------------------

Result<std::string> TransferService::access_key() {
  std::lock_guard lock(key_mutex_);
  // The key is looked up in order: the cache first, then the stored setting when is_usable_key
  // accepts it, and otherwise a new key.
  if (!key_.empty()) return key_;
  auto stored = app_.db.lock()->get_setting(kKeySetting);
  if (stored && stored.value() && is_usable_key(*stored.value())) {
    key_ = *stored.value();
    return key_;
  }
  auto made = make_access_key();
  if (!made) return Error{made.error()};
  // A new key is cached only after it has been stored. On a storage failure nothing is cached, and
  // the next call tries again.
  if (Status saved = app_.db.lock()->set_setting(kKeySetting, made.value()); !saved) {
    return Error{"Could not store the pairing key: " + saved.error()};
  }
  key_ = made.value();
  return key_;
}

Status TransferService::rotate_key() {
  // The new key is made outside the lock. It is then stored and cached together under the lock, so
  // authorized does not see a key that failed to store.
  auto made = make_access_key();
  if (!made) return Error{made.error()};
  {
    std::lock_guard lock(key_mutex_);
    if (Status saved = app_.db.lock()->set_setting(kKeySetting, made.value()); !saved) {
      return Error{"Could not store the pairing key: " + saved.error()};
    }
    key_ = made.value();
  }
  // Pages paired with the old key lose their live connection at once.
  close_connections();
  return {};
}

bool TransferService::authorized(std::string_view presented) {
  std::lock_guard lock(key_mutex_);
  return key_matches(key_, presented);
}

Result<std::string> TransferService::pairing_address() {
  const uint16_t port = server_info.port.load();
  const std::string ip = *server_info.address.lock();
  // A server must have published both its port and its address, so a pairing address is given only
  // while one runs.
  if (port == 0 || ip.empty()) return Error{"Server not running"};
  auto key = access_key();
  if (!key) return Error{key.error()};
  return transfer::pairing_address(ip, port, key.value());
}

// ---- Conversation and downloads -------------------------------------------------------------

TransferChatMessage TransferService::push_chat_message(std::string direction, std::string msg_type,
                                                       std::string content, std::string sender_id,
                                                       std::string sender_name,
                                                       std::optional<std::string> file_path) {
  TransferChatMessage m;
  m.direction = std::move(direction);
  m.msg_type = std::move(msg_type);
  m.content = std::move(content);
  m.sender_id = std::move(sender_id);
  m.sender_name = std::move(sender_name);
  m.file_path = std::move(file_path);
  {
    auto list = chat.lock();
    // Local images and videos are offered as a timed download link built from their file path.
    // Content that is already a data URL or a download link passes through unchanged.
    if ((m.msg_type == "image" || m.msg_type == "video") && m.file_path &&
        !m.content.starts_with("data:") && !m.content.starts_with("/download/")) {
      const std::string token = timed_token();
      register_download(token, *m.file_path);
      m.content = download_link(token, *m.file_path);
    }
    // Ids are the list size plus one, taken under the chat lock, so each push gets the number
    // after the last stored message.
    m.id = list->size() + 1;
    m.timestamp = now_millis();
    list->push_back(m);
  }
  const Json json = to_json(m);
  std::shared_ptr<BroadcastChannel> ch = channel();
  // Sent after the chat lock is released. Invalid UTF-8 in the text is replaced during dumping
  // instead of raising an exception.
  if (ch) ch->send(json.dump(-1, ' ', false, Json::error_handler_t::replace));
  app_.events.emit("new-chat-message", json);
  return m;
}

std::vector<TransferChatMessage> TransferService::chat_history() { return *chat.lock(); }

// A token that is already present is pointed at the new path.
void TransferService::register_download(std::string token, std::string path) {
  (*shared_files.lock())[std::move(token)] = std::move(path);
}

std::optional<std::string> TransferService::download_path(std::string_view token) {
  auto files = shared_files.lock();
  auto it = files->find(token);
  if (it == files->end()) return std::nullopt;
  return it->second;
}

fs::path TransferService::transfer_folder() {
  std::optional<std::string> setting;
  // A failed read of the setting is treated the same as no setting.
  if (auto stored = app_.db.lock()->get_setting("file_transfer_path"); stored) {
    setting = stored.value();
  }
  return choose_transfer_folder(setting, system_.downloads_dir(), system_.temp_dir());
}

// ---- Presence -----------------------------------------------------------------------------

namespace {

Json device_list(const std::map<std::string, OnlineDevice>& devices) {
  Json list = Json::array();
  for (const auto& [id, d] : devices) list.push_back(to_json(d));
  return list;
}

}  // namespace

void TransferService::device_identified(const std::string& id, const std::string& name,
                                         bool new_connection) {
  auto map = devices.lock();
  (*map)[id] = OnlineDevice{id, name, now_millis()};
  // Only calls with new_connection set add to the count; other calls only refresh the name and
  // last-seen time.
  if (new_connection) ++device_connections_[id];
  const Json list = device_list(*map);
  if (auto ch = channel()) {
    Json update;
    update["type"] = "devices_update";
    update["devices"] = list;
    ch->send(update.dump(-1, ' ', false, Json::error_handler_t::replace));
  }
  app_.events.emit("online-devices-updated", list);
}

void TransferService::device_left(const std::string& id) {
  auto map = devices.lock();
  auto open = device_connections_.find(id);
  // Example of a page reload: the new page identifies (count 2), then the old one leaves (count
  // 1), so the device stays listed. The device is removed only when its count reaches 0.
  if (open != device_connections_.end() && --open->second > 0) return;
  device_connections_.erase(id);
  // Nothing is broadcast when the device was not listed.
  if (map->erase(id) == 0) return;
  const Json list = device_list(*map);
  if (auto ch = channel()) {
    Json update;
    update["type"] = "devices_update";
    update["devices"] = list;
    ch->send(update.dump(-1, ' ', false, Json::error_handler_t::replace));
  }
  app_.events.emit("online-devices-updated", list);
}

std::vector<OnlineDevice> TransferService::online_devices() {
  std::vector<OnlineDevice> out;
  for (const auto& [id, d] : *devices.lock()) out.push_back(d);
  return out;
}

uint64_t TransferService::add_connection(std::weak_ptr<OpenConnection> c) {
  std::lock_guard lock(connections_mutex_);
  // Ids start at 1 and keep rising, so a removed id is not handed out again.
  const uint64_t id = next_connection_++;
  connections_.emplace(id, std::move(c));
  return id;
}

void TransferService::remove_connection(uint64_t id) {
  std::lock_guard lock(connections_mutex_);
  connections_.erase(id);
}

void TransferService::close_connections() {
  std::vector<std::shared_ptr<OpenConnection>> open;
  {
    std::lock_guard lock(connections_mutex_);
    // Expired sessions are skipped. Live ones are collected so that close runs after
    // connections_mutex_ is released.
    for (auto& [id, weak] : connections_) {
      if (auto c = weak.lock()) open.push_back(std::move(c));
    }
  }
  for (auto& c : open) c->close();
}

// Returns a copy of the pointer, so callers can send on the channel after the broadcaster lock is
// dropped.
std::shared_ptr<BroadcastChannel> TransferService::channel() { return *broadcaster.lock(); }

}  // namespace nubo::transfer
