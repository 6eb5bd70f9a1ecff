// The four patterns that tag an entry "sensitive".
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "clipboard/sensitive_content.h"

namespace nubo {
namespace {

struct Case {
  std::string text;
  bool sensitive;
};

void expect_cases(const std::vector<Case>& cases) {
  for (const auto& c : cases) EXPECT_EQ(is_sensitive(c.text), c.sensitive) << c.text;
}

TEST(SensitiveContent, MobileNumbers) {
  expect_cases({
      {"call 13812345678", true},
      {"19912345678", true},
      {"12812345678", false},         // second digit 2
      {"1381234567", false},          // ten digits
      {"+86 0013812345678", true},    // inside a longer run: no word boundaries
      {"order 91381234567800", true},
      {"13８１２３４５６７８", true},  // \d takes full-width digits
      {"１３８１２３４５６７８", false},  // but the leading "1[3-9]" is ASCII
      {"138-1234-5678", false},
  });
}

TEST(SensitiveContent, IdentityNumbers) {
  // These numbers hold no "1[3-9]" run, so only the identity pattern can match them.
  expect_cases({
      {"11010520000101002X", true},
      {"id: 11010520000101002x", true},
      {"身份证：110105200012310025", true},  // full-width colon is not a word character
      {"110105200001310028", true},
      {"11010520001301002X", false},   // month 13
      {"11010520000132002X", false},   // day 32
      {"01010520000101002X", false},   // area code starts with 0
      {"110105200001|1002X", true},    // the class [0|1|2] admits a vertical bar
      {"a11010520000101002X", false},  // no boundary before
      {"号11010520000101002X", false},  // a Han letter is a word character too
      {"11010520000101002X0", false},  // no boundary after
  });
}

TEST(SensitiveContent, EmailAddresses) {
  expect_cases({
      {"write to first.last+tag@example.co.uk today", true},
      {"a@b.cn", true},
      {"root@localhost", false},  // no dot in the host
      {"a@b.c", false},           // one-letter top level
      {"@example.com", false},
      {"mail：用户@example.com", false},  // the local part is ASCII only
  });
}

TEST(SensitiveContent, CredentialAssignments) {
  expect_cases({
      {"password=abcdefgh", true},
      {"PassWord = abcd1234", true},
      {"password=abcdefg", false},        // seven characters
      {"password=abcd efgh", false},      // no run of eight
      {"my api key for prod: sk-1234567", true},  // ".*?" spans the words in between
      {"token:\tAB-CD-EF-GH", true},
      {"key\n=abcdefgh", false},          // keyword and sign on different lines
      {"SECRET: 密码密码密码密码", true},    // \w takes Han letters
      {"secret: 密码密码密码", false},
      {"token=１２３４５６７８", true},       // and full-width digits
      {"ſecret=abcdefgh", true},          // U+017F folds to s
      {"\u212Aey: abcdefgh", true},       // KELVIN SIGN folds to k
      {"monkey business", false},
  });
}

TEST(SensitiveContent, ContentAboveTheLimitIsNeverTested) {
  const std::string email = "a.b@example.com ";
  std::string at_limit = email + std::string(kSensitiveScanLimit - email.size(), 'x');
  ASSERT_EQ(at_limit.size(), 5000u);
  EXPECT_TRUE(is_sensitive(at_limit));
  EXPECT_FALSE(is_sensitive(at_limit + "x"));
  // Counted in bytes, not characters: 1667 Han characters are 5001 bytes.
  std::string han = "password=abcdefgh ";
  while (han.size() < 5001) han += "字";
  EXPECT_GT(han.size(), kSensitiveScanLimit);
  EXPECT_FALSE(is_sensitive(han));
}

TEST(SensitiveContent, PlainAndOddInputIsNotSensitive) {
  expect_cases({
      {"", false},
      {"The quick brown fox", false},
      {std::string("\xFF\xFE not utf-8 but a.b@example.com", 33), true},
      {std::string("\xC3\x28 nothing", 10), false},
  });
}

TEST(SensitiveContent, ConcurrentCallersGetTheSameAnswers) {
  std::vector<std::thread> threads;
  std::vector<int> wrong(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) {
        if (!is_sensitive("tel 13812345678") || is_sensitive("tel 12812345678")) ++wrong[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace nubo
