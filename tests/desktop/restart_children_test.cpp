// A restart replaces the process image in place: the children of the old image (a web view
// helper still starting, a program the user opened) are ours still, and must not stay zombies.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "platform/shell.h"

extern char** environ;

namespace nubo::testing {
namespace {

constexpr char kNewImage[] = "NUBO_TEST_REPLACED_IMAGE";

// The state letter of our child `pid` ('Z' for a zombie), or 0 once it is gone.
char child_state(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return 0;
  const size_t close = line.rfind(')');
  if (close == std::string::npos || close + 2 >= line.size()) return 0;
  return line[close + 2];
}

TEST(Restart, ChildrenOfTheReplacedImageAreReapedWhenTheyEnd) {
  if (const char* child = std::getenv(kNewImage)) {
    // The new image: the child it was handed ends soon, and is reaped, not left a zombie.
    const pid_t pid = static_cast<pid_t>(std::atol(child));
    platform::adopt_children_of_replaced_image();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (child_state(pid) != 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(child_state(pid), 0) << "the carried-over child stays a zombie";
    return;
  }
  // A process that starts a short-lived child, then replaces its image as a restart does.
  const pid_t restarting = fork();
  ASSERT_GE(restarting, 0);
  if (restarting == 0) {
    char sleep_path[] = "/bin/sleep";
    char duration[] = "0.3";
    char* sleep_argv[] = {sleep_path, duration, nullptr};
    pid_t child = 0;
    if (posix_spawn(&child, sleep_path, nullptr, nullptr, sleep_argv, environ) != 0) _exit(3);
    setenv(kNewImage, std::to_string(child).c_str(), 1);
    std::string filter = "--gtest_filter=Restart.ChildrenOfTheReplacedImageAreReapedWhenTheyEnd";
    char self[] = "/proc/self/exe";
    char* argv[] = {self, filter.data(), nullptr};
    execv(self, argv);
    _exit(4);
  }
  int status = 0;
  ASSERT_EQ(waitpid(restarting, &status, 0), restarting);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the new image failed (3, 4: could not start)";
}

}  // namespace
}  // namespace nubo::testing
