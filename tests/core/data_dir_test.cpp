/*
 * Tests where the application keeps its data and how that folder is protected. default_data_dir
 * lies under XDG_DATA_HOME. choose_data_dir reads an optional datapath.txt in the default folder
 * and follows it only to an existing absolute folder; otherwise it falls back and gives a reason.
 * prepare_data_dir creates or tightens the folder and its database files. set_data_path checks a
 * target before it writes the redirect.
 */
#include "core/data_dir.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>

#include "core/temp_sweep.h"
#include "support/temp_dir.h"

namespace nubo {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::ScopedEnv;
using testing::TempDir;

// Creates or truncates the file and writes the bytes as they are; the stream closes at the end of
// the statement, so later reads see the content.
void write_file(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

unsigned mode_of(const fs::path& p) {
  struct stat st{};
  // 01000 lies outside every permission value, so a missing file never equals an expected mode
  // such as 0700.
  return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 0777 : 01000;
}

TEST(DataDir, DefaultIsUnderXdgDataHome) {
  TempDir home;
  ScopedEnv xdg("XDG_DATA_HOME", home.path().string());
  EXPECT_EQ(default_data_dir().value(), home.path() / "com.nubo.app");
}

TEST(DataDir, RedirectFileRules) {
  TempDir root;
  const fs::path def = root / "default";
  const fs::path other = root / "other folder";
  fs::create_directories(def);
  fs::create_directories(other);
  struct Case {
    std::optional<std::string> redirect;  // none: no datapath.txt
    fs::path expected;
    bool present;
  };
  // Whitespace around the path, including a trailing CRLF, is trimmed. A blank or missing target
  // falls back to the default, yet the file still counts as present.
  const Case cases[] = {
      {std::nullopt, def, false},
      {"   \n\t", def, true},
      {(root / "missing").string(), def, true},
      {"  " + other.string() + " \r\n", other, true},
      {other.string(), other, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.redirect.value_or("(no file)"));
    // Removing the file first makes each case start with no redirect, whatever the case before it
    // wrote.
    fs::remove(def / "datapath.txt");
    if (c.redirect) write_file(def / "datapath.txt", *c.redirect);
    const DataDirChoice choice = choose_data_dir(def);
    EXPECT_EQ(choice.dir, c.expected);
    EXPECT_EQ(choice.redirect_file_present, c.present);
  }
}

// A redirect that cannot be used falls back to the default, with the reason, and never stops
// or hangs start-up.
TEST(DataDir, UnusableRedirectsFallBackToTheDefault) {
  TempDir root;
  const fs::path def = root / "default";
  fs::create_directories(def);
  write_file(root / "a file", "x");
  const fs::path redirect = def / "datapath.txt";
  struct Case {
    std::string name;
    std::function<void()> make;
    std::string problem_part;
  };
  const Case cases[] = {
      {"relative", [&] { write_file(redirect, "."); }, "absolute"},
      {"relative name", [&] { write_file(redirect, "some/folder"); }, "absolute"},
      {"a file", [&] { write_file(redirect, (root / "a file").string()); }, "Not a folder"},
      {"NUL", [&] { write_file(redirect, root.path().string() + std::string(1, '\0') + "x"); },
       "NUL"},
      {"huge", [&] { write_file(redirect, std::string(1 << 20, '/')); }, "larger than"},
      {"link to /dev/zero", [&] { fs::create_symlink("/dev/zero", redirect); },
       "not a regular file"},
      {"FIFO", [&] { ASSERT_EQ(::mkfifo(redirect.c_str(), 0600), 0); }, "not a regular file"},
      {"dangling link", [&] { fs::create_symlink(root / "gone", redirect); }, "cannot open"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(redirect);
    c.make();
    // choose_data_dir runs on its own thread, so a read that blocks, such as on a FIFO with no
    // writer, shows up as a timeout after 20 seconds instead of hanging the test.
    auto pending = std::async(std::launch::async, [&] { return choose_data_dir(def); });
    if (pending.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      // Unblock a reader stuck on the FIFO so that the test can end.
      const int fd = ::open(redirect.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
      ADD_FAILURE() << "reading the redirect blocked";
    }
    // get waits for the thread in every case, so the checks always see a finished choice.
    const DataDirChoice choice = pending.get();
    EXPECT_EQ(choice.dir, def);
    EXPECT_FALSE(choice.redirected);
    EXPECT_TRUE(choice.redirect_file_present);
    EXPECT_NE(choice.problem.find(c.problem_part), std::string::npos) << choice.problem;
  }
}

TEST(DataDir, DataFolderAndDatabaseAreClosedToOthers) {
  TempDir home;
  ScopedEnv xdg("XDG_DATA_HOME", home.path().string());
  // Under a umask of 022, new folders get 0755 and new files 0644, so seeing 0700 and 0600 shows
  // that prepare_data_dir sets the modes itself.
  const mode_t old_mask = ::umask(022);
  // First start: created private.
  auto dir = prepare_data_dir();
  ASSERT_TRUE(dir.ok()) << dir.error();
  EXPECT_EQ(dir.value(), home / "com.nubo.app");
  EXPECT_EQ(mode_of(dir.value()), 0700u);
  EXPECT_EQ(mode_of(dir.value() / "clipboard.db"), 0600u);

  // Left open by an older version: tightened, journal included; other files are not touched.
  fs::permissions(dir.value(), fs::perms(0755), fs::perm_options::replace);
  for (const char* name : {"clipboard.db", "clipboard.db-journal", "clipboard.db-wal", "notes.txt"}) {
    write_file(dir.value() / name, "x");
    fs::permissions(dir.value() / name, fs::perms(0644), fs::perm_options::replace);
  }
  ASSERT_TRUE(prepare_data_dir().ok());
  EXPECT_EQ(mode_of(dir.value()), 0700u);
  for (const char* name : {"clipboard.db", "clipboard.db-journal", "clipboard.db-wal"}) {
    EXPECT_EQ(mode_of(dir.value() / name), 0600u) << name;
  }
  EXPECT_EQ(mode_of(dir.value() / "notes.txt"), 0644u);
  // Tightening changes only the permissions; the content written above stays as it was.
  EXPECT_EQ(read_file(dir.value() / "clipboard.db"), "x");

  // A folder the user chose keeps its mode; the database in it is private.
  const fs::path chosen = home / "chosen";
  fs::create_directories(chosen);
  fs::permissions(chosen, fs::perms(0755), fs::perm_options::replace);
  ASSERT_TRUE(set_data_path(chosen.string()).ok());
  auto redirected = prepare_data_dir();
  ASSERT_TRUE(redirected.ok());
  EXPECT_EQ(redirected.value(), chosen);
  EXPECT_EQ(mode_of(chosen), 0755u);
  EXPECT_EQ(mode_of(chosen / "clipboard.db"), 0600u);
  ::umask(old_mask);
}

TEST(DataDir, SetDataPathWritesTheRedirectExactly) {
  TempDir home;
  ScopedEnv xdg("XDG_DATA_HOME", home.path().string());
  const fs::path redirect = home / "com.nubo.app" / "datapath.txt";

  // A target that does not exist is refused with this exact message and leaves no redirect file
  // behind.
  EXPECT_EQ(set_data_path((home / "nope").string()).error(), "Directory does not exist");
  EXPECT_FALSE(fs::exists(redirect));
  write_file(home / "a file", "x");
  for (const std::string& bad : {std::string("."), std::string("relative/dir"), std::string(""),
                                (home / "a file").string(), " " + home.path().string()}) {
    // A path with a leading space is refused, so set_data_path does not trim the way
    // choose_data_dir does. An empty path, a relative one and a plain file are refused too.
    EXPECT_FALSE(set_data_path(bad).ok()) << bad;
    EXPECT_FALSE(fs::exists(redirect)) << bad;
  }

  const fs::path target = home / "elsewhere";
  fs::create_directories(target);
  ASSERT_TRUE(set_data_path(target.string()).ok());
  // The redirect holds the path alone, with no newline, and only its owner may read or write it.
  EXPECT_EQ(read_file(redirect), target.string());
  EXPECT_EQ(mode_of(redirect), 0600u);
  EXPECT_EQ(get_data_path().value(), target.string());

  // A failed change leaves the previous redirect in place.
  EXPECT_FALSE(set_data_path((home / "nope").string()).ok());
  EXPECT_EQ(read_file(redirect), target.string());
}

TEST(TempSweep, RemovesOnlyOurTemporaryFiles) {
  TempDir tmp;
  for (const char* name : {"Nubo_Clip_a.txt", "Nubo_Clip_", "Nubo_Clip", "other.txt",
                           "nubo_clip_x.txt"}) {
    write_file(tmp / name, "x");
  }
  fs::create_directories(tmp / "Nubo_Clip_dir");
  // Only regular files whose names begin with the case-sensitive prefix Nubo_Clip_ are removed.
  // The bare prefix counts as a match, but a folder with that prefix stays.
  sweep_temporary_files(tmp.path());
  EXPECT_FALSE(fs::exists(tmp / "Nubo_Clip_a.txt"));
  EXPECT_FALSE(fs::exists(tmp / "Nubo_Clip_"));
  EXPECT_TRUE(fs::exists(tmp / "Nubo_Clip"));  // 9 bytes: too short
  EXPECT_TRUE(fs::exists(tmp / "other.txt"));
  EXPECT_TRUE(fs::exists(tmp / "nubo_clip_x.txt"));
  EXPECT_TRUE(fs::exists(tmp / "Nubo_Clip_dir"));
}

}  // namespace
}  // namespace nubo
