/*
 * Sorts a received payload into one of four kinds, checking size first, then UTF-8 validity, then
 * whether anything is left after trimming, and picks how the payload is shown in the log.
 */
#include "sync/incoming_message.h"

#include "clipboard/sensitive_content.h"
#include "common/text.h"
#include "common/utf8.h"

namespace nubo {

IncomingMessage read_incoming(std::string_view payload, bool hide_sensitive) {
  using Kind = IncomingMessage::Kind;
  if (payload.size() > kMaxMessageBytes) return {Kind::TooLarge, {}, {}};
  if (!is_valid_utf8(payload)) return {Kind::NotText, {}, {}};
  IncomingMessage m{Kind::Text, trim(payload), {}};
  // Sensitivity is judged on the untrimmed payload, whose length is what the log shows.
  if (hide_sensitive && is_sensitive(payload)) {
    m.logged = "<" + std::to_string(payload.size()) + " bytes, not shown: looks sensitive>";
  } else {
    m.logged = std::string(payload);
  }
  if (m.text.empty()) m.kind = Kind::Empty;
  return m;
}

}  // namespace nubo
