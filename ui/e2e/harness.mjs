// Drives the real `nubo --headless` binary and the page in Debian's Chromium.
import { execFile, spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { chromium } from 'playwright-core';

const run = promisify(execFile);
const here = path.dirname(fileURLToPath(import.meta.url));
export const NUBO_BIN = process.env.NUBO_BIN || path.resolve(here, '../../build/nubo');
export const CHROMIUM = process.env.CHROMIUM || '/usr/bin/chromium';

// Waits for a condition with a generous bound; never a fixed sleep.
export async function waitFor(check, { timeoutMs = 20000, what = 'condition' } = {}) {
  const end = Date.now() + timeoutMs;
  let last;
  for (;;) {
    try {
      const v = await check();
      if (v) return v;
    } catch (e) {
      last = e;
    }
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}${last ? `: ${last.message}` : ''}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

function sqlText(v) {
  return `'${String(v).replaceAll("'", "''")}'`;
}

// One history row; ages are relative to now so the page shows stable "Xm ago" texts.
export function row({ content, type = 'text', source = 'Editor', ageMs = 60_000, pinned = false, tags = [], useCount = 0, preview }) {
  return { content, type, source, timestamp: Date.now() - ageMs, pinned, tags, useCount, preview: preview ?? content.slice(0, 100) };
}

const SCHEMA = `CREATE TABLE IF NOT EXISTS clipboard_history (id INTEGER PRIMARY KEY, content_type TEXT NOT NULL,
  content TEXT NOT NULL, source_app TEXT NOT NULL, timestamp INTEGER NOT NULL, preview TEXT NOT NULL,
  is_pinned INTEGER NOT NULL DEFAULT 0, tags TEXT NOT NULL DEFAULT '[]', use_count INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS settings (key TEXT PRIMARY KEY, value TEXT NOT NULL);`;

// Writes the rows (oldest last in the array = lowest id first) into a fresh clipboard.db.
export async function seedDatabase(dbPath, rows, settings) {
  const lines = ['BEGIN;', SCHEMA];
  for (const r of [...rows].reverse()) {
    lines.push(
      `INSERT INTO clipboard_history (content_type, content, source_app, timestamp, preview, is_pinned, tags, use_count) VALUES (` +
        [sqlText(r.type), sqlText(r.content), sqlText(r.source), r.timestamp, sqlText(r.preview), r.pinned ? 1 : 0,
          sqlText(JSON.stringify(r.tags)), r.useCount].join(', ') + ');',
    );
  }
  for (const [k, v] of Object.entries(settings)) {
    lines.push(`INSERT OR REPLACE INTO settings (key, value) VALUES (${sqlText(k)}, ${sqlText(v)});`);
  }
  lines.push('COMMIT;');
  const sqlFile = `${dbPath}.seed.sql`;
  writeFileSync(sqlFile, lines.join('\n'));
  await run('sqlite3', [dbPath, `.read ${sqlFile}`]);
  rmSync(sqlFile);
}

// Starts the core with its own HOME and XDG folders; `display` runs it on an X server.
export async function startCore({ rows = [], settings = {}, display } = {}) {
  const root = mkdtempSync(path.join(tmpdir(), 'nubo-page-e2e-'));
  const dirs = { HOME: path.join(root, 'home'), XDG_DATA_HOME: path.join(root, 'data'), XDG_RUNTIME_DIR: path.join(root, 'run') };
  for (const d of Object.values(dirs)) mkdirSync(d, { recursive: true, mode: 0o700 });
  const dataDir = path.join(dirs.XDG_DATA_HOME, 'com.nubo.app');
  mkdirSync(dataDir, { recursive: true });
  if (rows.length || Object.keys(settings).length) await seedDatabase(path.join(dataDir, 'clipboard.db'), rows, settings);

  const env = { ...process.env, ...dirs, XDG_CONFIG_HOME: path.join(root, 'home', '.config') };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  if (display) env.DISPLAY = display;
  let proc;
  let output = '';
  let exited = false;
  let exitedPromise;
  let exitCode = null;
  const launch = () => {
    proc = spawn(NUBO_BIN, ['--headless'], { env, stdio: ['ignore', 'pipe', 'pipe'] });
    exited = false;
    exitCode = null;
    proc.stdout.on('data', (d) => (output += d));
    proc.stderr.on('data', (d) => (output += d));
    exitedPromise = new Promise((r) => proc.on('exit', (code) => { exited = true; exitCode = code; r(); }));
  };
  const waitForUrl = () => waitFor(async () => {
    if (exited) throw new Error(`nubo exited: ${output}`);
    const { stdout } = await run(NUBO_BIN, ['--ui-url'], { env });
    return stdout.trim();
  }, { what: 'nubo --ui-url' });
  // Ends the process (SIGTERM), keeping its folders; resolves with its exit code.
  const end = async () => {
    if (!exited) {
      proc.kill('SIGTERM');
      const t = setTimeout(() => proc.kill('SIGKILL'), 5000);
      await exitedPromise;
      clearTimeout(t);
    }
    return exitCode;
  };
  launch();

  const core = {
    env,
    root,
    dataDir,
    get output() { return output; },
    async call(name, args = {}) {
      const { stdout } = await run(NUBO_BIN, ['call', name, JSON.stringify(args)], { env, maxBuffer: 1 << 28 });
      return JSON.parse(stdout);
    },
    end,
    // Starts the core again on the same folders (after end()); its address is read anew.
    async start() {
      launch();
      core.url = await waitForUrl();
      return core.url;
    },
    async stop() {
      await end();
      rmSync(root, { recursive: true, force: true });
    },
  };
  try {
    core.url = await waitForUrl();
  } catch (e) {
    await core.stop();
    throw e;
  }
  return core;
}

// Chromium from Debian, headless, with a fresh profile and nothing that calls home.
export async function launchBrowser() {
  return chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    chromiumSandbox: false,
    args: ['--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run',
      '--disable-default-apps'],
  });
}

export async function openPage(browser, url, { width = 352, height = 640 } = {}) {
  const context = await browser.newContext({ viewport: { width, height } });
  const page = await context.newPage();
  page.on('pageerror', (e) => console.error('page error:', e.message));
  await page.goto(url);
  await page.waitForSelector('.card, .empty');
  return page;
}

// Starts a private X server on a free display; returns { display, stop }.
export async function startXvfb() {
  const proc = spawn('Xvfb', ['-displayfd', '1', '-screen', '0', '1280x800x24', '-nolisten', 'tcp'], { stdio: ['ignore', 'pipe', 'ignore'] });
  const number = await new Promise((resolve, reject) => {
    let buf = '';
    proc.stdout.on('data', (d) => {
      buf += d;
      if (buf.includes('\n')) resolve(buf.trim());
    });
    proc.on('exit', () => reject(new Error('Xvfb exited')));
  });
  return {
    display: `:${number}`,
    async stop() {
      proc.kill('SIGTERM');
      await new Promise((r) => (proc.exitCode !== null ? r() : proc.on('exit', r)));
    },
  };
}

// Whether this build of the core has a command (absent commands answer "Unknown command").
export async function hasCommand(core, name) {
  try {
    await core.call(name, {});
    return true;
  } catch (e) {
    return !String(e.stderr ?? e.message).includes('Unknown command');
  }
}

export async function cardTexts(page) {
  return page.$$eval('.list .card .body', (els) => els.map((e) => e.textContent.trim()));
}
