/*
 * Keeps in memory what search and de-duplication need from each row: a vector sorted by id holding
 * flags and one composed text per row, and a multimap from content fingerprint to row id. Each
 * mutator keeps one fingerprint pair per row, forgetting the old pair before a row's content
 * changes or the row goes and adding the new one after. The composed text is rebuilt whenever a
 * field changes, with the other fields copied out first because they are views into that text.
 */
#include "history/history_index.h"

#define XXH_INLINE_ALL
#include <xxhash.h>

#include <algorithm>

#include "common/utf8.h"
#include "history/text_matcher.h"

namespace nubo {
namespace {

constexpr char kSeparator = '\x1F';

// Tags joined by the separator; the position where the tags end.
std::string joined_tags(const std::vector<std::string>& tags) {
  std::string out;
  for (size_t i = 0; i < tags.size(); ++i) {
    if (i) out += kSeparator;
    out += searchable_text(tags[i], std::string::npos);
  }
  return out;
}

// Example: tags "a" and "bc", app "ed" and content "xy" give a US bc US ed US xy, with tags_end 4
// and app_end 7. The shrink matters because one such text is kept per row.
void compose(IndexedRow& row, std::string tags, std::string_view app, std::string_view content) {
  row.text = std::move(tags);
  row.tags_end = static_cast<uint32_t>(row.text.size());
  row.text += kSeparator;
  row.text += app;
  row.app_end = static_cast<uint32_t>(row.text.size());
  row.text += kSeparator;
  row.text += content;
  row.text.shrink_to_fit();
}

// The fingerprint covers the full raw content, data URLs included, while the text keeps at most
// kSearchableContentBytes of it. Tags and app are copied out because compose overwrites the text
// they view.
void set_content_part(IndexedRow& row, std::string_view content) {
  row.fingerprint = content_fingerprint(content);
  if (is_data_url(content)) {
    row.long_content = false;
    content = {};
  } else {
    row.long_content = content.size() > HistoryIndex::kSearchableContentBytes;
  }
  const std::string tags(row.tags_text());
  const std::string app(row.app_text());
  compose(row, tags, app, searchable_text(content, HistoryIndex::kSearchableContentBytes));
}

}  // namespace

uint64_t content_fingerprint(std::string_view content) {
  return XXH3_64bits(content.data(), content.size());
}

bool is_data_url(std::string_view content) { return content.starts_with("data:"); }

// Example: max_bytes 4 on "abcé" (5 bytes). Byte 4 is a continuation byte, so the cut backs up to
// 3 and "abc" is kept.
std::string searchable_text(std::string_view text, size_t max_bytes) {
  if (text.size() > max_bytes) {
    size_t cut = max_bytes;
    // Back to the start of a character: continuation bytes are 10xxxxxx.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text = text.substr(0, cut);
  }
  return is_valid_utf8(text) ? std::string(text) : to_valid_utf8(text);
}

std::vector<IndexedRow>::iterator HistoryIndex::locate(int64_t id) {
  auto it = std::lower_bound(rows_.begin(), rows_.end(), id,
                             [](const IndexedRow& r, int64_t v) { return r.id < v; });
  return it != rows_.end() && it->id == id ? it : rows_.end();
}

const IndexedRow* HistoryIndex::find(int64_t id) const {
  auto it = std::lower_bound(rows_.begin(), rows_.end(), id,
                             [](const IndexedRow& r, int64_t v) { return r.id < v; });
  return it != rows_.end() && it->id == id ? &*it : nullptr;
}

void HistoryIndex::forget_fingerprint(const IndexedRow& row) {
  auto [first, last] = by_fingerprint_.equal_range(row.fingerprint);
  for (auto it = first; it != last; ++it) {
    if (it->second == row.id) {
      by_fingerprint_.erase(it);
      return;
    }
  }
}

void HistoryIndex::clear() {
  rows_.clear();
  rows_.shrink_to_fit();
  by_fingerprint_.clear();
}

void HistoryIndex::put(int64_t id, const IndexedFields& f) {
  IndexedRow row;
  row.id = id;
  row.timestamp = f.timestamp;
  row.pinned = f.pinned;
  row.tagged = f.tagged;
  // The content is left empty here so that set_content_part can read the finished tags and app
  // back from the row.
  compose(row, joined_tags(f.tags), searchable_text(f.source_app, std::string::npos), {});
  set_content_part(row, f.content);

  // New rows carry the highest id, so this is an append but for rows put back by a rescan.
  auto pos = std::lower_bound(rows_.begin(), rows_.end(), id,
                              [](const IndexedRow& r, int64_t v) { return r.id < v; });
  if (pos != rows_.end() && pos->id == id) {
    forget_fingerprint(*pos);
    *pos = std::move(row);
  } else {
    pos = rows_.insert(pos, std::move(row));
  }
  // The old pair was already forgotten, so the row never holds two pairs.
  by_fingerprint_.emplace(pos->fingerprint, id);
}

void HistoryIndex::remove(int64_t id) {
  auto it = locate(id);
  if (it == rows_.end()) return;
  forget_fingerprint(*it);
  rows_.erase(it);
}

void HistoryIndex::remove_unkept() {
  std::erase_if(rows_, [&](const IndexedRow& r) {
    if (r.kept_by_clear()) return false;
    forget_fingerprint(r);
    return true;
  });
}

void HistoryIndex::set_pinned(int64_t id, bool pinned) {
  // Only the flag changes; the text carries no pin state.
  if (auto it = locate(id); it != rows_.end()) it->pinned = pinned;
}

void HistoryIndex::set_tags(int64_t id, const std::vector<std::string>& tags) {
  auto it = locate(id);
  if (it == rows_.end()) return;
  it->tagged = !tags.empty();
  const std::string app(it->app_text());
  const std::string content(it->content_text());
  compose(*it, joined_tags(tags), app, content);
}

void HistoryIndex::set_content(int64_t id, std::string_view content) {
  auto it = locate(id);
  if (it == rows_.end()) return;
  forget_fingerprint(*it);
  set_content_part(*it, content);
  by_fingerprint_.emplace(it->fingerprint, id);
}

std::vector<int64_t> HistoryIndex::ids_with_fingerprint(uint64_t fingerprint) const {
  std::vector<int64_t> ids;
  auto [first, last] = by_fingerprint_.equal_range(fingerprint);
  for (auto it = first; it != last; ++it) ids.push_back(it->second);
  // Sorted because the multimap yields equal keys in no set order.
  std::sort(ids.begin(), ids.end());
  return ids;
}

size_t HistoryIndex::memory_bytes() const {
  size_t bytes = rows_.capacity() * sizeof(IndexedRow);
  for (const auto& r : rows_) {
    // A capacity of 15 or less is counted as held inside the string object; a larger one adds its
    // buffer plus the terminator.
    if (r.text.capacity() > 15) bytes += r.text.capacity() + 1;
  }
  // A node of the multimap: the pair, the next pointer and the cached hash; plus its bucket.
  bytes += by_fingerprint_.size() * (sizeof(std::pair<const uint64_t, int64_t>) + 16) +
           by_fingerprint_.bucket_count() * sizeof(void*);
  return bytes;
}

bool row_matches(const IndexedRow& row, const TextMatcher& matcher, bool tag_query) {
  // Needs one whole tag equal to the needle; untagged rows fail at once.
  if (tag_query) {
    if (!row.tagged) return false;
    std::string_view tags = row.tags_text();
    for (;;) {
      const size_t end = tags.find(kSeparator);
      if (matcher.equals(tags.substr(0, end))) return true;
      if (end == std::string_view::npos) return false;
      tags.remove_prefix(end + 1);
    }
  }
  // With no separator in the needle, a match in the whole text cannot span two fields, so one pass
  // is enough. Otherwise each tag, the app and the content are tried separately.
  if (!matcher.has_unit_separator()) return matcher.contains(row.text);
  std::string_view tags = row.tags_text();
  for (;;) {
    const size_t end = tags.find(kSeparator);
    if (matcher.contains(tags.substr(0, end))) return true;
    if (end == std::string_view::npos) break;
    tags.remove_prefix(end + 1);
  }
  return matcher.contains(row.app_text()) || matcher.contains(row.content_text());
}

}  // namespace nubo
