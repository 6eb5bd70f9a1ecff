/*
 * Computes the fingerprints that let the monitor spot its own clipboard writes: text is trimmed,
 * has CR LF turned into LF and gets a trailing 0xFF byte before a zero-keyed SipHash-1-3, while a
 * bitmap is summed from its length and three sampled bytes. is_self_write_echo then compares such
 * a value with the stored self-write slot.
 */
#include "clipboard/text_fingerprint.h"

#include <bit>
#include <cstring>

#include "common/text.h"

namespace nubo {
namespace {

struct SipState {
  uint64_t v0, v1, v2, v3;

  // One SipRound: the add, rotate and xor steps on the four lanes; compress runs it once per block
  // and the finalisation runs it three times.
  void round() {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }
  // One compression round per block: the "1" of SipHash-1-3.
  void compress(uint64_t m) {
    v3 ^= m;
    round();
    v0 ^= m;
  }
};

uint64_t load_le64(const unsigned char* p) {
  uint64_t v = 0;
  // Walks from byte 7 down to byte 0, so p[0] ends up as the lowest byte of the value.
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

}  // namespace

uint64_t siphash13(std::string_view bytes, uint64_t k0, uint64_t k1) {
  SipState s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
             k1 ^ 0x7465646279746573ULL};
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t n = bytes.size();
  // Bytes in whole 8-byte blocks; for n = 11 that is 8, with 3 bytes left for the last block,
  // which then holds them plus 11 << 56.
  const size_t full = n - n % 8;
  for (size_t i = 0; i < full; i += 8) s.compress(load_le64(p + i));

  // Last block: the remaining bytes, little-endian, with the length's low byte on top.
  uint64_t last = static_cast<uint64_t>(n & 0xFF) << 56;
  for (size_t i = 0; i < n % 8; ++i) last |= static_cast<uint64_t>(p[full + i]) << (8 * i);
  s.compress(last);

  // Finalisation: the xor marks the end of the input, then three rounds, the "3" of SipHash-1-3.
  s.v2 ^= 0xFF;
  s.round();
  s.round();
  s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

std::string normalise_for_fingerprint(std::string_view text) {
  const std::string trimmed = trim(text);
  std::string out;
  out.reserve(trimmed.size());
  for (size_t i = 0; i < trimmed.size(); ++i) {
    // Only a CR directly followed by LF is dropped: "a\r\nb" becomes "a\nb", while a lone CR
    // stays.
    if (trimmed[i] == '\r' && i + 1 < trimmed.size() && trimmed[i + 1] == '\n') continue;
    out += trimmed[i];
  }
  return out;
}

uint64_t text_fingerprint(std::string_view text) {
  std::string bytes = normalise_for_fingerprint(text);
  // 0xFF never occurs in valid UTF-8, and empty text still hashes one byte.
  bytes += '\xFF';
  return siphash13(bytes, 0, 0);
}

uint64_t image_fingerprint(std::span<const uint8_t> pixels) {
  const size_t n = pixels.size();
  if (n == 0) return 0;
  // With n = 1 all three samples are pixels[0], giving 1 + 3 * pixels[0].
  return static_cast<uint64_t>(n) + pixels[0] + pixels[n / 2] + pixels[n - 1];
}

bool is_self_write_echo(uint64_t slot_fingerprint, uint64_t slot_time, uint64_t fingerprint,
                        uint64_t now) {
  // The subtraction is unsigned: with slot_time 100 and now 99 it wraps to a huge value, so the
  // echo counts as expired; a slot fingerprint of 0 never matches.
  return slot_fingerprint != 0 && slot_fingerprint == fingerprint && now - slot_time <= 4;
}

}  // namespace nubo
