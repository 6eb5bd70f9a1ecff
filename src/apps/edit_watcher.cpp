/*
 * Writes edits made to opened temporary copies back into their entries. watch adds a Watch under
 * the mutex and wakes the one thread. run then waits on the platform folder watch, or on the
 * condition variable for at most next_wait. After each wake it calls look on every watch and drops
 * those past kLifetime or missing longer than kGrace. A copy whose write time changed is read by
 * read_copy and stored by apply_edit, into the database or the session list, then announced with a
 * clipboard-changed event.
 */
#include "apps/edit_watcher.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

#include "apps/temp_copy.h"
#include "common/base64.h"
#include "common/image_codec.h"
#include "common/utf8.h"
#include "core/app_state.h"
#include "platform/system.h"

namespace nubo {
namespace fs = std::filesystem;
using std::chrono::milliseconds;

namespace {

// An editor may write a file in several steps; changes closer together than this count as one.
constexpr milliseconds kSettle{100};
// Caps the settling loop at 20 waits of kSettle, so a copy that keeps changing delays its reading
// by about 2 seconds at most.
constexpr int kMaxSettleRounds = 20;

void print_line(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

std::optional<std::string> read_bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(out).str();
}

// The copy's content as the entry holds it; none when it cannot be read or is not valid yet.
std::optional<std::string> read_copy(const fs::path& file, bool image) {
  auto bytes = read_bytes(file);
  if (!bytes) return std::nullopt;
  if (!image) {
    if (!is_valid_utf8(*bytes)) return std::nullopt;
    return bytes;
  }
  // An image copy is decoded and re-encoded, so whatever format the editor saved in, the entry
  // gets a PNG data URL.
  auto pixels = decode_image(*bytes);
  if (!pixels) return std::nullopt;
  auto png = encode_png(pixels.value());
  if (!png) return std::nullopt;
  return "data:image/png;base64," + base64_encode(png.value());
}

}  // namespace

std::string edit_preview(const std::string& content) {
  if (content.starts_with("data:image")) return "[New Image]";
  constexpr size_t kMaxChars = 100;
  std::string out;
  size_t chars = 0;
  size_t i = 0;
  // Counts characters, not bytes: each step takes a lead byte with its continuation bytes, so a
  // three-byte character counts once toward 100.
  for (; i < content.size() && chars < kMaxChars; ++chars) {
    // One character: a lead byte and its continuation bytes.
    size_t end = i + 1;
    while (end < content.size() && (static_cast<unsigned char>(content[end]) & 0xC0) == 0x80) ++end;
    if (content[i] == '\n') {
      out += ' ';
    } else {
      out.append(content, i, end - i);
    }
    i = end;
  }
  if (i < content.size()) out += "...";
  return out;
}

EditWatcher::EditWatcher(AppState& app, fs::path folder) : app_(app), folder_(std::move(folder)) {
  auto watch = platform::FolderWatch::open(folder_);
  if (watch) {
    folder_watch_ = std::move(watch).value();
  } else {
    print_line("[WARN] Edits of opened entries are looked for every 2 seconds: " + watch.error());
  }
  // The thread starts last because run reads folder_watch_, which must already be set or left
  // empty.
  thread_ = std::thread([this] { run(); });
}

// stopping_ is set under the mutex. Then both the folder watch and the condition variable are
// woken, so run leaves whichever wait it is in before the join.
EditWatcher::~EditWatcher() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  if (folder_watch_) folder_watch_->wake();
  wake_.notify_all();
  thread_.join();
}

void EditWatcher::watch(const fs::path& file, bool image, int64_t id,
                        std::optional<fs::file_time_type> written) {
  Watch w;
  w.file = file;
  w.image = image;
  w.id = id;
  w.noted = written;
  w.started = Clock::now();
  {
    std::lock_guard lock(mutex_);
    watches_.push_back(std::move(w));
  }
  if (folder_watch_) folder_watch_->wake();
  wake_.notify_all();
}

size_t EditWatcher::active() {
  std::lock_guard lock(mutex_);
  return watches_.size();
}

// Called with the mutex held. With no watches, run sleeps until woken. Otherwise it waits until
// the earliest end of a lifetime or grace, capped at kLifetime with a folder watch or kGrace
// without one. Example: with no folder watch and a copy missing for 1 s, this gives 1001 ms.
milliseconds EditWatcher::next_wait(Clock::time_point now) {
  if (watches_.empty()) return milliseconds::max();
  auto next = now + (folder_watch_ ? kLifetime : kGrace);
  for (const auto& w : watches_) {
    next = std::min(next, w.started + kLifetime);
    if (w.missing_since) next = std::min(next, *w.missing_since + kGrace);
  }
  // One millisecond late, so that the deadline has passed when the copy is looked at.
  return std::max(milliseconds(0), std::chrono::duration_cast<milliseconds>(next - now)) +
         milliseconds(1);
}

void EditWatcher::run() {
  platform::name_this_thread("edit-watch");
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    const milliseconds wait = next_wait(Clock::now());
    if (folder_watch_) {
      lock.unlock();
      if (folder_watch_->wait(wait)) {
        // After a change, waiting goes on while changes keep arriving within kSettle, so a save
        // made in several steps is read once it has gone quiet.
        for (int i = 0; i < kMaxSettleRounds && folder_watch_->wait(kSettle); ++i) {
        }
      }
      lock.lock();
    } else if (wait == milliseconds::max()) {
      wake_.wait(lock);
    } else {
      wake_.wait_for(lock, wait);
    }
    if (stopping_) break;
    const auto now = Clock::now();
    for (auto it = watches_.begin(); it != watches_.end();) {
      it = look(*it, now) ? std::next(it) : watches_.erase(it);
    }
  }
}

bool EditWatcher::look(Watch& w, Clock::time_point now) {
  if (now - w.started > kLifetime) return false;
  std::error_code ec;
  const auto modified = fs::last_write_time(w.file, ec);
  if (ec) {
    // Gone, or moved away for a moment by an editor that saves that way.
    if (!w.missing_since) w.missing_since = now;
    return now - *w.missing_since < kGrace;
  }
  w.missing_since.reset();
  // An unchanged write time means nothing to do. With noted unknown, the first look reads the copy
  // as changed.
  if (w.noted && *w.noted == modified) return true;
  print_line("File changed detected: " + path_to_utf8(w.file));
  auto content = read_copy(w.file, w.image);
  // Unreadable, half written or not UTF-8: the next change is tried again.
  if (!content) return true;
  apply_edit(w, *content);
  // noted advances only after a successful read, so a copy that could not be read is tried again
  // at the next look.
  w.noted = modified;
  return true;
}

void EditWatcher::apply_edit(const Watch& w, const std::string& content) {
  const std::string preview = edit_preview(content);
  if (w.id >= 0) {
    if (!app_.db.lock()->update_content(w.id, content, preview)) return;
  } else {
    // A session entry lives only in memory: the edit goes there.
    auto session = app_.session_history.lock();
    for (auto& e : *session) {
      if (e.id == w.id) {
        e.content = content;
        e.preview = preview;
      }
    }
  }
  app_.events.emit("clipboard-changed", w.id);
  print_line("Database updated for id: " + std::to_string(w.id));
}

std::shared_ptr<EditWatcher> edit_watcher(AppState& app, const fs::path& folder) {
  auto slot = app.edit_watcher.lock();
  // The slot is checked and filled under its lock, so only one watcher is made. Later calls return
  // it whatever folder they pass.
  if (!*slot) *slot = std::make_shared<EditWatcher>(app, folder);
  return *slot;
}

}  // namespace nubo
