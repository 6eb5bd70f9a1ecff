// Opening entries with applications on the Linux backend, in a scratch freedesktop world whose
// applications record how they were started.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>

#include <fstream>
#include <mutex>

#include "apps/apps_commands.h"
#include "apps/edit_watcher.h"
#include "common/base64.h"
#include "common/image_codec.h"
#include "core/command_table.h"
#include "core/temp_sweep.h"
#include "scratch_desktop.h"
#include "support/app_fixture.h"
#include "support/call_command.h"

namespace nubo::testing {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// Default bound for waits on launched programs and on changes driven by the edit watcher: 20
// seconds.
constexpr milliseconds kLimit(20000);

// Created by the environment's SetUp before any test runs and deleted in TearDown; desktop()
// dereferences it, so it is valid only inside tests.
ScratchDesktop* g_desktop = nullptr;

// The scratch world is set up once per process, before anything asks GLib for its folders
// (GLib reads them once).
class DesktopEnvironment : public ::testing::Environment {
 public:
  // Applies the scratch world's variables: a name with a value is set, overwriting any inherited
  // one, and a name without a value is unset.
  void SetUp() override {
    g_desktop = new ScratchDesktop();
    for (const auto& [name, value] : g_desktop->env()) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
    // GIO's shared bus connection, opened when it launches, would end this process when the
    // scratch bus goes away at the end.
    if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
      g_dbus_connection_set_exit_on_close(bus, FALSE);
      // Only the exit-on-close flag is wanted, so the reference from g_bus_get_sync is dropped
      // right away.
      g_object_unref(bus);
    }
  }
  void TearDown() override {
    delete g_desktop;
    g_desktop = nullptr;
  }
};
// Registration at namespace scope happens during static initialization, so gtest calls SetUp
// before the first test; the pointer is kept only to make that happen.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new DesktopEnvironment);

// Polls pred every 20 milliseconds, with poll on no descriptors used as a sleep. When the deadline
// passes it asks pred once more, so a change that lands during the last sleep still counts.
template <typename Pred>
bool wait_until(Pred pred, milliseconds limit = kLimit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= deadline) return pred();
    poll(nullptr, 0, 20);
  }
  return true;
}

// Red alternates between 255 - shade and shade, green and blue encode x and y, and alpha is 200,
// so a round trip must keep every channel. For shade 30, pixel (0,0) is {225, 0, 0, 200} and (1,0)
// is {30, 10, 0, 200}; bytes are appended row by row, four per pixel.
RgbaImage checkerboard(uint32_t w, uint32_t h, uint8_t shade) {
  RgbaImage img{w, h, {}};
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      const uint8_t v = ((x + y) % 2) ? shade : 255 - shade;
      img.rgba.insert(img.rgba.end(), {v, static_cast<uint8_t>(x * 10), static_cast<uint8_t>(y * 10), 200});
    }
  }
  return img;
}

std::string data_url(const RgbaImage& img) {
  return "data:image/png;base64," + base64_encode(encode_png(img).value());
}

class OpenContent : public ::testing::Test {
 protected:
  // Every frame published on the app's event bus is parsed and stored, so changed_events can count
  // them later; the mutex guards events_ because tests read it while frames keep arriving.
  OpenContent() {
    register_apps_commands(table_);
    listener_ = fx_.app->events.subscribe([this](std::shared_ptr<const std::string> frame) {
      std::lock_guard lock(events_mutex_);
      events_.push_back(Json::parse(*frame));
    });
  }
  // Unsubscribing in the destructor body, before members are destroyed, keeps the callback from
  // writing into a destroyed events_.
  ~OpenContent() override { fx_.app->events.unsubscribe(listener_); }

  ScratchDesktop& desktop() { return *g_desktop; }

  Result<Json> call(const std::string& name, const Json& args = Json::object()) {
    return call_command(table_, *fx_.app, name, args);
  }
  // As the tests below use it, id 0 opens content with no stored entry, a positive id names a
  // database row and a negative id a session entry.
  Result<Json> open(int64_t id, const std::string& content, const std::string& type) {
    return call("open_content", {{"id", id}, {"content", content}, {"contentType", type}});
  }
  void choose(const std::string& type, const std::string& app) {
    // Stores the setting app.<type>; an empty string, as in choose("url", ""), brings back the
    // default application for that type. A failed ASSERT here returns only from this helper.
    ASSERT_TRUE(fx_.app->db.lock()->set_setting("app." + type, app).ok());
  }
  // The one argument `program` was started with.
  std::string argument_of(const std::string& program) {
    // Consumes the next recorded start of program, waiting up to kLimit; an empty string comes
    // back both when nothing started and when no argument was given.
    auto args = desktop().next_call(program, kLimit);
    EXPECT_TRUE(args) << program << " was not started";
    if (!args) return "";
    EXPECT_EQ(args->size(), 1u) << program;
    return args->empty() ? "" : args->front();
  }
  std::string content_of(int64_t id) {
    auto e = fx_.app->db.lock()->get_entry(id);
    // An empty string stands for a failed lookup or a missing entry.
    return e.ok() && e.value() ? e.value()->content : "";
  }
  std::string preview_of(int64_t id) {
    auto e = fx_.app->db.lock()->get_entry(id);
    return e.ok() && e.value() ? e.value()->preview : "";
  }
  size_t changed_events(int64_t id) {
    std::lock_guard lock(events_mutex_);
    size_t n = 0;
    // Each event whose name is clipboard-changed and whose payload equals id adds the bool's value
    // 1.
    for (const auto& e : events_) n += e["event"] == "clipboard-changed" && e["payload"] == id;
    return n;
  }
  size_t watches() {
    auto slot = fx_.app->edit_watcher.lock();
    // Zero when the slot holds no edit watcher yet.
    return *slot ? (*slot)->active() : 0;
  }
  fs::path opened_dir() { return desktop().root() / "runtime" / "nubo" / "opened"; }

  AppFixture fx_;
  CommandTable table_;
  int listener_ = 0;
  std::mutex events_mutex_;
  std::vector<Json> events_;
};

std::vector<std::string> names_of(const Json& apps) {
  std::vector<std::string> out;
  for (const auto& a : apps) out.push_back(a["name"]);
  return out;
}

TEST_F(OpenContent, InstalledAppsAreTheVisibleDesktopEntriesTidied) {
  auto apps = call("scan_installed_apps");
  ASSERT_TRUE(apps.ok()) << apps.error();
  auto names = names_of(apps.value());
  ASSERT_EQ(names.size(), 6u) << apps.value().dump();
  // GIMP and Gimp are one application; which one the system listed first stays.
  EXPECT_TRUE(names[1] == "GIMP" || names[1] == "Gimp") << names[1];
  names.erase(names.begin() + 1);
  EXPECT_EQ(names, (std::vector<std::string>{"another editor", "Stand-in Browser", "Stand-in Editor",
                                             "Stand-in Files", "Stand-in Viewer"}));
  EXPECT_EQ(apps.value()[3]["path"], "stand-in-editor.desktop");
}

TEST_F(OpenContent, AssociationsAndDefaultApplications) {
  struct Case {
    std::string extension;
    std::vector<std::string> first;  // the list starts with these
    std::vector<std::string> also;   // and holds these somewhere
  };
  // Extensions are accepted with or without a leading dot; the last case expects shell characters
  // in an extension to yield an empty list.
  const Case cases[] = {
      {"txt", {"Stand-in Editor"}, {"another editor"}},
      {".txt", {"Stand-in Editor"}, {"another editor"}},
      {"png", {"Stand-in Viewer"}, {}},
      // A page opens in the browser, or in anything that edits text.
      {"html", {"Stand-in Browser"}, {"Stand-in Editor", "another editor"}},
      {"unknown-ext", {}, {}},
      {"\"$(touch x)'", {}, {}},
  };
  for (const auto& c : cases) {
    auto apps = call("get_associated_apps", {{"extension", c.extension}});
    ASSERT_TRUE(apps.ok()) << apps.error();
    const auto names = names_of(apps.value());
    ASSERT_GE(names.size(), c.first.size()) << c.extension << ": " << apps.value().dump();
    EXPECT_TRUE(std::equal(c.first.begin(), c.first.end(), names.begin())) << apps.value().dump();
    for (const auto& n : c.also) {
      EXPECT_NE(std::find(names.begin(), names.end(), n), names.end()) << c.extension << ": " << n;
    }
    // Cases with no leading applications must return an empty list, not just a list that starts
    // with nothing named.
    if (c.first.empty()) {
      EXPECT_TRUE(names.empty()) << c.extension << ": " << apps.value().dump();
    }
  }

  // The video and other types fall back to a fixed name instead of an application.
  const std::pair<std::string, std::string> defaults[] = {
      {"text", "Stand-in Editor"}, {"code", "Stand-in Editor"}, {"file", "Stand-in Editor"},
      {"url", "Stand-in Browser"}, {"link", "Stand-in Browser"}, {"image", "Stand-in Viewer"},
      {"video", "系统默认"},       {"other", "系统默认"},
  };
  for (const auto& [type, name] : defaults) {
    auto got = call("get_system_default_app", {{"contentType", type}});
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(got.value(), name) << type;
  }
}

TEST_F(OpenContent, LinksGoToTheBrowserOrTheChosenApplication) {
  struct Case {
    std::string chosen;  // app.url
    std::string program;
    std::string content;
    std::string argument;
  };
  const Case cases[] = {
      {"", "browser", "https://example.com/a?b=1", "https://example.com/a?b=1"},
      {"", "browser", " www.example.com/x \n", "http://www.example.com/x"},
      {desktop().program("chosen").string(), "chosen", "https://example.com/", "https://example.com/"},
      {"stand-in-files.desktop", "files", "http://example.com/p", "http://example.com/p"},
      // An entry file picked from a dialog is an application too.
      {(desktop().root() / "share/applications/stand-in-browser.desktop").string(), "browser",
       "https://example.com/d", "https://example.com/d"},
  };
  for (const auto& c : cases) {
    choose("url", c.chosen);
    auto r = open(0, c.content, "url");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(argument_of(c.program), c.argument) << c.content;
  }
  // Choices that cannot start say so.
  const std::pair<std::string, std::string> broken[] = {
      {(desktop().root() / "bus.conf").string(), "启动程序失败: "},
      {"no-such-app.desktop", "启动程序失败(UWP): "},
  };
  // A file that is not an application and an id with no desktop entry must fail, each with its own
  // error prefix.
  for (const auto& [chosen, prefix] : broken) {
    choose("url", chosen);
    auto r = open(0, "https://example.com/", "url");
    ASSERT_FALSE(r.ok()) << chosen;
    EXPECT_TRUE(r.error().starts_with(prefix)) << r.error();
  }
  // The link type of older entries is a link too.
  choose("url", "");
  ASSERT_TRUE(open(0, "https://example.org/", "link").ok());
  EXPECT_EQ(argument_of("browser"), "https://example.org/");
}

TEST_F(OpenContent, AHostileLinkReachesTheProgramAsOneArgumentAndStartsNothingElse) {
  const fs::path canary = desktop().root() / "pwned";
  const std::string c = canary.string();
  // The URL packs an ampersand, a pipe, a semicolon, command substitution, backticks, quotes, a
  // percent escape and a trailing backslash, each trying to create a canary file.
  const std::string url = "http://example.com/?a=1&touch " + c + "-amp&b=2|touch " + c + "-pipe;touch " + c +
                          "-semi $(touch " + c + "-sub) `touch " + c + "-tick` 'q' \"dq\" %20 \\";
  const std::pair<std::string, std::string> routes[] = {
      {"", "browser"},
      {desktop().program("chosen").string(), "chosen"},
      {"stand-in-files.desktop", "files"},
  };
  for (const auto& [chosen, program] : routes) {
    choose("url", chosen);
    auto r = open(0, url, "url");
    ASSERT_TRUE(r.ok()) << r.error();
    // Each route must pass the URL unchanged as a single argument.
    EXPECT_EQ(argument_of(program), url) << program;
  }
  for (const char* suffix : {"-amp", "-pipe", "-semi", "-sub", "-tick"}) {
    EXPECT_FALSE(fs::exists(c + suffix)) << suffix;
  }
  // No further recorded starts means the URL caused no second launch.
  EXPECT_FALSE(desktop().has_unseen_call("browser"));
  EXPECT_FALSE(desktop().has_unseen_call("chosen"));
}

TEST_F(OpenContent, TextAndCodeOpenAsPrivateCopiesInTheirApplication) {
  // No choice: the system's editor.
  ASSERT_TRUE(open(fx_.add_row("plain words", 1), "plain words", "text").ok());
  const fs::path copy = argument_of("editor");
  EXPECT_EQ(read_file(copy), "plain words");
  // The copy lives in the private folder under a Nubo_Clip_ name with a .txt extension; mode 0600
  // on the file and 0700 on the folder leave it to the current user.
  EXPECT_EQ(copy.parent_path(), opened_dir());
  EXPECT_TRUE(copy.filename().string().starts_with("Nubo_Clip_")) << copy;
  EXPECT_EQ(copy.extension(), ".txt");
  struct stat st{};
  ASSERT_EQ(stat(copy.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(opened_dir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Code without its own choice uses the text application: here an executable.
  choose("text", desktop().program("chosen").string());
  // The code type falls back to the text choice while app.code is unset.
  ASSERT_TRUE(open(0, "int main() { return 0; }", "code").ok());
  EXPECT_EQ(read_file(argument_of("chosen")), "int main() { return 0; }");
  // Its own choice wins.
  choose("code", "  another-editor.desktop  ");
  ASSERT_TRUE(open(0, "const x = 1;", "code").ok());
  EXPECT_EQ(read_file(argument_of("other-editor")), "const x = 1;");
  // The use is counted.
  const int64_t id = fx_.add_row("count me", 2);
  ASSERT_TRUE(open(id, "count me", "text").ok());
  // Consumes this start so that later expectations see a clean record of calls.
  argument_of("chosen");
  EXPECT_EQ(fx_.app->db.lock()->get_entry(id).value()->use_count, 1);
}

TEST_F(OpenContent, FilesShowSelectedOpenInTheChosenAppOrAsTextWhenGone) {
  const fs::path existing = fx_.dir / "report final.txt";
  std::ofstream(existing) << "report";
  {
    StandInFileManager manager(desktop());
    ASSERT_TRUE(manager.ready());
    // Only the first line of file content is used; with a file manager on the session bus the file
    // is shown selected, its path turned into a file URI with the space escaped as %20, and no
    // editor starts.
    ASSERT_TRUE(open(0, existing.string() + "\r\n/second/file", "file").ok());
    auto shown = desktop().next_call("file-manager", kLimit);
    ASSERT_TRUE(shown);
    EXPECT_EQ(*shown, (std::vector<std::string>{"file://" + fx_.dir.path().string() + "/report%20final.txt"}));
    EXPECT_FALSE(desktop().has_unseen_call("editor"));

    ASSERT_TRUE(call("open_file_location", {{"filePath", existing.string()}}).ok());
    ASSERT_TRUE(desktop().next_call("file-manager", kLimit));
  }
  // Without a file manager on the bus, the folder opens.
  ASSERT_TRUE(open(0, existing.string(), "file").ok());
  EXPECT_EQ(argument_of("files"), fx_.dir.path().string());

  // A chosen application gets the file itself.
  choose("file", "stand-in-viewer.desktop");
  ASSERT_TRUE(open(0, existing.string(), "file").ok());
  EXPECT_EQ(argument_of("viewer"), existing.string());

  // A path that no longer exists opens as text.
  choose("file", "");
  // The first path is missing, so the whole two-line content opens as a text copy in the editor.
  const std::string gone = (fx_.dir / "gone.bin").string() + "\n" + existing.string();
  ASSERT_TRUE(open(0, gone, "file").ok());
  EXPECT_EQ(read_file(argument_of("editor")), gone);

  // A video without a program for it: the system's own error, nothing else opened.
  const fs::path video = fx_.dir / "clip.mp4";
  std::ofstream(video) << "not really";
  auto r = open(0, video.string(), "video");
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().starts_with("Failed to open file: ")) << r.error();
}

TEST_F(OpenContent, ImageDataUrlsOpenAsPngWithTheSamePixels) {
  const RgbaImage img = checkerboard(7, 5, 30);
  ASSERT_TRUE(open(0, data_url(img), "image").ok());
  const fs::path copy = argument_of("viewer");
  EXPECT_EQ(copy.extension(), ".png");
  auto decoded = decode_image(read_file(copy));
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  EXPECT_EQ(decoded.value().width, 7u);
  EXPECT_EQ(decoded.value().height, 5u);
  // Pixels must match byte for byte, alpha included.
  EXPECT_EQ(decoded.value().rgba, img.rgba);

  // Data that does not decode: its error, and nothing written or opened.
  const auto before = std::distance(fs::directory_iterator(opened_dir()), fs::directory_iterator());
  // Three inputs that fail in different ways: characters outside base64, base64 data that is not
  // an image, and no data part at all.
  for (const std::string bad : {"data:image/png;base64,@@@", "data:image/png;base64,AAAA", "data:image"}) {
    auto r = open(0, bad, "image");
    EXPECT_FALSE(r.ok()) << bad;
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(opened_dir()), fs::directory_iterator()), before);
  EXPECT_FALSE(desktop().has_unseen_call("viewer"));

  // Failures of the small commands carry their prefix.
  auto r = call("open_folder", {{"path", (fx_.dir / "no such folder").string()}});
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().starts_with("Failed to open folder: ")) << r.error();
  ASSERT_TRUE(call("open_folder", {{"path", fx_.dir.path().string()}}).ok());
  EXPECT_EQ(argument_of("files"), fx_.dir.path().string());
  r = call("open_file_with_default_app", {{"filePath", (fx_.dir / "missing.txt").string()}});
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().starts_with("Failed to open file: ")) << r.error();
}

TEST_F(OpenContent, EditsSavedInTheEditorComeBackIntoTheirOwnEntry) {
  const int64_t first = fx_.add_row("first draft", 1);
  const int64_t second = fx_.add_row("second draft", 2);
  // Two opens within the same second get files of their own.
  ASSERT_TRUE(open(first, "first draft", "text").ok());
  ASSERT_TRUE(open(second, "second draft", "text").ok());
  const fs::path first_copy = argument_of("editor");
  const fs::path second_copy = argument_of("editor");
  ASSERT_NE(first_copy, second_copy);
  EXPECT_EQ(read_file(first_copy), "first draft");
  EXPECT_EQ(read_file(second_copy), "second draft");

  // The ways editors save: in place, a new file renamed over it, moved away and written anew.
  const std::string long_text = "line one\n" + std::string(120, 'x');
  struct Save {
    std::string name;
    std::function<void(const fs::path&, const std::string&)> write;
    std::string content;
    std::string preview;
  };
  // The second save is 9 + 120 characters; the preview turns the newline into a space and keeps
  // 100 characters, "line one " plus 91 x, then adds "...".
  const Save saves[] = {
      {"in place", [](const fs::path& f, const std::string& s) { std::ofstream(f, std::ios::trunc) << s; },
       "edited\nonce", "edited once"},
      {"rename over",
       [](const fs::path& f, const std::string& s) {
         std::ofstream(f.string() + ".new") << s;
         fs::rename(f.string() + ".new", f);
       },
       long_text, "line one " + std::string(91, 'x') + "..."},
      {"move away",
       [](const fs::path& f, const std::string& s) {
         fs::rename(f, f.string() + "~");
         std::ofstream(f) << s;
         fs::remove(f.string() + "~");
       },
       "final 字", "final 字"},
  };
  // Counts the saves so far; after each save the event total for first must reach this count
  // before its content is checked.
  size_t events = 0;
  for (const auto& save : saves) {
    save.write(first_copy, save.content);
    ++events;
    ASSERT_TRUE(wait_until([&] { return changed_events(first) >= events; })) << save.name;
    EXPECT_EQ(content_of(first), save.content) << save.name;
    EXPECT_EQ(preview_of(first), save.preview) << save.name;
  }
  // Writes to the first copy must leave the second entry untouched.
  EXPECT_EQ(content_of(second), "second draft");
  EXPECT_EQ(changed_events(second), 0u);

  // A state that is not UTF-8 is skipped; the next good one is taken.
  std::ofstream(first_copy, std::ios::trunc) << "bad \xC3\x28 bytes";
  std::ofstream(second_copy, std::ios::trunc) << "second, edited";
  // Waiting for the second copy's edit also gives first a chance to change; it must still hold its
  // last good content.
  ASSERT_TRUE(wait_until([&] { return changed_events(second) == 1; }));
  EXPECT_EQ(content_of(first), "final 字");
  std::ofstream(first_copy, std::ios::trunc) << "good again";
  ASSERT_TRUE(wait_until([&] { return content_of(first) == "good again"; }));

  // Deleting a copy ends its watch; writing the name again changes nothing.
  EXPECT_EQ(watches(), 2u);
  fs::remove(first_copy);
  ASSERT_TRUE(wait_until([&] { return watches() == 1; }));
  std::ofstream(first_copy) << "after the end";
  std::ofstream(second_copy, std::ios::trunc) << "second, later";
  // The second copy still updates, so the watcher is running, while the recreated first copy
  // changes nothing.
  ASSERT_TRUE(wait_until([&] { return content_of(second) == "second, later"; }));
  EXPECT_EQ(content_of(first), "good again");
}

TEST_F(OpenContent, EditedImagesAndSessionEntriesComeBackToo) {
  const RgbaImage before = checkerboard(4, 4, 10);
  const RgbaImage after = checkerboard(3, 2, 90);
  const int64_t id = fx_.add_row(data_url(before), 1);
  ASSERT_TRUE(open(id, data_url(before), "image").ok());
  const fs::path image_copy = argument_of("viewer");
  // Writing a new PNG over the copy must replace the entry with a data URL of the new pixels.
  std::ofstream(image_copy, std::ios::trunc | std::ios::binary) << encode_png(after).value();
  ASSERT_TRUE(wait_until([&] { return changed_events(id) == 1; }));
  EXPECT_EQ(preview_of(id), "[New Image]");
  const std::string content = content_of(id);
  ASSERT_TRUE(content.starts_with("data:image/png;base64,"));
  auto pixels = decode_image(base64_decode(content.substr(content.find(',') + 1)).value());
  ASSERT_TRUE(pixels.ok());
  EXPECT_EQ(pixels.value().rgba, after.rgba);

  // An entry kept only in memory is edited there.
  fx_.add_session("in memory", 1700000000000);
  // Session entries are addressed by the negated timestamp passed to add_session.
  const int64_t session_id = -1700000000000;
  ASSERT_TRUE(open(session_id, "in memory", "text").ok());
  std::ofstream(argument_of("editor"), std::ios::trunc) << "edited in memory";
  ASSERT_TRUE(wait_until([&] { return changed_events(session_id) == 1; }));
  auto session = fx_.app->session_history.lock();
  // The edit replaces the session entry in place, so no second entry appears.
  ASSERT_EQ(session->size(), 1u);
  EXPECT_EQ(session->front().content, "edited in memory");
  EXPECT_EQ(session->front().preview, "edited in memory");
}

TEST_F(OpenContent, TheStartUpSweepEmptiesTheFolderOfCopies) {
  ASSERT_TRUE(open(0, "left over", "text").ok());
  const fs::path copy = argument_of("editor");
  const fs::path kept = opened_dir() / "notes.txt";
  std::ofstream(kept) << "not ours";
  // Called directly rather than at start-up; the copy with the Nubo_Clip_ name must go, while
  // notes.txt, written here by hand, must stay.
  sweep_temporary_files();
  EXPECT_FALSE(fs::exists(copy));
  EXPECT_TRUE(fs::exists(kept));
}

}  // namespace
}  // namespace nubo::testing
