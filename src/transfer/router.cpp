/*
 * Decides what happens to each incoming request of the transfer server. The pairing key is checked
 * before anything else, from the `key` query parameter first and then from the cookie. The path is
 * then matched either as a download token under "/download/" or exactly against kRoutes, followed
 * by the method check. The request is then answered at once, turned into a WebSocket, given a
 * bounded body read for /send_text and /upload_chunk, or streamed to disk for /upload.
 */
#include "transfer/router.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "common/percent_encoding.h"
#include "transfer/access_key.h"
#include "transfer/presence_session.h"
#include "transfer/receive_routes.h"
#include "transfer/serve_routes.h"
#include "transfer/transfer_service.h"

namespace nubo::transfer {

namespace {

struct RouteInfo {
  std::string_view path;
  std::string_view method;
};
// Paths are compared exactly with the request path, so a trailing slash or another case is 404.
constexpr std::array<RouteInfo, 6> kRoutes = {{{"/", "GET"},
                                               {"/ws", "GET"},
                                               {"/poll", "GET"},
                                               {"/upload", "POST"},
                                               {"/upload_chunk", "POST"},
                                               {"/send_text", "POST"}}};
constexpr std::string_view kDownloadPrefix = "/download/";

bool iequals(std::string_view a, std::string_view b) {
  // Compares ASCII letters without case, byte for byte; strings of different lengths never match.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

net::Response empty(unsigned status) {
  net::Response r;
  r.status = status;
  return r;
}

net::Response method_not_allowed(std::string_view allowed) {
  net::Response r = net::text_response(405, "Method not allowed");
  r.headers.set("Allow", allowed);
  return r;
}

// A WebSocket from a page of another site is refused even with a cookie.
bool same_origin(const net::Request& head) {
  auto origin = head.headers.get("Origin");
  // A request without an Origin header is let through.
  if (!origin) return true;  // not a browser
  const std::string_view host = head.header("Host");
  return iequals(*origin, "http://" + std::string(host)) ||
         iequals(*origin, "https://" + std::string(host));
}

}  // namespace

net::Response not_paired() {
  net::Response r = net::text_response(
      401, "Not paired: scan the QR code shown by Nubo on the computer again. "
           "未配对：请重新扫描电脑上 Nubo 显示的二维码。");
  r.headers.set("Cache-Control", "no-store");
  return r;
}

net::Plan route_request(TransferService& service, net::Request& head) {
  const std::string_view path = head.path();
  const auto query_key = head.query("key");
  const auto cookie_key = cookie_value(head.header("Cookie"), kKeyCookie);
  // Which source matched is kept, because only a key given in the query leads to a pairing cookie.
  const bool by_query = query_key && service.authorized(*query_key);
  if (!by_query && !(cookie_key && service.authorized(*cookie_key))) {
    return net::Plan::respond(not_paired());
  }

  std::string_view allowed;
  std::string token;
  // "/download/" with nothing after it skips this branch and ends as 404 in the table lookup.
  if (path.starts_with(kDownloadPrefix) && path.size() > kDownloadPrefix.size()) {
    auto decoded = percent_decode(path.substr(kDownloadPrefix.size()));
    // A token that fails to decode, or decodes to text containing '/', such as "a%2Fb", is 404.
    if (!decoded || decoded->find('/') != std::string::npos) return net::Plan::respond(empty(404));
    token = std::move(*decoded);
    allowed = "GET";
  } else {
    auto it = std::find_if(kRoutes.begin(), kRoutes.end(),
                           [&](const RouteInfo& r) { return r.path == path; });
    if (it == kRoutes.end()) return net::Plan::respond(empty(404));
    allowed = it->method;
  }
  // The method is compared exactly, so "get" in lowercase gets 405 with the Allow header.
  if (head.method != allowed) return net::Plan::respond(method_not_allowed(allowed));

  if (!token.empty()) return net::Plan::respond(handle_download(service, head, token));
  if (path == "/") {
    net::Response page = handle_page(service, head);
    // The first load from the QR code's address pairs this browser.
    if (by_query) page.headers.add("Set-Cookie", pairing_cookie(*query_key));
    return net::Plan::respond(std::move(page));
  }
  if (path == "/ws") {
    // A missing upgrade is answered 426 before the origin is checked.
    if (!iequals(head.header("Upgrade"), "websocket")) {
      net::Response r = net::text_response(426, "Expected a WebSocket upgrade");
      r.headers.set("Upgrade", "websocket");
      return net::Plan::respond(std::move(r));
    }
    if (!same_origin(head)) return net::Plan::respond(net::text_response(403, "Foreign origin"));
    return presence_plan(service);
  }
  if (path == "/poll") return net::Plan::respond(handle_poll(service, head));
  if (path == "/send_text") {
    return net::Plan::read_body(
        kTextBodyLimit, net::text_response(413, "Text too large: at most 16 MiB per message"),
        [&service](net::Request& r) { return handle_send_text(service, r); });
  }
  if (path == "/upload_chunk") {
    return net::Plan::read_body(
        kChunkBodyLimit,
        net::text_response(413, "Chunk too large: a chunk request may carry at most 16 MiB"),
        [&service](net::Request& r) { return handle_upload_chunk(service, r); });
  }
  // Only "/upload" can reach here: every other table path returned above, and its method was
  // checked.
  return plan_upload(service, head);  // "/upload"
}

}  // namespace nubo::transfer
