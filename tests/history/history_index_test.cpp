// The in-memory index: fingerprints for de-duplication and the search's case-blind matching.
#include "history/history_index.h"

#include <gtest/gtest.h>

#include "history/text_matcher.h"

namespace nubo {
namespace {

TEST(TextMatcher, MatchesAsThePageLowerCasesBothSides) {
  struct Case {
    const char* needle;
    const char* haystack;
    bool contains;
  };
  const Case cases[] = {
      {"hello", "Say HELLO there", true},
      {"HeLLo", "say hello", true},
      {"straße", "STRASSE und Straße", true},
      {"ΣΟΦΊΑ", "η σοφία", true},         // Greek, with an accent
      {"émile", "ÉMILE ZOLA", true},       // Latin-1 letters fold too
      {"项目", "今天的项目会议", true},    // CJK has no case; two characters are enough
      {"会议记录", "项目会议", false},
      {"a.b", "axb", false},               // a literal, not a pattern
      {"(x", "f(x)", true},
      {"", "anything", true},
      {"x", "", false},
  };
  for (const auto& c : cases) {
    auto m = TextMatcher::compile(c.needle);
    ASSERT_TRUE(m.ok()) << c.needle;
    EXPECT_EQ(m.value().contains(c.haystack), c.contains) << c.needle << " in " << c.haystack;
  }
  auto tag = TextMatcher::compile("Work");
  EXPECT_TRUE(tag.value().equals("work"));
  EXPECT_TRUE(tag.value().equals("WORK"));
  EXPECT_FALSE(tag.value().equals("workshop"));
  EXPECT_FALSE(tag.value().equals("my work"));
  EXPECT_FALSE(TextMatcher::compile("\xff\xfe").ok());
}

TEST(HistoryIndex, FingerprintsFollowEveryChange) {
  HistoryIndex index;
  const std::vector<std::string> none;
  index.put(5, {"same", "app", none, 1, false, false});
  index.put(3, {"same", "app", none, 2, false, false});
  index.put(9, {"other", "app", none, 3, false, false});
  const uint64_t same = content_fingerprint("same");
  EXPECT_EQ(index.ids_with_fingerprint(same), (std::vector<int64_t>{3, 5}));
  ASSERT_EQ(index.rows().size(), 3u);
  EXPECT_EQ(index.rows().front().id, 3);  // kept in id order whatever the order of arrival

  index.set_content(3, "changed");
  EXPECT_EQ(index.ids_with_fingerprint(same), std::vector<int64_t>{5});
  EXPECT_EQ(index.ids_with_fingerprint(content_fingerprint("changed")), std::vector<int64_t>{3});
  index.put(5, {"changed", "app", none, 1, false, false});  // read again after an outside edit
  EXPECT_TRUE(index.ids_with_fingerprint(same).empty());
  EXPECT_EQ(index.ids_with_fingerprint(content_fingerprint("changed")),
            (std::vector<int64_t>{3, 5}));

  index.set_pinned(9, true);
  index.remove(3);
  index.remove(42);  // not there: nothing happens
  index.remove_unkept();
  ASSERT_EQ(index.rows().size(), 1u);
  EXPECT_EQ(index.rows().front().id, 9);
  EXPECT_TRUE(index.ids_with_fingerprint(content_fingerprint("changed")).empty());
}

TEST(HistoryIndex, SearchableTextOfARow) {
  HistoryIndex index;
  const std::vector<std::string> tags{"Work", "报告"};
  const std::string long_text = std::string(HistoryIndex::kSearchableContentBytes - 1, 'a') + "é";
  index.put(1, {"data:image/png;base64,iVBORw0KGgo", "Firefox", {}, 1, false, false});
  index.put(2, {long_text + "tail", "Code", tags, 2, false, true});
  index.put(3, {"bad \xff byte", "x", {}, 3, false, false});

  auto matches = [&](int64_t id, const char* query, bool tag_query = false) {
    return row_matches(*index.find(id), TextMatcher::compile(query).value(), tag_query);
  };
  EXPECT_FALSE(matches(1, "ivbor"));  // the letters of a picture are not searched
  EXPECT_TRUE(matches(1, "firefox"));
  EXPECT_FALSE(index.find(1)->long_content);

  // The kept start is cut before the character that does not fit; the rest is marked.
  EXPECT_TRUE(index.find(2)->long_content);
  EXPECT_FALSE(matches(2, "tail"));
  EXPECT_TRUE(matches(2, "报告"));
  EXPECT_TRUE(matches(2, "work", true));
  EXPECT_FALSE(matches(2, "wor", true));
  EXPECT_FALSE(matches(2, "code", true));  // a tag query looks at tags only
  index.set_tags(2, {});
  EXPECT_FALSE(matches(2, "work"));
  EXPECT_TRUE(matches(2, "code"));

  EXPECT_TRUE(matches(3, "byte"));  // an invalid byte does not hide the rest
  // A needle holding the separator cannot join two fields into one match.
  EXPECT_FALSE(matches(3, "x\x1f" "bad"));
}

}  // namespace
}  // namespace nubo
