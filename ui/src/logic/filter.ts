import type { ClipboardEntry } from '../types';

// Lower-cased content, cached per entry object: the list is filtered on every keystroke.
const lowerCache = new WeakMap<ClipboardEntry, string>();

function lowerContent(e: ClipboardEntry): string {
  let v = lowerCache.get(e);
  if (v === undefined) {
    // A data URL is an encoded picture: its Base64 letters would match almost any query.
    v = e.content.startsWith('data:') ? '' : e.content.toLowerCase();
    lowerCache.set(e, v);
  }
  return v;
}

// Whether one entry matches the search text; "tag:NAME" asks for an exact tag (any case).
export function matchesSearch(e: ClipboardEntry, search: string): boolean {
  if (search === '') return true;
  if (search.startsWith('tag:')) {
    const want = search.slice(4).toLowerCase();
    return e.tags.some((t) => t.toLowerCase() === want);
  }
  const q = search.toLowerCase();
  return (
    lowerContent(e).includes(q) ||
    e.source_app.toLowerCase().includes(q) ||
    e.tags.some((t) => t.toLowerCase().includes(q))
  );
}

// The entries that match, in list order.
export function filterEntries<T extends ClipboardEntry>(list: readonly T[], search: string): T[] {
  if (search === '') return list.slice();
  return list.filter((e) => matchesSearch(e, search));
}

// Pinned first, then newest first; equal entries keep their order (Array.sort is stable).
export function sortHistory<T extends ClipboardEntry>(list: readonly T[]): T[] {
  return list
    .slice()
    .sort((a, b) => Number(b.is_pinned) - Number(a.is_pinned) || b.timestamp - a.timestamp);
}

// Every distinct tag of the list, in first-seen order.
export function distinctTags(list: readonly ClipboardEntry[]): string[] {
  const seen = new Set<string>();
  for (const e of list) for (const t of e.tags) seen.add(t);
  return [...seen];
}

// What the core found for a search over the whole history (`search_clipboard_history`).
export interface CoreMatches<T extends ClipboardEntry> {
  query: string;
  items: T[];
  total: number;
}

// The list shown for a search: the page's own matches, joined by the core's matches among
// entries the page does not hold (older than its loaded list). An entry the page holds is
// judged on the page's copy, which is the fresher one. The core's answer counts only for the
// query it was asked.
export function combineMatches<T extends ClipboardEntry>(
  list: readonly T[],
  search: string,
  core: CoreMatches<T> | null,
): T[] {
  const local = filterEntries(list, search);
  if (!core || core.query !== search || search === '') return local;
  const held = new Set(list.map((e) => e.id));
  const older = core.items.filter((e) => !held.has(e.id));
  return older.length ? sortHistory([...local, ...older]) : local;
}

// How many entries match in the whole history, as far as the page knows.
export function matchCount<T extends ClipboardEntry>(shown: readonly T[], search: string, core: CoreMatches<T> | null): number {
  return core && core.query === search ? Math.max(core.total, shown.length) : shown.length;
}
