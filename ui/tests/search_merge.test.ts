import { describe, expect, it } from 'vitest';
import { combineMatches, matchCount, type CoreMatches } from '../src/logic/filter';
import type { ClipboardEntry } from '../src/types';

function entry(id: number, content: string, extra: Partial<ClipboardEntry> = {}): ClipboardEntry {
  return {
    id, content_type: 'text', content, source_app: 'Editor', timestamp: 1_000 * id, preview: content,
    is_pinned: false, tags: [], use_count: 0, ...extra,
  };
}

describe('combineMatches', () => {
  // The page holds the newest entries; the core also knows older ones.
  const held = [entry(9, 'invoice nine'), entry(8, 'lunch'), entry(7, 'invoice seven', { content: 'edited' })];
  const core = (query: string, items: ClipboardEntry[], total = items.length): CoreMatches<ClipboardEntry> => ({ query, items, total });
  const ids = (list: ClipboardEntry[]) => list.map((e) => e.id);

  it('adds the older matches the page does not hold, in list order', () => {
    const answer = core('invoice', [entry(9, 'invoice nine'), entry(3, 'old invoice', { is_pinned: true }), entry(1, 'first invoice')]);
    expect(ids(combineMatches(held, 'invoice', answer))).toEqual([3, 9, 1]);
  });

  it('judges entries it holds on its own copy', () => {
    // The core's copy of 7 is stale (it still says "invoice"); the page's says "edited".
    const answer = core('invoice', [entry(9, 'invoice nine'), entry(7, 'invoice seven')]);
    expect(ids(combineMatches(held, 'invoice', answer))).toEqual([9]);
  });

  it('ignores an answer to another query and answers an empty search alone', () => {
    const answer = core('invoic', [entry(2, 'invoice two')]);
    expect(ids(combineMatches(held, 'invoice', answer))).toEqual([9]);
    expect(ids(combineMatches(held, '', core('', [], 5000)))).toEqual([9, 8, 7]);
    expect(ids(combineMatches(held, 'invoice', null))).toEqual([9]);
  });

  it('counts the whole history when the core answered this query', () => {
    expect(matchCount(held, '', core('', [], 5000))).toBe(5000);
    expect(matchCount(held, '', core('x', [], 5000))).toBe(3);
    expect(matchCount(held, '', null)).toBe(3);
  });
});
