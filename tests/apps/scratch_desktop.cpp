#include "scratch_desktop.h"

#include <poll.h>

#include <csignal>

#include <fstream>
#include <stdexcept>

namespace nubo::testing {
namespace fs = std::filesystem;
using std::chrono::milliseconds;

namespace {

// Limit for the cache tools, the bus start-up and the file manager's "ready" line.
constexpr milliseconds kStartLimit(30000);

// Creates missing parent folders first and replaces an existing file.
void write_text(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

// One application entry whose program is the recorder under the name `program`.
std::string entry(const std::string& name, const fs::path& program, const std::string& field,
                  const std::string& mime, const std::string& extra = "") {
  std::string text = "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + program.string();
  if (!field.empty()) text += " " + field;
  text += "\n";
  if (!mime.empty()) text += "MimeType=" + mime + "\n";
  return text + extra;
}

// One glob per type; text/html is declared a subclass of text/plain.
constexpr const char* kMimeTypes = R"(<?xml version="1.0" encoding="UTF-8"?>
<mime-info xmlns="http://www.freedesktop.org/standards/shared-mime-info">
  <mime-type type="text/plain"><comment>Text</comment><glob pattern="*.txt"/></mime-type>
  <mime-type type="text/html"><comment>Page</comment><sub-class-of type="text/plain"/><glob pattern="*.html"/></mime-type>
  <mime-type type="image/png"><comment>PNG</comment><glob pattern="*.png"/></mime-type>
  <mime-type type="video/mp4"><comment>Video</comment><glob pattern="*.mp4"/></mime-type>
</mime-info>
)";

// Written as config/mimeapps.list under XDG_CONFIG_HOME, so these defaults win for the listed
// types.
constexpr const char* kDefaults = R"([Default Applications]
text/plain=stand-in-editor.desktop
image/png=stand-in-viewer.desktop
x-scheme-handler/http=stand-in-browser.desktop
x-scheme-handler/https=stand-in-browser.desktop
inode/directory=stand-in-files.desktop
)";

}  // namespace

// Every argument ends in a NUL and bytes after the last NUL are dropped: "a\0b\0" gives {"a","b"},
// "a\0b" gives {"a"}, and "" gives {}.
std::vector<std::string> split_record(const std::string& record) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t i = 0; i < record.size(); ++i) {
    if (record[i] == '\0') {
      out.push_back(record.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

ScratchDesktop::ScratchDesktop() {
  for (const char* d : {"calls", "bin", "config", "config-dirs", "data-home", "share/applications",
                        "share/mime/packages", "runtime"}) {
    fs::create_directories(root_ / d);
  }
  // Mode 0700, owner only, as a runtime directory is expected to be.
  fs::permissions(root_ / "runtime", fs::perms::owner_all, fs::perm_options::replace);
  // Every name links to the same recorder, which labels its record with argv[0]'s file name.
  // Starts through different entries therefore land in different record files.
  for (const char* name : {"editor", "other-editor", "viewer", "browser", "files", "tool", "chosen"}) {
    fs::create_symlink(RECORD_ARGS_BINARY, program(name));
  }
  const fs::path apps = root_ / "share/applications";
  write_text(apps / "stand-in-editor.desktop", entry("Stand-in Editor", program("editor"), "%f", "text/plain;"));
  write_text(apps / "another-editor.desktop", entry("another editor", program("other-editor"), "%f", "text/plain;"));
  write_text(apps / "stand-in-viewer.desktop", entry("Stand-in Viewer", program("viewer"), "%f", "image/png;"));
  write_text(apps / "stand-in-browser.desktop",
             entry("Stand-in Browser", program("browser"), "%u",
                   "x-scheme-handler/http;x-scheme-handler/https;text/html;"));
  write_text(apps / "stand-in-files.desktop", entry("Stand-in Files", program("files"), "%U", "inode/directory;"));
  // Entries a user does not pick: by name, hidden, or the same name twice.
  write_text(apps / "setup-wizard.desktop", entry("Setup Wizard", program("tool"), "", ""));
  write_text(apps / "remover.desktop", entry("Program UNINSTALLER", program("tool"), "", ""));
  write_text(apps / "manual.desktop", entry("手册 ReadMe", program("tool"), "", ""));
  // NoDisplay=true is added through the extra lines.
  write_text(apps / "hidden-helper.desktop",
             entry("Hidden Helper", program("tool"), "%f", "text/plain;", "NoDisplay=true\n"));
  write_text(apps / "gimp-one.desktop", entry("GIMP", program("tool"), "%f", ""));
  write_text(apps / "gimp-two.desktop", entry("Gimp", program("tool"), "%f", ""));
  write_text(root_ / "config/mimeapps.list", kDefaults);
  write_text(root_ / "share/mime/packages/nubo-test.xml", kMimeTypes);

  // The caches the system's own tools make: MIME types by name, applications by MIME type.
  const EnvChanges none;
  for (const auto& argv : {std::vector<std::string>{"/usr/bin/update-mime-database", (root_ / "share/mime").string()},
                           std::vector<std::string>{"/usr/bin/update-desktop-database", apps.string()}}) {
    Finished f = run_program(argv, none, kStartLimit);
    // A failing tool aborts construction, with its stderr in the message.
    if (f.exit_code != 0) throw std::runtime_error(argv[0] + " failed: " + f.err);
  }

  const fs::path bus_socket = root_ / "bus";
  // The socket lies inside root, so every ScratchDesktop has its own bus address.
  bus_address_ = "unix:path=" + bus_socket.string();
  // Session bus on that socket with EXTERNAL authentication, and a default policy that allows
  // sending anywhere, eavesdropping and owning any name.
  write_text(root_ / "bus.conf", "<busconfig>\n  <type>session</type>\n  <listen>" + bus_address_ +
                                     "</listen>\n  <auth>EXTERNAL</auth>\n"
                                     "  <policy context=\"default\">\n"
                                     "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                                     "    <allow eavesdrop=\"true\"/>\n    <allow own=\"*\"/>\n"
                                     "  </policy>\n</busconfig>\n");
  bus_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{"/usr/bin/dbus-daemon", "--config-file=" + (root_ / "bus.conf").string(),
                               "--nofork", "--print-address=2"},
      none);
  // --print-address=2 prints the address on stderr once the bus listens, so seeing it means
  // clients can connect.
  if (!bus_->wait_for_stderr(bus_address_, kStartLimit)) {
    throw std::runtime_error("dbus-daemon did not start: " + bus_->err());
  }
}

// Stops the bus and waits for it while root_, declared first and destroyed last, still exists.
ScratchDesktop::~ScratchDesktop() {
  if (bus_) bus_->signal(SIGTERM);
  if (bus_) bus_->wait(kStartLimit);
}

// Every XDG folder points into root, XDG_CURRENT_DESKTOP is removed, and recorded starts go to
// calls_dir().
EnvChanges ScratchDesktop::env() const {
  return {{"XDG_DATA_DIRS", (root_ / "share").string()},
          {"XDG_DATA_HOME", (root_ / "data-home").string()},
          {"XDG_CONFIG_HOME", (root_ / "config").string()},
          {"XDG_CONFIG_DIRS", (root_ / "config-dirs").string()},
          {"XDG_RUNTIME_DIR", (root_ / "runtime").string()},
          {"XDG_CURRENT_DESKTOP", std::nullopt},
          {"DBUS_SESSION_BUS_ADDRESS", bus_address_},
          {"RECORD_ARGS_DIR", calls_dir().string()}};
}

fs::path ScratchDesktop::program(const std::string& name) const { return root_ / "bin" / name; }

// Matches "<name>.*.args" files not yet in seen_. The dot keeps a name from matching a longer one
// that starts with it, and ".part" files are never matched, so half-written records stay hidden.
// Directory order is unspecified, so with several unseen files, which comes first is not fixed.
std::vector<fs::path> ScratchDesktop::unseen(const std::string& name) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(calls_dir())) {
    const std::string file = e.path().filename().string();
    if (file.starts_with(name + ".") && file.ends_with(".args") && !seen_.count(e.path())) {
      out.push_back(e.path());
    }
  }
  return out;
}

std::optional<std::vector<std::string>> ScratchDesktop::next_call(const std::string& name,
                                                                  milliseconds limit) {
  // The records are looked for before the deadline is checked, so one already present is returned
  // even with a zero limit; otherwise it polls every 20 ms.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (auto found = unseen(name); !found.empty()) {
      // Marked before returning so the same start is never returned twice.
      seen_.insert(found.front());
      return split_record(read_file(found.front()));
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    poll(nullptr, 0, 20);
  }
}

// Only looks; nothing is marked seen, so a later next_call still returns the same start.
bool ScratchDesktop::has_unseen_call(const std::string& name) { return !unseen(name).empty(); }

// The desktop's environment puts the process on the scratch bus. ready_ records whether "ready"
// appeared on its stderr within kStartLimit.
StandInFileManager::StandInFileManager(const ScratchDesktop& desktop)
    : process_({STAND_IN_FILE_MANAGER_BINARY}, desktop.env()) {
  ready_ = process_.wait_for_stderr("ready", kStartLimit);
}

}  // namespace nubo::testing
