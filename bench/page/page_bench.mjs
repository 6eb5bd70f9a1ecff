// Page timings with 1000 history entries (200 of them images), in Debian's Chromium against the
// real core: navigation to the list painted (the first screenful; the rest follows), and a
// search keystroke to the filtered list painted (with and without the 300 ms debounce).
// Prints medians of 20 runs; asserts nothing.
import { execFileSync } from 'node:child_process';
import { launchBrowser, row, startCore } from '../../ui/e2e/harness.mjs';

const RUNS = 20;
const ENTRIES = 1000;
const IMAGES = 200;

function median(values) {
  const s = [...values].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
}

// A few distinct screenshots-like pictures (ImageMagick), reused across the image entries.
function pictures() {
  const out = [];
  // Between 1 KB and about 70 KB of PNG each, like small screenshots.
  const specs = [['plasma:red-blue', '120x68'], ['gradient:white-black', '480x270'], ['plasma:fractal', '96x54'], ['radial-gradient:yellow-navy', '200x112']];
  for (const [spec, size] of specs) {
    const png = execFileSync('convert', ['-seed', '7', '-size', size, spec, 'png:-']);
    out.push(`data:image/png;base64,${png.toString('base64')}`);
  }
  return out;
}

const pics = pictures();
const words = ['meeting', 'invoice', 'report', 'recipe', 'deploy', 'ticket', '会议', '报告', 'design', 'draft'];
const rows = [];
for (let i = 0; i < ENTRIES; i++) {
  const ageMs = (i + 1) * 37_000;
  if (i % 5 === 4 && rows.filter((r) => r.type === 'image').length < IMAGES) {
    rows.push(row({ content: pics[i % pics.length], type: 'image', source: 'Screenshot', ageMs, preview: '[Image]' }));
  } else {
    const w = words[i % words.length];
    rows.push(row({ content: `${w} note ${i}: ${'lorem ipsum dolor sit amet '.repeat(1 + (i % 6))}`, source: i % 3 ? 'Editor' : 'Browser', ageMs, tags: i % 50 === 0 ? ['work'] : [] }));
  }
}

const core = await startCore({ rows });
const browser = await launchBrowser();
try {
  const page = await browser.newPage({ viewport: { width: 352, height: 640 } });
  // The page notes when its first cards were painted (the frame after they entered the DOM),
  // so the figure does not include the benchmark's own polling.
  await page.addInitScript(() => {
    const obs = new MutationObserver(() => {
      if (!document.querySelector('.card')) return;
      obs.disconnect();
      requestAnimationFrame(() => setTimeout(() => (window.__listPainted = performance.now()), 0));
    });
    obs.observe(document, { childList: true, subtree: true });
  });
  const loads = [];
  const renders = [];
  for (let i = 0; i < RUNS; i++) {
    if (i === 0) await page.goto(core.url, { waitUntil: 'commit' });
    else await page.reload({ waitUntil: 'commit' }); // the fragment alone would not reload
    const painted = await page.waitForFunction(() => window.__listPainted, null, { timeout: 120_000 });
    loads.push(await painted.jsonValue());
    // The whole list (all 1000 entries) in the page, after the first screenful.
    renders.push(await page.evaluate(() => new Promise((r) => {
      const poll = () => {
        const m = performance.getEntriesByName('nubo-history-loaded').pop();
        if (m) r(m.startTime);
        else setTimeout(poll, 20);
      };
      poll();
    })));
  }

  const total = [];
  const filtering = [];
  const domUpdates = [];
  const queries = ['meeting', 'note 1', '报告', 'work', 'xyz', 'draft', ''];
  for (let i = 0; i < RUNS; i++) {
    const q = queries[i % queries.length];
    const t = await page.evaluate((query) => new Promise((resolve) => {
      const input = document.querySelector('.search-input');
      const list = document.querySelector('.list');
      performance.clearMarks('nubo-filter-start');
      const t0 = performance.now();
      const obs = new MutationObserver(() => {
        obs.disconnect();
        const updated = performance.now();
        // The frame with the change has been painted when a task queued from its rAF runs.
        requestAnimationFrame(() => setTimeout(() => {
          const end = performance.now();
          const start = performance.getEntriesByName('nubo-filter-start').pop()?.startTime ?? t0;
          resolve({ total: end - t0, filter: end - start, dom: updated - start });
        }, 0));
      });
      obs.observe(list, { childList: true, subtree: true, characterData: true });
      setTimeout(() => { obs.disconnect(); resolve(null); }, 5000); // a query that changed nothing
      input.value = query;
      input.dispatchEvent(new Event('input'));
    }), q === queries[(i + queries.length - 1) % queries.length] ? `${q} ` : q);
    if (!t) continue;
    total.push(t.total);
    filtering.push(t.filter);
    domUpdates.push(t.dom);
  }

  const f = (v) => `${v.toFixed(1)} ms`;
  const mb = rows.reduce((n, r) => n + r.content.length, 0) / 1e6;
  console.log(`page benchmark: ${ENTRIES} entries (${IMAGES} images, ${mb.toFixed(1)} MB of content), ${RUNS} runs each, Chromium ${browser.version()}`);
  console.log(`  load to list painted:                 median ${f(median(loads))}  (min ${f(Math.min(...loads))}, max ${f(Math.max(...loads))})`);
  console.log(`  load to the whole list received:      median ${f(median(renders))}`);
  console.log(`  filter applied to list painted:       median ${f(median(filtering))}  (min ${f(Math.min(...filtering))}, max ${f(Math.max(...filtering))})`);
  console.log(`  filter applied to list updated (before the frame): median ${f(median(domUpdates))}`);
  console.log(`  keystroke to list painted (300 ms debounce included): median ${f(median(total))}`);
} finally {
  await browser.close();
  await core.stop();
}
