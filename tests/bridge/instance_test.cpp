#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "bridge/instance.h"
#include "support/temp_dir.h"

namespace nubo {
namespace {

namespace fs = std::filesystem;

class InstanceTest : public ::testing::Test {
 protected:
  testing::TempDir runtime_;  // mkdtemp makes it 0700, as a session runtime folder is
  testing::ScopedEnv env_{"XDG_RUNTIME_DIR", runtime_.path().string()};
  const fs::path url_file_ = runtime_ / "nubo" / "ui-url";
  const std::string url_ = "http://127.0.0.1:4567/#token=0123abcd";
};

TEST_F(InstanceTest, OnlyOneHolderAndTheAddressOnlyWhileHeld) {
  EXPECT_FALSE(running_instance_url());

  auto first = InstanceLock::acquire();
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_TRUE(first.value().has_value());

  auto second = InstanceLock::acquire();
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_FALSE(second.value().has_value());

  // Held but not yet published: nothing to hand out.
  EXPECT_FALSE(running_instance_url());
  ASSERT_TRUE(first.value()->publish_ui_url(url_).ok());
  EXPECT_EQ(running_instance_url(), url_);

  struct stat st{};
  ASSERT_EQ(stat(url_file_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The holder is gone (a crash leaves the file behind): the address is stale.
  first.value().reset();
  EXPECT_TRUE(fs::exists(url_file_));
  EXPECT_FALSE(running_instance_url());
  EXPECT_FALSE(activate_running_instance());

  // The next instance clears the stale address before publishing its own.
  auto next = InstanceLock::acquire();
  ASSERT_TRUE(next.ok() && next.value().has_value());
  EXPECT_FALSE(fs::exists(url_file_));
}

TEST_F(InstanceTest, AGarbledAddressFileIsIgnored) {
  auto lock = InstanceLock::acquire();
  ASSERT_TRUE(lock.ok() && lock.value().has_value());
  ASSERT_TRUE(lock.value()->publish_ui_url("http://evil.example/#token=00").ok());
  EXPECT_FALSE(running_instance_url());
}

}  // namespace
}  // namespace nubo
