#include "core/data_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/temp_sweep.h"
#include "support/temp_dir.h"

namespace nubo {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::ScopedEnv;
using testing::TempDir;

void write_file(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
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
  const Case cases[] = {
      {std::nullopt, def, false},
      {"   \n\t", def, true},
      {(root / "missing").string(), def, true},
      {"  " + other.string() + " \r\n", other, true},
      {other.string(), other, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.redirect.value_or("(no file)"));
    fs::remove(def / "datapath.txt");
    if (c.redirect) write_file(def / "datapath.txt", *c.redirect);
    const DataDirChoice choice = choose_data_dir(def);
    EXPECT_EQ(choice.dir, c.expected);
    EXPECT_EQ(choice.redirect_file_present, c.present);
  }
}

TEST(DataDir, SetDataPathWritesTheRedirectExactly) {
  TempDir home;
  ScopedEnv xdg("XDG_DATA_HOME", home.path().string());
  const fs::path redirect = home / "com.nubo.app" / "datapath.txt";

  EXPECT_EQ(set_data_path((home / "nope").string()).error(), "Directory does not exist");
  EXPECT_FALSE(fs::exists(redirect));

  const fs::path target = home / "elsewhere";
  fs::create_directories(target);
  ASSERT_TRUE(set_data_path(target.string()).ok());
  EXPECT_EQ(read_file(redirect), target.string());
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
