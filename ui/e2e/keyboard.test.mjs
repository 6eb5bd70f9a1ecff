// The page from the keyboard, against the real core: Enter on a control presses it, Escape
// closes what is open, dialogs hold the focus, and the focus never falls to the page body.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { cardTexts, launchBrowser, row, startCore, waitFor } from './harness.mjs';
import { MOCK_URL, mockCore } from './mock_core.mjs';

let browser;
before(async () => (browser = await launchBrowser()));
after(async () => browser?.close());

// Opens the page on a core seeded with `rows`; `sent` lists every command the page sends.
async function withPage(opts, body) {
  const core = await startCore({ settings: { 'app.language': 'en' }, ...opts });
  const context = await browser.newContext({ viewport: { width: 352, height: 640 } });
  try {
    const page = await context.newPage();
    page.on('pageerror', (e) => console.error('page error:', e.message));
    const sent = [];
    page.on('websocket', (ws) =>
      ws.on('framesent', (f) => {
        try {
          sent.push(JSON.parse(String(f.payload)).cmd);
        } catch {
          // not a command
        }
      }),
    );
    await page.goto(core.url);
    await page.waitForSelector('.card, .empty');
    await body(page, core, sent);
  } finally {
    await context.close();
    await core.stop();
  }
}

async function waitForCards(page, expected) {
  await waitFor(async () => JSON.stringify(await cardTexts(page)) === JSON.stringify(expected), {
    what: `cards ${JSON.stringify(expected)} (have ${JSON.stringify(await cardTexts(page))})`,
  });
}

// What has the focus: its data-action, data-role, class or tag name.
function focused(page) {
  return page.evaluate(() => {
    const el = document.activeElement;
    if (!el || el === document.body) return 'body';
    return el.getAttribute('data-action') ?? el.getAttribute('data-role') ?? (el.className || el.tagName.toLowerCase());
  });
}

describe('keyboard', () => {
  it('Enter on a focused button presses it and never pastes; the focus then stays off the body', async () => {
    const rows = [row({ content: 'first' }), row({ content: 'second', ageMs: 90_000 }), row({ content: 'third', ageMs: 100_000 })];
    await withPage({ rows }, async (page, core, sent) => {
      await waitForCards(page, ['first', 'second', 'third']);
      await page.focus('#clipboard-item-1 [data-action="pin"]');
      await page.keyboard.press('Enter');
      await waitForCards(page, ['second', 'first', 'third']);
      assert.ok((await core.call('get_clipboard_history', { limit: 10 }))[0].is_pinned);

      await page.focus('#clipboard-item-2 [data-action="delete"]');
      await page.keyboard.press('Enter');
      await waitForCards(page, ['second', 'first']);
      assert.ok(!sent.includes('copy_to_clipboard'), `Enter pasted: ${sent}`);

      // The pressed button went away with its card. A typed "v" must not count as the Win+V
      // hotkey (which hides the window): it lands in the search box.
      await page.keyboard.type('v');
      assert.equal(await page.inputValue('.search-input'), 'v');
      assert.ok(!sent.includes('toggle_window_cmd'), `the window was toggled: ${sent}`);

      // From the search box Enter still pastes the selected entry.
      await page.fill('.search-input', 'first');
      await page.keyboard.press('Enter');
      await waitFor(() => sent.includes('copy_to_clipboard'), { what: 'a paste from the search box' });
    });
  });

  it('the clear dialog takes the focus, keeps Tab inside, closes with Escape and gives the focus back', async () => {
    const rows = [row({ content: 'keep me' }), row({ content: 'plain', ageMs: 90_000 })];
    await withPage({ rows }, async (page, core) => {
      await page.focus('[data-action="clear"]');
      await page.keyboard.press('Enter');
      await page.waitForSelector('.dialog');
      assert.equal(await focused(page), 'cancel', 'the harmless button has the focus');
      const ring = [];
      for (let i = 0; i < 4; i++) {
        await page.keyboard.press('Tab');
        ring.push(await focused(page));
      }
      assert.deepEqual(ring, ['confirm', 'cancel', 'confirm', 'cancel']);
      await page.keyboard.press('Shift+Tab');
      assert.equal(await focused(page), 'confirm');

      await page.keyboard.press('Escape');
      await waitFor(async () => (await page.$('.dialog')) === null, { what: 'the dialog to close' });
      assert.equal(await focused(page), 'clear', 'the focus is back on the button that opened it');
      assert.equal((await cardTexts(page)).length, 2);

      // Enter on Cancel cancels; Enter on Confirm clears.
      await page.keyboard.press('Enter');
      await page.keyboard.press('Enter');
      await waitFor(async () => (await page.$('.dialog')) === null, { what: 'the dialog to close' });
      assert.equal((await cardTexts(page)).length, 2);
      await page.keyboard.press('Enter');
      await page.keyboard.press('Tab');
      await page.keyboard.press('Enter');
      await waitFor(async () => (await core.call('get_clipboard_history', { limit: 10 })).length === 0, { what: 'cleared' });
      assert.notEqual(await focused(page), 'body');
    });
  });

  it('Escape closes the tag editor, the tag drop-down and the tag manager, focus returning each time', async () => {
    const rows = [row({ content: 'tagged', tags: ['work'] }), row({ content: 'plain', ageMs: 90_000 })];
    await withPage({ rows }, async (page) => {
      await page.focus('#clipboard-item-1 [data-action="tags"]');
      await page.keyboard.press('Enter');
      await page.waitForSelector('.tag-editor input');
      assert.equal(await focused(page), 'field small', 'the editor takes the focus');
      await page.keyboard.press('Tab'); // onto its add button: Escape still closes it
      await page.keyboard.press('Escape');
      await waitFor(async () => (await page.$('.tag-editor')) === null, { what: 'the editor to close' });
      assert.equal(await focused(page), 'tags');

      // The drop-down: Escape closes it; so does clearing the search.
      await page.click('.search-input');
      await page.waitForSelector('.tag-dropdown');
      await page.keyboard.press('Escape');
      await waitFor(async () => (await page.$('.tag-dropdown')) === null, { what: 'Escape to close the drop-down' });
      await page.keyboard.type('tag:');
      await page.waitForSelector('.tag-dropdown');
      await page.click('[data-action="clear-search"]');
      assert.equal(await page.inputValue('.search-input'), '');
      assert.equal(await page.$('.tag-dropdown'), null, 'cleared: no drop-down');

      // The tag manager opens from the keyboard and closes with Escape.
      await page.focus('[data-action="tag-manager"]');
      await page.keyboard.press('Enter');
      await page.waitForSelector('.tag-manager');
      assert.equal(await focused(page), 'tag-filter', 'the panel takes the focus');
      await page.keyboard.press('Escape');
      await page.waitForSelector('.list');
      assert.equal(await focused(page), 'tag-manager');
    });
  });

  it('the tag manager works from the keyboard and masks sensitive entries', async () => {
    const rows = [
      row({ content: 'alpha', tags: ['work'], useCount: 3 }),
      row({ content: 'hunter2-password', tags: ['work', 'sensitive'], ageMs: 90_000 }),
    ];
    await withPage({ rows }, async (page, core, sent) => {
      await page.focus('[data-action="tag-manager"]');
      await page.keyboard.press('Enter');
      await page.waitForSelector('.tm-tag[data-tag="work"]');
      // Tab from the filter reaches the first tag (the most used), then its own buttons, then
      // the next tag; Enter chooses one.
      const tabTo = async () => {
        await page.keyboard.press('Tab');
        return page.evaluate(() => document.activeElement.dataset.tag ?? document.activeElement.dataset.action);
      };
      assert.deepEqual([await tabTo(), await tabTo(), await tabTo(), await tabTo()], ['work', 'rename', 'delete-tag', 'sensitive']);
      await page.keyboard.press('Shift+Tab');
      await page.keyboard.press('Shift+Tab');
      await page.keyboard.press('Shift+Tab');
      await page.keyboard.press('Enter');
      await page.waitForSelector('.tm-card');
      const previews = await page.$$eval('.tm-card .tm-preview', (els) => els.map((e) => e.textContent.trim()));
      assert.deepEqual(previews, ['alpha', 'hun... (16 chars)'], 'masked as in the list');

      // Reveal, then copy and paste an entry with Enter.
      await page.click('.tm-card[data-id] [data-action="reveal"]');
      await waitFor(async () => (await page.$$eval('.tm-card .tm-preview', (els) => els.map((e) => e.textContent.trim())))[1] === 'hunter2-password', { what: 'revealed' });
      await page.focus('.tm-card');
      await page.keyboard.press('Enter');
      await waitFor(() => sent.includes('copy_to_clipboard'), { what: 'Enter on an entry to paste it' });
      void core;
    });
  });
});

describe('looks', () => {
  it('chip text reads on every hue, and a picture that is gone shows a placeholder', async () => {
    // Tags whose colours go round the colour wheel, yellow and green among them.
    const tags = Array.from({ length: 24 }, (_, i) => `tag${i}`);
    const rows = [
      row({ content: 'chips', tags }),
      row({ content: '/no/such/folder/picture.png', type: 'image', ageMs: 90_000 }),
    ];
    for (const theme of ['retro', 'mica']) {
      await withPage({ rows, settings: { 'app.language': 'en', 'app.theme': theme } }, async (page) => {
        await page.waitForSelector('.tag-chip');
        const poor = await page.$$eval('.card .tag-chip', (chips) => {
          const channels = (css) => css.match(/[\d.]+/g).slice(0, 3).map(Number);
          const lum = ([r, g, b]) => {
            const lin = (c) => ((c /= 255) <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4);
            return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
          };
          return chips
            .map((chip) => {
              const s = getComputedStyle(chip);
              const a = lum(channels(s.color));
              const b = lum(channels(s.backgroundColor));
              return [chip.textContent.trim(), (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05)];
            })
            .filter(([, ratio]) => ratio < 4.5);
        });
        assert.deepEqual(poor, [], `chips below 4.5:1 in ${theme}`);
        await page.waitForSelector('#clipboard-item-1 [data-role="image-missing"]:has-text("Image not found")');
        assert.equal(await page.$('#clipboard-item-1 img'), null);
      });
    }
  });
});

describe('hotkey problems', () => {
  it('shows why a hotkey does not work until the user closes the notice', async () => {
    const context = await browser.newContext({ viewport: { width: 352, height: 640 } });
    try {
      const page = await context.newPage();
      await mockCore(page, {
        get_settings: () => ({ 'app.language': 'en' }),
        get_clipboard_history: () => [],
        get_hotkey_status: () => ({ main: 'Cannot register the hotkey Win+V: another program already uses it', sequential: null }),
      });
      await page.goto(MOCK_URL);
      const notice = '[data-role="hotkey-problem"]';
      await page.waitForSelector(`${notice}:has-text("Cannot register the hotkey Win+V: another program already uses it")`);
      await page.click(`${notice} button`);
      await waitFor(async () => (await page.$(notice)) === null, { what: 'the notice to close' });
    } finally {
      await context.close();
    }
  });
});
