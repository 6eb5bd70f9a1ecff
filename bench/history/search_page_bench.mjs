// Keystroke to painted for a search over 100,000 entries, in Debian's Chromium against the real
// core: the page holds the newest 1000, so each query below is answered by the core
// (search_clipboard_history). Prints medians of the runs; asserts nothing.
import { launchBrowser, row, startCore } from '../../ui/e2e/harness.mjs';

const ENTRIES = 100_000;
const RUNS = 15;

function median(values) {
  const s = [...values].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
}

const words = ['meeting', 'invoice', 'report', 'recipe', 'deploy', 'ticket', '会议', '报告', 'design', 'draft'];
const rows = [];
for (let i = 0; i < ENTRIES; i++) {
  // Every 5000th entry holds a marker that only old entries have.
  const marker = i % 5000 === 4999 ? ` marker-${i}` : '';
  rows.push(row({
    content: `${words[i % words.length]} note ${i}: ${'lorem ipsum dolor sit amet '.repeat(1 + (i % 4))}${marker}`,
    source: i % 3 ? 'Editor' : 'Browser',
    ageMs: (i + 1) * 1000,
    tags: i % 97 === 0 ? ['work'] : [],
  }));
}

const started = Date.now();
const core = await startCore({ rows });
console.log(`seeded and started in ${((Date.now() - started) / 1000).toFixed(1)} s`);
const browser = await launchBrowser();
try {
  const page = await browser.newPage({ viewport: { width: 352, height: 640 } });
  await page.goto(core.url);
  await page.waitForSelector('.card');
  await page.waitForFunction(() => performance.getEntriesByName('nubo-history-loaded').length > 0, null, { timeout: 120_000 });

  const afterDebounce = [];
  const total = [];
  for (let i = 0; i < RUNS; i++) {
    const target = `marker-${(i % 19) * 5000 + 4999 + 5000}`;
    const t = await page.evaluate((query) => new Promise((resolve) => {
      const input = document.querySelector('.search-input');
      const list = document.querySelector('.list');
      performance.clearMarks('nubo-filter-start');
      const t0 = performance.now();
      const check = () => {
        if (!list.textContent.includes(query)) return;
        obs.disconnect();
        // The frame with the change has been painted when a task queued from its rAF runs.
        requestAnimationFrame(() => setTimeout(() => {
          const end = performance.now();
          const start = performance.getEntriesByName('nubo-filter-start').pop()?.startTime ?? t0;
          resolve({ total: end - t0, afterDebounce: end - start });
        }, 0));
      };
      const obs = new MutationObserver(check);
      obs.observe(list, { childList: true, subtree: true, characterData: true });
      setTimeout(() => { obs.disconnect(); resolve(null); }, 10_000);
      input.value = query;
      input.dispatchEvent(new Event('input'));
    }), target);
    if (!t) {
      console.log(`  ${target}: not shown within 10 s`);
      continue;
    }
    afterDebounce.push(t.afterDebounce);
    total.push(t.total);
  }
  const f = (v) => `${v.toFixed(1)} ms`;
  console.log(`search page benchmark: ${ENTRIES} entries, ${afterDebounce.length} queries answered by the core, Chromium ${browser.version()}`);
  console.log(`  after the debounce to results painted: median ${f(median(afterDebounce))}  (min ${f(Math.min(...afterDebounce))}, max ${f(Math.max(...afterDebounce))}; target < 100 ms)`);
  console.log(`  keystroke to results painted (300 ms debounce included): median ${f(median(total))}`);
} finally {
  await browser.close();
  await core.stop();
}
