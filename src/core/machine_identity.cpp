/*
 * Derives a short hardware-based fingerprint and the UUID-shaped anonymous identifier built from
 * it, and keeps the stored app.anon_id in line with the current machine. ensure_anonymous_id reads
 * the setting, writes a new identifier when none is stored, and rewrites it when it does not begin
 * with this machine's fingerprint.
 */
#include "core/machine_identity.h"

#include <cstdio>

#include "common/sha256.h"
#include "history/database.h"
#include "platform/system.h"

namespace nubo {

std::string machine_fingerprint() {
  auto identity = platform::machine_identity();
  std::string text;
  if (identity) {
    text = identity.value();
  } else {
    std::fprintf(stderr, "[WARN] Failed to get machine UID: %s. Using fallback.\n",
                 identity.error().c_str());
    text = platform::fallback_identity();
  }
  return sha256_hex(text).substr(0, 8);
}

std::string anonymous_id_from(const std::string& fingerprint) {
  // A fingerprint such as "a1b2c3d4" gives the 36-character
  // "a1b2c3d4-0000-0000-0000-000000000000".
  return fingerprint + "-0000-0000-0000-000000000000";
}

std::string anonymous_id() { return anonymous_id_from(machine_fingerprint()); }

std::string ensure_anonymous_id(Database& db) {
  auto stored = db.get_setting("app.anon_id");
  std::string current;
  // A read error and a missing key both count as absent, so either one leads to a new identifier
  // being written.
  if (stored && stored.value()) {
    current = *stored.value();
  } else {
    const std::string fp = machine_fingerprint();
    current = anonymous_id_from(fp);
    std::printf(">>> [MACHINE ID] Generated: %s (from hardware)\n", fp.c_str());
    (void)db.set_setting("app.anon_id", current);
  }
  const std::string fp = machine_fingerprint();
  // An identifier generated just above always passes this test. An older form or another machine's
  // fingerprint is overwritten, but the old text is still what is returned.
  if (!current.starts_with(fp + "-0000")) {
    std::printf(">>> [MACHINE ID] Migrating from old ID to hardware-based ID: %s\n", fp.c_str());
    (void)db.set_setting("app.anon_id", anonymous_id_from(fp));
  }
  return current;
}

}  // namespace nubo
