/*
 * Serves what the phone reads from the computer. It streams registered files by download token
 * with byte ranges, returns conversation messages newer than a given id as JSON, and renders the
 * phone page with the theme and the logo filled in. The poll path may register new download
 * tokens, so an image kept at a local path becomes loadable by the page through handle_download.
 */
#include "transfer/serve_routes.h"

#include <charconv>

#include "common/base64.h"
#include "common/json.h"
#include "common/utf8.h"
#include "core/app_state.h"
#include "net/media_types.h"
#include "transfer/download_links.h"
#include "transfer/embedded_assets.h"
#include "transfer/transfer_service.h"

namespace nubo::transfer {
namespace fs = std::filesystem;

namespace {

// "last_id": an unsigned decimal number, a leading "+" allowed; anything else counts as 0.
uint64_t parse_last_id(const std::optional<std::string>& value) {
  if (!value) return 0;
  std::string_view s = *value;
  // from_chars does not accept a '+' sign, so one is stripped by hand. "+5" gives 5, while "++5",
  // "-1", "5x" and "" all give 0.
  if (s.starts_with("+")) s.remove_prefix(1);
  uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return 0;
  return v;
}

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a replacement that contains the pattern is
  // never replaced again and the loop ends.
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
}

}  // namespace

net::Response handle_download(TransferService& service, const net::Request& request,
                              std::string_view token) {
  service.mark_activity();
  auto path_text = service.download_path(token);
  if (!path_text) return net::text_response(404, "File not found");
  const fs::path path = path_from_utf8(*path_text);
  auto file = platform::ReadFile::open(path);
  if (!file) return net::text_response(404, "File not found");
  // The size comes from the opened file, and the range is checked against that size.
  const uint64_t size = file.value().size();

  const std::string name = last_component(*path_text);
  const std::string_view media = net::media_type_for(name);
  const ByteSpan span = requested_range(request.header("Range"), size);

  net::Response r;
  r.status = span.partial ? 206 : 200;
  r.headers.set("Content-Type", media);
  r.headers.set("Content-Disposition", content_disposition(name, media));
  r.headers.set("Accept-Ranges", "bytes");
  // Files from phones are shown or saved, never run as pages of this server.
  r.headers.set("Content-Security-Policy", "sandbox");
  r.headers.set("X-Content-Type-Options", "nosniff");
  r.headers.set("Cache-Control", "no-store");
  if (span.partial) {
    r.headers.set("Content-Range", "bytes " + std::to_string(span.start) + "-" +
                                       std::to_string(span.end) + "/" + std::to_string(size));
  }
  net::FileSpan body;
  body.offset = span.partial ? span.start : 0;
  // span.end is inclusive: a span from 0 to 99 sends 100 bytes with Content-Range "bytes
  // 0-99/size".
  body.length = span.partial ? span.end - span.start + 1 : size;
  // The response takes the open handle, so it keeps the file open while the body is sent.
  body.file = std::make_shared<platform::ReadFile>(std::move(file).value());
  r.file = std::move(body);
  return r;
}

net::Response handle_poll(TransferService& service, const net::Request& request) {
  const uint64_t last_id = parse_last_id(request.query("last_id"));
  Json list = Json::array();
  {
    // Messages are copied under the chat lock and only the copies are changed, so the stored
    // content keeps its local path.
    auto chat = service.chat.lock();
    for (const auto& m : *chat) {
      if (m.id <= last_id) continue;
      TransferChatMessage copy = m;
      // An image still at its local path gets a link the phone can load.
      if (copy.msg_type == "image" && !copy.content.starts_with("data:") &&
          !copy.content.starts_with("/download/")) {
        // The token is taken from the message id, so polling again registers the same token for
        // the same image.
        const std::string token = "temp_" + std::to_string(copy.id);
        // When the path has no last component, "image.png" is given instead of the path.
        const std::string name_source = last_component(copy.content).empty()
                                            ? std::string("image.png")
                                            : copy.content;
        service.register_download(token, copy.content);
        copy.content = download_link(token, name_source);
      }
      list.push_back(to_json(copy));
    }
  }
  net::Response r;
  r.headers.set("Content-Type", "application/json");
  r.headers.set("Cache-Control", "no-store");
  // With the replace handler, invalid UTF-8 in a message is replaced in the output instead of
  // throwing while the body is built.
  r.body = list.dump(-1, ' ', false, Json::error_handler_t::replace);
  return r;
}

std::string render_phone_page(std::string_view theme) {
  std::string safe;
  // Only ASCII letters, digits, '-' and '_' are kept: "dark\"><b" becomes "darkb", and a theme
  // with nothing left becomes "retro".
  for (char c : theme) {
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') safe += c;
  }
  if (safe.empty()) safe = "retro";
  std::string page(phone_page_html());
  replace_all(page, "{{THEME}}", safe);
  replace_all(page, "{{LOGO}}", logo_data_url());
  return page;
}

const std::string& logo_data_url() {
  // Encoded once on first use; later calls return the same string.
  static const std::string url = "data:image/png;base64," + base64_encode(logo_png());
  return url;
}

net::Response handle_page(TransferService& service, const net::Request& request) {
  // The theme is copied out under its lock, so the page is rendered without holding it.
  const std::string theme = *service.app().settings.theme.lock();
  net::Response r;
  r.headers.set("Content-Type", "text/html; charset=utf-8");
  r.headers.set("Cache-Control", "no-store");
  // The address may carry the pairing key: never pass it on to another site.
  r.headers.set("Referrer-Policy", "no-referrer");
  r.headers.set("X-Content-Type-Options", "nosniff");
  r.headers.set("X-Frame-Options", "DENY");
  r.headers.set("Content-Security-Policy",
                "default-src 'none'; img-src 'self' data: blob:; media-src 'self' blob:; "
                "style-src 'unsafe-inline'; script-src 'unsafe-inline'; "
                "connect-src 'self' ws: wss:; base-uri 'none'; form-action 'none'; "
                "frame-ancestors 'none'");
  r.body = render_phone_page(theme);
  return r;
}

}  // namespace nubo::transfer
