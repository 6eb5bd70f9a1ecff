/*
 * Registers the transfer commands in the command table. Each command reaches the transfer service
 * held in AppState through with_service, which answers an error when no service exists yet. The
 * helpers turn command arguments into service calls: starting or stopping the server, making a
 * download link for the desktop, offering a file to the phones as a chat message, and writing a
 * pasted base64 image to disk. start_transfer_service only creates the service; nothing listens
 * until toggle_file_server or get_download_url starts the server.
 */
#include "transfer/transfer_commands.h"

#include <charconv>
#include <cstdio>

#include "common/base64.h"
#include "common/time_format.h"
#include "common/utf8.h"
#include "core/app_state.h"
#include "core/command_table.h"
#include "core/runtime.h"
#include "platform/file_io.h"
#include "transfer/access_key.h"
#include "transfer/download_links.h"
#include "transfer/serve_routes.h"
#include "transfer/transfer_service.h"

namespace nubo::transfer {
namespace fs = std::filesystem;

namespace {

// app.transfer is set by start_transfer_service; until then every command wrapped by with_service
// fails with this message.
Result<TransferService*> service_of(AppState& app) {
  if (!app.transfer) return Error{"The transfer service is not available"};
  return app.transfer.get();
}

// Runs `f` with the service, or answers the error when there is none.
template <typename F>
Handler with_service(F f) {
  // The lambda holds its own copy of f, so the handler outlives the call that built it; a missing
  // service is passed on as the command's error.
  return [f](AppState& app, const Args& a) -> Result<Json> {
    auto s = service_of(app);
    if (!s) return Error{s.error()};
    return f(*s.value(), a);
  };
}

std::string path_text(const fs::path& p) { return to_valid_utf8(path_to_utf8(p)); }

// Lowers byte by byte through std::tolower, so the extension tests below ignore case.
std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The type of a file offered to the phones, by its extension.
std::string offered_file_type(const std::string& file_path) {
  // Case is ignored: "Photo.JPG" becomes "photo.jpg", which ends with ".jpg", so the answer is
  // image. Paths shorter than four bytes cannot end with any listed extension and count as a file.
  const std::string p = lower(file_path);
  if (p.size() < 4) return "file";
  for (const char* e : {".png", ".jpg", ".jpeg", ".gif", ".webp", ".bmp", ".svg", ".ico"}) {
    if (p.ends_with(e)) return "image";
  }
  for (const char* e : {".mp4", ".mkv", ".avi", ".mov", ".wmv", ".flv", ".webm"}) {
    if (p.ends_with(e)) return "video";
  }
  return "file";
}

// With enabled false the port argument is ignored and the answer is stop_server's text. With
// enabled true it is start_server's text: the bound port, or "Server already running".
Result<Json> toggle_file_server(TransferService& s, const Args& a) {
  if (a.boolean("enabled")) {
    auto started = s.start_server(a.opt_u16("port"));
    if (!started) return Error{started.error()};
    return Json(started.value());
  }
  return Json(s.stop_server());
}

Result<Json> get_download_url(TransferService& s, const Args& a) {
  const std::string file_path = a.text("file_path");
  // A port of 0 means no server is running, so one is started on the default port range. Its
  // answer must parse wholly as a decimal port no larger than 65535, otherwise the command fails;
  // this includes the "Server already running" text.
  if (s.server_info.port.load() == 0) {
    auto started = s.start_server(std::nullopt);
    uint32_t port = 0;
    if (started) {
      const std::string& t = started.value();
      auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), port);
      if (ec != std::errc() || end != t.data() + t.size() || port > 65535) port = 0;
    }
    if (port == 0) return Error{"Failed to start server"};
  }
  auto key = s.access_key();
  if (!key) return Error{"Failed to start server"};
  // The "fallback_" prefix keeps these tokens apart from the plain UUID tokens made by
  // send_file_to_client.
  const std::string token = "fallback_" + new_uuid();
  s.register_download(token, file_path);
  // The desktop's own link carries the key: its page is not a paired browser.
  return Json(download_link(token, file_path) + "&key=" + key.value());
}

Result<Json> send_file_to_client(TransferService& s, const Args& a) {
  const std::string file_path = a.text("file_path");
  // Counts as activity, so the auto-close timer starts its quiet period again.
  s.mark_activity();
  const std::string token = new_uuid();
  s.register_download(token, file_path);
  const uint16_t port = s.server_info.port.load();
  const std::string ip = *s.server_info.address.lock();
  // The phones need an absolute link, so a missing port or an unspecified address ends the
  // command; the token registered above stays in the table.
  if (port == 0 || ip.empty() || ip == "0.0.0.0") {
    return Error{"Server not running or IP not detected"};
  }
  const std::string link =
      "http://" + ip + ":" + std::to_string(port) + download_link(token, file_path);
  // For images and videos the message carries the file path, which push_chat_message turns into a
  // timed download link. Other files carry the absolute link built here, which push_chat_message
  // keeps as it is.
  const std::string type = offered_file_type(file_path);
  s.push_chat_message("out", type, type == "file" ? link : file_path, "pc", "电脑", file_path);
  return Json(nullptr);
}

Result<Json> save_temp_image(TransferService& s, const Args& a) {
  const std::string text = a.text("base64_data");
  std::string_view data = text;
  // Only the text after the first comma is decoded, so both "data:image/png;base64,<payload>" and
  // bare base64 are accepted.
  const size_t comma = data.find(',');
  if (comma != std::string_view::npos) data = data.substr(comma + 1);
  auto bytes = base64_decode(data);
  if (!bytes) return Error{"Base64 Error: " + bytes.error()};

  // Pasted images go to the downloads folder, or to the temporary folder when there is none; the
  // transfer folder setting is not used.
  const fs::path folder = s.system().downloads_dir().value_or(s.system().temp_dir());
  if (Status made = platform::create_private_dirs(folder); !made) {
    return Error{"File Error: " + made.error()};
  }
  const auto now = std::chrono::system_clock::now();
  // The sub-second part in nanoseconds is printed as nine zero-padded digits (5000 becomes
  // "000005000"). This keeps names apart for pastes made within the same second.
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
                         now.time_since_epoch()).count() % 1000000000;
  char fraction[16];
  std::snprintf(fraction, sizeof fraction, "%09lld", static_cast<long long>(nanos));
  const fs::path path =
      folder / ("paste_" + format_utc(now, "%Y%m%d%H%M%S") + fraction + ".png");
  auto file = platform::WriteFile::open(path, platform::WriteFile::Mode::Truncate);
  if (!file) return Error{"File Error: " + file.error()};
  if (Status w = file.value().write_at(0, bytes.value()); !w) {
    return Error{"Write Error: " + w.error()};
  }
  // The answer is the written path as valid UTF-8 text.
  return Json(path_text(path));
}

}  // namespace

void register_transfer_commands(CommandTable& table) {
  using namespace param;
  table.add("toggle_file_server", Mode::Async, {boolean("enabled"), optional(u16("port"))},
            with_service(toggle_file_server));
  table.add("get_file_server_status", Mode::Sync, {},
            with_service([](TransferService& s, const Args&) -> Result<Json> {
              return to_json(s.status());
            }));
  table.add("get_local_ip_addr", Mode::Sync, {},
            with_service([](TransferService& s, const Args&) -> Result<Json> {
              return Json(s.detect_local_address());
            }));
  table.add("get_transfer_address", Mode::Sync, {},
            with_service([](TransferService& s, const Args&) -> Result<Json> {
              auto address = s.pairing_address();
              if (!address) return Error{address.error()};
              return Json(address.value());
            }));
  table.add("rotate_transfer_key", Mode::Sync, {},
            with_service([](TransferService& s, const Args&) -> Result<Json> {
              if (Status r = s.rotate_key(); !r) return Error{r.error()};
              return Json(nullptr);
            }));
  table.add("get_download_url", Mode::Async, {text("file_path")}, with_service(get_download_url));
  table.add("get_active_file_transfer_path", Mode::Sync, {},
            with_service([](TransferService& s, const Args&) -> Result<Json> {
              return Json(path_text(s.transfer_folder()));
            }));
  table.add("save_temp_image", Mode::Sync, {text("base64_data")}, with_service(save_temp_image));
  table.add("send_chat_message", Mode::Sync, {text("msg_type"), text("content")},
            with_service([](TransferService& s, const Args& a) -> Result<Json> {
              s.push_chat_message("out", a.text("msg_type"), a.text("content"), "pc", "电脑",
                                  std::nullopt);
              return Json(nullptr);
            }));
  table.add("get_chat_history", Mode::Sync, {},
            with_service([](TransferService& s, const Args&) -> Result<Json> {
              Json list = Json::array();
              for (const auto& m : s.chat_history()) list.push_back(to_json(m));
              return list;
            }));
  table.add("get_online_devices", Mode::Sync, {},
            with_service([](TransferService& s, const Args&) -> Result<Json> {
              Json list = Json::array();
              for (const auto& d : s.online_devices()) list.push_back(to_json(d));
              return list;
            }));
  table.add("send_file_to_client", Mode::Sync, {text("file_path")},
            with_service(send_file_to_client));
  // This command bypasses with_service, so it answers even before the service exists.
  table.add("get_app_logo", Mode::Sync, {}, [](AppState&, const Args&) -> Result<Json> {
    return Json(logo_data_url());
  });
}

// Replaces any service already held in app.transfer; the server is not started here.
void start_transfer_service(AppState& app, Runtime& runtime) {
  app.transfer = std::make_shared<TransferService>(app, runtime.context());
}

}  // namespace nubo::transfer
