#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/percent_encoding.h"
#include "common/result.h"

// The rules of the loopback transport, kept apart from the sockets so they can be tested alone.
namespace nubo::bridge {

// A fresh per-run secret: 256 random bits as lowercase hex.
Result<std::string> make_token();
// Constant-time comparison, so the token cannot be guessed byte by byte from response times.
bool token_matches(std::string_view expected, std::string_view given);

// Shows a page that knows the token that this server knows it too, without the page sending
// it: HMAC-SHA256 keyed with the token over "nubo-proof:" and the page's random nonce (16 to
// 128 hex digits), as lowercase hex. A page that outlived its core asks before it reconnects,
// so that it never hands the token to another program that took the port meanwhile. None for
// a malformed nonce.
std::optional<std::string> token_proof(std::string_view token, std::string_view nonce);

// Host header allowed for a server on `port`: "127.0.0.1:PORT" or "localhost:PORT". Anything
// else may be a foreign site reaching us through DNS rebinding.
bool host_allowed(std::string_view host, uint16_t port);
// Origin header allowed for the page's own origin ("http://127.0.0.1:PORT", "http://localhost:PORT").
bool origin_allowed(std::string_view origin, uint16_t port);

// A request target split into its path and its decoded query parameters. None when the query
// is malformed or names a key twice (which value counts would be ambiguous).
struct Target {
  std::string path;
  std::map<std::string, std::string, std::less<>> query;
};
std::optional<Target> split_target(std::string_view target);

// "http://127.0.0.1:PORT/#token=TOKEN" and back.
std::string make_page_url(uint16_t port, std::string_view token);
struct PageAddress {
  uint16_t port = 0;
  std::string token;
};
std::optional<PageAddress> parse_page_url(std::string_view url);

// Content-Type for a served file, by its extension; "application/octet-stream" when unknown.
std::string_view content_type_for(const std::filesystem::path& path);

// The answer to a Range header for a file of `size` bytes (single ranges only; a header that is
// absent, malformed or asks for several ranges gets the whole file, as RFC 9110 allows).
struct ByteRange {
  enum Kind { Whole, Partial, Unsatisfiable } kind = Whole;
  uint64_t first = 0;
  uint64_t length = 0;
};
ByteRange parse_range(std::string_view header, uint64_t size);

// Files the file route may serve: regular files whose real path lies under the real path of
// one of the roots.
class FileRoots {
 public:
  explicit FileRoots(const std::vector<std::filesystem::path>& roots);

  struct Lookup {
    unsigned status = 200;  // HTTP status: 200, 400, 403 or 404
    std::string reason;     // when status is not 200
    std::filesystem::path path;
  };
  // `requested` is the already-decoded absolute path from the request.
  Lookup resolve(std::string_view requested) const;

 private:
  bool contains(const std::filesystem::path& p) const;
  std::vector<std::filesystem::path> roots_;  // real paths: these decide
  std::vector<std::filesystem::path> given_;  // as configured, only to word a refusal
};

}  // namespace nubo::bridge
