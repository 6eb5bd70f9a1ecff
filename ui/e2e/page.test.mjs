// The page end to end against the real core: seeded history, real commands, Chromium.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { after, before, describe, it } from 'node:test';
import { isDeepStrictEqual, promisify } from 'node:util';
import { cardTexts, hasCommand, launchBrowser, openPage, row, startCore, startXvfb, waitFor } from './harness.mjs';
import { MOCK_URL, mockCore } from './mock_core.mjs';

const run = promisify(execFile);
let browser;
before(async () => (browser = await launchBrowser()));
after(async () => browser?.close());

// Runs `body(page, core)` against a core seeded with `rows`, then cleans everything up.
async function withPage(opts, body) {
  const core = await startCore(opts);
  let page;
  try {
    page = await openPage(browser, core.url);
    await body(page, core);
  } finally {
    await page?.context().close();
    await core.stop();
  }
}

// Waits until the core counts exactly these tags (in any order).
async function waitForTagCounts(core, expected) {
  let have;
  await waitFor(async () => isDeepStrictEqual((have = await core.call('get_all_tags_info')), expected), {
    what: `tag counts ${JSON.stringify(expected)} (have ${JSON.stringify(have)})`,
  });
}

async function typeSearch(page, text) {
  await page.fill('.search-input', text);
}

async function waitForCards(page, expected) {
  await waitFor(async () => JSON.stringify(await cardTexts(page)) === JSON.stringify(expected), {
    what: `cards ${JSON.stringify(expected)} (have ${JSON.stringify(await cardTexts(page))})`,
  });
}

describe('history list', () => {
  it('filters by text, source and "tag:" with an exact tag', async () => {
    const rows = [
      row({ content: 'Quarterly report', tags: ['Work'], ageMs: 60_000 }),
      row({ content: 'tag:Work written in the text', ageMs: 120_000 }),
      row({ content: 'grocery list', source: 'Firefox', ageMs: 180_000 }),
      row({ content: 'meeting notes', tags: ['work-notes'], ageMs: 240_000 }),
    ];
    await withPage({ rows }, async (page) => {
      await waitForCards(page, ['Quarterly report', 'tag:Work written in the text', 'grocery list', 'meeting notes']);
      await typeSearch(page, 'tag:work');
      await waitForCards(page, ['Quarterly report']);
      await typeSearch(page, 'FIREFOX');
      await waitForCards(page, ['grocery list']);
      await typeSearch(page, 'work');
      await waitForCards(page, ['Quarterly report', 'tag:Work written in the text', 'meeting notes']);
      await typeSearch(page, 'no such thing');
      await page.waitForSelector('.empty:has-text("未找到相关记录")');
      // The drop-down offers every tag and picks "tag:<name>".
      await typeSearch(page, '');
      await page.click('.search-input');
      await page.click('.tag-dropdown li:has-text("work-notes")');
      assert.equal(await page.inputValue('.search-input'), 'tag:work-notes');
      await waitForCards(page, ['meeting notes']);
    });
  });

  it('shows the empty state, and the meta row with source and age', async () => {
    await withPage({}, async (page) => {
      await page.waitForSelector('.empty:has-text("你的剪切板老铁")');
      await page.waitForSelector('.empty:has-text("复制点什么，我帮你记着")');
    });
    const rows = [row({ content: 'hello', source: 'gedit', ageMs: 2 * 3600_000 + 5000 })];
    await withPage({ rows, settings: { 'app.language': 'en' } }, async (page) => {
      assert.equal((await page.textContent('#clipboard-item-0 .source')).trim(), 'gedit');
      assert.equal((await page.textContent('#clipboard-item-0 .age')).trim(), '2h ago');
      assert.equal(await page.getAttribute('.search-input', 'placeholder'), 'Search clipboard...');
    });
  });

  it('keeps the ages ticking after the window was hidden and shown again', async () => {
    const core = await startCore({ rows: [row({ content: 'hello', ageMs: 5000 })], settings: { 'app.language': 'en' } });
    const context = await browser.newContext({ viewport: { width: 352, height: 640 } });
    try {
      const page = await context.newPage();
      await page.clock.install();
      await page.goto(core.url);
      await page.waitForSelector('.card');
      const age = async () => (await page.textContent('#clipboard-item-0 .age')).trim();
      assert.equal(await age(), '< 1m');
      // The window hiding and showing, as the web view reports it to the page.
      const setHidden = (hidden) =>
        page.evaluate((h) => {
          Object.defineProperty(document, 'hidden', { configurable: true, get: () => h });
          Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => (h ? 'hidden' : 'visible') });
          document.dispatchEvent(new Event('visibilitychange'));
        }, hidden);
      for (const hidden of [true, false, true, false]) await setHidden(hidden);
      await page.clock.runFor(150_000);
      await waitFor(async () => (await age()) === '2m ago', { what: 'the age "2m ago"' });
    } finally {
      await context.close();
      await core.stop();
    }
  });

  it('leaves the list alone while hidden and shows the changes within a frame of the show', async () => {
    const context = await browser.newContext({ viewport: { width: 352, height: 640 } });
    try {
      const page = await context.newPage();
      page.on('pageerror', (e) => console.error('page error:', e.message));
      const entry = (id, content) => ({ id, content_type: 'text', content, source_app: 'Editor', timestamp: Date.now() - 1000 * (10 - id),
        preview: content, is_pinned: false, tags: [], use_count: 0 });
      const core = await mockCore(page, {
        get_settings: () => ({ 'app.language': 'en' }),
        get_clipboard_history: () => [entry(2, 'second'), entry(1, 'first')],
      });
      await page.goto(MOCK_URL);
      await waitForCards(page, ['second', 'first']);
      // Hidden, as the web view reports it to the page; changes to the list are counted.
      await page.evaluate(() => {
        Object.defineProperty(document, 'hidden', { configurable: true, get: () => true });
        Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'hidden' });
        document.dispatchEvent(new Event('visibilitychange'));
        window.listChanges = 0;
        new MutationObserver(() => window.listChanges++).observe(document.querySelector('.list'), { childList: true, subtree: true, characterData: true });
      });
      core.emit('clipboard-updated', entry(3, 'third'));
      core.emit('clipboard-updated', entry(4, 'fourth'));
      core.emit('clipboard-removed', 2);
      // Events are handled in order: once the toast is up the history events have been seen.
      core.emit('toast', 'after the copies');
      await page.waitForSelector('text=after the copies');
      assert.deepEqual(await cardTexts(page), ['second', 'first']);
      assert.equal(await page.evaluate(() => window.listChanges), 0);

      // Shown: the list is current by the first frame.
      const shown = await page.evaluate(() => {
        Object.defineProperty(document, 'hidden', { configurable: true, get: () => false });
        Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'visible' });
        document.dispatchEvent(new Event('visibilitychange'));
        return new Promise((resolve) =>
          requestAnimationFrame(() => resolve([...document.querySelectorAll('.list .card .body')].map((e) => e.textContent.trim()))),
        );
      });
      assert.deepEqual(shown, ['fourth', 'third', 'first']);
    } finally {
      await context.close();
    }
  });

  it('pins an entry to the top and unpins it back into time order', async () => {
    const rows = [row({ content: 'newest', ageMs: 60_000 }), row({ content: 'middle', ageMs: 120_000 }), row({ content: 'oldest', ageMs: 180_000 })];
    await withPage({ rows }, async (page, core) => {
      await page.click('#clipboard-item-2 [data-action="pin"]');
      await waitForCards(page, ['oldest', 'newest', 'middle']);
      assert.ok(await page.$('#clipboard-item-0.pinned .pin-mark'));
      const listed = await core.call('get_clipboard_history', { limit: 10 });
      assert.deepEqual(listed.map((e) => [e.content, e.is_pinned]), [['oldest', true], ['newest', false], ['middle', false]]);
      await page.click('#clipboard-item-0 [data-action="pin"]');
      await waitForCards(page, ['newest', 'middle', 'oldest']);
    });
  });

  it('adds and removes tags with the tag editor', async () => {
    const rows = [row({ content: 'tag me' }), row({ content: 'other', ageMs: 90_000 })];
    await withPage({ rows }, async (page, core) => {
      await page.click('#clipboard-item-0 [data-action="tags"]');
      await page.fill('.tag-editor input', '  工作  ');
      await page.press('.tag-editor input', 'Enter');
      await page.waitForSelector('#clipboard-item-0 .tag-row .tag-chip:has-text("工作")');
      assert.equal(await page.$('.tag-editor'), null, 'the editor closes after adding');
      assert.deepEqual(await core.call('get_all_tags_info'), { 工作: 1 });
      // A second tag with the button, a duplicate is not added.
      await page.click('#clipboard-item-0 [data-action="tags"]');
      await page.fill('.tag-editor input', 'urgent');
      await page.click('.tag-editor [data-action="add-tag"]');
      await page.click('#clipboard-item-0 [data-action="tags"]');
      await page.fill('.tag-editor input', 'urgent');
      await page.press('.tag-editor input', 'Enter');
      await waitForTagCounts(core, { 工作: 1, urgent: 1 });
      // Removing a chip sends the reduced list.
      await page.click('#clipboard-item-0 [data-action="tags"]');
      await page.click('.tag-editor .tag-chip:has-text("工作") .chip-x');
      await waitForTagCounts(core, { urgent: 1 });
      const [first] = await core.call('get_clipboard_history', { limit: 1 });
      assert.deepEqual(first.tags, ['urgent']);
    });
  });

  it('deletes an entry in the page and in the core', async () => {
    const rows = [row({ content: 'keep' }), row({ content: 'remove me', ageMs: 90_000 })];
    await withPage({ rows }, async (page, core) => {
      await page.click('#clipboard-item-1 [data-action="delete"]');
      await waitForCards(page, ['keep']);
      const listed = await core.call('get_clipboard_history', { limit: 10 });
      assert.deepEqual(listed.map((e) => e.content), ['keep']);
    });
  });

  it('clears after confirmation and keeps pinned and tagged entries', async () => {
    const rows = [
      row({ content: 'plain one' }),
      row({ content: 'pinned one', pinned: true, ageMs: 100_000 }),
      row({ content: 'tagged one', tags: ['keep'], ageMs: 110_000 }),
      row({ content: 'plain two', ageMs: 120_000 }),
    ];
    await withPage({ rows }, async (page, core) => {
      await page.click('[data-action="clear"]');
      await page.click('.dialog [data-action="cancel"]');
      assert.equal((await cardTexts(page)).length, 4, 'cancel keeps everything');
      await page.click('[data-action="clear"]');
      await page.waitForSelector('.dialog:has-text("已固定和带标签的条目会保留")');
      await page.click('.dialog [data-action="confirm"]');
      await waitForCards(page, ['pinned one', 'tagged one']);
      const listed = await core.call('get_clipboard_history', { limit: 10 });
      assert.deepEqual(listed.map((e) => e.content), ['pinned one', 'tagged one']);
    });
  });

  it('hides a sensitive entry until it is revealed', async () => {
    const rows = [row({ content: 'hunter2-secret-token', tags: ['sensitive'] })];
    await withPage({ rows }, async (page) => {
      await waitForCards(page, ['敏感内容已隐藏hun... (20 字符)']);
      await page.click('#clipboard-item-0 [data-action="reveal"]');
      await waitForCards(page, ['hunter2-secret-token']);
      await page.click('#clipboard-item-0 [data-action="reveal"]');
      await waitForCards(page, ['敏感内容已隐藏hun... (20 字符)']);
    });
    // With privacy protection off the content is shown in full.
    await withPage({ rows, settings: { 'app.privacy_protection': 'false' } }, async (page) => {
      await waitForCards(page, ['hunter2-secret-token']);
    });
  });

  it('shows history text containing markup literally', async () => {
    const html = '<b>bold</b><img src=x onerror="window.__injected=1">';
    const rows = [row({ content: html, source: '<i>app</i>', tags: ['<u>t</u>'] })];
    await withPage({ rows }, async (page) => {
      await waitForCards(page, [html]);
      assert.equal(await page.$('.card b, .card img, .card i, .card u'), null);
      assert.equal((await page.textContent('#clipboard-item-0 .source')).trim(), '<i>app</i>');
      assert.equal((await page.textContent('#clipboard-item-0 .tag-chip')).trim(), '<u>t</u>');
      assert.equal(await page.evaluate(() => window.__injected), undefined);
    });
  });

  it('moves the selection with the arrow keys and stops at both ends', async () => {
    const rows = [row({ content: 'one' }), row({ content: 'two', ageMs: 70_000 }), row({ content: 'three', ageMs: 80_000 })];
    await withPage({ rows }, async (page) => {
      const selected = () => page.$$eval('.card.selected', (els) => els.map((e) => e.id));
      assert.deepEqual(await selected(), []);
      await page.keyboard.press('ArrowUp');
      assert.deepEqual(await selected(), ['clipboard-item-0']);
      for (let i = 0; i < 4; i++) await page.keyboard.press('ArrowDown');
      assert.deepEqual(await selected(), ['clipboard-item-2']);
      await page.mouse.down();
      await page.mouse.up();
      assert.deepEqual(await selected(), [], 'a mouse press leaves keyboard mode');
    });
  });
});

describe('tag manager', () => {
  it('lists tags by count, shows their entries, renames and deletes a tag', async () => {
    const rows = [
      row({ content: 'alpha', tags: ['work', 'home'], useCount: 1 }),
      row({ content: 'beta', tags: ['work'], useCount: 7, ageMs: 90_000 }),
      row({ content: 'gamma', tags: ['misc'], ageMs: 100_000 }),
    ];
    await withPage({ rows }, async (page, core) => {
      await page.click('[data-action="tag-manager"]');
      await page.waitForSelector('.tm-total:has-text("3")');
      const names = await page.$$eval('.tm-tag .tm-name', (els) => els.map((e) => e.textContent.trim()));
      assert.deepEqual(names, ['work', 'home', 'misc']);
      await page.click('.tm-tag[data-tag="work"]');
      await page.waitForSelector('.tm-card');
      const order = await page.$$eval('.tm-card .tm-preview', (els) => els.map((e) => e.textContent.trim()));
      assert.deepEqual(order, ['beta', 'alpha'], 'most used first');

      await page.click('.tm-tag[data-tag="misc"] [data-action="rename"]');
      await page.fill('[data-role="rename-input"]', 'misc');
      await page.press('[data-role="rename-input"]', 'Enter'); // unchanged: nothing to do
      await page.click('.tm-tag[data-tag="misc"] [data-action="rename"]');
      await page.fill('[data-role="rename-input"]', ' 杂项 ');
      await page.press('[data-role="rename-input"]', 'Enter');
      await page.waitForSelector('.tm-tag.active[data-tag="杂项"]');
      assert.deepEqual(await core.call('get_all_tags_info'), { work: 2, home: 1, 杂项: 1 });

      await page.click('.tm-tag[data-tag="杂项"] [data-action="rename"]');
      await page.fill('[data-role="rename-input"]', 'nope');
      await page.press('[data-role="rename-input"]', 'Escape');
      await page.click('.tm-tag[data-tag="home"] [data-action="delete-tag"]');
      await waitFor(async () => !(await page.$('.tm-tag[data-tag="home"]')), { what: 'tag gone' });
      assert.deepEqual(await core.call('get_all_tags_info'), { work: 2, 杂项: 1 });

      await page.click('[data-action="back"]');
      await page.waitForSelector('.list .card');
    });
  });
});

// These need the clipboard on an X server: capture (xclip -> history) and copy-back.
describe('clipboard', () => {
  it('shows a text copied with xclip at the top, and Enter puts the selected entry on the clipboard', async (t) => {
    const xvfb = await startXvfb();
    const rows = [row({ content: 'first seeded' }), row({ content: 'second seeded', ageMs: 90_000 })];
    const core = await startCore({ rows, display: xvfb.display });
    let page;
    try {
      if (!(await hasCommand(core, 'copy_to_clipboard'))) {
        t.skip('this build of the core has no clipboard capture and copy-back yet');
        return;
      }
      page = await openPage(browser, core.url);
      const env = { ...process.env, DISPLAY: xvfb.display };
      const xclipIn = execFile('xclip', ['-selection', 'clipboard', '-i'], { env });
      xclipIn.stdin.end('copied with xclip');
      await waitForCards(page, ['copied with xclip', 'first seeded', 'second seeded']);

      await page.keyboard.press('ArrowDown'); // keyboard mode at index 0
      await page.keyboard.press('ArrowDown');
      await page.keyboard.press('ArrowDown'); // index 2
      await page.keyboard.press('Enter');
      await waitFor(async () => (await run('xclip', ['-selection', 'clipboard', '-o'], { env })).stdout === 'second seeded', {
        what: 'the clipboard to hold the selected entry',
      });
    } finally {
      await page?.context().close();
      await core.stop();
      await xvfb.stop(); // xclip, still serving the selection, ends with the X server
    }
  });
});
