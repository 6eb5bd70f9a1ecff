/*
 * Tests download_and_install_update end to end: a loopback HTTP server serves an installer and its
 * ".sig" file, signed with an Ed25519 key made fresh for each run. The fixture's installer is a
 * shell script that touches a marker file. Updates go into a "tmp" folder created for each test.
 * options() wires the public key, that folder and a launch hook that records each path instead of
 * running it. Refused and failed updates must launch nothing and leave that folder empty.
 */
#include "desktop/update_installer.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <thread>

#include "loopback_http_server.h"
#include "platform/launch.h"
#include "support/temp_dir.h"

namespace nubo::desktop {
namespace {
namespace fs = std::filesystem;
using testing::LoopbackHttpServer;
using testing::TempDir;

// A throwaway publisher key pair made for each test run.
class TestKey {
 public:
  // EVP_PKEY_Q_keygen makes a new Ed25519 pair each time, so no two TestKey objects share a key;
  // the unique_ptr frees it with EVP_PKEY_free.
  TestKey() : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), EVP_PKEY_free) {}
  // Hex-encodes the 32-byte raw public key, high nibble first, giving 64 lowercase digits; for
  // example byte 0xA7 becomes "a7".
  std::string public_hex() const {
    unsigned char raw[32];
    size_t len = sizeof raw;
    EVP_PKEY_get_raw_public_key(key_.get(), raw, &len);
    std::string hex;
    for (size_t i = 0; i < len; ++i) {
      const char* digits = "0123456789abcdef";
      hex += digits[raw[i] >> 4];
      hex += digits[raw[i] & 15];
    }
    return hex;
  }
  // Ed25519 signs the whole message in one EVP_DigestSign call with no separate digest (null md),
  // so the buffer is sized to 64 bytes and trimmed to the length written.
  std::string sign(const std::string& data) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_.get());
    std::string sig(64, '\0');
    size_t len = sig.size();
    EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &len,
                   reinterpret_cast<const unsigned char*>(data.data()), data.size());
    sig.resize(len);
    return sig;
  }

 private:
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_;
};

class UpdateInstaller : public ::testing::Test {
 protected:
  UpdateInstaller() {
    // The path is single-quoted for the shell; StartsAVerifiedInstaller polls for this marker to
    // prove the script really ran.
    installer = "#!/bin/sh\ntouch '" + (dir / "installer-ran").string() + "'\n";
    // Kept apart from the marker and the test's own files, so no_leftovers can demand that the
    // whole folder is empty.
    downloads = dir / "tmp";
    fs::create_directory(downloads);
  }

  UpdateOptions options(std::string key_hex) {
    UpdateOptions o;
    o.public_key_hex = std::move(key_hex);
    o.temp_dir = downloads;
    // Records the path and reports success without executing anything; only
    // StartsAVerifiedInstaller swaps in a real detached launch.
    o.launch = [this](const fs::path& p) {
      launched.push_back(p);
      return Status{};
    };
    return o;
  }

  // Nothing left in the download folder.
  bool no_leftovers() const { return fs::is_empty(downloads); }

  TempDir dir;
  fs::path downloads;
  TestKey publisher;
  std::string installer;
  std::vector<fs::path> launched;
};

TEST_F(UpdateInstaller, StartsAVerifiedInstaller) {
  // A quote in the URL is just part of the URL: no shell sees it.
  LoopbackHttpServer server(
      {{"/it's/setup.run", installer}, {"/it's/setup.run.sig", publisher.sign(installer)}});
  UpdateOptions o = options(publisher.public_hex());
  o.launch = [this](const fs::path& p) {
    launched.push_back(p);
    return platform::launch_detached(p, {});
  };
  Status s = download_and_install_update(server.url("/it's/setup.run"), o);
  ASSERT_TRUE(s.ok()) << s.error();
  ASSERT_EQ(launched.size(), 1u);
  // The verified file is started from a subfolder of downloads, not from downloads itself: its
  // parent's parent is downloads.
  EXPECT_EQ(launched[0].filename(), "Nubo_Update_Installer");
  EXPECT_EQ(launched[0].parent_path().parent_path(), downloads);
  // Only its owner can reach the folder the verified file is started from.
  EXPECT_EQ(fs::status(launched[0].parent_path()).permissions(), fs::perms::owner_all);

  // launch_detached returns before the script runs, so the marker is polled every 10 ms for up to
  // 30 s.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!fs::exists(dir / "installer-ran") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(fs::exists(dir / "installer-ran")) << "the installer did not run";
}

TEST_F(UpdateInstaller, TheSignatureSitsBesideThePathNotAfterTheQuery) {
  // A download address with a query (a build number, a signed link) keeps it for the signature.
  LoopbackHttpServer server({{"/setup.run?build=7&t=a.b", installer},
                             {"/setup.run.sig?build=7&t=a.b", publisher.sign(installer)}});
  Status s = download_and_install_update(server.url("/setup.run?build=7&t=a.b"),
                                         options(publisher.public_hex()));
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_EQ(launched.size(), 1u);

  const std::pair<const char*, const char*> urls[] = {
      {"https://h/setup.run", "https://h/setup.run.sig"},
      {"https://h/setup.run?v=1", "https://h/setup.run.sig?v=1"},
      {"https://h/a/setup.run#top", "https://h/a/setup.run.sig#top"},
      {"https://h/setup.run?next=/x#y", "https://h/setup.run.sig?next=/x#y"},
  };
  for (const auto& [url, expected] : urls) EXPECT_EQ(signature_url_for(url), expected) << url;
}

TEST_F(UpdateInstaller, RefusesWhatDoesNotVerify) {
  TestKey stranger;
  std::string tampered = installer + "rm -rf \"$HOME\"\n";
  struct Case {
    const char* what;
    std::string body;
    std::string signature;
  };
  // Wrong key, body altered after signing, a 64-byte signature cut to 63 bytes, and no signature
  // at all; each must fail verification.
  const Case cases[] = {
      {"signed by another key", installer, stranger.sign(installer)},
      {"changed after signing", tampered, publisher.sign(installer)},
      {"signature cut short", installer, publisher.sign(installer).substr(0, 63)},
      {"empty signature", installer, ""},
  };
  for (const Case& c : cases) {
    LoopbackHttpServer server({{"/setup.run", c.body}, {"/setup.run.sig", c.signature}});
    Status s =
        download_and_install_update(server.url("/setup.run"), options(publisher.public_hex()));
    ASSERT_FALSE(s.ok()) << c.what;
    // rfind(prefix, 0) == 0 is a starts-with check, so extra detail may follow the fixed message.
    EXPECT_EQ(s.error().rfind("Update refused: the installer's signature does not verify", 0), 0u)
        << c.what << ": " << s.error();
    EXPECT_TRUE(launched.empty()) << c.what;
    EXPECT_TRUE(no_leftovers()) << c.what;
  }
}

TEST_F(UpdateInstaller, FailedDownloadsStartNothing) {
  std::ofstream(dir / "local.run", std::ios::binary) << installer;
  std::ofstream(dir / "local.run.sig", std::ios::binary) << publisher.sign(installer);
  const std::string local = "file://" + (dir / "local.run").string();
  LoopbackHttpServer server({{"/setup.run", installer},
                             {"/unsigned.run", installer},
                             {"/big.run", installer},
                             {"/big.run.sig", std::string(5000, 'x')},
                             {"/setup.run.sig", publisher.sign(installer)}});
  const std::string urls[] = {
      server.url("/missing.run"),
      server.url("/unsigned.run"),  // no .sig beside it
      server.url("/big.run"),       // a "signature" far too large to be one
      local,                        // signed, but not from the web
      "ftp://127.0.0.1:1/setup.run",
  };
  for (const std::string& url : urls) {
    Status s = download_and_install_update(url, options(publisher.public_hex()));
    ASSERT_FALSE(s.ok()) << url;
    EXPECT_EQ(s.error().rfind("Download failed: ", 0), 0u) << url << ": " << s.error();
    EXPECT_TRUE(launched.empty()) << url;
    EXPECT_TRUE(no_leftovers()) << url;
  }
}

TEST_F(UpdateInstaller, WithoutAPublisherKeyNothingIsFetched) {
  LoopbackHttpServer server(
      {{"/setup.run", installer}, {"/setup.run.sig", publisher.sign(installer)}});
  // Empty, blank, too short, and 64 characters that are not hex: all must be refused before any
  // request reaches the server.
  for (const std::string& key :
       {std::string(), std::string("   "), std::string("abcd"), std::string(64, 'z')}) {
    Status s = download_and_install_update(server.url("/setup.run"), options(key));
    ASSERT_FALSE(s.ok()) << key;
    EXPECT_EQ(s.error().rfind("Update refused: ", 0), 0u) << s.error();
  }
  EXPECT_EQ(server.requests(), 0);
  EXPECT_TRUE(launched.empty());
  EXPECT_TRUE(no_leftovers());
}

TEST_F(UpdateInstaller, LaunchFailureIsReported) {
  LoopbackHttpServer server(
      {{"/setup.run", installer}, {"/setup.run.sig", publisher.sign(installer)}});
  UpdateOptions o = options(publisher.public_hex());
  // The hook's error text must come back after the "Failed to launch installer: " prefix.
  o.launch = [](const fs::path&) -> Status { return Error{"Exec format error"}; };
  Status s = download_and_install_update(server.url("/setup.run"), o);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "Failed to launch installer: Exec format error");
}

}  // namespace
}  // namespace nubo::desktop
