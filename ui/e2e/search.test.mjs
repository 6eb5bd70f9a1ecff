// Searching a history larger than the page holds: the core searches the whole of it.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { cardTexts, launchBrowser, openPage, row, startCore, waitFor } from './harness.mjs';

const ENTRIES = 10_000;

let browser;
let core;
let page;
before(async () => {
  browser = await launchBrowser();
  // The oldest entries are far beyond the 1000 the page loads.
  const rows = [];
  for (let i = 0; i < ENTRIES - 2; i++) {
    rows.push(row({ content: `note ${i}: ${i % 7 ? 'lorem ipsum' : 'meeting minutes'}`, ageMs: (i + 1) * 1000 }));
  }
  rows.push(row({ content: 'Invoice from March 会议记录', source: 'Thunderbird', ageMs: 50_000_000 }));
  rows.push(row({ content: 'an old snippet', tags: ['Archive'], ageMs: 60_000_000 }));
  core = await startCore({ rows, settings: { 'app.language': 'en' } });
  page = await openPage(browser, core.url);
});
after(async () => {
  await page?.context().close();
  await core?.stop();
  await browser?.close();
});

async function searchFor(text) {
  await page.fill('.search-input', text);
}

async function waitForCards(expected) {
  await waitFor(async () => JSON.stringify(await cardTexts(page)) === JSON.stringify(expected), {
    what: `cards ${JSON.stringify(expected)} (have ${JSON.stringify((await cardTexts(page)).slice(0, 5))})`,
  });
}

// Read in one step: the strip may go away between finding it and reading it.
async function stripText() {
  return page.evaluate(() => {
    const strip = document.querySelector('.large-strip');
    return strip ? (strip.querySelector('span')?.textContent ?? '').trim() : null;
  });
}

describe('search over the whole history', () => {
  it('finds old entries by content, source, CJK text and exact tag', async () => {
    await waitFor(async () => (await cardTexts(page)).length > 0, { what: 'the list' });
    assert.ok(!(await cardTexts(page)).includes('an old snippet'));
    // Until the core answers, the page must not claim that nothing was found.
    await page.evaluate(() => {
      window.saidNothingFound = false;
      new MutationObserver(() => {
        if (document.querySelector('.list .empty')?.textContent.includes('No records found')) window.saidNothingFound = true;
      }).observe(document.querySelector('.list'), { childList: true, subtree: true, characterData: true });
    });
    await searchFor('invoice from march');
    await waitForCards(['Invoice from March 会议记录']);
    assert.equal(await page.evaluate(() => window.saidNothingFound), false);
    await searchFor('THUNDERBIRD');
    await waitForCards(['Invoice from March 会议记录']);
    await searchFor('会议');
    await waitForCards(['Invoice from March 会议记录']);
    await searchFor('tag:archive');
    await waitForCards(['an old snippet']);
    await searchFor('nothing like this');
    await page.waitForSelector('.empty:has-text("No records found")');
  });

  it('shows the large-history strip with the count of the whole history', async () => {
    await searchFor('');
    await waitFor(async () => (await stripText()) === `Large history (${ENTRIES} items). Consider using search or clearing history for better performance.`, {
      what: `the strip (have ${await stripText()})`,
    });
    // Matches in the whole history count, not only those the page holds.
    await searchFor('meeting minutes');
    await waitFor(async () => (await stripText())?.startsWith(`Large history (${Math.ceil((ENTRIES - 2) / 7)} items)`), {
      what: `the strip for a search (have ${await stripText()})`,
    });
    await searchFor('note 99');
    await waitFor(async () => (await stripText()) === null, { what: 'no strip for a hundred matches' });
  });

  it('keeps old matches in step with a deletion', async () => {
    await searchFor('invoice from march');
    await waitForCards(['Invoice from March 会议记录']);
    await page.click('#clipboard-item-0 [data-action="delete"]');
    await page.waitForSelector('.empty:has-text("No records found")');
    const left = await core.call('search_clipboard_history', { query: 'invoice', limit: 10 });
    assert.equal(left.total, 0);
  });
});
