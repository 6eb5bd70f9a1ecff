// The hotkey recorder: a key press while recording becomes a hotkey text ("Ctrl+Alt+K").

export interface RecordedPress {
  key: string;
  code?: string;
  ctrlKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
  metaKey: boolean;
}

export type RecordOutcome = { kind: 'cancel' } | { kind: 'ignore' } | { kind: 'hotkey'; text: string };

const MODIFIER_KEYS = new Set(['Control', 'Shift', 'Alt', 'Meta', 'OS', 'Super', 'Hyper', 'AltGraph', 'CapsLock', 'Fn']);

// The space bar's key name is a blank, which would not read back.
const KEY_TEXT: Record<string, string> = { ' ': 'Space' };

// Letters and digits by their key position: with Shift held (or another layout) the key name
// is the shifted sign ("!" for 1), which is no hotkey key.
function keyText(ev: RecordedPress): string {
  const m = /^(?:Key([A-Z])|Digit([0-9]))$/.exec(ev.code ?? '');
  if (m) return m[1] ?? m[2];
  return KEY_TEXT[ev.key] ?? ev.key.toUpperCase();
}

export function recordPress(ev: RecordedPress): RecordOutcome {
  if (ev.key === 'Escape') return { kind: 'cancel' };
  // Win combinations are left to the desktop; a modifier alone is not a hotkey yet.
  if (ev.metaKey || MODIFIER_KEYS.has(ev.key) || ev.key === 'Unidentified' || ev.key === 'Dead') {
    return { kind: 'ignore' };
  }
  const parts: string[] = [];
  if (ev.ctrlKey) parts.push('Ctrl');
  if (ev.shiftKey) parts.push('Shift');
  if (ev.altKey) parts.push('Alt');
  parts.push(keyText(ev));
  return { kind: 'hotkey', text: parts.join('+') };
}

// Win combinations are refused when applied, whoever recorded them.
export function isWinHotkey(text: string): boolean {
  return text.split('+').some((p) => /^(win|super|meta|command)$/i.test(p.trim()));
}
