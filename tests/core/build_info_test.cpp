/*
 * Tests how the build's default AI key is handed out. effective_ai_key returns the built-in key
 * only when the profile key is empty and the base URL names the default endpoint, with or without
 * a trailing slash. A non-empty profile key always wins. The get_build_info command reports the
 * version, the default URL and whether a key exists, but never the key text itself.
 */
#include "core/build_info.h"

#include <gtest/gtest.h>

#include "core/build_config.h"
#include "core/command_table.h"
#include "support/app_fixture.h"
#include "support/call_command.h"

namespace nubo {
namespace {

TEST(BuildInfo, TheBuildKeyGoesOnlyToTheDefaultEndpointAndOnlyForAnEmptyKey) {
  const std::string def = "https://ai.example.test/openai/v1";
  const std::string key = "k0123456789abcdef0123456789abcde";
  struct Case {
    const char* base_url;
    const char* profile_key;
    std::string want;
  };
  const Case cases[] = {
      {"https://ai.example.test/openai/v1", "", key},
      {"https://ai.example.test/openai/v1/", "", key},  // same endpoint
      {"https://ai.example.test/openai/v1", "own-key", "own-key"},
      {"https://other.example.test/openai/v1", "", ""},  // an edited endpoint gets no key
      {"https://ai.example.test/openai/v1.evil.test", "", ""},
      {"", "", ""},
  };
  // The URL whose host merely begins with the default URL must get no key, so the endpoint has to
  // match as a whole and not as a prefix.
  for (const Case& c : cases) {
    EXPECT_EQ(effective_ai_key(c.base_url, c.profile_key, def, key), c.want) << c.base_url;
  }
  // A build without a default endpoint never hands out a key, whatever the profile says.
  EXPECT_EQ(effective_ai_key("", "", "", key), "");
  EXPECT_EQ(effective_ai_key("https://x.test/v1", "", "", key), "");
}

TEST(BuildInfo, TellsTheVersionAndWhatIsConfiguredButNeverTheKey) {
  CommandTable table;
  register_build_info_command(table);
  testing::AppFixture f;
  auto r = testing::call_command(table, *f.app, "get_build_info", Json::object());
  ASSERT_TRUE(r.ok()) << r.error();
  const Json& info = r.value();
  EXPECT_EQ(info["version"], build::kVersion);
  EXPECT_EQ(info["defaultAiBaseUrl"], build::kDefaultAiBaseUrl);
  // builtinAiKey is only a flag, true when the build carries a non-empty key.
  EXPECT_EQ(info["builtinAiKey"], std::string_view(build::kDefaultAiKey) != "");
  for (const auto& [name, value] : info.items()) {
    // Every string field is searched for the key text; the check is skipped for a build without a
    // key.
    if (std::string_view(build::kDefaultAiKey) != "" && value.is_string()) {
      EXPECT_EQ(value.get<std::string>().find(build::kDefaultAiKey), std::string::npos) << name;
    }
  }
}

}  // namespace
}  // namespace nubo
