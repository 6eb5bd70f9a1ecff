#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace nubo {

// Larger messages are skipped: far beyond any text one copies, and each one would sit in the
// history and the log.
inline constexpr size_t kMaxMessageBytes = 1024 * 1024;

// What a received payload becomes.
struct IncomingMessage {
  enum class Kind {
    Text,      // put `text` on the clipboard and announce it
    TooLarge,  // above kMaxMessageBytes; skipped
    NotText,   // not valid UTF-8; skipped
    Empty,     // nothing but white space; skipped (an emptied retained message looks like this)
  };
  Kind kind;
  std::string text;    // Text: the payload without surrounding white space
  std::string logged;  // how the payload appears in the log
};

// `hide_sensitive`: the privacy switch; a payload that looks like a secret is then logged by
// its length only.
IncomingMessage read_incoming(std::string_view payload, bool hide_sensitive);

}  // namespace nubo
