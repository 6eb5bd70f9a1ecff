// Screenshots of the built page (ui/dist) in every theme and colour mode, against an in-memory
// stand-in for the core, so the look can be checked without a running core:
//   npm run build && node tools/screenshots.mjs /tmp/nubo-shots
// Besides the list and the tag manager: every settings group and the transfer chat view at
// 352 px and 900 px, each also gathered on one sheet per theme, mode and width (sheet-*.png).
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { launchBrowser } from '../e2e/harness.mjs';
import { MOCK_URL, mockCore } from '../e2e/mock_core.mjs';

const outDir = process.argv[2] || '/tmp/nubo-shots';
mkdirSync(outDir, { recursive: true });

const now = Date.now();
const png = execFileSync('convert', ['-size', '320x160', 'plasma:steelblue-orange', 'png:-']).toString('base64');
function entry(id, content, extra = {}) {
  return { id, content_type: 'text', content, source_app: 'Code', timestamp: now - id * 47 * 60_000, preview: content.slice(0, 100), is_pinned: false, tags: [], use_count: id % 7, ...extra };
}
const history = [
  entry(1, 'npm run build && npx vitest run', { content_type: 'code', source_app: 'Terminal', is_pinned: true, tags: ['dev'] }),
  entry(2, 'https://example.org/docs/getting-started', { content_type: 'url', source_app: 'Firefox', tags: ['docs', 'work'] }),
  entry(3, '会议纪要：下周一上午十点在三楼会议室讨论第二季度的产品路线图，请大家提前准备材料。', { source_app: 'WeChat', tags: ['工作'] }),
  entry(4, `data:image/png;base64,${png}`, { content_type: 'image', source_app: 'Screenshot' }),
  entry(5, 'hunter2-correct-horse-battery', { tags: ['sensitive'] }),
  entry(6, 'The quick brown fox jumps over the lazy dog. Pack my box with five dozen liquor jugs.', { source_app: 'Notes' }),
  entry(7, '/home/me/Documents/report-final.pdf\n/home/me/Documents/budget.xlsx', { content_type: 'file', source_app: 'Files', tags: ['work'] }),
];
const tagsInfo = {};
for (const e of history) for (const t of e.tags) tagsInfo[t] = (tagsInfo[t] ?? 0) + 1;

const logoFile = fileURLToPath(new URL('../../src/transfer/page/logo.png', import.meta.url));
const logo = `data:image/png;base64,${existsSync(logoFile) ? readFileSync(logoFile, 'base64')
  : execFileSync('convert', ['-size', '64x64', 'radial-gradient:#7cc4ff-#2563eb', 'png:-']).toString('base64')}`;
const photo = `data:image/png;base64,${png}`;
const chat = [
  { id: 1, direction: 'in', msg_type: 'text', content: '到家了，把会议纪要发我一下', sender_id: 'mobile_a', sender_name: 'iPhone 15', timestamp: now - 600_000, file_path: null },
  { id: 2, direction: 'out', msg_type: 'text', content: 'Sure — sending the notes and the slides now.', sender_id: 'pc', sender_name: '电脑', timestamp: now - 540_000, file_path: null },
  { id: 3, direction: 'out', msg_type: 'file', content: 'http://192.168.1.20:12345/download/0b7c?name=Q2%20roadmap.pdf', sender_id: 'pc', sender_name: '电脑', timestamp: now - 530_000, file_path: '/home/me/Documents/Q2 roadmap.pdf' },
  { id: 4, direction: 'in', msg_type: 'image', content: photo, sender_id: 'mobile_b', sender_name: '小米手机', timestamp: now - 300_000, file_path: null },
  { id: 5, direction: 'in', msg_type: 'file', content: '/download/9f1e?name=%E5%8F%91%E7%A5%A8.pdf', sender_id: 'mobile_b', sender_name: '小米手机', timestamp: now - 120_000, file_path: '/home/me/Downloads/Nubo/发票.pdf' },
  { id: 6, direction: 'in', msg_type: 'text', content: 'Got it, thanks! 👍', sender_id: 'mobile_a', sender_name: 'iPhone 15', timestamp: now - 60_000, file_path: null },
];
const apps = [
  { name: 'Text Editor', path: 'org.gnome.TextEditor.desktop' },
  { name: 'Firefox', path: 'firefox-esr.desktop' },
  { name: 'Image Viewer', path: 'org.gnome.Loupe.desktop' },
  { name: 'GIMP', path: 'gimp.desktop' },
  { name: 'Videos', path: 'org.gnome.Totem.desktop' },
];
const GROUPS = ['general', 'appearance', 'sync', 'ai', 'transfer', 'apps', 'data', 'about'];

// The settings panel with every group open, then the chat view, against a stand-in core.
async function panelShots(theme, mode, width) {
  const lang = theme === 'mica' ? 'en' : 'zh';
  const settings = {
    'app.theme': theme, 'app.color_mode': mode, 'app.language': lang, 'app.hotkey': 'Win+V', 'app.sequential_mode': 'true',
    'app.anon_id': '3f2a9c1e-77aa', mqtt_enabled: 'true', mqtt_server: 'broker.example.com', mqtt_port: '8883', mqtt_username: 'me',
    mqtt_password: 'secret', mqtt_topic: 'nubo/nubo_3f2a9c1e', ai_enabled: 'true', 'app.image': 'gimp.desktop',
    ai_profiles: JSON.stringify([
      { id: 'lc_flash_v1', baseUrl: 'https://ai.example.com/openai/v1', apiKey: '', model: 'LongCat-Flash-Chat', enableThinking: false },
      { id: 'lc_think_2601_v1', baseUrl: 'https://ai.example.com/openai/v1', apiKey: '', model: 'LongCat-Flash-Thinking-2601', enableThinking: true },
      { id: '1718000000000', baseUrl: 'https://api.openai.com/v1', apiKey: 'sk-test', model: 'gpt-4o', enableThinking: false },
    ]),
    file_transfer_auto_copy: 'true',
  };
  const context = await browser.newContext({ viewport: { width, height: 1800 }, deviceScaleFactor: 1 });
  const page = await context.newPage();
  await mockCore(page, {
    get_settings: () => settings,
    save_setting: ({ key, value }) => void (settings[key] = value),
    get_clipboard_history: () => history,
    get_build_info: () => ({ version: '0.2.7', updateHost: 'updates.example.com', contactAddress: 'hello@example.com', tutorialUrl: 'https://example.com/tutorial', defaultAiBaseUrl: 'https://ai.example.com/openai/v1', builtinAiKey: true }),
    get_file_server_status: () => ({ enabled: true, port: 12345, ip: '192.168.1.20' }),
    get_transfer_address: () => 'http://192.168.1.20:12345/?key=5f0c2e9a8b7d4c3e2f1a0b9c8d7e6f5a',
    get_mqtt_status: () => true,
    is_autostart_enabled: () => true,
    get_windows_clipboard_history: () => true,
    scan_installed_apps: () => apps,
    get_associated_apps: () => apps.slice(2, 4),
    get_system_default_app: ({ contentType }) => ({ text: 'Text Editor', url: 'Firefox', video: 'Videos' })[contentType] ?? '',
    get_data_path: () => '/home/me/.local/share/com.nubo.app',
    get_active_file_transfer_path: () => '/home/me/Downloads/Nubo',
    get_chat_history: () => chat,
    get_app_logo: () => logo,
    get_online_devices: () => [{ id: 'mobile_a', name: 'iPhone 15', last_seen: now }, { id: 'mobile_b', name: '小米手机', last_seen: now }],
  });
  await page.goto(MOCK_URL);
  await page.waitForSelector('.card');
  await page.click('[data-action="settings"]');
  for (const g of GROUPS) {
    const group = page.locator(`[data-group="${g}"]`);
    if ((await group.getAttribute('class')).includes('open')) continue;
    await group.locator('.set-group-head').click();
  }
  await page.click('[data-app-row="image"] [data-action="change-app"]');
  await page.waitForSelector('.app-option');
  await page.locator('[data-group="general"] [data-action="win-help"]').click();
  const shots = [];
  for (const g of GROUPS) {
    const file = `${outDir}/settings-${g}-${width}-${theme}-${mode}.png`;
    await page.locator(`[data-group="${g}"]`).screenshot({ path: file });
    shots.push(file);
  }
  await page.setViewportSize({ width, height: width === 352 ? 640 : 650 });
  await page.click('[data-action="chat"]');
  await page.waitForSelector('.msg[data-msg="6"]');
  await page.waitForFunction(() => [...document.querySelectorAll('.chat img')].every((i) => i.complete));
  const chatFile = `${outDir}/chat-${width}-${theme}-${mode}.png`;
  await page.screenshot({ path: chatFile });
  await page.click('.msg[data-msg="4"] .bubble', { button: 'right' });
  const menuFile = `${outDir}/chat-menu-${width}-${theme}-${mode}.png`;
  await page.screenshot({ path: menuFile });
  await context.close();
  // One sheet to look at per theme, mode and width.
  execFileSync('montage', [...shots, chatFile, menuFile, '-tile', width === 352 ? '5x' : '3x', '-geometry', '+6+6', '-background', '#888',
    `${outDir}/sheet-${width}-${theme}-${mode}.png`]);
}

const browser = await launchBrowser();
try {
  for (const theme of ['retro', 'mica', 'acrylic']) {
    for (const mode of ['light', 'dark']) {
      const settings = { 'app.theme': theme, 'app.color_mode': mode, 'app.language': theme === 'mica' ? 'en' : 'zh', 'app.privacy_protection': 'true' };
      const context = await browser.newContext({ viewport: { width: 352, height: 640 }, deviceScaleFactor: 1 });
      const page = await context.newPage();
      await mockCore(page, {
        get_settings: () => settings,
        get_clipboard_history: () => history,
        get_all_tags_info: () => tagsInfo,
        get_tag_items: ({ tag }) => history.filter((e) => e.tags.includes(tag)),
      });
      await page.goto(MOCK_URL);
      await page.waitForSelector('.card');
      await page.keyboard.press('ArrowDown');
      await page.keyboard.press('ArrowDown');
      await page.screenshot({ path: `${outDir}/list-${theme}-${mode}.png` });
      await page.$eval('.list', (el) => (el.scrollTop = el.scrollHeight));
      await page.screenshot({ path: `${outDir}/list-end-${theme}-${mode}.png` });
      await page.$eval('.list', (el) => (el.scrollTop = 0));
      await page.mouse.click(5, 300);
      await page.click('#clipboard-item-2 [data-action="tags"]');
      await page.fill('.tag-editor input', 'roadmap');
      await page.screenshot({ path: `${outDir}/tag-editor-${theme}-${mode}.png` });
      await page.keyboard.press('Escape');
      await page.setViewportSize({ width: 900, height: 650 });
      await page.click('[data-action="tag-manager"]');
      await page.click('.tm-tag[data-tag="work"]');
      await page.waitForSelector('.tm-card');
      await page.screenshot({ path: `${outDir}/tag-manager-${theme}-${mode}.png` });
      await context.close();
      for (const width of [352, 900]) await panelShots(theme, mode, width);
    }
  }
} finally {
  await browser.close();
}
console.log(`screenshots in ${outDir}`);
