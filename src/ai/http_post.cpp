/*
 * Runs one blocking POST through libcurl and sorts the result by how far it got. Two callbacks
 * share a Transfer. The header callback tracks the last status line and marks the end of the final
 * header block, and the body callback collects up to the size cap. After curl_easy_perform,
 * headers_done decides whether a failure is a Transport or a Body stage, and a completed body is
 * made valid UTF-8.
 */
#include "ai/http_post.h"

#include <curl/curl.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>

#include "common/utf8.h"

namespace nubo::ai {
namespace {

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

struct Transfer {
  std::string body;
  bool too_large = false;
  bool headers_done = false;  // the final (non-1xx) response's header block ended
  long last_status = 0;
};

size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t bytes = size * n;
  // Returning fewer bytes than offered makes curl abort with a write error; too_large then picks
  // the size message over curl's own.
  if (t->body.size() + bytes > kMaxResponseBytes) {
    t->too_large = true;
    return 0;  // stops the transfer
  }
  t->body.append(data, bytes);
  return bytes;
}

size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::string_view line(data, size * n);
  if (line.starts_with("HTTP/")) {
    const size_t space = line.find(' ');
    // Every status line counts, interim ones too. atol reads the leading number, so "HTTP/1.1 100
    // Continue" gives 100 and a later "HTTP/1.1 200 OK" replaces it.
    t->last_status = space == std::string_view::npos ? 0 : std::atol(line.data() + space + 1);
  } else if ((line == "\r\n" || line == "\n") && t->last_status >= 200) {
    t->headers_done = true;
  }
  return size * n;
}

void init_curl_once() {
  static std::once_flag once;
  // curl_global_init must not run concurrently; call_once runs it once for the whole process.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

HttpOutcome http_post(const HttpPost& request) {
  init_curl_once();
  HttpOutcome out;
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) {
    out.error = "cannot start an HTTP transfer";
    return out;
  }
  std::unique_ptr<curl_slist, SlistDeleter> headers;
  for (const auto& h : request.headers) {
    // curl_slist_append returns the list head, or null on failure with the old list intact; once
    // the list exists, that head is the same pointer. Releasing before reset keeps unique_ptr from
    // freeing the list that next still heads.
    curl_slist* next = curl_slist_append(headers.get(), h.c_str());
    if (!next) {
      out.error = "out of memory for the request headers";
      return out;
    }
    (void)headers.release();
    headers.reset(next);
  }
  // An empty "Expect:" stops curl from waiting for "100 Continue" before larger bodies.
  if (curl_slist* next = curl_slist_append(headers.get(), "Expect:")) {
    (void)headers.release();
    headers.reset(next);
  }

  Transfer transfer;
  // curl writes its detailed failure text here; the buffer must outlive the perform call.
  char message[CURL_ERROR_SIZE] = {};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_POST, 1L);
  // curl does not copy POSTFIELDS; request.body stays alive until perform returns.
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // A redirect would carry the key elsewhere; it is answered as the status it is.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  // Keeps curl from using signals for timeouts, as needed when transfers run on several threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, message);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);

  const CURLcode rc = curl_easy_perform(c);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  if (rc != CURLE_OK) {
    out.error = transfer.too_large ? "the response is larger than 16 MiB"
                : message[0]       ? std::string(message)
                                   : std::string(curl_easy_strerror(rc));
    // A time limit hit mid-body after "HTTP/1.1 200" gives the Body stage with status 200. A
    // failure before the headers ended gives Transport with status 0.
    out.stage = transfer.headers_done ? HttpOutcome::Stage::Body : HttpOutcome::Stage::Transport;
    out.status = transfer.headers_done ? status : 0;
    return out;
  }
  out.stage = HttpOutcome::Stage::Done;
  out.status = status;
  out.body = to_valid_utf8(transfer.body);
  return out;
}

std::string status_text(long status) {
  static const std::map<long, const char*> kReasons = {
      {100, "Continue"}, {101, "Switching Protocols"}, {200, "OK"}, {201, "Created"},
      {202, "Accepted"}, {203, "Non Authoritative Information"}, {204, "No Content"},
      {205, "Reset Content"}, {206, "Partial Content"}, {300, "Multiple Choices"},
      {301, "Moved Permanently"}, {302, "Found"}, {303, "See Other"}, {304, "Not Modified"},
      {307, "Temporary Redirect"}, {308, "Permanent Redirect"}, {400, "Bad Request"},
      {401, "Unauthorized"}, {402, "Payment Required"}, {403, "Forbidden"}, {404, "Not Found"},
      {405, "Method Not Allowed"}, {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"}, {408, "Request Timeout"}, {409, "Conflict"},
      {410, "Gone"}, {411, "Length Required"}, {412, "Precondition Failed"},
      {413, "Payload Too Large"}, {414, "URI Too Long"}, {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"}, {417, "Expectation Failed"}, {418, "I'm a teapot"},
      {421, "Misdirected Request"}, {422, "Unprocessable Entity"}, {423, "Locked"},
      {424, "Failed Dependency"}, {426, "Upgrade Required"}, {428, "Precondition Required"},
      {429, "Too Many Requests"}, {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"}, {500, "Internal Server Error"},
      {501, "Not Implemented"}, {502, "Bad Gateway"}, {503, "Service Unavailable"},
      {504, "Gateway Timeout"}, {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"}, {507, "Insufficient Storage"}, {508, "Loop Detected"},
      {510, "Not Extended"}, {511, "Network Authentication Required"}};
  auto it = kReasons.find(status);
  // Codes outside the table, such as 0 or 499, read as "499 <unknown status code>".
  return std::to_string(status) + " " + (it == kReasons.end() ? "<unknown status code>" : it->second);
}

}  // namespace nubo::ai
