// The phone page end to end: the real core serves it, Chromium with a phone viewport uses it.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { NUBO_BIN, launchBrowser, startCore, waitFor } from './harness.mjs';

let browser;
before(async () => (browser = await launchBrowser()));
after(async () => browser?.close());

const PHONE = {
  viewport: { width: 390, height: 844 },
  deviceScaleFactor: 2,
  isMobile: true,
  hasTouch: true,
  userAgent: 'Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Mobile/15E148 Safari/604.1',
};

// A core with the server on, received files going to a folder of the test's own.
async function withServer(settings, body) {
  const core = await startCore({ settings });
  try {
    const port = Number(await core.call('toggle_file_server', { enabled: true, port: 0 }));
    assert.ok(port > 0);
    const address = await core.call('get_transfer_address');
    assert.match(address, new RegExp(`^http://[0-9.]+:${port}/\\?key=[0-9a-f]{32}$`));
    // Tests stay on loopback: the same server, reached at 127.0.0.1.
    const qr = address.replace(/^http:\/\/[^/]+/, `http://127.0.0.1:${port}`);
    await body({ core, qr, base: `http://127.0.0.1:${port}` });
  } finally {
    await core.stop();
  }
}

// A phone opening the QR address; answers the nickname prompt with `nickname`.
async function openPhone(qr, nickname) {
  const context = await browser.newContext(PHONE);
  const page = await context.newPage();
  page.on('pageerror', (e) => console.error('phone page error:', e.message));
  const prompts = [];
  page.on('dialog', async (d) => {
    prompts.push({ message: d.message(), value: d.defaultValue() });
    await d.accept(nickname);
  });
  await page.goto(qr);
  await page.waitForSelector('text=SYSTEM READY');
  return { context, page, prompts };
}

function counterText(page) {
  return page.textContent('#device-count');
}

describe('phone page', () => {
  it('pairs from the QR address, sends a text and a file, and shows the desktop live', async () => {
    const inbox = mkdtempSync(path.join(tmpdir(), 'nubo-transfer-inbox-'));
    try {
    await withServer({ file_transfer_path: inbox, file_transfer_auto_copy: 'true' }, async ({ core, qr, base }) => {
      const { context, page, prompts } = await openPhone(qr, 'Test Phone');
      try {
        assert.deepEqual(prompts, [{ message: '请设置你的设备昵称：', value: 'iPhone' }]);
        assert.equal(await page.title(), 'Nubo 终端传输');
        // The key became an HttpOnly cookie and left the visible address.
        assert.equal(new URL(page.url()).search, '');
        const cookies = await context.cookies();
        assert.equal(cookies.length, 1);
        assert.equal(cookies[0].httpOnly, true);
        assert.equal(cookies[0].sameSite, 'Strict');
        await waitFor(async () => (await counterText(page)) === '1 个设备已连接', { what: 'one device' });
        await page.reload();  // the cookie alone keeps it paired
        await page.waitForSelector('text=SYSTEM READY');

        await page.fill('#text', 'hello from the phone');
        await page.click('#send');
        await waitFor(async () => (await core.call('get_chat_history')).some((m) => m.content === 'hello from the phone' && m.sender_name === 'Test Phone'), { what: 'text in the conversation' });
        await waitFor(async () => (await core.call('get_clipboard_history', { limit: 10 })).some((e) => e.content === 'hello from the phone'), { what: 'text in the history' });
        assert.equal(await page.locator('.bubble.failed').count(), 0);

        const bytes = Buffer.alloc(3 * 1024 * 1024 + 17);
        for (let i = 0; i < bytes.length; i++) bytes[i] = (i * 31) & 0xff;
        await page.setInputFiles('#files', [
          { name: 'report.bin', mimeType: 'application/octet-stream', buffer: bytes },
          { name: 'empty.txt', mimeType: 'text/plain', buffer: Buffer.alloc(0) },
        ]);
        await page.waitForSelector('text=FILES SAVED.', { timeout: 60000 });
        assert.equal(await page.locator('.status:text-is("DONE")').count(), 2);
        const files = readdirSync(inbox).sort();
        assert.equal(files.length, 2, files.join(','));
        const report = files.find((f) => f.endsWith('_report.bin'));
        assert.ok(report && files.some((f) => f.endsWith('_empty.txt')), files.join(','));
        assert.ok(readFileSync(path.join(inbox, report)).equals(bytes));

        // A desktop message arrives live, as text, never as markup.
        await core.call('send_chat_message', { msgType: 'text', content: '<b>from the desk</b>' });
        const bubble = page.locator('.row.received .bubble', { hasText: '<b>from the desk</b>' });
        await bubble.waitFor();
        assert.equal(await bubble.locator('b').count(), 0);
      } finally {
        await context.close();
      }
    });
    } finally {
      rmSync(inbox, { recursive: true, force: true });
    }
  });

  it('counts two devices while two pages are open, and refuses a page without the key', async () => {
    await withServer({}, async ({ core, qr, base }) => {
      const listen = spawn(NUBO_BIN, ['listen'], { env: core.env, stdio: ['ignore', 'pipe', 'ignore'] });
      let events = '';
      listen.stdout.on('data', (d) => (events += d));
      const one = await openPhone(qr, 'Phone A');
      const two = await openPhone(qr, 'Phone B');
      try {
        for (const p of [one.page, two.page]) {
          await waitFor(async () => (await counterText(p)) === '2 个设备已连接', { what: 'two devices' });
        }
        const devices = await core.call('get_online_devices');
        assert.deepEqual(devices.map((d) => d.name).sort(), ['Phone A', 'Phone B']);
        await two.context.close();
        await waitFor(async () => (await counterText(one.page)) === '1 个设备已连接', { what: 'one device left' });
        await waitFor(() => events.split('\n').some((l) => l.includes('"online-devices-updated"') && l.includes('Phone B')), { what: 'nubo listen sees the devices' });

        const stranger = await browser.newContext(PHONE);
        try {
          const page = await stranger.newPage();
          const answer = await page.goto(base + '/');
          assert.equal(answer.status(), 401);
          assert.match(await page.textContent('body'), /QR/);
        } finally {
          await stranger.close();
        }
      } finally {
        listen.kill('SIGTERM');
        await one.context.close();
      }
    });
  });
});
