// Portable rules of application launching: the tidy list of candidates and the preview of an
// edited entry.
#include <gtest/gtest.h>

#include "apps/app_info.h"
#include "apps/edit_watcher.h"

namespace nubo {
namespace {

std::vector<std::string> names(const std::vector<AppInfo>& apps) {
  std::vector<std::string> out;
  for (const auto& a : apps) out.push_back(a.name);
  return out;
}

TEST(AppList, DropsNonApplicationsSortsAndKeepsOneOfEachName) {
  const std::vector<AppInfo> found = {
      {"Zed", "zed.desktop"},
      {"Setup Assistant", "a"},
      {"APP UNINSTALL", "b"},
      {"卸载程序", "c"},
      {"Readme", "d"},
      {"Config Tool", "e"},
      {"Help Center", "f"},
      {"Updater-Update", "g"},
      {"修复工具", "h"},
      {"Remove Drive", "i"},
      {"notepad", "n1"},
      {"Notepad (记事本)", "n2"},
      {"GIMP", "gimp-first"},
      {"Gimp", "gimp-second"},
      {"Émile", "e-acute"},
      {"editor", "editor"},
  };
  const auto tidy = tidy_app_list(found);
  // Sorted by lower case in code point order: "é" comes after every ASCII letter.
  EXPECT_EQ(names(tidy), (std::vector<std::string>{"editor", "GIMP", "notepad", "Notepad (记事本)",
                                                   "Zed", "Émile"}));
  // Of two names equal but for ASCII case, the first in the stable order stays.
  EXPECT_EQ(tidy[1].path, "gimp-first");
}

TEST(AppList, LowerCaseCoversTheCommonAlphabets) {
  const std::pair<std::string, std::string> cases[] = {
      {"ABC xyz 123", "abc xyz 123"},
      {"ÀÉÎÕÜ Þ ×", "àéîõü þ ×"},
      {"ĀĞŁŃŽŸ", "āğłńžÿ"},
      {"ΑΒΓΩ Ά", "αβγω ά"},
      {"ДОБРЫЙ Ёж", "добрый ёж"},
      {"ＡＢＣ", "ａｂｃ"},
      {"卸载 UNINSTALL", "卸载 uninstall"},
      {std::string("bad \xff byte"), std::string("bad \xff byte")},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(lower_case(in), out) << in;
}

TEST(EditPreview, ImagesShortTextsAndLongTexts) {
  const std::string hundred(100, 'a');
  const std::string chinese_101 = [] {
    std::string s;
    for (int i = 0; i < 101; ++i) s += "字";
    return s;
  }();
  std::string chinese_100;
  for (int i = 0; i < 100; ++i) chinese_100 += "字";
  const std::pair<std::string, std::string> cases[] = {
      {"data:image/png;base64,AAAA", "[New Image]"},
      {"one\ntwo\n", "one two "},
      {hundred, hundred},
      {hundred + "b", hundred + "..."},
      {"line\n" + hundred, "line " + hundred.substr(0, 95) + "..."},
      // Cut by characters, never inside one.
      {chinese_101, chinese_100 + "..."},
      {"", ""},
  };
  for (const auto& [content, preview] : cases) EXPECT_EQ(edit_preview(content), preview) << content;
}

}  // namespace
}  // namespace nubo
