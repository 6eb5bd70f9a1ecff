#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "common/text.h"
#include "platform/system.h"

namespace nubo::platform {
namespace fs = std::filesystem;

namespace {

const char* env_or_null(const char* name) {
  const char* v = std::getenv(name);
  return (v && *v) ? v : nullptr;
}

// A folder is private when it is a real directory owned by us with no group or other access.
bool is_private_dir(const fs::path& dir) {
  struct stat st{};
  if (lstat(dir.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

}  // namespace

std::optional<fs::path> home_dir() {
  if (const char* home = env_or_null("HOME")) return fs::path(home);
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return fs::path(pw->pw_dir);
  return std::nullopt;
}

std::optional<fs::path> app_data_root() {
  if (const char* xdg = env_or_null("XDG_DATA_HOME"); xdg && xdg[0] == '/') return fs::path(xdg);
  if (auto home = home_dir()) return *home / ".local" / "share";
  return std::nullopt;
}

fs::path temp_dir() {
  if (const char* t = env_or_null("TMPDIR")) return fs::path(t);
  return fs::path("/tmp");
}

Result<fs::path> private_runtime_dir() {
  fs::path dir;
  if (const char* xdg = env_or_null("XDG_RUNTIME_DIR"); xdg && is_private_dir(xdg)) {
    dir = fs::path(xdg) / "nubo";
  } else {
    // No session runtime folder: a per-user folder in the temporary folder, refused unless it
    // is ours and closed to others (another user could have planted it).
    dir = temp_dir() / ("nubo-" + std::to_string(geteuid()));
  }
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return Error{"cannot create " + dir.string() + ": " + std::strerror(errno)};
  }
  if (!is_private_dir(dir)) {
    return Error{"runtime folder " + dir.string() + " is not private to this user"};
  }
  return dir;
}

Result<std::string> machine_identity() {
  std::ifstream in("/etc/machine-id");
  if (!in) return Error{"cannot read /etc/machine-id: " + std::string(std::strerror(errno))};
  std::stringstream ss;
  ss << in.rdbuf();
  std::string id = trim(ss.str());
  if (id.empty()) return Error{"/etc/machine-id is empty"};
  return id;
}

std::string fallback_identity() {
  std::string out;
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) == 0) out += host;
  if (const char* user = env_or_null("USER")) {
    out += user;
  } else if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_name) {
    out += pw->pw_name;
  }
  return out;
}

fs::path executable_path() {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path("nubo") : p;
}

Status replace_process(const fs::path& program, const std::vector<std::string>& argv) {
  std::vector<std::string> copies = argv;
  std::vector<char*> pointers;
  for (auto& a : copies) pointers.push_back(a.data());
  pointers.push_back(nullptr);
  execv(program.c_str(), pointers.data());
  return Error{std::strerror(errno)};
}

bool display_available() { return env_or_null("DISPLAY") != nullptr; }

void prepare_process() {
  // WebKit's system memory monitor rereads /proc several times a second in our process for
  // the sake of one small page; the page process keeps its own, slower check. Set before any
  // thread runs, since setenv races with getenv.
  setenv("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "1", /*overwrite=*/0);
}

void request_stop() {
  // Directed at the process, so the thread that waits for stop signals takes it.
  kill(getpid(), SIGTERM);
}

void name_this_thread(const char* name) {
  // Linux keeps 15 characters and refuses longer names outright.
  char cut[16] = {};
  std::strncpy(cut, name, sizeof cut - 1);
  pthread_setname_np(pthread_self(), cut);
}

}  // namespace nubo::platform
