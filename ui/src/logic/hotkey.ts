// Matches key presses inside the window against the global hotkey text ("Ctrl+Shift+V",
// "Win+V"): while the window has focus the system keeps that hotkey from the core.

export interface KeyPress {
  key: string;
  ctrlKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
  metaKey: boolean;
}

export interface ParsedHotkey {
  ctrl: boolean;
  shift: boolean;
  alt: boolean;
  win: boolean;
  key: string; // browser key name, lower-cased; "" when the text names no key
}

const MODIFIERS: Record<string, 'ctrl' | 'shift' | 'alt' | 'win'> = {
  ctrl: 'ctrl',
  control: 'ctrl',
  shift: 'shift',
  alt: 'alt',
  menu: 'alt',
  win: 'win',
  super: 'win',
  command: 'win',
  meta: 'win',
};

// Hotkey key names that differ from the browser's KeyboardEvent.key.
const KEY_NAMES: Record<string, string> = {
  space: ' ',
  enter: 'enter',
  return: 'enter',
  tab: 'tab',
  backspace: 'backspace',
  delete: 'delete',
  insert: 'insert',
  pageup: 'pageup',
  pagedown: 'pagedown',
  end: 'end',
  home: 'home',
  left: 'arrowleft',
  right: 'arrowright',
  up: 'arrowup',
  down: 'arrowdown',
};

export function parseHotkey(text: string): ParsedHotkey {
  const hk: ParsedHotkey = { ctrl: false, shift: false, alt: false, win: false, key: '' };
  for (const raw of text.split('+')) {
    const part = raw.trim();
    if (part === '') continue;
    const mod = MODIFIERS[part.toLowerCase()];
    if (mod) hk[mod] = true;
    else hk.key = KEY_NAMES[part.toLowerCase()] ?? part.toLowerCase();
  }
  return hk;
}

// Ctrl, Shift and Alt must match exactly. Win must match too, except that outside a text field a
// press without Win also counts (the desktop may keep Super presses from the page).
export function matchesHotkey(hotkey: string, e: KeyPress, inTextField: boolean): boolean {
  const hk = parseHotkey(hotkey);
  if (hk.key === '' || e.key.toLowerCase() !== hk.key) return false;
  if (hk.ctrl !== e.ctrlKey || hk.shift !== e.shiftKey || hk.alt !== e.altKey) return false;
  if (hk.win === e.metaKey) return true;
  return hk.win && !e.metaKey && !inTextField;
}
