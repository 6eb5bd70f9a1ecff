// The page when its core goes away and comes back: the real binary, stopped and started again.
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { cardTexts, launchBrowser, openPage, row, seedDatabase, startCore, waitFor } from './harness.mjs';

let browser;
before(async () => (browser = await launchBrowser()));
after(async () => browser?.close());

// Every command the page sends, in order.
function recordCommands(page) {
  const sent = [];
  page.on('websocket', (ws) => {
    ws.on('framesent', (f) => {
      try {
        sent.push(JSON.parse(String(f.payload)).cmd);
      } catch {
        // not a command
      }
    });
  });
  return sent;
}

async function waitForCards(page, expected) {
  await waitFor(async () => JSON.stringify(await cardTexts(page)) === JSON.stringify(expected), {
    what: `cards ${JSON.stringify(expected)} (have ${JSON.stringify(await cardTexts(page))})`,
  });
}

const banner = '[data-role="disconnected"]';

describe('losing the core', () => {
  it('says so at once, does not replay clicks made meanwhile, and finds the core again after a restart', async () => {
    const core = await startCore({ rows: [row({ content: 'before the restart' })], settings: { 'app.language': 'en' } });
    let context;
    try {
      context = await browser.newContext({ viewport: { width: 352, height: 640 } });
      const page = await context.newPage();
      const sent = recordCommands(page);
      await page.goto(core.url);
      await waitForCards(page, ['before the restart']);
      assert.equal(await page.$(banner), null, 'no banner while connected');

      assert.equal(await core.end(), 0, 'a stop signal ends the core cleanly');
      await page.waitForSelector(`${banner}:has-text("Lost the connection to Nubo")`, { timeout: 5000 });

      // A click while the core is away fails now instead of pasting later into whatever has
      // the focus by then.
      const before = sent.length;
      await page.click('#clipboard-item-0 .body');
      await page.waitForSelector('.toast:has-text("Copy failed")');

      // Meanwhile another entry was recorded; the core comes back on the same folders.
      await seedDatabase(path.join(core.dataDir, 'clipboard.db'), [row({ content: 'after the restart', ageMs: 1000 })], {});
      await core.start();
      await waitForCards(page, ['after the restart', 'before the restart']);
      await waitFor(async () => (await page.$(banner)) === null, { what: 'the banner to go' });
      assert.ok(!sent.slice(before).includes('copy_to_clipboard'), `nothing replayed: ${sent.slice(before)}`);
      assert.ok(sent.slice(before).includes('get_clipboard_history'), 'the list was read again');
    } finally {
      await context?.close();
      await core.stop();
    }
  });

  it('never offers its token to another program that took the address', async () => {
    const core = await startCore({ rows: [row({ content: 'hello' })], settings: { 'app.language': 'en' } });
    let context;
    let squatter;
    try {
      context = await browser.newContext({ viewport: { width: 352, height: 640 } });
      const page = await context.newPage();
      await page.goto(core.url);
      await waitForCards(page, ['hello']);
      const oldUrl = new URL(core.url);
      const token = new URLSearchParams(oldUrl.hash.slice(1)).get('token');

      // The core's own proof is right, and it never needs the token.
      const nonce = 'ab'.repeat(16);
      const proof = await page.evaluate(async (n) => (await fetch(`/proof?nonce=${n}`)).text(), nonce);
      assert.match(proof, /^[0-9a-f]{64}$/);
      assert.equal(await page.evaluate(async () => (await fetch('/proof?nonce=zz')).status), 400);

      await core.end();
      await page.waitForSelector(banner);
      // Another program takes the port before the core comes back.
      const seen = [];
      squatter = createServer((req, res) => {
        seen.push(req.url);
        res.end('not nubo');
      });
      squatter.on('upgrade', (req, socket) => {
        seen.push(req.url);
        socket.destroy();
      });
      await new Promise((resolve) => squatter.listen(Number(oldUrl.port), '127.0.0.1', resolve));
      const newUrl = await core.start();
      assert.notEqual(new URL(newUrl).port, oldUrl.port, 'the core moved to another port');

      await page.waitForSelector(`${banner}:has-text("no longer at this address")`, { timeout: 20000 });
      await waitFor(() => seen.some((u) => u.startsWith('/proof?nonce=')), { what: 'the page to ask for a proof' });
      assert.ok(!seen.some((u) => u.includes(token)), `the token reached the other program: ${seen}`);
      assert.ok(!seen.some((u) => u.includes('/bridge')), `the page tried to connect: ${seen}`);
    } finally {
      squatter?.close();
      await context?.close();
      await core.stop();
    }
  });
});
