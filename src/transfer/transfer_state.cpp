/*
 * Turns the transfer records into JSON objects with one member per field, ready to be sent to the
 * interface.
 */
#include "transfer/transfer_state.h"

namespace nubo::transfer {

Json to_json(const TransferChatMessage& m) {
  Json j;
  j["id"] = m.id;
  j["direction"] = m.direction;
  j["msg_type"] = m.msg_type;
  j["content"] = m.content;
  j["timestamp"] = m.timestamp;
  j["sender_id"] = m.sender_id;
  j["sender_name"] = m.sender_name;
  // An absent file path is written as JSON null rather than left out, so every message object
  // carries the same members.
  j["file_path"] = m.file_path ? Json(*m.file_path) : Json(nullptr);
  return j;
}

Json to_json(const OnlineDevice& d) {
  Json j;
  j["id"] = d.id;
  j["name"] = d.name;
  j["last_seen"] = d.last_seen;
  return j;
}

Json to_json(const FileServerStatus& s) {
  Json j;
  j["enabled"] = s.enabled;
  j["port"] = s.port;
  j["ip"] = s.ip;
  return j;
}

}  // namespace nubo::transfer
