#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/guarded.h"
#include "common/json.h"

// The shared state of the LAN transfer. One object of each kind, owned by the TransferService;
// each has its own lock. Lock order: ChatState before SharedFileState; the server slot before
// ServerInfo; OnlineDevices takes no other lock.
namespace nubo::transfer {

// One message of the conversation between the computer and the phones.
struct TransferChatMessage {
  uint64_t id = 0;
  std::string direction;  // "in" from a device, "out" from the computer
  std::string msg_type;   // "text", "image", "video" or "file"
  std::string content;
  int64_t timestamp = 0;  // Unix milliseconds
  std::string sender_id;
  std::string sender_name;
  std::optional<std::string> file_path;
};
Json to_json(const TransferChatMessage& m);

struct OnlineDevice {
  std::string id;
  std::string name;
  int64_t last_seen = 0;  // Unix milliseconds of the last identification
};
Json to_json(const OnlineDevice& d);

// The conversation, in order of addition; lives for the whole run.
using ChatState = Guarded<std::vector<TransferChatMessage>>;
// Download token -> local file path.
using SharedFileState = Guarded<std::map<std::string, std::string, std::less<>>>;
// Device id -> device, for the devices connected over the WebSocket.
using OnlineDevices = Guarded<std::map<std::string, OnlineDevice>>;
// Time of the last transfer activity (received text or file, download, file offered).
using ServerActivityState = Guarded<std::optional<std::chrono::system_clock::time_point>>;

// The running server's address and port; port 0 means stopped.
struct ServerInfo {
  Guarded<std::string> address;
  std::atomic<uint16_t> port{0};
};

// The status record sent to the interface.
struct FileServerStatus {
  bool enabled = false;
  uint16_t port = 0;
  std::string ip;
};
Json to_json(const FileServerStatus& s);

}  // namespace nubo::transfer
