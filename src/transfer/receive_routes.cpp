/*
 * Takes in what phones send to the computer: texts as JSON, and files either as ordered chunks or
 * as one streamed multipart body. Chunks of one upload id are appended to a single partial file,
 * tracked by a shared UploadSession found under the service's uploads lock, whose own mutex puts
 * the chunks in order. Both file paths write under a partial name in the transfer folder, sync,
 * then move the file into place under a stamped name. Only then do they call finish_received_file,
 * which adds the conversation message and, when the settings ask, the history entry, the clipboard
 * write and the folder opening.
 */
#include "transfer/receive_routes.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "clipboard/record_entry.h"
#include "clipboard/text_fingerprint.h"
#include "common/json.h"
#include "common/json_input.h"
#include "common/time_format.h"
#include "common/utf8.h"
#include "core/app_state.h"
#include "platform/file_io.h"
#include "transfer/download_links.h"
#include "transfer/multipart.h"
#include "transfer/transfer_folder.h"
#include "transfer/transfer_service.h"

namespace nubo::transfer {
namespace fs = std::filesystem;

namespace {

// Used when a device leaves out its sender fields: by /send_text for absent or null values, and by
// UploadSink until a sender field part has ended.
constexpr std::string_view kDefaultSenderId = "mobile";
constexpr std::string_view kDefaultSenderName = "手机";
// Form fields that are not files are small; more is refused.
constexpr size_t kFieldLimit = 64 * 1024;

net::Response text(unsigned status, std::string_view body) {
  return net::text_response(status, body);
}

std::string path_text(const fs::path& p) { return to_valid_utf8(path_to_utf8(p)); }

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// The first 100 characters and "...", or the whole text when it is not longer.
std::string make_received_preview(std::string_view content) {
  // Counts characters by their lead bytes: every byte that is not a UTF-8 continuation (10xxxxxx)
  // starts one. On 101 ASCII characters the 101st lead byte is found at i = 100, so the first 100
  // bytes plus "..." come back. A 100-character text never reaches that check and is returned
  // whole.
  size_t chars = 0;
  for (size_t i = 0; i < content.size(); ++i) {
    if ((static_cast<unsigned char>(content[i]) & 0xC0) != 0x80) {
      if (chars == 100) return std::string(content.substr(0, i)) + "...";
      ++chars;
    }
  }
  return std::string(content);
}

// A history entry for a received item, in the database or (persistence off) the session list.
// The new id, or none on failure.
std::optional<int64_t> store_received_entry(AppState& app, const std::string& type,
                                            const std::string& content,
                                            const std::string& preview) {
  if (app.settings.persistent) {
    auto id = app.db.lock()->insert_received_item(type, content, preview);
    // An id of 0 counts as a failure too, so the caller never emits a change event for id 0.
    if (!id || id.value() == 0) return std::nullopt;
    return id.value();
  }
  ClipboardEntry e;
  e.content_type = type;
  e.content = content;
  e.source_app = "File Transfer";
  e.timestamp = now_millis();
  e.preview = preview;
  auto session = app.session_history.lock();
  // The id is made from the timestamp by unique_session_id, which is given the current list to
  // check against.
  e.id = unique_session_id(*session, e.timestamp);
  session->push_back(e);
  // The list is capped by dropping its oldest entry at the front; one push can only go one past
  // the cap, so one erase is enough.
  if (session->size() > kSessionHistoryCap) session->erase(session->begin());
  return e.id;
}

net::Response unsupported_media() { return text(415, "Expected a JSON body (application/json)"); }

}  // namespace

// ---- "/send_text" --------------------------------------------------------------------------

net::Response handle_send_text(TransferService& service, const net::Request& request) {
  service.mark_activity();
  // Lowercased first, so "Application/JSON; charset=utf-8" passes the prefix test.
  const std::string type = lower(request.header("Content-Type"));
  if (!type.starts_with("application/json")) return unsupported_media();
  // Depth-limited: a body nested a hundred thousand deep would overflow the stack.
  auto parsed = parse_json(request.body);
  if (!parsed) return text(400, "The body is not valid JSON");
  Json body = std::move(parsed).value();
  if (!body.is_object() || !body.contains("content") || !body["content"].is_string()) {
    return text(422, "The JSON needs a text \"content\"");
  }
  // Absent or null gives the fallback. Any other non-string value gives nullopt, and the request
  // is refused with 422 rather than silently defaulted.
  auto opt_text = [&](const char* key, std::string_view fallback) -> std::optional<std::string> {
    if (!body.contains(key) || body[key].is_null()) return std::string(fallback);
    if (!body[key].is_string()) return std::nullopt;
    return body[key].get<std::string>();
  };
  auto sender_id = opt_text("sender_id", kDefaultSenderId);
  auto sender_name = opt_text("sender_name", kDefaultSenderName);
  if (!sender_id || !sender_name) return text(422, "Sender id and name must be texts");
  const std::string content = body["content"].get<std::string>();

  // The conversation message comes first, so the device gets 200 whenever the text reached the
  // chat. A later failure to store the history copy still answers 500.
  service.push_chat_message("in", "text", content, *sender_id, *sender_name, std::nullopt);
  // The text has reached the computer once it is in the conversation; the history copy is an
  // extra that only auto-copy asks for.
  if (!service.app().settings.file_transfer_auto_copy) return text(200, "Text received");
  // The preview is only built on this path, since only the history entry needs it.
  auto id = store_received_entry(service.app(), "text", content, make_received_preview(content));
  if (!id) return text(500, "Failed to save text");
  service.app().events.emit("clipboard-changed", *id);
  return text(200, "Text received");
}

// ---- "/upload_chunk" -----------------------------------------------------------------------

std::optional<ChunkMetadata> parse_chunk_metadata(std::string_view json) {
  // Every field but content_type is required. The number fields must be non-negative integers, so
  // a value such as -1 or 2.5 refuses the whole metadata.
  auto parsed = parse_json(json);
  if (!parsed || !parsed.value().is_object()) return std::nullopt;
  Json j = std::move(parsed).value();
  ChunkMetadata m;
  auto text_field = [&](const char* key, std::string& out) {
    if (!j.contains(key) || !j[key].is_string()) return false;
    out = j[key].get<std::string>();
    return true;
  };
  auto number_field = [&](const char* key, uint64_t& out) {
    if (!j.contains(key) || !j[key].is_number_unsigned()) return false;
    out = j[key].get<uint64_t>();
    return true;
  };
  if (!text_field("upload_id", m.upload_id) || !number_field("chunk_index", m.chunk_index) ||
      !number_field("total_chunks", m.total_chunks) || !text_field("file_name", m.file_name) ||
      !number_field("total_size", m.total_size) || !text_field("sender_id", m.sender_id) ||
      !text_field("sender_name", m.sender_name)) {
    return std::nullopt;
  }
  // content_type is optional: absent or null leaves it empty, a string sets it, and any other type
  // refuses the metadata.
  if (j.contains("content_type") && j["content_type"].is_string()) {
    m.content_type = j["content_type"].get<std::string>();
  } else if (j.contains("content_type") && !j["content_type"].is_null()) {
    return std::nullopt;
  }
  return m;
}

net::Response handle_upload_chunk(TransferService& service, const net::Request& request) {
  service.mark_activity();
  auto boundary = multipart_boundary(request.header("Content-Type"));
  if (!boundary) return text(400, "Expected a multipart/form-data body with a boundary");
  auto parts = parse_multipart(request.body, *boundary);
  if (!parts) return text(400, "Malformed multipart body");
  std::optional<ChunkMetadata> meta;
  std::optional<std::string_view> data;
  // A later part with the same name replaces an earlier one. If the metadata part fails to parse,
  // meta ends up empty and the answer is "Missing metadata".
  for (const auto& p : *parts) {
    if (p.head.name == "metadata") meta = parse_chunk_metadata(p.data);
    // The view points into request.body, which stays alive through the receive_chunk call below.
    if (p.head.name == "data") data = p.data;
  }
  if (!meta) return text(400, "Missing metadata");
  if (!data) return text(400, "Missing data");
  return receive_chunk(service, *meta, *data);
}

namespace {

// The upload id as part of a file name: one component, nothing a file system could refuse.
std::string safe_upload_id(std::string_view id) {
  std::string out;
  // At most the first 128 bytes are kept, and every byte other than an ASCII letter, digit, '_' or
  // '-' becomes '_'. For example "a/b.c" gives "a_b_c", and an empty id gives "upload".
  for (char c : id.substr(0, 128)) {
    const bool ok = std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
    out += ok ? c : '_';
  }
  return out.empty() ? "upload" : out;
}

std::shared_ptr<UploadSession> find_or_create_session(TransferService& service,
                                                      const std::string& upload_id,
                                                      bool& created) {
  // The lookup and the insert happen under one lock, so two first chunks of the same id arriving
  // together share one session and one partial file.
  auto table = service.uploads.lock();
  auto it = table->sessions.find(upload_id);
  if (it != table->sessions.end()) {
    created = false;
    return it->second;
  }
  // The caller uses this flag to run the sweep only when a new upload begins.
  created = true;
  auto session = std::make_shared<UploadSession>();
  session->temp_path = service.transfer_folder() /
                       (std::string(kPartialPrefix) + safe_upload_id(upload_id));
  table->sessions.emplace(upload_id, session);
  return session;
}

void sweep_abandoned_uploads(TransferService& service, const fs::path& folder) {
  constexpr auto kAge = std::chrono::hours(24);
  const auto now = std::chrono::steady_clock::now();
  {
    auto table = service.uploads.lock();
    // The sweep runs at most once an hour. The first call ever finds last_sweep at its default
    // value and always runs.
    if (table->last_sweep != std::chrono::steady_clock::time_point{} &&
        now - table->last_sweep < std::chrono::hours(1)) {
      return;
    }
    table->last_sweep = now;
    // Sessions untouched for 24 hours leave the table. A request still holding one keeps it alive
    // through its shared_ptr until that request returns.
    std::erase_if(table->sessions, [&](const auto& kv) { return now - kv.second->touched > kAge; });
  }
  // Stale partial files on disk are removed after the table lock is released.
  remove_stale_partial_files(folder, kAge);
}

}  // namespace

net::Response receive_chunk(TransferService& service, const ChunkMetadata& meta,
                            std::string_view data) {
  // With total_chunks = 3 the valid indexes are 0 to 2; a total of 0 can never have a valid chunk.
  if (meta.total_chunks == 0 || meta.chunk_index >= meta.total_chunks) {
    return text(400, "Bad chunk numbers: chunk_index must be below total_chunks");
  }
  bool created = false;
  auto session = find_or_create_session(service, meta.upload_id, created);
  // Holding the session's mutex for the rest of the call serializes the chunks of one upload;
  // different uploads proceed in parallel.
  std::lock_guard hold(session->mutex);
  session->touched = std::chrono::steady_clock::now();
  // For example index 2 of total 3 is the last chunk, and only that chunk finalizes the file.
  const bool last = meta.chunk_index + 1 == meta.total_chunks;

  if (meta.chunk_index < session->next_index) {
    // Already written: the page retried after losing our answer.
    return text(200, last && session->finished ? "Upload complete" : "Chunk received");
  }
  // A chunk ahead of the expected one is refused rather than buffered; the device must resend from
  // next_index.
  if (meta.chunk_index > session->next_index) {
    return text(409, "Chunk " + std::to_string(meta.chunk_index) + " arrived before chunk " +
                         std::to_string(session->next_index) + "; send the chunks in order");
  }

  const fs::path folder = session->temp_path.parent_path();
  if (Status made = platform::create_private_dirs(folder); !made) {
    return text(500, "Open failed");
  }
  // Runs after the folder is known to exist, so the folder passed to remove_stale_partial_files is
  // there.
  if (created) sweep_abandoned_uploads(service, folder);
  // The first chunk starts the file afresh: a leftover of the same name is not ours to extend.
  auto file = platform::WriteFile::open(session->temp_path, meta.chunk_index == 0
                                                                ? platform::WriteFile::Mode::Truncate
                                                                : platform::WriteFile::Mode::Keep);
  if (!file) return text(500, "Open failed");
  // The write offset is the sum of all chunk sizes accepted so far, not chunk_index times a chunk
  // size. Two accepted 2 MiB chunks put chunk 2 at 4 MiB.
  if (Status w = file.value().write_at(session->bytes, data); !w) {
    std::fprintf(stderr, "Error writing chunk: %s\n", w.error().c_str());
    // Whatever part of the chunk made it is cut off again, so a retry writes it whole.
    (void)file.value().truncate(session->bytes);
    return text(500, "Write failed");
  }
  session->bytes += data.size();
  session->next_index = meta.chunk_index + 1;
  if (!last) return text(200, "Chunk received");

  // The file is complete: make it durable, then give it its name.
  if (Status s = file.value().sync(); !s) {
    std::fprintf(stderr, "Error finalizing file: %s\n", s.error().c_str());
    // Rolling the counters back turns the last chunk into the expected one again. Its retry writes
    // the same bytes at the same offset and tries the sync once more.
    session->next_index = meta.chunk_index;
    session->bytes -= data.size();
    return text(500, "Finalize failed");
  }
  const std::string name = safe_file_name(meta.file_name);
  auto placed = move_into_place(session->temp_path, folder, stamped_name(name));
  if (!placed) {
    std::fprintf(stderr, "Error finalizing file: %s\n", placed.error().c_str());
    // The last chunk is written; its retry finds it and tries the rename again.
    session->next_index = meta.chunk_index;
    session->bytes -= data.size();
    return text(500, "Finalize failed");
  }
  // After this, a retried last chunk falls into the already-written branch and is answered "Upload
  // complete" without writing.
  session->finished = true;
  // The path given on is the placed file's path. The display name stays the device's unfiltered
  // file_name, and a missing content type defaults to application/octet-stream.
  finish_received_file(service, path_text(placed.value()), meta.file_name,
                       meta.content_type.value_or("application/octet-stream"), meta.sender_id,
                       meta.sender_name);
  return text(200, "Upload complete");
}

// ---- "/upload" -----------------------------------------------------------------------------

namespace {

// Streams the multipart body: text fields set the sender, each file field goes straight into
// a new file in the transfer folder.
class UploadSink final : public net::BodySink {
 public:
  // The parser calls begin at each part head, data for each piece of its body and end when it
  // closes. Per-part state in the fields below is reset in begin.
  UploadSink(TransferService& service, std::string boundary)
      : service_(service),
        parser_(std::move(boundary), {[this](const PartHead& h) { return begin(h); },
                                      [this](std::string_view d) { return data(d); },
                                      [this] { return end(); }}) {}

  std::optional<net::Response> write(std::string_view bytes) override {
    // Of these callbacks, only data can refuse: it returns false when a field passes kFieldLimit.
    // begin and end always return true.
    if (!parser_.feed(bytes)) {
      abandon();
      return text(400, "Malformed multipart body");
    }
    return std::nullopt;
  }

  net::Response finish() override {
    if (!parser_.complete()) {
      abandon();
      return text(400, "Malformed multipart body");
    }
    // A well-formed body whose file parts all failed, or that had none, still answers 500. One
    // placed file is enough for 200.
    return counted_ > 0 ? text(200, "Upload successful") : text(500, "Upload failed");
  }

  void abandon() override {
    // Only an open file has a partial to remove. The handle is released before the remove, and
    // removal errors are ignored.
    if (file_) {
      file_.reset();
      std::error_code ec;
      fs::remove(partial_, ec);
    }
  }

 private:
  bool begin(const PartHead& h) {
    field_.clear();
    field_name_ = h.name;
    // Only a part named "file" that also carries a filename is written to disk. Any other part,
    // even one with a filename, is kept in memory as a field and limited to kFieldLimit.
    in_file_ = h.name == "file" && h.filename.has_value();
    if (!in_file_) return true;
    name_ = h.filename->empty() ? "unknown.txt" : *h.filename;
    content_type_ = h.content_type.value_or("application/octet-stream");
    folder_ = service_.transfer_folder();
    // failed_ is per file part. After a failure the part's bytes are still parsed but thrown away,
    // and the next file part tries again.
    failed_ = false;
    if (Status made = platform::create_private_dirs(folder_); !made) {
      std::fprintf(stderr, "Error writing: %s\n", made.error().c_str());
      failed_ = true;
      return true;
    }
    // Written under a temporary name and moved into place once whole, so a cut upload
    // leaves no half file under a real name.
    partial_ = folder_ / (std::string(kPartialPrefix) + "upload_" + new_uuid());
    // The name carries a new uuid and Exclusive refuses a file that already exists, so two uploads
    // never share a partial file.
    auto f = platform::WriteFile::open(partial_, platform::WriteFile::Mode::Exclusive);
    if (!f) {
      std::fprintf(stderr, "Error writing: %s\n", f.error().c_str());
      failed_ = true;
      return true;
    }
    file_.emplace(std::move(f).value());
    written_ = 0;
    return true;
  }

  bool data(std::string_view d) {
    if (!in_file_) {
      // A form field that grows past 64 KiB makes the whole body malformed.
      if (field_.size() + d.size() > kFieldLimit) return false;
      field_.append(d);
      return true;
    }
    // After a failed write file_ has been reset by abandon, so this check drops the rest of the
    // part.
    if (failed_ || !file_) return true;
    if (Status w = file_->write_at(written_, d); !w) {
      std::fprintf(stderr, "Error writing: %s\n", w.error().c_str());
      failed_ = true;
      abandon();
      return true;
    }
    written_ += d.size();
    return true;
  }

  bool end() {
    if (!in_file_) {
      // The sender values take effect only for file parts that end after them. A sender field sent
      // after the file leaves that file with the defaults.
      if (field_name_ == "sender_id") sender_id_ = field_;
      if (field_name_ == "sender_name") sender_name_ = field_;
      return true;
    }
    in_file_ = false;
    if (failed_ || !file_) return true;
    Status synced = file_->sync();
    // The handle is closed before the move or the removal of the partial file.
    file_.reset();
    if (!synced) {
      std::fprintf(stderr, "Error writing: %s\n", synced.error().c_str());
      std::error_code ec;
      fs::remove(partial_, ec);
      return true;
    }
    // With no auto-open or auto-copy involved, a failed move loses only this part: the partial is
    // removed, counted_ stays put, and parsing goes on.
    auto placed = move_into_place(partial_, folder_, stamped_name(safe_file_name(name_)));
    if (!placed) {
      std::fprintf(stderr, "Error writing: %s\n", placed.error().c_str());
      std::error_code ec;
      fs::remove(partial_, ec);
      return true;
    }
    finish_received_file(service_, path_text(placed.value()), name_, content_type_, sender_id_,
                         sender_name_);
    ++counted_;
    return true;
  }

  TransferService& service_;
  MultipartStream parser_;
  std::string field_name_;
  std::string field_;
  bool in_file_ = false;
  bool failed_ = false;
  std::string name_;
  std::string content_type_;
  fs::path folder_;
  fs::path partial_;
  std::optional<platform::WriteFile> file_;
  uint64_t written_ = 0;
  std::string sender_id_{kDefaultSenderId};
  std::string sender_name_{kDefaultSenderName};
  int counted_ = 0;
};

}  // namespace

net::Plan plan_upload(TransferService& service, const net::Request& head) {
  service.mark_activity();
  auto boundary = multipart_boundary(head.header("Content-Type"));
  if (!boundary) {
    return net::Plan::respond(text(400, "Expected a multipart/form-data body with a boundary"));
  }
  // Whole files: no limit beyond what the disk holds.
  return net::Plan::stream_body(SIZE_MAX, text(413, "Too large"),
                                std::make_unique<UploadSink>(service, *boundary));
}

// ---- Received files ------------------------------------------------------------------------

std::string received_file_type(std::string_view content_type, std::string_view name) {
  // The content type is tested first with its prefix as sent, so "IMAGE/png" does not count as an
  // image here.
  if (content_type.starts_with("image/")) return "image";
  if (content_type.starts_with("video/")) return "video";
  // Then the extension is matched without case: "clip.MOV" sent as application/octet-stream gives
  // "video". Images are only recognized by content type.
  const std::string n = lower(name);
  for (const char* ext : {".mp4", ".mov", ".mkv", ".avi", ".wmv", ".flv", ".webm"}) {
    if (n.ends_with(ext)) return "video";
  }
  return "file";
}

void finish_received_file(TransferService& service, const std::string& path,
                          const std::string& name, const std::string& content_type,
                          const std::string& sender_id, const std::string& sender_name) {
  const std::string type = received_file_type(content_type, name);
  std::string content;
  std::string preview;
  if (type == "image" || type == "video") {
    // Images and videos are given a download link the page can load, with a "vid_" prefix on video
    // tokens. Other files keep their local path as content.
    const std::string token = timed_token(type == "video" ? "vid_" : "");
    service.register_download(token, path);
    content = "/download/" + token;
    preview = type == "image" ? "[Image]" : "[Video]";
  } else {
    content = path;
    preview = "[File] " + name;
  }
  // The conversation message always gets the local path as its last argument, whatever the content
  // is.
  service.push_chat_message("in", type, content, sender_id, sender_name, path);

  AppState& app = service.app();
  if (app.settings.file_transfer_auto_copy) {
    if (auto id = store_received_entry(app, type, content, preview); id) {
      app.events.emit("clipboard-changed", *id);
    }
    if (app.clipboard) {
      // Our own write: the monitor must not record the file a second time.
      app.self_write.fingerprint.store(text_fingerprint(path));
      app.self_write.time.store(static_cast<uint64_t>(now_millis() / 1000));
      (void)app.clipboard->write_file_list({path});  // a failure only loses the convenience
    }
  }
  // Read from the database on every file rather than from settings. Only the exact text "true"
  // opens the folder; a missing or failed setting does nothing.
  auto open = app.db.lock()->get_setting("file_transfer_auto_open");
  if (open && open.value() && *open.value() == "true") {
    const fs::path folder = path_from_utf8(path).parent_path();
    // A bare file name has an empty parent, so "." is opened instead.
    const std::string target = folder.empty() ? std::string(".") : path_text(folder);
    (void)service.system().open_folder(target);  // failures are ignored
  }
}

}  // namespace nubo::transfer
