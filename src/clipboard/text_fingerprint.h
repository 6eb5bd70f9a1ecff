#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace nubo {

// Fingerprints let the monitor recognise the program's own clipboard writes.

// Trims surrounding white space, then turns every CR LF into LF.
std::string normalise_for_fingerprint(std::string_view text);

// SipHash-1-3 with zero keys over the normalised UTF-8 bytes followed by one 0xFF byte.
uint64_t text_fingerprint(std::string_view text);

// n + p[0] + p[n/2] + p[n-1] for n bytes, 0 for none: constant time on any bitmap.
uint64_t image_fingerprint(std::span<const uint8_t> pixels);

// Whether content with fingerprint `fingerprint`, seen at `now` (Unix seconds), is the echo of
// a self-write stored as (`slot_fingerprint`, `slot_time`). Honoured for 4 seconds; a clock
// that went backwards counts as expired.
bool is_self_write_echo(uint64_t slot_fingerprint, uint64_t slot_time, uint64_t fingerprint,
                        uint64_t now);

// Plain SipHash-1-3 of bytes under a 128-bit key (k0, k1).
uint64_t siphash13(std::string_view bytes, uint64_t k0, uint64_t k1);

}  // namespace nubo
