import { describe, expect, it } from 'vitest';
import { formatAge } from '../src/logic/age';
import { filterEntries, sortHistory } from '../src/logic/filter';
import { matchesHotkey, type KeyPress } from '../src/logic/hotkey';
import { contrastRatio, luminance, stringHash, tagColor, tagHue, tagTextColor } from '../src/logic/tag_color';
import { filterTagCounts, sortTagCounts, tagItemsView, tagToAdd } from '../src/logic/tags';
import { fileName, maskedText, previewOf, questionOf, supplementPrompt } from '../src/logic/text';
import { translate } from '../src/i18n';
import type { ClipboardEntry } from '../src/types';

function entry(id: number, content: string, extra: Partial<ClipboardEntry> = {}): ClipboardEntry {
  return {
    id, content_type: 'text', content, source_app: 'Editor', timestamp: 1_000 * id, preview: content,
    is_pinned: false, tags: [], use_count: 0, ...extra,
  };
}

describe('filterEntries', () => {
  const list = [
    entry(1, 'Quarterly report', { tags: ['Work'] }),
    entry(2, 'tag:Work is just text here'),
    entry(3, 'grocery list', { source_app: 'Firefox' }),
    entry(4, 'meeting notes', { tags: ['work-notes', 'sensitive'] }),
    entry(5, 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAworkAB', { content_type: 'image' }),
  ];
  const ids = (search: string) => filterEntries(list, search).map((e) => e.id);
  it.each([
    ['', [1, 2, 3, 4, 5]],
    ['tag:Work', [1]], // exact tag, any case; not the entry whose text says "tag:Work"
    ['tag:work', [1]],
    ['tag:WORK-NOTES', [4]],
    ['tag:wor', []],
    ['REPORT', [1]], // content, case-insensitive
    ['firefox', [3]], // source application
    ['work', [1, 2, 4]], // tags and content
    ['sensitive', [4]],
    ['Tag:Work', [2]], // the prefix is literal: this is a plain search
    ['awork', []], // a picture's Base64 text is not searched
    ['nothing matches', []],
  ])('%j -> %j', (search, expected) => {
    expect(ids(search)).toEqual(expected);
  });
});

describe('sortHistory', () => {
  it('puts pinned first, newest first within each group, and keeps ties in order', () => {
    const list = [
      entry(1, 'a', { timestamp: 10 }),
      entry(2, 'b', { timestamp: 30 }),
      entry(3, 'c', { timestamp: 20, is_pinned: true }),
      entry(4, 'd', { timestamp: 30 }),
      entry(5, 'e', { timestamp: 5, is_pinned: true }),
    ];
    expect(sortHistory(list).map((e) => e.id)).toEqual([3, 5, 2, 4, 1]);
  });
});

describe('formatAge', () => {
  const now = 1_700_000_000_000;
  it.each([
    [0, '< 1m', '< 1分钟'],
    [59_999, '< 1m', '< 1分钟'],
    [60_000, '1m ago', '1分钟前'],
    [3_599_999, '59m ago', '59分钟前'],
    [3_600_000, '1h ago', '1小时前'],
    [86_399_999, '23h ago', '23小时前'],
    [86_400_000, '1d ago', '1天前'],
    [10 * 86_400_000 + 5, '10d ago', '10天前'],
    [-5_000, '< 1m', '< 1分钟'], // a clock that ran ahead
  ])('%d ms ago', (ago, en, zh) => {
    expect(formatAge(now - ago, now, 'en')).toBe(en);
    expect(formatAge(now - ago, now, 'zh')).toBe(zh);
  });
});

describe('tag colour', () => {
  // Reference values worked out independently: 32-bit shift, the rest in double precision,
  // so long tags leave the 32-bit range and may turn negative.
  it.each([
    ['', 0, 0],
    ['abc', 96354, 5.832000000402331],
    ['work', 3655441, 221.02800005674362],
    ['Work', 2702129, 74.53200000524521],
    ['工作', 765463, 126.20400001108646],
    ['sensitive', 4760358550, 173.4000244140625],
    ['abcdefghij', -4929284955, 112.1400146484375],
    ['😀tag', -3018026153, 206.7239990234375], // UTF-16 code units, surrogates one by one
  ])('%j', (tag, hash, hue) => {
    expect(stringHash(tag)).toBe(hash);
    expect(tagHue(tag)).toBeCloseTo(hue, 9);
  });
  it.each([
    ['retro', 'hsl(221.02800005674362, 60%, 40%)'],
    ['mica', 'hsl(221.02800005674362, 80%, 55%)'],
    ['acrylic', 'hsl(221.02800005674362, 80%, 55%)'],
  ] as const)('chip colour in %s', (theme, css) => {
    expect(tagColor('work', theme)).toBe(css);
  });
  it('chip text reads at 4.5:1 or better on every hue of every theme', () => {
    // Tags whose hues cover the circle in steps of a few degrees.
    const tags = Array.from({ length: 3000 }, (_, i) => `t${i}`);
    const poor: string[] = [];
    for (const theme of ['retro', 'mica', 'acrylic'] as const) {
      const hues = new Set<number>();
      for (const tag of tags) {
        hues.add(Math.floor(tagHue(tag) / 5));
        const [h, sat, light] = tagColor(tag, theme).match(/[\d.]+/g)!.map(Number);
        const bg = luminance(hsl(h, sat / 100, light / 100));
        const fg = tagTextColor(tag, theme) === '#fff' ? 1 : 0;
        if (contrastRatio(bg, fg) < 4.5) poor.push(`${tag} in ${theme}`);
      }
      expect(hues.size).toBe(72);
    }
    expect(poor).toEqual([]);
  });
});

// An independent HSL to sRGB conversion (CSS Color 4, hue sectors).
function hsl(h: number, s: number, l: number): [number, number, number] {
  const c = (1 - Math.abs(2 * l - 1)) * s;
  const x = c * (1 - Math.abs(((h / 60) % 2) - 1));
  const m = l - c / 2;
  const sector = Math.floor(h / 60) % 6;
  const [r, g, b] = [[c, x, 0], [x, c, 0], [0, c, x], [0, x, c], [x, 0, c], [c, 0, x]][sector];
  return [r + m, g + m, b + m];
}

describe('matchesHotkey', () => {
  const key = (k: string, mods: Partial<KeyPress> = {}): KeyPress => ({
    key: k, ctrlKey: false, shiftKey: false, altKey: false, metaKey: false, ...mods,
  });
  it.each([
    ['Ctrl+Shift+V', key('V', { ctrlKey: true, shiftKey: true }), false, true],
    ['Ctrl+Shift+V', key('v', { ctrlKey: true }), false, false], // Shift must match
    ['Ctrl+V', key('v', { ctrlKey: true, altKey: true }), false, false], // Alt must match
    ['Control+Alt+K', key('k', { ctrlKey: true, altKey: true }), false, true],
    ['Menu+K', key('k', { altKey: true }), false, true],
    ['Alt+Space', key(' ', { altKey: true }), false, true],
    ['Alt+Return', key('Enter', { altKey: true }), false, true],
    ['Ctrl+PageUp', key('PageUp', { ctrlKey: true }), false, true],
    ['Ctrl+Up', key('ArrowUp', { ctrlKey: true }), false, true],
    ['Ctrl+Left', key('ArrowLeft', { ctrlKey: true }), false, true],
    ['Win+V', key('v', { metaKey: true }), true, true],
    ['Super+V', key('v', { metaKey: true }), false, true],
    ['Win+V', key('v'), false, true], // Win may be swallowed outside text fields
    ['Win+V', key('v'), true, false], // but typing "v" in a field is not the hotkey
    ['Ctrl+V', key('v', { ctrlKey: true, metaKey: true }), false, false],
    ['Win+V', key('v', { ctrlKey: true }), false, false],
    ['Ctrl+Shift', key('Shift', { ctrlKey: true, shiftKey: true }), false, false], // no key part
    ['F2', key('F2'), false, true],
  ])('%s', (hotkey, press, inText, expected) => {
    expect(matchesHotkey(hotkey, press, inText)).toBe(expected);
  });
});

describe('texts', () => {
  it.each([
    ['short answer', 'short answer'],
    ['line one\nline two\r\nthree\rfour', 'line one line two three four'],
    ['x'.repeat(100), 'x'.repeat(100)],
    ['x'.repeat(101), 'x'.repeat(100) + '...'],
    ['😀'.repeat(101), '😀'.repeat(100) + '...'], // never splits a surrogate pair
  ])('preview of %j', (answer, expected) => {
    expect(previewOf(answer)).toBe(expected);
  });

  it.each([
    ['hunter2password', 'chars', 'hun... (15 chars)'],
    ['密码是123456', '字符', '密码是... (9 字符)'],
    ['ab', 'chars', 'ab... (2 chars)'],
    ['🔑🔑🔑🔑', 'chars', '🔑🔑🔑... (4 chars)'],
  ])('masked %j', (content, word, expected) => {
    expect(maskedText(content, word)).toBe(expected);
  });

  it.each([
    ['[[QUESTION:Which language?]]', 'Which language?'],
    ['  [[QUESTION: 目标是谁？ ]]\n', '目标是谁？'],
    ['Answer with [[QUESTION:x]] inside', null],
    ['[[QUESTION:unfinished', null],
  ])('question of %j', (answer, expected) => {
    expect(questionOf(answer)).toBe(expected);
  });

  it.each([
    ['/home/me/clip.mp4', 'clip.mp4'],
    ['C:\\Users\\me\\a b.txt', 'a b.txt'],
    ['/a/first.pdf\n/a/second.pdf', 'first.pdf'],
  ])('file name of %j', (paths, expected) => {
    expect(fileName(paths)).toBe(expected);
  });

  it('builds the follow-up task', () => {
    expect(supplementPrompt('写邮件', '给老板')).toBe(
      '这是我之前的原始意图：\n"写邮件"\n\n这是我补充的信息：\n"给老板"\n\n请结合以上信息完成任务。',
    );
  });

  it('falls back to English, then to the key', () => {
    expect(translate('zh', 'noRecords')).toBe('未找到相关记录');
    expect(translate('en', 'noRecords')).toBe('No records found');
    expect(translate('zh', 'aiTranslate')).toBe('翻译');
    expect(translate('zh', 'ai')).toBe('AI'); // only in the English table
    expect(translate('en', 'no.such.key')).toBe('no.such.key');
    expect(translate('zh', 'largeHistory', { n: 1200 })).toBe('历史记录较多（1200 条），建议使用搜索或清空历史以获得更好性能');
  });
});

describe('tag manager', () => {
  it('sorts tags by count, then by name', () => {
    expect(sortTagCounts({ b: 2, a: 2, c: 5, d: 1 }).map((t) => t.name)).toEqual(['c', 'a', 'b', 'd']);
    expect(filterTagCounts(sortTagCounts({ Work: 1, home: 2, WORKOUT: 3 }), 'work').map((t) => t.name)).toEqual([
      'WORKOUT', 'Work',
    ]);
  });
  it('filters and orders a tag\'s entries', () => {
    const items = [
      entry(1, 'alpha', { use_count: 5, timestamp: 100 }),
      entry(2, 'beta', { use_count: 9, timestamp: 50, source_app: 'Alphabet' }),
      entry(3, 'gamma', { use_count: 1, timestamp: 300 }),
    ];
    expect(tagItemsView(items, '', 'use').map((e) => e.id)).toEqual([2, 1, 3]);
    expect(tagItemsView(items, '', 'time').map((e) => e.id)).toEqual([3, 1, 2]);
    expect(tagItemsView(items, 'ALPHA', 'time').map((e) => e.id)).toEqual([1, 2]);
  });
  it.each([
    [['a'], '  b  ', 'b'],
    [['a'], 'a', null],
    [['a'], '   ', null],
    [[], '工作', '工作'],
  ])('adding to %j the input %j', (tags, input, expected) => {
    expect(tagToAdd(tags, input)).toBe(expected);
  });
});
