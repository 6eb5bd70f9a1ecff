import type { ClipboardEntry } from '../types';

export interface TagCount {
  name: string;
  count: number;
}

// Most used first; ties by name in locale order.
export function sortTagCounts(info: Record<string, number>): TagCount[] {
  return Object.entries(info)
    .map(([name, count]) => ({ name, count }))
    .sort((a, b) => b.count - a.count || a.name.localeCompare(b.name));
}

export function filterTagCounts(tags: readonly TagCount[], filter: string): TagCount[] {
  const q = filter.toLowerCase();
  return q === '' ? tags.slice() : tags.filter((t) => t.name.toLowerCase().includes(q));
}

export type TagItemOrder = 'use' | 'time';

// A tag's entries, filtered by content or source and sorted by use count or by time.
export function tagItemsView<T extends ClipboardEntry>(
  items: readonly T[],
  filter: string,
  order: TagItemOrder,
): T[] {
  const q = filter.toLowerCase();
  const shown = q === ''
    ? items.slice()
    : items.filter(
        (e) =>
          (!e.content.startsWith('data:') && e.content.toLowerCase().includes(q)) ||
          e.source_app.toLowerCase().includes(q),
      );
  return order === 'use'
    ? shown.sort((a, b) => b.use_count - a.use_count)
    : shown.sort((a, b) => b.timestamp - a.timestamp);
}

// The tag to add from the editor's input, or none when empty or already present.
export function tagToAdd(tags: readonly string[], input: string): string | null {
  const t = input.trim();
  return t === '' || tags.includes(t) ? null : t;
}
