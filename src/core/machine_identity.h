#pragma once
#include <string>

namespace nubo {

class Database;

// First 8 hex characters of the SHA-256 of the machine identity text; never fails.
std::string machine_fingerprint();
std::string anonymous_id();
// The fingerprint with the fixed suffix that gives it the shape of a UUID.
std::string anonymous_id_from(const std::string& fingerprint);

// Creates app.anon_id on first start and replaces one of an older form or of another machine.
// Returns the identifier read at the beginning (the one this run reports).
std::string ensure_anonymous_id(Database& db);

}  // namespace nubo
