// Fingerprints for recognising the program's own clipboard writes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clipboard/text_fingerprint.h"

namespace nubo {
namespace {

// Published SipHash-1-3 vectors of the reference implementation: key 0, message bytes
// 0, 1, ..., len - 1. The lengths cover the empty input and both sides of the 8-byte blocks.
TEST(SipHash13, MatchesTheReferenceVectors) {
  const std::pair<size_t, uint64_t> vectors[] = {
      {0, 0xd1fba762150c532cULL},  {1, 0x68a914128e01e473ULL},  {2, 0x010bac45c41e3669ULL},
      {7, 0x2f098ab0c751325aULL},  {8, 0xead411e67ebe2eeaULL},  {9, 0x75927f9d95124362ULL},
      {15, 0xf30eb725bb91c9eaULL}, {16, 0x8972188433a5c5b7ULL}, {17, 0x4883c49a2c009c1dULL},
      {31, 0x169739443111d49bULL}, {32, 0x31ef8061c910629bULL}, {63, 0x385d3e39e5f37359ULL},
  };
  for (const auto& [len, expected] : vectors) {
    std::string message;
    for (size_t i = 0; i < len; ++i) message += static_cast<char>(i);
    EXPECT_EQ(siphash13(message, 0, 0), expected) << "length " << len;
  }
}

TEST(TextFingerprint, IsSipHashOfTheNormalisedTextAndOneFfByte) {
  EXPECT_EQ(text_fingerprint("abc"), siphash13("abc\xFF", 0, 0));
  EXPECT_EQ(text_fingerprint(""), siphash13("\xFF", 0, 0));
  EXPECT_EQ(text_fingerprint(" a\r\nb\t"), siphash13("a\nb\xFF", 0, 0));
  EXPECT_NE(text_fingerprint("abc"), 0u);
}

TEST(TextFingerprint, NormalisationTrimsAndTurnsCrLfIntoLf) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"  padded \t\n", "padded"},
      {"a\r\nb\r\nc", "a\nb\nc"},
      {"\r\n\r\nx\r\n", "x"},
      {"a\rb", "a\rb"},           // a lone CR stays
      {"a\n\rb", "a\n\rb"},       // LF CR is not a pair
      {"a\r\r\nb", "a\r\nb"},
      {"\u3000全角\u00A0", "全角"},  // Unicode white space is trimmed too
      {"inner  space", "inner  space"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalise_for_fingerprint(in), out) << in;

  // What the monitor relies on: these count as the same write.
  EXPECT_EQ(text_fingerprint("line one\r\nline two"), text_fingerprint("  line one\nline two\n"));
  EXPECT_NE(text_fingerprint("a b"), text_fingerprint("ab"));
  EXPECT_NE(text_fingerprint("Text"), text_fingerprint("text"));
}

TEST(ImageFingerprint, SumsTheLengthAndThreeBytes) {
  EXPECT_EQ(image_fingerprint({}), 0u);
  const std::vector<uint8_t> one{7};
  EXPECT_EQ(image_fingerprint(one), 1u + 7 + 7 + 7);
  const std::vector<uint8_t> four{10, 20, 30, 40};  // n/2 = 2
  EXPECT_EQ(image_fingerprint(four), 4u + 10 + 30 + 40);
  const std::vector<uint8_t> big(8 * 1024 * 1024, 255);
  EXPECT_EQ(image_fingerprint(big), big.size() + 3 * 255);
}

TEST(SelfWriteEcho, HonouredForFourSecondsAndOnlyForTheSameFingerprint) {
  struct Case {
    uint64_t slot, slot_time, fingerprint, now;
    bool echo;
  };
  const Case cases[] = {
      {42, 1000, 42, 1000, true},
      {42, 1000, 42, 1004, true},
      {42, 1000, 42, 1005, false},  // expired
      {42, 1000, 43, 1000, false},  // different content
      {0, 1000, 0, 1000, false},    // nothing set
      {42, 1000, 42, 999, false},   // the clock went backwards
      {42, 0, 42, 0, true},         // a clock before 1970 reads 0
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_self_write_echo(c.slot, c.slot_time, c.fingerprint, c.now), c.echo)
        << c.slot << "@" << c.slot_time << " vs " << c.fingerprint << "@" << c.now;
  }
}

}  // namespace
}  // namespace nubo
