#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace nubo {

class TextMatcher;

// 64-bit fingerprint of an entry's content; equal contents have equal fingerprints.
uint64_t content_fingerprint(std::string_view content);

// What a row contributes to the index.
struct IndexedFields {
  std::string_view content;
  std::string_view source_app;
  const std::vector<std::string>& tags;
  int64_t timestamp = 0;
  bool pinned = false;
  // Kept by a clear for its tags: the stored tag text is neither NULL nor "[]" (a text that
  // is not a list of tags still counts, as it does for the clear itself).
  bool tagged = false;
};

// The part of one row that the index keeps.
struct IndexedRow {
  int64_t id = 0;
  uint64_t fingerprint = 0;
  int64_t timestamp = 0;
  bool pinned = false;
  bool tagged = false;
  // The content is longer than the part kept in `text`: a search that finds nothing there
  // has to look at the stored content.
  bool long_content = false;
  // Tags joined by US (0x1F), US, the source application, US, the searchable start of the
  // content (empty for data URLs). Valid UTF-8.
  std::string text;
  uint32_t tags_end = 0;
  uint32_t app_end = 0;

  bool kept_by_clear() const { return pinned || tagged; }
  std::string_view tags_text() const { return std::string_view(text).substr(0, tags_end); }
  std::string_view app_text() const {
    return std::string_view(text).substr(tags_end + 1, app_end - tags_end - 1);
  }
  std::string_view content_text() const { return std::string_view(text).substr(app_end + 1); }
};

// Rows of clipboard_history as the fast paths need them: content fingerprints for
// de-duplication and the searchable texts for the whole-history search. Plain memory, kept in
// step by the database operations; it never touches the file.
class HistoryIndex {
 public:
  // Bytes of each content kept for searching; longer contents are searched in the file.
  static constexpr size_t kSearchableContentBytes = 4096;

  void clear();
  void put(int64_t id, const IndexedFields& fields);  // adds, or replaces the row's fields
  void remove(int64_t id);
  void set_pinned(int64_t id, bool pinned);
  void set_tags(int64_t id, const std::vector<std::string>& tags);  // stored as JSON
  void set_content(int64_t id, std::string_view content);
  // Drops every row that a clear removes (neither pinned nor tagged).
  void remove_unkept();

  // Ids of rows whose content has this fingerprint, lowest first.
  std::vector<int64_t> ids_with_fingerprint(uint64_t fingerprint) const;
  const IndexedRow* find(int64_t id) const;
  // Every row, lowest id first.
  const std::vector<IndexedRow>& rows() const { return rows_; }
  // Approximate heap bytes held.
  size_t memory_bytes() const;

 private:
  std::vector<IndexedRow>::iterator locate(int64_t id);
  void forget_fingerprint(const IndexedRow& row);

  std::vector<IndexedRow> rows_;  // ascending id
  std::unordered_multimap<uint64_t, int64_t> by_fingerprint_;
};

// Whether a row's searchable text matches a query's matcher: `tag_query` asks for a tag equal
// to the needle, otherwise the needle occurs in a tag, the source application or the kept start
// of the content.
bool row_matches(const IndexedRow& row, const TextMatcher& matcher, bool tag_query);

// The searchable form of texts: valid UTF-8, at most `max_bytes` (cut on a character).
std::string searchable_text(std::string_view text, size_t max_bytes);
// Whether a content is an encoded picture whose letters are not searched.
bool is_data_url(std::string_view content);

}  // namespace nubo
