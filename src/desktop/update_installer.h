#pragma once
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace nubo::desktop {

struct UpdateOptions {
  // The publisher's Ed25519 public key as 64 hex digits; empty when the build has none.
  std::string public_key_hex;
  // Where the installer is downloaded to.
  std::filesystem::path temp_dir;
  // Starts the verified installer without waiting for it.
  std::function<Status(const std::filesystem::path&)> launch;
};

// The options of this build: its publisher key, the system temporary folder and a real launch.
UpdateOptions system_update_options();

// Downloads `url` and its detached signature (the 64 raw bytes of an Ed25519 signature over
// the whole file) from signature_url_for(url), and starts the installer only when the signature verifies
// with the publisher key. Refuses before downloading when no key is configured. A download
// that fails or does not verify is deleted.
Status download_and_install_update(const std::string& url, const UpdateOptions& options);

// The installer's URL with ".sig" added to its path, before any query or fragment:
// "https://h/setup.run?t=1" -> "https://h/setup.run.sig?t=1".
std::string signature_url_for(const std::string& url);

// Whether `signature` is a valid Ed25519 signature of `data` by `public_key_hex`.
Status verify_ed25519(std::string_view data, std::string_view signature,
                      std::string_view public_key_hex);

}  // namespace nubo::desktop
