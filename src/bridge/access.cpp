/*
 * These are the loopback bridge's rules as free functions. They cover creating the token,
 * comparing it in constant time and proving it with an HMAC, checking Host and Origin, splitting a
 * request target, building and parsing the page URL, mapping extensions to content types, and
 * parsing Range headers. FileRoots canonicalises its roots once when it is built. After that,
 * resolve checks each request's canonical path against those roots and returns an HTTP status with
 * a reason.
 */
#include "bridge/access.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>

#include "common/random_hex.h"

namespace nubo::bridge {
namespace fs = std::filesystem;

namespace {

// Compares byte by byte, ignoring ASCII case. The size test comes first so that std::equal never
// reads past the end of `b`.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// A result of -1 marks a character that is not hex; parse_page_url uses this to reject tokens.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Rejects an empty string, a sign, trailing characters ("12a") and values above uint64_t
// (from_chars reports out of range).
std::optional<uint64_t> parse_u64(std::string_view s) {
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// Whether `inner` equals `root` or lies below it, compared by whole path components.
bool is_within(const fs::path& root, const fs::path& inner) {
  // std::mismatch compares whole components. So root /home/a does not contain /home/ab, although
  // it would as a string prefix.
  auto [r, i] = std::mismatch(root.begin(), root.end(), inner.begin(), inner.end());
  return r == root.end();
}

}  // namespace

Result<std::string> make_token() { return random_hex(32); }

bool token_matches(std::string_view expected, std::string_view given) {
  // The length is not secret (every token has the same one); the bytes are.
  if (expected.empty() || expected.size() != given.size()) return false;
  // An empty expected token was already refused above, so an unset token never matches, not even
  // an empty given one.
  return CRYPTO_memcmp(expected.data(), given.data(), expected.size()) == 0;
}

std::optional<std::string> token_proof(std::string_view token, std::string_view nonce) {
  // The nonce is checked for length and hex digits, in either case, before any hashing.
  if (token.empty() || nonce.size() < 16 || nonce.size() > 128) return std::nullopt;
  for (char c : nonce) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
  }
  const std::string message = "nubo-proof:" + std::string(nonce);
  unsigned char mac[EVP_MAX_MD_SIZE];
  size_t length = 0;
  // This is a one-shot HMAC in the default library context. For SHA-256, `length` comes back as
  // 32, giving 64 hex characters.
  if (!EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, token.data(), token.size(),
                 reinterpret_cast<const unsigned char*>(message.data()), message.size(), mac,
                 sizeof mac, &length)) {
    return std::nullopt;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < length; ++i) {
    // The high nibble is written before the low one, so byte 0x3c becomes "3c".
    out += kHex[mac[i] >> 4];
    out += kHex[mac[i] & 15];
  }
  return out;
}

bool host_allowed(std::string_view host, uint16_t port) {
  const std::string p = std::to_string(port);
  return iequals(host, "127.0.0.1:" + p) || iequals(host, "localhost:" + p);
}

bool origin_allowed(std::string_view origin, uint16_t port) {
  const std::string p = std::to_string(port);
  return iequals(origin, "http://127.0.0.1:" + p) || iequals(origin, "http://localhost:" + p);
}

// The path is everything before the first '?' and is not decoded. Pairs are split on '&' and empty
// pairs are skipped. A key without '=' gets an empty value. For example, "/file?path=a&&x" gives
// path "/file" and query {path: "a", x: ""}.
std::optional<Target> split_target(std::string_view target) {
  Target t;
  const size_t q = target.find('?');
  t.path = std::string(target.substr(0, q));
  if (q == std::string_view::npos) return t;
  std::string_view rest = target.substr(q + 1);
  while (!rest.empty()) {
    const size_t amp = rest.find('&');
    const std::string_view pair = rest.substr(0, amp);
    // Once no '&' is left, `rest` becomes empty and the loop ends after this pair.
    rest = amp == std::string_view::npos ? std::string_view{} : rest.substr(amp + 1);
    if (pair.empty()) continue;
    const size_t eq = pair.find('=');
    auto key = percent_decode(pair.substr(0, eq));
    auto value = percent_decode(eq == std::string_view::npos ? "" : pair.substr(eq + 1));
    if (!key || !value) return std::nullopt;
    if (!t.query.emplace(std::move(*key), std::move(*value)).second) return std::nullopt;
  }
  return t;
}

std::string make_page_url(uint16_t port, std::string_view token) {
  return "http://127.0.0.1:" + std::to_string(port) + "/#token=" + std::string(token);
}

std::optional<PageAddress> parse_page_url(std::string_view url) {
  constexpr std::string_view kPrefix = "http://127.0.0.1:";
  constexpr std::string_view kMiddle = "/#token=";
  if (url.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
  url.remove_prefix(kPrefix.size());
  const size_t mid = url.find(kMiddle);
  if (mid == std::string_view::npos) return std::nullopt;
  auto port = parse_u64(url.substr(0, mid));
  // Port 0 and values above 65535 are refused before the narrowing cast.
  if (!port || *port == 0 || *port > 65535) return std::nullopt;
  PageAddress a;
  a.port = static_cast<uint16_t>(*port);
  a.token = std::string(url.substr(mid + kMiddle.size()));
  const bool hex = std::all_of(a.token.begin(), a.token.end(), [](char c) {
    return hex_value(c) >= 0;
  });
  // The token must be non-empty hex, in either case, and it runs to the end of the URL.
  if (a.token.empty() || !hex) return std::nullopt;
  return a;
}

std::string_view content_type_for(const fs::path& path) {
  static const std::map<std::string, std::string_view, std::less<>> kTypes = {
      {".apng", "image/apng"},      {".avif", "image/avif"},       {".bmp", "image/bmp"},
      {".gif", "image/gif"},        {".ico", "image/x-icon"},      {".jpeg", "image/jpeg"},
      {".jpg", "image/jpeg"},       {".png", "image/png"},         {".svg", "image/svg+xml"},
      {".tif", "image/tiff"},       {".tiff", "image/tiff"},       {".webp", "image/webp"},
      {".avi", "video/x-msvideo"},  {".m4v", "video/mp4"},         {".mkv", "video/x-matroska"},
      {".mov", "video/quicktime"},  {".mp4", "video/mp4"},         {".mpeg", "video/mpeg"},
      {".mpg", "video/mpeg"},       {".ogv", "video/ogg"},         {".webm", "video/webm"},
      {".flac", "audio/flac"},      {".m4a", "audio/mp4"},         {".mp3", "audio/mpeg"},
      {".oga", "audio/ogg"},        {".ogg", "audio/ogg"},         {".opus", "audio/ogg"},
      {".wav", "audio/wav"},        {".pdf", "application/pdf"},   {".json", "application/json"},
      {".txt", "text/plain; charset=utf-8"},
  };
  // The extension includes its dot and is lowercased, so ".JPG" maps like ".jpg". "a.tar.gz"
  // yields ".gz" and a file with no extension yields "". Both fall back to octet-stream.
  std::string ext = path.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  auto it = kTypes.find(ext);
  return it == kTypes.end() ? std::string_view("application/octet-stream") : it->second;
}

// Examples for size 1000: "bytes=500-" gives first 500 and length 500. "bytes=-200" gives first
// 800 and length 200. "bytes=900-2000" clamps the end to 999, giving length 100. "bytes=1000-" is
// unsatisfiable, and "bytes=5-3" gives the whole file.
ByteRange parse_range(std::string_view header, uint64_t size) {
  ByteRange whole{ByteRange::Whole, 0, size};
  constexpr std::string_view kUnit = "bytes=";
  if (header.substr(0, kUnit.size()) != kUnit) return whole;
  std::string_view spec = header.substr(kUnit.size());
  if (spec.find(',') != std::string_view::npos) return whole;
  const size_t dash = spec.find('-');
  if (dash == std::string_view::npos) return whole;
  const std::string_view a = spec.substr(0, dash);
  const std::string_view b = spec.substr(dash + 1);
  ByteRange none{ByteRange::Unsatisfiable, 0, 0};
  if (a.empty()) {
    // "bytes=-N": the last N bytes.
    auto n = parse_u64(b);
    if (!n) return whole;
    // A suffix of zero bytes, or any suffix of an empty file, cannot be satisfied.
    if (*n == 0 || size == 0) return none;
    const uint64_t len = std::min(*n, size);
    return {ByteRange::Partial, size - len, len};
  }
  auto first = parse_u64(a);
  if (!first) return whole;
  // For an empty file `last` is 0, but the check below then returns `none`. So the length is
  // computed only when first < size, and then last >= first always holds.
  uint64_t last = size == 0 ? 0 : size - 1;
  if (!b.empty()) {
    auto l = parse_u64(b);
    if (!l || *l < *first) return whole;
    last = std::min(*l, last);
  }
  if (*first >= size) return none;
  return {ByteRange::Partial, *first, last - *first + 1};
}

// Roots are canonicalised here once, so links in a root's own path are resolved a single time.
// `given_` keeps the lexically normal configured form alongside each surviving root.
FileRoots::FileRoots(const std::vector<fs::path>& roots) {
  for (const auto& r : roots) {
    std::error_code ec;
    fs::path real = fs::canonical(r, ec);
    // A root that does not exist cannot hold anything to serve.
    if (ec) continue;
    roots_.push_back(std::move(real));
    given_.push_back(r.lexically_normal());
  }
}

bool FileRoots::contains(const fs::path& p) const {
  return std::any_of(roots_.begin(), roots_.end(),
                     [&](const fs::path& root) { return is_within(root, p); });
}

FileRoots::Lookup FileRoots::resolve(std::string_view requested) const {
  Lookup out;
  const fs::path asked(requested);
  if (requested.empty() || !asked.is_absolute()) {
    return {400, "The path must be absolute", {}};
  }
  // The real path against the real roots: a symbolic link may point anywhere, and a root
  // itself may be reached through one (a home folder that is a link).
  std::error_code ec;
  // canonical follows every link and fails when the path does not exist.
  fs::path real = fs::canonical(asked, ec);
  if (ec) {
    // Missing: say so only inside the roots, so that nothing else can be probed.
    const fs::path written = asked.lexically_normal();
    // A missing path is tested both against the real roots and as configured. A missing file under
    // a root reached through a link therefore still answers 404.
    const bool inside = contains(written) || std::any_of(given_.begin(), given_.end(), [&](auto& r) {
                          return is_within(r, written);
                        });
    return inside ? Lookup{404, "Not found", {}} : Lookup{403, "Outside the allowed folders", {}};
  }
  // For an existing path only the real path decides: a link inside a root that points outside it
  // gets 403.
  if (!contains(real)) return {403, "Outside the allowed folders", {}};
  // Directories, devices and anything else that is not a regular file are refused even inside the
  // roots.
  if (!fs::is_regular_file(real, ec)) return {403, "Not a regular file", {}};
  out.path = std::move(real);
  return out;
}

}  // namespace nubo::bridge
