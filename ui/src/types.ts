// A history entry as the core sends it (keys as on the wire).
export interface ClipboardEntry {
  id: number;
  content_type: string;
  content: string;
  source_app: string;
  timestamp: number;
  preview: string;
  is_pinned: boolean;
  tags: string[];
  use_count: number;
}

// An entry as the list holds it: the AI question form is view-only state.
export interface HistoryItem extends ClipboardEntry {
  question?: string;
}

export type Lang = 'zh' | 'en';
export type Theme = 'retro' | 'mica' | 'acrylic';
export type ColorMode = 'system' | 'light' | 'dark';
