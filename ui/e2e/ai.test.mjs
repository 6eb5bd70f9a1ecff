// Page behaviour that needs answers the core cannot give yet (AI), against the stand-in core.
import assert from 'node:assert/strict';
import { after, before, it } from 'node:test';
import { launchBrowser, waitFor } from './harness.mjs';
import { MOCK_URL, mockCore } from './mock_core.mjs';

let browser;
before(async () => (browser = await launchBrowser()));
after(async () => browser?.close());

const entry = { id: 5, content_type: 'text', content: '写一封请假邮件', source_app: 'Editor', timestamp: Date.now(), preview: '写一封请假邮件', is_pinned: false, tags: [], use_count: 0 };

async function open(handlers) {
  const context = await browser.newContext({ viewport: { width: 352, height: 640 } });
  const page = await context.newPage();
  const core = await mockCore(page, handlers);
  await page.goto(MOCK_URL);
  await page.waitForSelector('.card');
  return { page, core, close: () => context.close() };
}

it('asks the user when the AI answers with a question, keeps the question through reloads and failures, then sends the supplement as a task', async () => {
  const answers = [
    '[[QUESTION:请假几天？]]',
    new Error('Request failed: Could not connect to server'),
    'Line one\nline two of the finished mail',
  ];
  let pinned = false;
  const { page, core, close } = await open({
    get_settings: () => ({ ai_profiles: JSON.stringify([{ id: 'p1', model: 'm', apiKey: 'k' }]) }),
    get_clipboard_history: () => [{ ...entry, is_pinned: pinned }],
    toggle_clipboard_pin: (args) => { pinned = args.isPinned; return null; },
    call_ai: () => {
      const next = answers.shift();
      if (next instanceof Error) throw next;
      return next;
    },
  });
  try {
    await page.click('#clipboard-item-0 [data-action="ai"]');
    await page.click('.ai-strip button:has-text("任务解决")');
    await page.waitForSelector('.ai-question input[placeholder="请假几天？"]');
    await page.waitForSelector('.ai-question:has-text("输入补充信息后按回车提交")');

    // Pinning reloads the list; the question still waits for its answer.
    await page.click('#clipboard-item-0 [data-action="pin"]');
    await page.waitForSelector('#clipboard-item-0 .pin-mark');
    await page.waitForSelector('.ai-question input[placeholder="请假几天？"]');

    // The first try fails: the error shows, and the question and the typed answer come back.
    await page.fill('.ai-question input', '三天');
    await page.press('.ai-question input', 'Enter');
    await page.waitForSelector('.toast:has-text("Request failed: Could not connect to server")');
    await page.waitForSelector('.ai-question input[placeholder="请假几天？"]');
    assert.equal(await page.inputValue('.ai-question input'), '三天');

    await page.press('.ai-question input', 'Enter');
    await waitFor(() => page.$('#clipboard-item-0 .text:has-text("Line one")'), { what: 'the answer in the card' });
    const ai = core.calls.filter((c) => c.cmd === 'call_ai').map((c) => c.args);
    const followUp = { id: 5, content: '这是我之前的原始意图：\n"写一封请假邮件"\n\n这是我补充的信息：\n"三天"\n\n请结合以上信息完成任务。', actionType: 'task' };
    assert.deepEqual(ai, [{ id: 5, content: '写一封请假邮件', actionType: 'task' }, followUp, followUp]);
  } finally {
    await close();
  }
});

it('without an AI profile shows the hint instead of calling the AI, and shows command failures as toasts', async () => {
  const { page, core, close } = await open({
    get_settings: () => ({ 'app.language': 'en' }),
    get_clipboard_history: () => [entry],
    delete_clipboard_entry: () => { throw new Error('database is locked'); },
  });
  try {
    await page.click('#clipboard-item-0 [data-action="ai"]');
    await page.waitForSelector('.toast:has-text("Please add an AI model in settings first")');
    assert.equal(await page.$('.ai-strip'), null);
    await page.click('#clipboard-item-0 [data-action="delete"]');
    await page.waitForSelector('.toast:has-text("database is locked")');
    assert.ok(await page.$('#clipboard-item-0'), 'a failed delete keeps the entry');
    // copy_to_clipboard is absent from this stand-in: the click reports it.
    await page.click('#clipboard-item-0 .body');
    await page.waitForSelector('.toast:has-text("Copy failed: Unknown command: copy_to_clipboard")');
    assert.ok(!core.calls.some((c) => c.cmd === 'call_ai'));
  } finally {
    await close();
  }
});

it('follows the core\'s events: new, removed and changed entries', async () => {
  let list = [entry];
  const { page, core, close } = await open({ get_settings: () => ({}), get_clipboard_history: () => list });
  try {
    core.emit('clipboard-updated', { ...entry, id: 6, content: 'fresh copy' });
    await waitFor(async () => (await page.textContent('#clipboard-item-0 .body')).trim() === 'fresh copy', { what: 'new entry on top' });
    core.emit('clipboard-removed', 5);
    await waitFor(async () => (await page.$$('.card')).length === 1, { what: 'entry removed' });
    list = [{ ...entry, id: 9, content: 'reloaded' }];
    core.emit('clipboard-changed', 9);
    await waitFor(async () => (await page.textContent('#clipboard-item-0 .body')).trim() === 'reloaded', { what: 'reload' });
  } finally {
    await close();
  }
});

it('runs AI on two cards at once, each with its own spinner, and updates each in place', async () => {
  const pending = new Map();
  const other = { ...entry, id: 6, content: 'second card', preview: 'second card', timestamp: entry.timestamp - 1000 };
  const { page, core, close } = await open({
    get_settings: () => ({ ai_profiles: JSON.stringify([{ id: 'p1', apiKey: 'k' }]) }),
    get_clipboard_history: () => [entry, other],
    call_ai: (args) => new Promise((resolve, reject) => pending.set(args.id, { resolve, reject })),
  });
  try {
    for (const i of [0, 1]) {
      await page.click(`#clipboard-item-${i} [data-action="ai"]`);
      await page.click(`#clipboard-item-${i} .ai-strip button:has-text("翻译")`);
    }
    await waitFor(() => pending.size === 2, { what: 'two requests in flight' });
    await page.waitForSelector('#clipboard-item-0 .ai-spinner');
    await page.waitForSelector('#clipboard-item-1 .ai-spinner');

    // The second finishes first; the core announces the written-back entry before answering.
    core.emit('clipboard-updated', { ...other, content: 'zweite Karte', preview: 'zweite Karte' });
    pending.get(6).resolve('zweite Karte');
    await waitFor(async () => (await page.textContent('#clipboard-item-1 .body')).trim() === 'zweite Karte', { what: 'second card answered' });
    assert.ok(await page.$('#clipboard-item-0 .ai-spinner'), 'the first card is still working');

    pending.get(5).reject(new Error('AI API error: http://127.0.0.1:9/v1/chat/completions - overloaded'));
    await page.waitForSelector('.toast:has-text("AI API error: http://127.0.0.1:9/v1/chat/completions - overloaded")');
    await waitFor(async () => (await page.$$('.ai-spinner')).length === 0, { what: 'spinners gone' });
    assert.equal((await page.textContent('#clipboard-item-0 .body')).trim(), '写一封请假邮件');
    assert.equal(core.calls.filter((c) => c.cmd === 'call_ai').length, 2);
  } finally {
    await close();
  }
});
