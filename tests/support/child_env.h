#pragma once
#include <sys/wait.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

// Pieces shared by the helpers that start programs for tests and benchmarks.
namespace nubo::testing {

// Variables to set for a child; none removes the variable.
using EnvChanges = std::map<std::string, std::optional<std::string>>;

// This process's environment with the changes applied, as NAME=VALUE texts.
inline std::vector<std::string> child_environment(const EnvChanges& changes) {
  std::vector<std::string> out;
  for (char** e = environ; *e; ++e) {
    const std::string entry(*e);
    if (!changes.count(entry.substr(0, entry.find('=')))) out.push_back(entry);
  }
  for (const auto& [name, value] : changes) {
    if (value) out.push_back(name + "=" + *value);
  }
  return out;
}

// A null-terminated pointer array over the strings, for exec and posix_spawn.
inline std::vector<char*> c_strings(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Exit code of a wait status; 128 + the signal for a killed child, as shells report it.
inline int exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace nubo::testing
