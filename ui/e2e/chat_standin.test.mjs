// The transfer chat view against a stand-in core that answers the conversation commands as the
// transfer server does (same names, arguments and reply shapes), for cores built without it.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { after, before, it } from 'node:test';
import jsQR from 'jsqr';
import { PNG } from 'pngjs';
import { launchBrowser, waitFor } from './harness.mjs';
import { MOCK_URL, mockCore } from './mock_core.mjs';

let browser;
before(async () => (browser = await launchBrowser()));
after(async () => browser?.close());

const SERVER = { enabled: true, port: 12345, ip: '127.0.0.1' };
const ADDRESS = 'http://127.0.0.1:12345/?key=k3y-0f-the-pairing';
const png = (w, h) => execFileSync('convert', ['-size', `${w}x${h}`, 'xc:#16a34a', 'png:-']);
const LOGO = `data:image/png;base64,${png(8, 8).toString('base64')}`;

// The conversation kept by the stand-in; sends append to it and announce it like the core.
function standIn(seed) {
  const messages = [...seed];
  let nextId = 100;
  const state = { messages, core: null };
  const add = (m) => {
    const msg = { id: nextId++, sender_id: 'pc', sender_name: '电脑', direction: 'out', timestamp: Date.now(), file_path: null, ...m };
    messages.push(msg);
    state.core.emit('new-chat-message', msg);
  };
  state.handlers = {
    get_settings: () => ({ 'app.language': 'en' }),
    get_clipboard_history: () => [],
    get_file_server_status: () => SERVER,
    get_transfer_address: () => ADDRESS,
    get_chat_history: () => messages,
    get_app_logo: () => LOGO,
    get_online_devices: () => [],
    set_ignore_blur: () => null,
    send_chat_message: ({ msgType, content }) => add({ msg_type: msgType, content }),
    send_file_to_client: ({ filePath }) => {
      const name = filePath.split('/').pop();
      const image = name.endsWith('.png');
      add({ msg_type: image ? 'image' : 'file', file_path: filePath,
        content: image ? `/download/1_tok?name=${encodeURIComponent(name)}` : `http://127.0.0.1:12345/download/tok?name=${encodeURIComponent(name)}` });
    },
    save_temp_image: ({ base64Data }) => {
      assert.match(base64Data, /^data:image\/png;base64,/);
      return '/tmp/nubo/pasted_1.png';
    },
    get_download_url: ({ filePath }) => `/download/tok2?name=${encodeURIComponent(filePath.split('/').pop())}`,
    open_folder: () => null,
    copy_to_clipboard: () => null,
  };
  return state;
}

async function openChat(seed, { height = 640 } = {}) {
  const context = await browser.newContext({ viewport: { width: 352, height } });
  const page = await context.newPage();
  page.on('pageerror', (e) => console.error('page error:', e.message));
  const s = standIn(seed);
  s.core = await mockCore(page, s.handlers);
  // The transfer server's downloads: a picture for every token.
  const served = [];
  await page.route('http://127.0.0.1:12345/**', (route) => {
    served.push(new URL(route.request().url()).pathname);
    route.fulfill({ body: png(40, 30), contentType: 'image/png' });
  });
  // Files on "this computer" are not there: the page's file route answers 404.
  await page.route((url) => url.host === 'nubo.test' && url.pathname === '/file', (route) => route.fulfill({ status: 404 }));
  await page.goto(MOCK_URL);
  await page.waitForSelector('.empty');
  await page.click('[data-action="chat"]');
  await page.waitForSelector('[data-role="chat"]');
  return { page, s, served, close: () => context.close() };
}

const from = (id, sender_id, sender_name, extra) =>
  ({ id, direction: 'in', msg_type: 'text', content: `from ${sender_name}`, sender_id, sender_name, timestamp: Date.now() - 60_000, file_path: null, ...extra });

it('shows the strip, avatars and file names, and follows the devices', async () => {
  const seed = [
    from(1, 'a', 'iPhone 15'), from(2, 'b', 'Xiaomi 手机'), from(3, 'c', 'android pixel'), from(4, 'd', ''), from(5, 'e', 'tablet'),
    from(6, 'e', 'tablet', { msg_type: 'file', content: '/download/x?name=a%20b.txt', file_path: '/home/me/in/a b.txt' }),
    { id: 7, direction: 'out', msg_type: 'file', content: 'http://127.0.0.1:12345/download/y?name=%E5%8F%91%E7%A5%A8.pdf', sender_id: 'pc', sender_name: '电脑', timestamp: Date.now(), file_path: '/home/me/发票.pdf' },
  ];
  const { page, s, close } = await openChat(seed);
  try {
    // The QR code decodes to the address with the pairing key.
    const qr = await page.locator('[data-role="chat-strip"] svg.qr').screenshot({ scale: 'device' });
    const img = PNG.sync.read(qr);
    assert.equal(jsQR(new Uint8ClampedArray(img.data), img.width, img.height)?.data, ADDRESS);
    const strip = await page.textContent('[data-role="chat-strip"]');
    assert.match(strip, /LOCAL IP:\s*127\.0\.0\.1/);
    assert.match(strip, /PORT:\s*12345/);
    assert.equal(await page.textContent('[data-role="online"]'), '0 个设备已连接');
    s.core.emit('online-devices-updated', [{ id: 'a', name: 'iPhone 15', last_seen: 1 }, { id: 'b', name: 'Xiaomi 手机', last_seen: 2 }]);
    await page.waitForSelector('[data-role="online"]:text-is("2 个设备已连接")');

    const initials = await page.$$eval('.msg.in .avatar', (els) => els.map((e) => e.textContent.trim()));
    assert.deepEqual(initials, ['iP', 'M', 'An', 'M', 'T', 'T']);
    assert.equal(await page.locator('.msg.out .avatar img').getAttribute('src'), LOGO);

    const files = await page.$$eval('[data-role="file"]', (els) => els.map((e) => e.innerText.replace(/\s+/g, ' ').trim()));
    assert.deepEqual(files, ['✅ a b.txt Saved - Click to open', '📄 发票.pdf Ready for download']);
    // A received file opens its folder.
    await page.click('.msg[data-msg="6"] [data-role="file"]');
    await waitFor(() => s.core.calls.find((c) => c.cmd === 'open_folder'), { what: 'open_folder' });
    assert.deepEqual(s.core.calls.find((c) => c.cmd === 'open_folder').args, { path: '/home/me/in' });
    // Its menu, and a click elsewhere closes it.
    await page.click('.msg[data-msg="6"] [data-role="file"]', { button: 'right' });
    const items = await page.$$eval('.context-menu button', (els) => els.map((e) => e.textContent.trim()));
    assert.deepEqual(items, ['Open', 'Show in File Explorer', 'Copy Link Address']);
    await page.click('.context-menu button:text-is("Copy Link Address")');
    await waitFor(() => s.core.calls.find((c) => c.cmd === 'copy_to_clipboard'), { what: 'the link copied' });
    assert.equal(s.core.calls.find((c) => c.cmd === 'copy_to_clipboard').args.content, 'http://127.0.0.1:12345/download/tok2?name=a%20b.txt');
    await page.click('.msg[data-msg="1"] .text-bubble', { button: 'right' });
    await page.waitForSelector('.context-menu');
    await page.mouse.click(5, 300);
    await page.waitForSelector('.context-menu', { state: 'detached' });
  } finally {
    await close();
  }
});

it('sends texts with Enter, files dropped on the window and pasted pictures', async () => {
  const { page, s, served, close } = await openChat([]);
  try {
    const input = page.locator('[data-role="chat-input"]');
    await input.fill('  \n ');
    await input.press('Enter');
    await input.fill('  hello phone  ');
    await input.press('Enter');
    await page.locator('.msg.out .text-bubble', { hasText: 'hello phone' }).waitFor();
    assert.deepEqual(s.core.calls.filter((c) => c.cmd === 'send_chat_message').map((c) => c.args), [{ msgType: 'text', content: 'hello phone' }]);
    assert.equal(await input.inputValue(), '');

    // The input grows with its text up to 120 px, then offers the full-screen editor.
    await input.fill('one');
    const h1 = await input.evaluate((el) => el.getBoundingClientRect().height);
    await input.press('Shift+Enter');
    await input.type('two');
    const h2 = await input.evaluate((el) => el.getBoundingClientRect().height);
    assert.ok(h2 > h1, `${h1} -> ${h2}`);
    for (let i = 0; i < 8; i++) await input.press('Shift+Enter');
    assert.equal(await input.evaluate((el) => el.getBoundingClientRect().height), 120);
    await page.click('[data-action="full-editor"]');
    await page.click('[data-action="send-full"]');
    await waitFor(() => s.core.calls.filter((c) => c.cmd === 'send_chat_message').length === 2, { what: 'the editor sends' });
    await page.waitForSelector('[data-role="full-input"]', { state: 'detached' });

    // The window's drag events: the overlay while over it, one placeholder per dropped file.
    s.core.emit('file-drag-enter', null);
    await page.waitForSelector('[data-role="drop-overlay"]:text-is("Drop to Send")');
    s.core.emit('file-drag-leave', null);
    await page.waitForSelector('[data-role="drop-overlay"]', { state: 'detached' });
    s.core.emit('file-drag-enter', null);
    s.core.emit('file-drop', ['/home/me/a b.txt', '/home/me/c.zip']);
    await page.waitForSelector('[data-role="drop-overlay"]', { state: 'detached' });
    await waitFor(() => s.core.calls.filter((c) => c.cmd === 'send_file_to_client').length === 2, { what: 'both files sent' });
    assert.deepEqual(s.core.calls.filter((c) => c.cmd === 'send_file_to_client').map((c) => c.args.filePath), ['/home/me/a b.txt', '/home/me/c.zip']);
    await page.waitForSelector('[data-role="preparing"]', { state: 'detached' });
    const names = await page.$$eval('.msg.out .file-name', (els) => els.map((e) => e.textContent));
    assert.deepEqual(names, ['a b.txt', 'c.zip']);

    // A pasted picture is saved by the core, sent, and shown through the server's link.
    await input.focus();
    await page.evaluate(async (b64) => {
      const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
      const dt = new DataTransfer();
      dt.items.add(new File([bytes], 'pasted.png', { type: 'image/png' }));
      document.querySelector('[data-role="chat-input"]').dispatchEvent(new ClipboardEvent('paste', { clipboardData: dt, bubbles: true, cancelable: true }));
    }, png(40, 30).toString('base64'));
    await waitFor(() => s.core.calls.find((c) => c.cmd === 'send_file_to_client' && c.args.filePath === '/tmp/nubo/pasted_1.png'), { what: 'the picture sent' });
    const pic = page.locator('.msg.out[data-type="image"] .media-bubble img');
    // The local path is not readable by a browser; the view asks for a link once and loads it through the server.
    await waitFor(() => pic.evaluate((img) => img.complete && img.naturalWidth === 40), { what: 'the picture through the server' });
    assert.equal(s.core.calls.filter((c) => c.cmd === 'get_download_url').length, 1);
    assert.ok(served.includes('/download/tok2'), served.join());
    await pic.click({ button: 'right' });
    const items = await page.$$eval('.context-menu button', (els) => els.map((e) => e.textContent.trim()));
    assert.deepEqual(items, ['Open', 'Show in File Explorer', 'Save Image As...', 'Copy Image', 'Copy Image Link']);
  } finally {
    await close();
  }
});

it('scrolls to new messages only while the user is at the bottom', async () => {
  const seed = Array.from({ length: 40 }, (_, i) => from(i + 1, 'a', 'iPhone', { content: `line ${i + 1}` }));
  const { page, s, close } = await openChat(seed, { height: 480 });
  try {
    const list = page.locator('[data-role="chat-list"]');
    const gap = () => list.evaluate((el) => el.scrollHeight - el.clientHeight - el.scrollTop);
    await waitFor(async () => (await gap()) < 2, { what: 'the list at the bottom' });
    s.handlers.send_chat_message({ msgType: 'text', content: 'one more' });
    await page.locator('.text-bubble', { hasText: 'one more' }).waitFor();
    await waitFor(async () => (await gap()) < 2, { what: 'following the new message' });
    await list.evaluate((el) => el.scrollTo({ top: el.scrollTop - 200 }));
    s.handlers.send_chat_message({ msgType: 'text', content: 'while reading' });
    await page.locator('.text-bubble', { hasText: 'while reading' }).waitFor();
    assert.ok((await gap()) >= 200, 'stays where the user scrolled to');
  } finally {
    await close();
  }
});
