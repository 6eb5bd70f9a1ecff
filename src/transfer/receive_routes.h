#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "net/http_message.h"

namespace nubo::transfer {

class TransferService;

// A chunk request's body may not pass this (the page sends 2 MiB chunks).
inline constexpr size_t kChunkBodyLimit = 16u << 20;
// A text from a device may not pass this.
inline constexpr size_t kTextBodyLimit = 16u << 20;

// POST "/send_text": JSON {content, sender_id?, sender_name?}.
net::Response handle_send_text(TransferService& service, const net::Request& request);

// POST "/upload_chunk": multipart with `metadata` (JSON) and `data` (the chunk's bytes).
net::Response handle_upload_chunk(TransferService& service, const net::Request& request);

// POST "/upload": multipart with `sender_id`, `sender_name` and `file` fields, streamed to disk.
net::Plan plan_upload(TransferService& service, const net::Request& head);

// The chunk of an upload as the page describes it.
struct ChunkMetadata {
  std::string upload_id;
  uint64_t chunk_index = 0;
  uint64_t total_chunks = 0;
  std::string file_name;
  uint64_t total_size = 0;
  std::string sender_id;
  std::string sender_name;
  std::optional<std::string> content_type;
};
std::optional<ChunkMetadata> parse_chunk_metadata(std::string_view json);

// Appends one chunk to its upload (once: a repeated chunk is acknowledged without writing) and
// finalizes the file on the last one. The answer for the device.
net::Response receive_chunk(TransferService& service, const ChunkMetadata& meta,
                            std::string_view data);

// A received file in place: a message of the conversation, and with auto-copy a history entry
// and the file on the clipboard; with auto-open its folder opens.
void finish_received_file(TransferService& service, const std::string& path,
                          const std::string& name, const std::string& content_type,
                          const std::string& sender_id, const std::string& sender_name);

// The type of a received file: "image", "video" or "file".
std::string received_file_type(std::string_view content_type, std::string_view name);

}  // namespace nubo::transfer
