// Settings behaviour that needs a core this build cannot be (a default AI endpoint, an update
// host, a desktop that records hotkeys, a file chooser), against the in-memory stand-in core.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import jsQR from 'jsqr';
import { PNG } from 'pngjs';
import { launchBrowser, waitFor } from './harness.mjs';
import { MOCK_URL, mockCore } from './mock_core.mjs';

let browser;
before(async () => (browser = await launchBrowser()));
after(async () => browser?.close());

const BUILD = { version: '0.2.7', updateHost: '', contactAddress: '', tutorialUrl: '', defaultAiBaseUrl: '', builtinAiKey: false };

async function open(handlers, { settings = {}, build = {} } = {}) {
  const context = await browser.newContext({ viewport: { width: 352, height: 900 } });
  const page = await context.newPage();
  page.on('pageerror', (e) => console.error('page error:', e.message));
  const map = { 'app.language': 'en', ...settings };
  const core = await mockCore(page, {
    get_settings: () => ({ ...map }),
    save_setting: ({ key, value }) => void (map[key] = value),
    get_clipboard_history: () => [],
    get_build_info: () => ({ ...BUILD, ...build }),
    ...handlers,
  });
  await page.goto(MOCK_URL);
  await page.waitForSelector('.empty');
  return { page, core, map, close: () => context.close() };
}

async function openPanel(page, group) {
  await page.click('[data-action="settings"]');
  const g = page.locator(`[data-group="${group}"]`);
  if (!(await g.getAttribute('class')).includes('open')) await g.locator('.set-group-head').click();
  return g;
}

const saves = (core, key) => core.calls.filter((c) => c.cmd === 'save_setting' && c.args.key === key).map((c) => c.args.value);

describe('settings flows', () => {
  it('stores the built-in AI profiles once, without the build key, when the build has a default endpoint', async () => {
    const url = 'https://ai.example.test/openai/v1';
    const { page, core, map, close } = await open({}, { build: { defaultAiBaseUrl: url, builtinAiKey: true } });
    try {
      await openPanel(page, 'ai');
      await page.waitForSelector('[data-profile="lc_think_2601_v1"]');
      const stored = JSON.parse(map.ai_profiles);
      assert.deepEqual(stored, [
        { id: 'lc_flash_v1', model: 'LongCat-Flash-Chat', enableThinking: false, baseUrl: url, apiKey: '' },
        { id: 'lc_think_v1', model: 'LongCat-Flash-Thinking', enableThinking: true, baseUrl: url, apiKey: '' },
        { id: 'lc_think_2601_v1', model: 'LongCat-Flash-Thinking-2601', enableThinking: true, baseUrl: url, apiKey: '' },
      ]);
      // Built-ins cannot be deleted; the strategies start on their preferred models.
      assert.equal(await page.locator('[data-profile="lc_flash_v1"] [data-action="delete"]').count(), 0);
      assert.equal(await page.inputValue('[data-setting="ai_assigned_profile_mouthpiece"]'), 'lc_think_2601_v1');
      assert.equal(await page.inputValue('[data-setting="ai_assigned_profile_task"]'), 'lc_flash_v1');
      // Closing and opening again, and a fresh page over the same settings: no second store.
      await page.click('[data-action="back"]');
      await page.click('[data-action="settings"]');
      await page.reload();
      await page.waitForSelector('.empty');
      await page.click('[data-action="settings"]');
      await page.waitForSelector('[data-group="ai"]');
      await waitFor(() => core.calls.filter((c) => c.cmd === 'get_settings').length >= 3, { what: 'the second panel read the settings' });
      assert.deepEqual(saves(core, 'ai_profiles').length, 1);
    } finally {
      await close();
    }
  });

  it('checks a profile\'s connection: a spinner, then green or red with the reason', async () => {
    let answer = 'success';
    let release;
    const { page, core, close } = await open(
      { check_ai_connectivity: () => new Promise((r) => (release = () => r(answer))) },
      { settings: { ai_profiles: JSON.stringify([{ id: 'p1', baseUrl: 'http://127.0.0.1:9/v1', apiKey: 'k', model: 'm1', enableThinking: false }]) } },
    );
    try {
      const g = await openPanel(page, 'ai');
      await g.locator('[data-profile="p1"] [data-action="check"]').click();
      await page.waitForSelector('[data-profile="p1"] [data-role="checking"]');
      release();
      await page.waitForSelector('[data-profile="p1"].ok [data-role="check-ok"]');
      assert.deepEqual(core.calls.find((c) => c.cmd === 'check_ai_connectivity').args, { baseUrl: 'http://127.0.0.1:9/v1', apiKey: 'k', model: 'm1' });
      answer = 'HTTP 401: invalid key';
      await g.locator('[data-profile="p1"] [data-action="check"]').click();
      release();
      await page.waitForSelector('[data-profile="p1"].bad [data-role="check-error"]:has-text("HTTP 401: invalid key")');
    } finally {
      await close();
    }
  });

  it('keeps the old hotkey when the desktop records a Win combination, and saves a good one it records', async () => {
    const { page, core, map, close } = await open({ set_recording_mode: () => null, register_hotkey: () => null }, { settings: { 'app.hotkey': 'Alt+Space' } });
    try {
      await openPanel(page, 'general');
      await page.click('[data-control="global-hotkey"]');
      assert.deepEqual(core.calls.filter((c) => c.cmd === 'set_recording_mode').map((c) => c.args.enabled), [true]);
      core.emit('hotkey-recorded', 'Win+K');
      await page.waitForSelector('.toast:has-text("Win key combinations not recommended")');
      assert.equal(map['app.hotkey'], 'Alt+Space');
      assert.ok(!core.calls.some((c) => c.cmd === 'register_hotkey'));
      assert.deepEqual(core.calls.filter((c) => c.cmd === 'set_recording_mode').map((c) => c.args.enabled), [true, false]);
      await page.click('[data-control="global-hotkey"]');
      core.emit('hotkey-recorded', 'Ctrl+Shift+F9');
      await waitFor(() => map['app.hotkey'] === 'Ctrl+Shift+F9', { what: 'the hotkey saved' });
      await waitFor(() => core.calls.some((c) => c.cmd === 'register_hotkey' && c.args.hotkey === 'Ctrl+Shift+F9'), { what: 'registered' });
      // The core cancelling ends the recording too.
      await page.click('[data-control="global-hotkey"]');
      core.emit('recording-cancelled', null);
      await waitFor(async () => (await page.getAttribute('[data-control="global-hotkey"]', 'aria-pressed')) === 'false', { what: 'recording over' });
    } finally {
      await close();
    }
  });

  it('offers a newer version, installs it on request, and says so when there is none or the check fails', async () => {
    const build = { updateHost: 'updates.example.test', version: '0.2.9' };
    let offer = { version: '0.3', releaseNotes: 'Faster search', downloadUrl: 'https://updates.example.test/nubo-0.3.run' };
    const { page, core, close } = await open({ download_and_install_update: () => { throw new Error('signature does not verify'); } }, { build });
    const asked = [];
    await page.route('https://updates.example.test/**', (route) => {
      asked.push(route.request().url());
      if (offer === null) return route.fulfill({ status: 500, body: '' });
      return route.fulfill({ json: offer, headers: { 'Access-Control-Allow-Origin': '*' } });
    });
    try {
      const about = await openPanel(page, 'about');
      await about.locator('[data-action="check-updates"]').click();
      await page.waitForSelector('.dialog-title:has-text("New Version Found v0.3")');
      assert.match(asked[0], /^https:\/\/updates\.example\.test\/api\/v1\/latest-version\?t=\d{13}$/);
      assert.equal((await page.textContent('.dialog-message')).trim(), 'Faster search');
      await page.click('.dialog [data-action="confirm"]:has-text("Update Now")');
      await page.waitForSelector('.dialog-message:has-text("Download failed: signature does not verify")');
      assert.deepEqual(core.calls.find((c) => c.cmd === 'download_and_install_update').args, { url: offer.downloadUrl });
      await page.click('.dialog [data-action="confirm"]');
      await waitFor(async () => (await about.locator('[data-action="check-updates"]').textContent()).trim() === 'Check for Updates', { what: 'button back', timeoutMs: 10000 });

      offer = { version: '0.2.9.0', releaseNotes: '', downloadUrl: '' };
      await about.locator('[data-action="check-updates"]').click();
      await page.waitForSelector('[data-action="check-updates"]:text-is("Latest ✓"):disabled');
      await page.waitForSelector('[data-action="check-updates"]:text-is("Check for Updates"):enabled', { timeout: 10000 });
      offer = null;
      await about.locator('[data-action="check-updates"]').click();
      await page.waitForSelector('[data-action="check-updates"]:text-is("Failed")');
    } finally {
      await close();
    }
  });

  it('moves the data folder: copy, switch, restart; and stops at a failure', async () => {
    let failCopy = false;
    const { page, core, close } = await open({
      get_data_path: () => '/home/me/.local/share/com.nubo.app',
      pick_folder: () => '/mnt/big disk/nubo',
      save_file_copy: () => { if (failCopy) throw new Error('No space left on device'); },
      set_data_path: () => null,
      relaunch: () => null,
    });
    try {
      const data = await openPanel(page, 'data');
      await data.locator('[data-action="change-data-path"]').click();
      await page.waitForSelector('.dialog-message:has-text("New path: /mnt/big disk/nubo")');
      await page.click('.dialog [data-action="cancel"]');
      assert.ok(!core.calls.some((c) => c.cmd === 'save_file_copy'));
      failCopy = true;
      await data.locator('[data-action="change-data-path"]').click();
      await page.click('.dialog [data-action="confirm"]');
      await page.waitForSelector('.dialog-message:has-text("Migration failed: No space left on device")');
      assert.ok(!core.calls.some((c) => c.cmd === 'set_data_path' || c.cmd === 'relaunch'));
      await page.click('.dialog [data-action="confirm"]');
      failCopy = false;
      await data.locator('[data-action="change-data-path"]').click();
      await page.click('.dialog [data-action="confirm"]');
      await page.waitForSelector('.toast:has-text("Migration successful. App will restart.")');
      await waitFor(() => core.calls.some((c) => c.cmd === 'relaunch'), { what: 'relaunch' });
      const order = core.calls.filter((c) => ['save_file_copy', 'set_data_path', 'relaunch'].includes(c.cmd)).slice(-3);
      assert.deepEqual(order, [
        { cmd: 'save_file_copy', args: { sourcePath: '/home/me/.local/share/com.nubo.app/clipboard.db', targetPath: '/mnt/big disk/nubo/clipboard.db' } },
        { cmd: 'set_data_path', args: { newPath: '/mnt/big disk/nubo' } },
        { cmd: 'relaunch', args: {} },
      ]);
    } finally {
      await close();
    }
  });

  it('shows the sync status dot only while sync is on, following the core\'s events', async () => {
    const { page, core, close } = await open({ get_mqtt_status: () => false, restart_mqtt_client: () => null }, { settings: { mqtt_enabled: 'true' } });
    try {
      await openPanel(page, 'sync');
      await page.waitForSelector('[data-role="mqtt-dot"].bad');
      core.emit('mqtt-status', 'connected');
      await page.waitForSelector('[data-role="mqtt-dot"].ok');
      await page.click('[data-control="mqtt-enabled"] input');
      await page.waitForSelector('[data-role="mqtt-dot"]', { state: 'detached' });
      await waitFor(() => core.calls.some((c) => c.cmd === 'restart_mqtt_client'), { what: 'restart after the switch' });
      const i = core.calls.findIndex((c) => c.cmd === 'restart_mqtt_client');
      assert.deepEqual(core.calls[i - 1], { cmd: 'save_setting', args: { key: 'mqtt_enabled', value: 'false' } });
      // The tutorial link exists only in builds that name one.
      assert.equal(await page.locator('[data-action="tutorial"]').count(), 0);
    } finally {
      await close();
    }
  });

  it('sends the theme to the window when it changes and when the system scheme changes under "System"', async () => {
    const { page, core, close } = await open({ set_theme: () => null }, { settings: { 'app.theme': 'retro', 'app.color_mode': 'system' } });
    try {
      await openPanel(page, 'appearance');
      await page.click('[data-control="theme"] [data-value="mica"]');
      await waitFor(() => core.calls.some((c) => c.cmd === 'set_theme'), { what: 'set_theme' });
      await page.emulateMedia({ colorScheme: 'dark' });
      await waitFor(() => core.calls.filter((c) => c.cmd === 'set_theme').length === 2, { what: 'set_theme again' });
      assert.deepEqual(core.calls.filter((c) => c.cmd === 'set_theme').map((c) => c.args), [
        { theme: 'mica', colorMode: 'system' },
        { theme: 'mica', colorMode: 'system' },
      ]);
      await page.click('[data-control="color-mode"] [data-value="light"]');
      await page.emulateMedia({ colorScheme: 'light' }); // a fixed mode ignores the system
      await page.click('[data-control="theme"] [data-value="acrylic"]');
      await waitFor(() => core.calls.filter((c) => c.cmd === 'set_theme').length >= 4, { what: 'set_theme for the theme' });
      assert.deepEqual(core.calls.filter((c) => c.cmd === 'set_theme').map((c) => c.args).slice(2), [
        { theme: 'mica', colorMode: 'light' },
        { theme: 'acrylic', colorMode: 'light' },
      ]);
      // The panel keeps the window up while shown.
      const blur = core.calls.filter((c) => c.cmd === 'set_ignore_blur').map((c) => c.args.ignore);
      assert.deepEqual(blur, [true]);
      await page.click('[data-action="back"]');
      await waitFor(() => core.calls.filter((c) => c.cmd === 'set_ignore_blur').length === 2, { what: 'blur rule back' });
    } finally {
      await close();
    }
  });
  it('turns the transfer server on and off and draws the address with its pairing key', async () => {
    // The transfer server's commands and status event as the core answers them.
    let status = { enabled: false, port: 0, ip: '' };
    let key = 'a'.repeat(32);
    let core;
    const setStatus = (s) => {
      status = s;
      core.emit('file-server-status-changed', s);
    };
    const opened = await open({
      get_file_server_status: () => status,
      get_transfer_address: () => {
        if (!status.enabled) throw new Error('Server not running');
        return `http://${status.ip}:${status.port}/?key=${key}`;
      },
      toggle_file_server: ({ enabled }) => {
        if (enabled === status.enabled) return enabled ? 'Server already running' : 'Server not running';
        setStatus(enabled ? { enabled: true, port: 18001, ip: '192.168.1.20' } : { enabled: false, port: 0, ip: '' });
        return enabled ? 'Server started on port 18001' : 'Server stopped';
      },
      rotate_transfer_key: () => void (key = 'b'.repeat(32)),
      get_active_file_transfer_path: () => '/home/me/Downloads/Nubo',
    });
    core = opened.core;
    const { page, map, close } = opened;
    try {
      const group = await openPanel(page, 'transfer');
      assert.equal(await page.$('[data-action="chat"]'), null);
      await group.locator('[data-control="file-server"] input').click();
      await page.waitForSelector('[data-role="qr-panel"] svg.qr');
      assert.equal(map.file_server_enabled, 'true');
      assert.deepEqual(core.calls.filter((c) => c.cmd === 'toggle_file_server').map((c) => c.args), [{ enabled: true }]);
      assert.equal(await decodeQr(page.locator('[data-role="qr-panel"] svg.qr')), `http://192.168.1.20:18001/?key=${'a'.repeat(32)}`);
      assert.equal((await group.locator('[data-role="local-ip"]').textContent()).trim(), '192.168.1.20:18001');
      assert.equal((await group.locator('[data-action="open-save-path"]').textContent()).trim(), '/home/me/Downloads/Nubo');
      await group.locator('[data-action="rotate-key"]').click();
      await waitFor(async () => (await decodeQr(page.locator('[data-role="qr-panel"] svg.qr'))) === `http://192.168.1.20:18001/?key=${'b'.repeat(32)}`, { what: 'the code follows the new key' });
      // The header offers the chat while the server runs.
      await page.waitForSelector('[data-action="chat"]');
      await group.locator('[data-control="file-server"] input').click();
      await page.waitForSelector('[data-role="qr-panel"]', { state: 'detached' });
      await page.waitForSelector('[data-action="chat"]', { state: 'detached' });
      assert.equal(map.file_server_enabled, 'false');
    } finally {
      await close();
    }
  });
});

// Decodes the QR code drawn in `locator` from a screenshot.
async function decodeQr(locator) {
  const png = PNG.sync.read(await locator.screenshot({ scale: 'device' }));
  return jsQR(new Uint8ClampedArray(png.data), png.width, png.height)?.data ?? null;
}
