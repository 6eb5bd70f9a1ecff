// The transfer chat view against the real core, with a phone page in a second browser context:
// texts both ways, a file from the phone, a picture pasted on the desktop.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, it } from 'node:test';
import { hasCommand, launchBrowser, startCore, waitFor } from './harness.mjs';

let browser;
before(async () => (browser = await launchBrowser()));
after(async () => browser?.close());

const PHONE = {
  viewport: { width: 390, height: 844 },
  isMobile: true,
  hasTouch: true,
  userAgent: 'Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Mobile/15E148 Safari/604.1',
};

it('exchanges texts and files with a phone', async (t) => {
  const inbox = mkdtempSync(path.join(tmpdir(), 'nubo-chat-inbox-'));
  const core = await startCore({ settings: { file_transfer_path: inbox, 'app.language': 'en' } });
  const desk = await browser.newContext({ viewport: { width: 352, height: 640 } });
  let phone;
  try {
    if (!(await hasCommand(core, 'get_transfer_address'))) {
      t.skip('this build of the core has no transfer server');
      return;
    }
    const page = await desk.newPage();
    page.on('pageerror', (e) => console.error('page error:', e.message));
    await page.goto(core.url);
    await page.waitForSelector('.card, .empty');
    assert.equal(await page.$('[data-action="chat"]'), null, 'no chat while the server is off');
    const port = Number(await core.call('toggle_file_server', { enabled: true, port: 0 }));
    await page.click('[data-action="chat"]'); // appears with the server's status event
    await page.waitForSelector('[data-role="chat"]');
    await page.waitForSelector('[data-role="chat-strip"] svg.qr');

    // The phone opens the QR address, on loopback.
    const address = await core.call('get_transfer_address');
    phone = await browser.newContext(PHONE);
    const mobile = await phone.newPage();
    mobile.on('dialog', (d) => d.accept('Test Phone'));
    await mobile.goto(address.replace(/^http:\/\/[^/]+/, `http://127.0.0.1:${port}`));
    await mobile.waitForSelector('text=SYSTEM READY');
    await page.waitForSelector('[data-role="online"]:text-is("1 个设备已连接")');

    // Phone -> desktop, text.
    await mobile.fill('#text', 'hello from the phone');
    await mobile.click('#send');
    const inText = page.locator('.msg.in .text-bubble', { hasText: 'hello from the phone' });
    await inText.waitFor();
    assert.equal((await page.locator('.msg.in .avatar').last().textContent()).trim(), 'T');

    // Desktop -> phone, text: Enter sends, Shift+Enter makes a new line, blank text is not sent.
    const input = page.locator('[data-role="chat-input"]');
    await input.fill('   ');
    await input.press('Enter');
    await input.fill('two');
    await input.press('Shift+Enter');
    await input.type('lines <b>as text</b>');
    await input.press('Enter');
    const bubble = mobile.locator('.row.received .bubble', { hasText: 'lines <b>as text</b>' });
    await bubble.waitFor();
    assert.equal(await bubble.locator('b').count(), 0);
    assert.equal(await input.inputValue(), '');
    const texts = (await core.call('get_chat_history')).filter((m) => m.direction === 'out').map((m) => m.content);
    assert.deepEqual(texts, ['two\nlines <b>as text</b>']);

    // Phone -> desktop, a file: it lands in the inbox and shows as saved.
    await mobile.setInputFiles('#files', [{ name: 'notes from phone.txt', mimeType: 'text/plain', buffer: Buffer.from('hi there') }]);
    const file = page.locator('.msg.in [data-role="file"]', { hasText: 'notes from phone.txt' });
    await file.waitFor();
    assert.match(await file.textContent(), /Saved - Click to open/);
    await waitFor(() => readdirSync(inbox).some((f) => f.endsWith('notes from phone.txt')), { what: 'file in the inbox' });

    // Desktop -> phone, a picture pasted into the input.
    const png = execFileSync('convert', ['-size', '40x30', 'xc:#2563eb', 'png:-']);
    await input.focus();
    await page.evaluate(async (b64) => {
      const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
      const dt = new DataTransfer();
      dt.items.add(new File([bytes], 'pasted.png', { type: 'image/png' }));
      const ev = new ClipboardEvent('paste', { clipboardData: dt, bubbles: true, cancelable: true });
      document.querySelector('[data-role="chat-input"]').dispatchEvent(ev);
    }, png.toString('base64'));
    const picture = mobile.locator('.row.received img.media');
    await picture.waitFor();
    await waitFor(() => picture.evaluate((img) => img.complete && img.naturalWidth === 40), { what: 'the phone shows the picture' });
    const sent = (await core.call('get_chat_history')).find((m) => m.direction === 'out' && m.msg_type === 'image');
    assert.ok(sent?.file_path?.endsWith('.png'), JSON.stringify(sent));
    // The desktop shows it too.
    const own = page.locator(`.msg[data-msg="${sent.id}"] .media-bubble img`);
    await waitFor(() => own.evaluate((img) => img.complete && img.naturalWidth === 40), { what: 'the desktop shows the picture' });
    // Its menu offers what a picture allows.
    await own.click({ button: 'right' });
    const items = await page.$$eval('.context-menu button', (els) => els.map((e) => e.textContent.trim()));
    assert.deepEqual(items, ['Open', 'Show in File Explorer', 'Save Image As...', 'Copy Image', 'Copy Image Link']);
    await page.mouse.click(5, 5);
    await page.waitForSelector('.context-menu', { state: 'detached' });

    // Stopping the server takes the view back to the settings.
    await core.call('toggle_file_server', { enabled: false });
    await page.waitForSelector('[data-role="settings"]');
  } finally {
    await phone?.close();
    await desk.close();
    await core.stop();
    rmSync(inbox, { recursive: true, force: true });
  }
});
