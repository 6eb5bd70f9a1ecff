// Screenshots of the built page (ui/dist) in every theme and colour mode, against an in-memory
// stand-in for the core, so the look can be checked without a running core:
//   npm run build && node tools/screenshots.mjs /tmp/nubo-shots
import { execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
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
    }
  }
} finally {
  await browser.close();
}
console.log(`screenshots in ${outDir}`);
