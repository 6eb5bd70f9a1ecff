// Start at log-on as an XDG autostart entry: $XDG_CONFIG_HOME/autostart/nubo.desktop.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "common/text.h"
#include "common/utf8.h"
#include "platform/autostart.h"
#include "platform/system.h"

namespace nubo::platform {
namespace fs = std::filesystem;

namespace {

// Characters that force an Exec argument into double quotes (the freedesktop Desktop Entry rules).
bool needs_quotes(std::string_view arg) {
  return arg.empty() || arg.find_first_of(" \t\n\"'\\><~|&;$*?#()`") != std::string_view::npos;
}

// Doubles % so that it is not read as a field code.
void append_literal(std::string& out, char c) {
  if (c == '%') out += '%';
  out += c;
}

// One Exec argument in double quotes, with ", `, $ and \ escaped inside.
std::string quoted_argument(std::string_view arg) {
  std::string out = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    append_literal(out, c);
  }
  return out + '"';
}

std::string exec_argument(std::string_view arg) {
  if (needs_quotes(arg)) return quoted_argument(arg);
  std::string out;
  for (char c : arg) append_literal(out, c);
  return out;
}

bool has_control_characters(std::string_view s) {
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

// Values of the string type escape the backslash once more, after the Exec quoting.
std::string escape_string_value(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '\\') out += '\\';
    out += c;
  }
  return out;
}

std::string errno_text(int err) {
  return std::strerror(err);
}

}  // namespace

Result<AutostartEntry> AutostartEntry::open() {
  fs::path config;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/') {
    config = xdg;
  } else if (auto home = home_dir()) {
    config = *home / ".config";
  } else {
    return Error{"no configuration folder: neither XDG_CONFIG_HOME nor HOME is usable"};
  }
  return AutostartEntry(config / "autostart" / "nubo.desktop");
}

Result<std::string> AutostartEntry::command_line(const fs::path& program,
                                                 std::string_view argument) {
  const std::string& path = program.native();
  if (!is_valid_utf8(path) || has_control_characters(path)) {
    return Error{"the path cannot be written into a desktop entry"};
  }
  // The program is always quoted, as the log-on command line has always looked.
  std::string line = quoted_argument(path);
  if (!argument.empty()) line += " " + exec_argument(argument);
  return escape_string_value(line);
}

Status AutostartEntry::write(const std::string& command_line) const {
  std::error_code ec;
  fs::create_directories(file_.parent_path(), ec);
  if (ec) return Error{ec.message()};
  std::ostringstream entry;
  entry << "[Desktop Entry]\n"
        << "Type=Application\n"
        << "Version=1.0\n"
        << "Name=Nubo\n"
        << "Name[zh]=云夹\n"
        << "Comment=Clipboard history\n"
        << "Exec=" << command_line << "\n"
        << "Terminal=false\n"
        << "X-GNOME-Autostart-enabled=true\n";
  // Written beside the entry and renamed over it, so a session never reads half an entry.
  const fs::path partial = fs::path(file_.native() + ".partial");
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    if (!out) return Error{errno_text(errno)};
    out << entry.str();
    out.flush();
    if (!out) {
      const int err = errno;
      fs::remove(partial, ec);
      return Error{errno_text(err)};
    }
  }
  fs::rename(partial, file_, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(partial, ignored);
    return Error{ec.message()};
  }
  return {};
}

Status AutostartEntry::remove() const {
  std::error_code ec;
  fs::remove(file_, ec);
  if (ec) return Error{ec.message()};
  return {};
}

bool AutostartEntry::enabled() const {
  std::ifstream in(file_, std::ios::binary);
  if (!in) return false;
  // Sessions skip an entry marked hidden (the Desktop Entry "deleted" state) or switched off in
  // GNOME's own key.
  std::string line;
  bool in_main_group = false;
  while (std::getline(in, line)) {
    const std::string t = trim(line);
    if (!t.empty() && t.front() == '[') {
      in_main_group = t == "[Desktop Entry]";
      continue;
    }
    if (!in_main_group) continue;
    const size_t eq = t.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = trim(t.substr(0, eq));
    const std::string value = trim(t.substr(eq + 1));
    if (key == "Hidden" && value == "true") return false;
    if (key == "X-GNOME-Autostart-enabled" && value == "false") return false;
  }
  return !in.bad();
}

}  // namespace nubo::platform
