#include "core/usage_ping.h"

#include <gtest/gtest.h>

namespace nubo {
namespace {

TEST(UsagePing, SaysSentOnlyWhenTheRequestWentThrough) {
  // Nothing listens on port 1 of the loopback address: the request cannot go out.
  const std::string line = send_usage_ping(ping_url("127.0.0.1:1", "0.2.7", "id"));
  EXPECT_EQ(line.rfind(">>> [ANALYTICS] Daily ping failed: ", 0), 0u) << line;
  EXPECT_EQ(line.find("sent"), std::string::npos) << line;
}

TEST(UsagePing, NoHostMeansNoAddress) {
  EXPECT_EQ(ping_url("", "0.2.7", "id"), "");
  EXPECT_EQ(ping_url("usage.invalid", "0.2.7", "abc"),
            "https://usage.invalid/api/v1/ping?v=0.2.7&id=abc");
}

}  // namespace
}  // namespace nubo
