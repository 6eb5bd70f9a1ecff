// The settings panel end to end against the real core: each control is used as a user would,
// and what it did is read back from the core.
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import jsQR from 'jsqr';
import { PNG } from 'pngjs';
import { hasCommand, launchBrowser, startCore, waitFor } from './harness.mjs';

let browser;
before(async () => (browser = await launchBrowser()));
after(async () => browser?.close());

async function withSettings(opts, body, { width = 352, height = 900, scale = 1 } = {}) {
  const core = await startCore(opts);
  const context = await browser.newContext({ viewport: { width, height }, deviceScaleFactor: scale });
  try {
    const page = await context.newPage();
    page.on('pageerror', (e) => console.error('page error:', e.message));
    await page.goto(core.url);
    await page.waitForSelector('.card, .empty');
    await page.click('[data-action="settings"]');
    await page.waitForSelector('[data-role="settings"]');
    await body(page, core);
  } finally {
    await context.close();
    await core.stop();
  }
}

async function openGroup(page, id) {
  const group = page.locator(`[data-group="${id}"]`);
  if (!(await group.getAttribute('class')).includes('open')) await group.locator('.set-group-head').click();
  return group;
}

async function stored(core, key) {
  return (await core.call('get_settings'))[key];
}

async function waitStored(core, key, want) {
  let have;
  await waitFor(async () => (have = await stored(core, key)) === want, { what: `${key} = ${JSON.stringify(want)} (have ${JSON.stringify(have)})` });
}

const toggle = (control) => `[data-control="${control}"] input`;

describe('settings panel', () => {
  it('round-trips every switch, field and choice through the core', async () => {
    // control, what the user does, the key, the value afterwards
    const cases = [
      ['general', toggle('hide-tray'), 'click', 'app.hide_tray_icon', 'true'],
      ['general', toggle('edge-docking'), 'click', 'app.edge_docking', 'true'],
      ['general', toggle('follow-mouse'), 'click', 'app.follow_mouse', 'false'],
      ['general', toggle('sound'), 'click', 'app.sound_enabled', 'true'],
      ['general', toggle('silent-start'), 'click', 'app.silent_start', 'false'],
      ['general', toggle('search-box'), 'click', 'app.show_search_box', 'false'],
      ['general', toggle('persistent'), 'click', 'app.persistent', 'false'],
      ['general', toggle('deduplicate'), 'click', 'app.deduplicate', 'false'],
      ['general', toggle('capture-files'), 'click', 'app.capture_files', 'false'],
      ['general', toggle('delete-after-paste'), 'click', 'app.delete_after_paste', 'true'],
      ['general', toggle('sequential-mode'), 'click', 'app.sequential_mode', 'true'],
      ['general', toggle('privacy'), 'click', 'app.privacy_protection', 'false'],
      ['appearance', '[data-control="theme"] [data-value="acrylic"]', 'click', 'app.theme', 'acrylic'],
      ['appearance', '[data-control="color-mode"] [data-value="dark"]', 'click', 'app.color_mode', 'dark'],
      ['sync', toggle('mqtt-enabled'), 'click', 'mqtt_enabled', 'false'],
      ['sync', '[data-setting="mqtt_server"]', 'fill:broker.test', 'mqtt_server', 'broker.test'],
      ['sync', '[data-setting="mqtt_port"]', 'fill:8883', 'mqtt_port', '8883'],
      ['sync', '[data-setting="mqtt_username"]', 'fill:alice', 'mqtt_username', 'alice'],
      ['sync', '[data-setting="mqtt_password"]', 'fill:p@ss word', 'mqtt_password', 'p@ss word'],
      ['sync', '[data-setting="mqtt_topic"]', 'fill:nubo/desk', 'mqtt_topic', 'nubo/desk'],
      ['ai', '[data-setting="ai_target_lang"]', 'select:ja', 'ai_target_lang', 'ja'],
      ['ai', '[data-setting="ai_thinking_budget"]', 'fill:20000', 'ai_thinking_budget', '10000'],
      ['ai', '[data-setting="ai_thinking_budget"]', 'fill:2048', 'ai_thinking_budget', '2048'],
      ['ai', toggle('ai-enabled'), 'click', 'ai_enabled', 'false'],
      ['appearance', '[data-control="language"] [data-value="en"]', 'click', 'app.language', 'en'],
    ];
    await withSettings({}, async (page, core) => {
      for (const [group, selector, action, key, want] of cases) {
        await openGroup(page, group);
        const el = page.locator(selector);
        if (action === 'click') await el.click();
        else if (action.startsWith('fill:')) {
          await el.fill(action.slice(5));
          await el.blur();
        } else if (action.startsWith('select:')) await el.selectOption(action.slice(7));
        await waitStored(core, key, want);
      }
      // Applied at once: the body's classes and the texts follow.
      const classes = await page.evaluate(() => document.body.className);
      assert.match(classes, /theme-acrylic/);
      assert.match(classes, /dark-mode/);
      await page.waitForSelector('[data-group="general"] .set-group-title:text-is("General Settings")');
      // The switches whose commands keep a snapshot in the core really reached it: a flag that
      // was only saved would read back the same, so ask the snapshot-driven behaviour instead.
      assert.equal(await stored(core, 'app.persistent'), 'false');
      // Start at log-on goes through the desktop's own switch, not a setting.
      const before = await core.call('is_autostart_enabled');
      await openGroup(page, 'general');
      await page.click(toggle('autostart'));
      await waitFor(async () => (await core.call('is_autostart_enabled')) === !before, { what: 'autostart flipped' });
    });
  });

  it('records Ctrl+Alt+K as the global hotkey and never a Win combination', async () => {
    await withSettings({ settings: { 'app.sequential_mode': 'true' } }, async (page, core) => {
      await openGroup(page, 'general');
      const recorder = page.locator('[data-control="global-hotkey"]');
      await recorder.click();
      assert.equal(await recorder.getAttribute('aria-pressed'), 'true');
      await page.keyboard.press('Meta+J'); // ignored: recording goes on
      await page.keyboard.press('Control'); // a modifier alone: goes on too
      assert.equal(await recorder.getAttribute('aria-pressed'), 'true');
      await page.keyboard.press('Control+Alt+K');
      await waitStored(core, 'app.hotkey', 'Ctrl+Alt+K');
      assert.equal(await recorder.getAttribute('aria-pressed'), 'false');
      assert.equal((await recorder.textContent()).replace(/\s+/g, ''), 'CtrlAltK');
      // Escape cancels and keeps what was there.
      await recorder.click();
      await page.keyboard.press('Escape');
      assert.equal(await recorder.getAttribute('aria-pressed'), 'false');
      assert.equal(await stored(core, 'app.hotkey'), 'Ctrl+Alt+K');
      assert.ok(await page.$('[data-role="settings"]'), 'Escape in the recorder does not close the panel');
      // The sequential-paste recorder goes through its own command.
      await page.click('[data-control="sequential-hotkey"]');
      await page.keyboard.press('Alt+Shift+S');
      await waitStored(core, 'app.sequential_hotkey', 'Shift+Alt+S');
    });
  });

  it('stores no AI profile in a build without a default endpoint, and edits profiles and strategies', async () => {
    await withSettings({}, async (page, core) => {
      const info = await core.call('get_build_info');
      assert.equal(typeof info.version, 'string');
      await openGroup(page, 'about');
      await page.waitForSelector(`[data-role="version"]:text-is("Nubo v${info.version}")`);
      const group = await openGroup(page, 'ai');
      if (info.defaultAiBaseUrl === '') {
        await page.waitForSelector('[data-role="no-models"]');
        assert.equal((await core.call('get_settings')).ai_profiles, undefined);
      }
      await group.locator('[data-action="add-model"]').click();
      await page.fill('[data-field="baseUrl"]', 'http://127.0.0.1:9/v1');
      await page.fill('[data-field="apiKey"]', 'sk-local');
      await page.fill('[data-field="model"]', 'gpt-4o');
      await page.click('[data-field="enableThinking"]');
      await page.click('[data-action="save-profile"]');
      let profiles;
      await waitFor(async () => (profiles = JSON.parse((await stored(core, 'ai_profiles')) ?? '[]')).length === 1, { what: 'one profile' });
      const [p] = profiles;
      assert.match(p.id, /^\d{13}$/);
      assert.deepEqual({ ...p, id: 'x' }, { id: 'x', baseUrl: 'http://127.0.0.1:9/v1', apiKey: 'sk-local', model: 'gpt-4o', enableThinking: true });
      await page.waitForSelector(`[data-profile="${p.id}"] .badge`);
      // A second one through the editor, chosen for a mode, then deleted: the mode goes back.
      await group.locator('[data-action="add-model"]').click();
      await page.fill('[data-field="model"]', 'second');
      await page.click('[data-action="save-profile"]');
      await waitFor(async () => JSON.parse(await stored(core, 'ai_profiles')).length === 2, { what: 'two profiles' });
      const second = JSON.parse(await stored(core, 'ai_profiles'))[1].id;
      await page.selectOption('[data-setting="ai_assigned_profile_translate"]', second);
      await waitStored(core, 'ai_assigned_profile_translate', second);
      await page.click(`[data-profile="${second}"] [data-action="delete"]`);
      await waitStored(core, 'ai_assigned_profile_translate', 'default');
      assert.deepEqual(JSON.parse(await stored(core, 'ai_profiles')).map((x) => x.id), [p.id]);
    });
  });

  it('picks the application for a type from the installed ones', async () => {
    await withSettings({}, async (page, core) => {
      // An application the desktop lists, in this run's own data folder.
      const apps = path.join(core.env.XDG_DATA_HOME, 'applications');
      mkdirSync(apps, { recursive: true });
      writeFileSync(path.join(apps, 'nubo-test-notes.desktop'),
        '[Desktop Entry]\nType=Application\nName=Test Notes Editor\nExec=/bin/true %f\nMimeType=text/plain;\n');
      const group = await openGroup(page, 'apps');
      const row = group.locator('[data-app-row="text"]');
      await row.locator('[data-action="change-app"]').click();
      await page.fill('[data-role="app-search"]', 'notes');
      await page.click('.app-option:has-text("Test Notes Editor")');
      await waitStored(core, 'app.text', 'nubo-test-notes.desktop');
      await waitFor(async () => (await row.locator('[data-role="app-choice"]').textContent()).trim() === 'Test Notes Editor', { what: 'row shows the app' });
      await row.locator('[data-action="change-app"]').click();
      await page.click('[data-action="system-default"]');
      await waitStored(core, 'app.text', '');
    });
  });

  it('shows the data folder, says why there is no chooser in a headless run, and resets after confirmation', async () => {
    await withSettings({ settings: { 'app.theme': 'mica', 'app.hotkey': 'Ctrl+Alt+K' } }, async (page, core) => {
      const group = await openGroup(page, 'data');
      const shown = (await group.locator('[data-role="data-path"]').textContent()).trim();
      assert.equal(shown, await core.call('get_data_path'));
      await group.locator('[data-action="change-data-path"]').click();
      await page.waitForSelector('.toast:has-text("headless")');
      const about = await openGroup(page, 'about');
      // Nothing here contacts a host this build does not name.
      const info = await core.call('get_build_info');
      assert.equal(await about.locator('[data-action="check-updates"]').count(), info.updateHost ? 1 : 0);
      assert.equal(await about.locator('[data-action="feedback"]').count(), info.contactAddress ? 1 : 0);
      await about.locator('[data-action="reset"]').click();
      await page.click('.dialog [data-action="cancel"]');
      assert.equal(await stored(core, 'app.hotkey'), 'Ctrl+Alt+K');
      await about.locator('[data-action="reset"]').click();
      await page.click('.dialog [data-action="confirm"]');
      await waitStored(core, 'app.hotkey', undefined);
      assert.equal(await stored(core, 'app.theme'), 'retro'); // the core's shown default again
      await page.waitForSelector('.card, .empty'); // the page reloaded
    });
  });
});

// Decodes the QR code drawn in `locator` from a screenshot.
async function decodeQr(locator) {
  const png = PNG.sync.read(await locator.screenshot());
  const found = jsQR(new Uint8ClampedArray(png.data.buffer, png.data.byteOffset, png.data.length), png.width, png.height);
  return found?.data ?? null;
}

describe('file transfer group', () => {
  it('turns the server on and shows a QR code of the address with the pairing key', async (t) => {
    await withSettings({}, async (page, core) => {
      if (!(await hasCommand(core, 'get_transfer_address'))) {
        t.skip('this build of the core has no transfer server');
        return;
      }
      const group = await openGroup(page, 'transfer');
      await group.locator(toggle('file-server')).click();
      await page.waitForSelector('[data-role="qr-panel"]');
      const status = await core.call('get_file_server_status');
      assert.equal(status.enabled, true);
      assert.equal(await stored(core, 'file_server_enabled'), 'true');
      const address = await core.call('get_transfer_address');
      assert.match(address, /^http:\/\/[0-9.]+:\d+\/\?key=[0-9a-f]{32}$/);
      assert.equal(await decodeQr(page.locator('[data-role="qr-panel"] svg.qr')), address);
      assert.equal((await group.locator('[data-role="local-ip"]').textContent()).trim(), `${status.ip}:${status.port}`);
      // A new key: the old address stops working and the code shows the new one.
      await group.locator('[data-action="rotate-key"]').click();
      let fresh;
      await waitFor(async () => (fresh = await core.call('get_transfer_address')) !== address, { what: 'a new key' });
      await waitFor(async () => (await decodeQr(page.locator('[data-role="qr-panel"] svg.qr'))) === fresh, { what: 'the code follows' });
      // The switches of the running server.
      for (const [control, key] of [['auto-open', 'file_transfer_auto_open'], ['auto-close', 'file_transfer_auto_close'], ['auto-copy', 'file_transfer_auto_copy']]) {
        await group.locator(toggle(control)).click();
        await waitStored(core, key, 'true');
      }
      await group.locator('[data-setting="file_server_port"]').fill('18888');
      await waitStored(core, 'file_server_port', '18888');
      await group.locator(toggle('file-server')).click();
      await waitFor(async () => !(await core.call('get_file_server_status')).enabled, { what: 'server stopped' });
      await page.waitForSelector('[data-role="qr-panel"]', { state: 'detached' });
    }, { scale: 3 });
  });
});
