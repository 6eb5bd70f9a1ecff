#pragma once
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "../e2e/process.h"
#include "support/temp_dir.h"

namespace nubo::testing {

// A private freedesktop world in one temporary folder: desktop entries whose programs record
// the arguments they were started with, a small MIME database, default applications, a private
// folder for runtime files and a session bus of its own. Nothing of the real desktop is seen.
class ScratchDesktop {
 public:
  ScratchDesktop();
  ~ScratchDesktop();

  // The variables that put a program into this world.
  EnvChanges env() const;
  const std::filesystem::path& root() const { return root_.path(); }
  // Where the recording programs write.
  std::filesystem::path calls_dir() const { return root_ / "calls"; }
  // A recording program of its own name, for choosing as an executable.
  std::filesystem::path program(const std::string& name) const;

  // The arguments of the next start of the program `name` not returned before; none when it
  // did not start within `limit`.
  std::optional<std::vector<std::string>> next_call(const std::string& name,
                                                    std::chrono::milliseconds limit);
  // Whether any start of `name` was recorded that next_call has not returned.
  bool has_unseen_call(const std::string& name);

 private:
  std::vector<std::filesystem::path> unseen(const std::string& name);

  TempDir root_;
  std::string bus_address_;
  std::unique_ptr<ChildProcess> bus_;
  std::set<std::filesystem::path> seen_;
};

// The stand-in file manager on the scratch bus, for as long as the object lives.
class StandInFileManager {
 public:
  explicit StandInFileManager(const ScratchDesktop& desktop);
  bool ready() const { return ready_; }

 private:
  ChildProcess process_;
  bool ready_ = false;
};

// Splits a NUL-separated record into its arguments.
std::vector<std::string> split_record(const std::string& record);

}  // namespace nubo::testing
