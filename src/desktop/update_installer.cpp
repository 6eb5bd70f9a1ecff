/*
 * Downloads an update installer and its detached Ed25519 signature, checks the signature against
 * the build's publisher key, and starts the installer only when it verifies.
 * download_and_install_update() first makes sure the key decodes to 32 bytes. It then creates a
 * private folder under the temporary folder and downloads the installer into it. It fetches the
 * `.sig` URL into a string capped at 4096 bytes, reads the installer back from disk, verifies it
 * and makes it executable before the launch. FolderCleanup deletes the folder on every early
 * return; only a successful launch keeps it.
 */
#include "desktop/update_installer.h"

#include <curl/curl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <vector>

#include "common/text.h"
#include "core/build_config.h"
#include "platform/launch.h"
#include "platform/system.h"

namespace nubo::desktop {
namespace fs = std::filesystem;

namespace {

constexpr const char* kInstallerName = "Nubo_Update_Installer";
constexpr size_t kEd25519KeyBytes = 32;
constexpr size_t kEd25519SignatureBytes = 64;
// A signature file is 64 bytes; anything much larger is not one.
constexpr size_t kMaxSignatureDownload = 4096;

// Two hex digits per byte, either case: "0aF3" gives {0x0a, 0xf3}. An odd length or any non-hex
// character gives none; an empty string gives an empty vector, which the 32-byte checks reject.
std::optional<std::vector<unsigned char>> decode_hex(std::string_view hex) {
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  if (hex.size() % 2 != 0) return std::nullopt;
  std::vector<unsigned char> out;
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int hi = nibble(hex[i]);
    const int lo = nibble(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<unsigned char>(hi * 16 + lo));
  }
  return out;
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

// Runs one GET, handing the body to `write` (a curl write callback with `sink` as its data).
Status http_get(const std::string& url, curl_write_callback write, void* sink) {
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return Error{"cannot start a transfer"};
  char message[CURL_ERROR_SIZE] = {};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, message);
  // The URL comes from the page: only web transfers, also after redirects.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  // FAILONERROR turns HTTP statuses of 400 and above into a failed transfer, so an error page is
  // never kept as the body.
  curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, write);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, sink);
  const CURLcode rc = curl_easy_perform(c);
  // The error buffer holds libcurl's detailed message when it wrote one; otherwise the generic
  // text for the code is used.
  if (rc != CURLE_OK) return Error{message[0] ? message : curl_easy_strerror(rc)};
  return {};
}

size_t write_to_file(char* data, size_t size, size_t count, void* sink) {
  // A short write returns less than size times count, which libcurl treats as a write error and
  // ends the transfer.
  return std::fwrite(data, size, count, static_cast<std::FILE*>(sink)) * size;
}

size_t write_to_small_string(char* data, size_t size, size_t count, void* sink) {
  auto* out = static_cast<std::string*>(sink);
  const size_t n = size * count;
  // With 4000 bytes already held, a 200-byte chunk would reach 4200, so 0 is returned and the
  // transfer fails rather than growing the string.
  if (out->size() + n > kMaxSignatureDownload) return 0;  // aborts the transfer
  out->append(data, n);
  return n;
}

Status download_to_file(const std::string& url, const fs::path& file) {
  // "x": the file must not exist yet, so nothing planted in its place is written through.
  std::FILE* out = std::fopen(file.c_str(), "wbx");
  if (!out) return Error{"cannot create " + file.string()};
  Status got = http_get(url, write_to_file, out);
  // The file is closed on every path; a close failure becomes the error only when the transfer
  // itself succeeded, so a transfer error is never masked. A partial file is left for
  // FolderCleanup.
  const bool closed = std::fclose(out) == 0;
  if (got && !closed) return Error{"cannot write " + file.string()};
  return got;
}

// A fresh folder in the temporary folder that only this user can enter: the temporary folder
// is shared, and the file we verify must be the file we start.
Result<fs::path> make_private_folder(const fs::path& parent) {
  // Up to eight tries, each with a fresh 16-hex-digit name made from 8 random bytes.
  for (int attempt = 0; attempt < 8; ++attempt) {
    unsigned char random[8];
    if (RAND_bytes(random, sizeof random) != 1) return Error{"no random source"};
    std::string name = "Nubo_Update_";
    for (unsigned char b : random) {
      const char* digits = "0123456789abcdef";
      name += digits[b >> 4];
      name += digits[b & 15];
    }
    const fs::path dir = parent / name;
    std::error_code ec;
    // create_directory returns false with no error when the name already exists; that case and
    // file_exists both count as taken, and any other error ends the search.
    if (!fs::create_directory(dir, ec)) {
      if (ec && ec != std::errc::file_exists) return Error{ec.message()};
      continue;  // taken: try another name
    }
    // The replace option sets exactly owner read, write and execute, dropping group and other
    // access; if that fails, the empty folder is removed again.
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
    if (ec) {
      fs::remove(dir, ec);
      return Error{"cannot make " + dir.string() + " private"};
    }
    return dir;
  }
  return Error{"cannot create a download folder in " + parent.string()};
}

// Removes the download folder unless the installer was started from it.
class FolderCleanup {
 public:
  explicit FolderCleanup(fs::path dir) : dir_(std::move(dir)) {}
  // Removal errors are ignored; a kept folder has an empty path and is left alone.
  ~FolderCleanup() {
    if (dir_.empty()) return;
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  void keep() { dir_.clear(); }

 private:
  fs::path dir_;
};

std::optional<std::string> read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  // bad() reports a read error; reaching the end of the file alone does not set it.
  if (in.bad()) return std::nullopt;
  return std::move(ss).str();
}

}  // namespace

Status verify_ed25519(std::string_view data, std::string_view signature,
                      std::string_view public_key_hex) {
  // Whitespace around the hex key is allowed, but it must decode to exactly 32 bytes.
  auto key = decode_hex(trim(public_key_hex));
  if (!key || key->size() != kEd25519KeyBytes) return Error{"the publisher key is not valid"};
  if (signature.size() != kEd25519SignatureBytes) return Error{"the signature is malformed"};
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key->data(), key->size()),
      EVP_PKEY_free);
  if (!pkey) return Error{"the publisher key is not valid"};
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // Ed25519 is verified in one pass, so no digest is given to the init and the whole message goes
  // to EVP_DigestVerify.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) {
    return Error{"the signature cannot be checked"};
  }
  const int ok = EVP_DigestVerify(
      ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
      reinterpret_cast<const unsigned char*>(data.data()), data.size());
  // Any result other than 1, errors included, counts as a mismatch.
  if (ok != 1) return Error{"the signature does not match"};
  return {};
}

std::string signature_url_for(const std::string& url) {
  // The path ends at the query or the fragment, whichever comes first.
  const size_t end = url.find_first_of("?#");
  if (end == std::string::npos) return url + ".sig";
  return url.substr(0, end) + ".sig" + url.substr(end);
}

UpdateOptions system_update_options() {
  UpdateOptions o;
  o.public_key_hex = build::kUpdatePublicKey;
  o.temp_dir = platform::temp_dir();
  // The installer starts with no arguments, detached from this process.
  o.launch = [](const fs::path& installer) { return platform::launch_detached(installer, {}); };
  return o;
}

Status download_and_install_update(const std::string& url, const UpdateOptions& options) {
  // The key is checked before the folder is made or anything is downloaded, so a build without a
  // usable key touches neither the network nor the disk.
  if (trim(options.public_key_hex).empty()) {
    return Error{"Update refused: this build has no publisher key to verify installers with"};
  }
  if (auto key = decode_hex(trim(options.public_key_hex));
      !key || key->size() != kEd25519KeyBytes) {
    return Error{"Update refused: the publisher key of this build is not a valid Ed25519 key"};
  }
  std::printf("Downloading update from: %s\n", url.c_str());
  std::fflush(stdout);

  auto folder = make_private_folder(options.temp_dir);
  if (!folder) return Error{"Failed to execute download command: " + folder.error()};
  // From here on, every return removes the folder and whatever was downloaded into it.
  FolderCleanup cleanup(folder.value());
  const fs::path installer = folder.value() / kInstallerName;

  if (auto s = download_to_file(url, installer); !s) return Error{"Download failed: " + s.error()};
  std::string signature;
  const std::string signature_url = signature_url_for(url);
  // The signature is fetched only after the installer arrived; both transfers must succeed before
  // anything is verified.
  if (auto s = http_get(signature_url, write_to_small_string, &signature); !s) {
    return Error{"Download failed: " + signature_url + ": " + s.error()};
  }
  auto bytes = read_file(installer);
  if (!bytes) return Error{"Download failed: cannot read " + installer.string()};
  // The bytes verified are the ones read back from the file that will be launched.
  if (auto v = verify_ed25519(*bytes, signature, options.public_key_hex); !v) {
    return Error{"Update refused: the installer's signature does not verify (" + v.error() + ")"};
  }

  std::error_code ec;
  // On POSIX, fopen creates files without execute permission; this grants the owner read, write
  // and execute and nothing to anyone else.
  fs::permissions(installer, fs::perms::owner_all, fs::perm_options::replace, ec);
  if (ec) return Error{"Failed to launch installer: " + ec.message()};
  std::printf("Starting installer: %s\n", installer.c_str());
  std::fflush(stdout);
  if (auto s = options.launch(installer); !s) {
    return Error{"Failed to launch installer: " + s.error()};
  }
  // The installer runs from the folder, so the folder is kept only once the launch has succeeded.
  cleanup.keep();
  return {};
}

}  // namespace nubo::desktop
