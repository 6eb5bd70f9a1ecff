#pragma once

namespace nubo::platform {

// The main window and the focus hand-over around a paste. Provided by the shell once the main
// window exists; while there is none (headless runs) nobody holds one and callers skip these
// steps.
class MainWindow {
 public:
  virtual ~MainWindow() = default;
  // Hides the main window so that the focus can go back to the previous application.
  virtual void hide() = 0;
  // Releases Super keys the hotkey left held, so that an injected Ctrl+V is not Super+Ctrl+V.
  virtual void release_win_keys() = 0;
  // Whether a window was recorded as the foreground one before the main window was shown.
  virtual bool has_previous_window() = 0;
  // Gives the focus back to that window, leaving the main window visible.
  virtual void restore_previous_focus() = 0;
};

}  // namespace nubo::platform
