#pragma once
#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <thread>

namespace nubo {

struct AppState;
class CommandTable;

// The keys of one sequential paste. Alt goes up first whatever the hotkey is: with the default
// Alt+V the user still holds Alt, and Alt+Ctrl+V would not paste.
enum class PasteKey { Alt, Control, V };
struct KeyStroke {
  PasteKey key;
  bool down;
  bool operator==(const KeyStroke&) const = default;
};
inline constexpr KeyStroke kSequentialPasteKeys[] = {
    {PasteKey::Alt, false}, {PasteKey::Control, true},  {PasteKey::V, true},
    {PasteKey::V, false},   {PasteKey::Control, false},
};

// What a sequential paste needs from the desktop.
class PasteOutput {
 public:
  virtual ~PasteOutput() = default;
  // Puts text on the clipboard. A failure is not reported: the paste then repeats whatever the
  // clipboard held.
  virtual void write_text(const std::string& text) = 0;
  // Injects the strokes as one sequence; failures are silent.
  virtual void send_keys(std::span<const KeyStroke> keys) = 0;
  // Lets the clipboard owner settle before the target application asks for the content.
  virtual void pause(std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }
  // After the keys: waits, within a bound, until the target has taken what was written, so
  // that the next press cannot replace it first.
  virtual void wait_until_taken() {}
};

inline constexpr std::chrono::milliseconds kPasteSettleDelay{50};

enum class QueueNote { NotCollecting, Noted, Echo };

// Recording calls this for every new entry once it has its id and before announcing it, while
// holding the database lock. Does nothing with sequential mode off. On Echo the entry is our
// own paste coming back from the clipboard: recording logs "Ignoring echo paste from queue"
// (or "... (session)") and does not announce it.
QueueNote paste_queue_note_entry(AppState& app, std::string_view content, int64_t id);

// Whether the sequential-paste hotkey does anything: the mode is on or ids are still queued.
bool sequential_paste_active(AppState& app);

enum class PasteOutcome { QueueFinished, EntryMissing, Pasted };

// One press of the sequential-paste hotkey: pastes the oldest queued entry, or emits
// "queue-finished" when there is none. Blocks the caller for kPasteSettleDelay and until the
// target took the text (PasteOutput::wait_until_taken). Presses go through PastePresses.
PasteOutcome paste_next(AppState& app, PasteOutput& out);

// get_paste_queue, set_paste_queue.
void register_paste_queue_commands(CommandTable& table);

}  // namespace nubo
