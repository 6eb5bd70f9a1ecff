/*
 * Tests the anonymous identifier and the daily usage ping. The fingerprint is the first eight hex
 * digits of the SHA-256 of the trimmed /etc/machine-id. The identifier pads it with zero groups to
 * the 36-character UUID layout and is stored in the app.anon_id setting. claim_daily_ping stores
 * the last UTC date, so each date is claimed once.
 */
#include "core/machine_identity.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "common/sha256.h"
#include "common/text.h"
#include "core/usage_ping.h"
#include "support/app_fixture.h"

namespace nubo {
namespace {

using testing::AppFixture;

TEST(MachineIdentity, FingerprintIsTheDigestPrefixOfTheMachineId) {
  const std::string fp = machine_fingerprint();
  EXPECT_TRUE(std::regex_match(fp, std::regex("[0-9a-f]{8}"))) << fp;
  std::ifstream in("/etc/machine-id");
  // The file may be absent or blank, and then only the format of the fingerprint is checked.
  if (in) {
    std::string id((std::istreambuf_iterator<char>(in)), {});
    if (!trim(id).empty()) {
      EXPECT_EQ(fp, sha256_hex(trim(id)).substr(0, 8));
    }
  }
  EXPECT_EQ(anonymous_id(), fp + "-0000-0000-0000-000000000000");
  EXPECT_EQ(anonymous_id().size(), 36u);
}

TEST(MachineIdentity, CreatedOnFirstStartThenKept) {
  AppFixture f;
  auto db = f.app->db.lock();
  EXPECT_EQ(ensure_anonymous_id(*db), anonymous_id());
  EXPECT_EQ(db->get_setting("app.anon_id").value(), anonymous_id());
  EXPECT_EQ(ensure_anonymous_id(*db), anonymous_id());
}

TEST(MachineIdentity, IdentifierOfAnotherFormIsReplaced) {
  for (const char* old : {"3f1c2a9e-5b7d-4c1e-9a2b-8d6e4f0a1b2c", "deadbeef-0000-0000-0000-000000000000",
                          ""}) {
    SCOPED_TRACE(old);
    AppFixture f;
    auto db = f.app->db.lock();
    // A zero-padded value with another prefix and an empty value are replaced as well.
    ASSERT_TRUE(db->set_setting("app.anon_id", old).ok());
    // This run still reports what it read; the next one reports the migrated value.
    EXPECT_EQ(ensure_anonymous_id(*db), old);
    EXPECT_EQ(db->get_setting("app.anon_id").value(), anonymous_id());
  }
}

TEST(UsagePing, OncePerUtcDay) {
  AppFixture f;
  auto db = f.app->db.lock();
  EXPECT_TRUE(claim_daily_ping(*db, "2026-12-16"));
  EXPECT_EQ(db->get_setting("app.last_ping_date").value(), "2026-12-16");
  // Only the stored date decides: the same date again returns false, and a different date is
  // claimed and stored.
  EXPECT_FALSE(claim_daily_ping(*db, "2026-12-16"));
  EXPECT_TRUE(claim_daily_ping(*db, "2026-12-17"));
}

TEST(UsagePing, DatesAreUtcAndUrlNeedsAConfiguredHost) {
  using namespace std::chrono;
  // 2026-12-16 00:00:30 UTC, which is still the 15th in the Americas.
  const sys_seconds t{seconds{1797379230}};
  EXPECT_EQ(utc_date(t), "2026-12-16");
  // ping_url puts the version and id into the query of an HTTPS request to the host's ping path,
  // and returns an empty URL when no host is configured.
  EXPECT_EQ(ping_url("", "0.2.7", "id"), "");
  EXPECT_EQ(ping_url("usage.example", "0.2.7", "abcd1234-0000-0000-0000-000000000000"),
            "https://usage.example/api/v1/ping?v=0.2.7&id=abcd1234-0000-0000-0000-000000000000");
}

}  // namespace
}  // namespace nubo
