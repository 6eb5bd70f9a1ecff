/*
 * Answers search_clipboard_history over both rows and session entries. Rows are judged from the
 * HistoryIndex texts; long contents whose kept start missed are read again in full. Matching rows
 * are ranked, and only the top `limit` are loaded as entries. Session entries that do not stand
 * for an indexed row are then matched on their full texts. A query starting with "tag:" asks for a
 * tag equal to the rest, and an empty query matches everything.
 */
#include "history/history_search.h"

#include <algorithm>
#include <unordered_set>

#include "core/app_state.h"
#include "core/command_table.h"
#include "history/history_commands.h"
#include "history/history_index.h"
#include "history/text_matcher.h"

namespace nubo {
namespace {

constexpr std::string_view kTagPrefix = "tag:";

// The session-entry counterpart of row_matches, applied to whole texts rather than a kept start.
// Data URL content is never searched.
bool entry_matches(const ClipboardEntry& e, const TextMatcher& m, bool tag_query) {
  if (tag_query) {
    return std::any_of(e.tags.begin(), e.tags.end(),
                       [&](const std::string& t) { return m.equals(searchable_text(t, t.size())); });
  }
  if (!is_data_url(e.content) && m.contains(searchable_text(e.content, e.content.size()))) {
    return true;
  }
  if (m.contains(searchable_text(e.source_app, e.source_app.size()))) return true;
  return std::any_of(e.tags.begin(), e.tags.end(), [&](const std::string& t) {
    return m.contains(searchable_text(t, t.size()));
  });
}

// Listing order: pinned first, then newest first; the higher id first among equals.
bool listed_before(const IndexedRow* a, const IndexedRow* b) {
  if (a->pinned != b->pinned) return a->pinned;
  if (a->timestamp != b->timestamp) return a->timestamp > b->timestamp;
  // The id tie-break fixes which of several equal hits the partial sort keeps.
  return a->id > b->id;
}

}  // namespace

Result<SearchResult> search_clipboard_history(AppState& app, const std::string& query,
                                              int32_t limit) {
  const bool tag_query = query.starts_with(kTagPrefix);
  const std::string_view needle =
      tag_query ? std::string_view(query).substr(kTagPrefix.size()) : std::string_view(query);
  auto matcher = TextMatcher::compile(needle);
  if (!matcher) return Error{matcher.error()};
  const TextMatcher& m = matcher.value();
  // Only the empty query matches everything; "tag:" alone is a tag query for an empty name.
  const bool match_all = query.empty();
  const size_t wanted = limit < 0 ? SIZE_MAX : static_cast<size_t>(limit);

  SearchResult result;
  std::unordered_set<int64_t> listed;
  {
    auto db = app.db.lock();
    const bool persistent = app.settings.persistent.load();
    auto index = db->history_index();
    if (!index) return Error{index.error()};

    std::vector<const IndexedRow*> hits;
    std::vector<const IndexedRow*> unsure;  // long contents whose searchable start had nothing
    for (const IndexedRow& row : index.value()->rows()) {
      // With persistence off, rows that a clear would remove are never found, just as they are
      // never listed.
      if (!persistent && !row.kept_by_clear()) continue;
      if (match_all || row_matches(row, m, tag_query)) {
        hits.push_back(&row);
      } else if (!tag_query && row.long_content) {
        unsure.push_back(&row);
      }
    }
    for (const IndexedRow* row : unsure) {
      auto content = db->get_content(row->id);
      if (!content) return Error{content.error()};
      if (content.value() && m.contains(searchable_text(*content.value(), SIZE_MAX))) {
        hits.push_back(row);
      }
    }
    // `total` counts every match, including those past `limit`; session matches are added below.
    result.total = static_cast<int64_t>(hits.size());

    const size_t keep = std::min(wanted, hits.size());
    std::partial_sort(hits.begin(), hits.begin() + static_cast<std::ptrdiff_t>(keep), hits.end(),
                      listed_before);
    std::vector<int64_t> ids;
    ids.reserve(keep);
    for (size_t i = 0; i < keep; ++i) ids.push_back(hits[i]->id);
    auto entries = db->get_entries(ids);
    if (!entries) return Error{entries.error()};
    result.entries = std::move(entries).value();

    // Lock order: the database, then the session list. A session entry that carries a row's
    // id stands for that row, which the index already judged.
    auto session = app.session_history.lock();
    for (auto it = session->rbegin(); it != session->rend(); ++it) {
      // A positive id found in the index was already judged there, even if persistence filtered it
      // out. Entries with id 0 are never de-duplicated.
      if (it->id > 0 && index.value()->find(it->id)) continue;
      if (it->id != 0 && !listed.insert(it->id).second) continue;
      if (!match_all && !entry_matches(*it, m, tag_query)) continue;
      ++result.total;
      result.entries.push_back(*it);
    }
  }
  // The re-sort is needed because session entries were appended after the ranked rows; the stable
  // sort keeps the rows' order among equals.
  sort_for_listing(result.entries);
  if (result.entries.size() > wanted) result.entries.resize(wanted);
  return result;
}

void register_search_command(CommandTable& t) {
  using namespace param;
  t.add("search_clipboard_history", Mode::Sync, {text("query"), i32("limit")},
        [](AppState& app, const Args& a) -> Result<Json> {
          auto r = search_clipboard_history(app, a.text("query"), a.i32("limit"));
          if (!r) return Error{r.error()};
          Json entries = Json::array();
          for (auto& e : r.value().entries) entries.push_back(to_json(std::move(e)));
          return Json{{"entries", std::move(entries)}, {"total", r.value().total}};
        });
}

}  // namespace nubo
