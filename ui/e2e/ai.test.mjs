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

it('asks the user when the AI answers with a question, then sends the supplement as a task', async () => {
  const answers = ['[[QUESTION:请假几天？]]', 'Line one\nline two of the finished mail'];
  const { page, core, close } = await open({
    get_settings: () => ({ ai_profiles: JSON.stringify([{ id: 'p1', model: 'm' }]) }),
    get_clipboard_history: () => [entry],
    call_ai: () => answers.shift(),
  });
  try {
    await page.click('#clipboard-item-0 [data-action="ai"]');
    await page.click('.ai-strip button:has-text("任务解决")');
    await page.waitForSelector('.ai-question input[placeholder="请假几天？"]');
    await page.waitForSelector('.ai-question:has-text("输入补充信息后按回车提交")');
    await page.fill('.ai-question input', '三天');
    await page.press('.ai-question input', 'Enter');
    await waitFor(() => page.$('#clipboard-item-0 .text:has-text("Line one")'), { what: 'the answer in the card' });
    const ai = core.calls.filter((c) => c.cmd === 'call_ai').map((c) => c.args);
    assert.deepEqual(ai, [
      { id: 5, content: '写一封请假邮件', actionType: 'task' },
      { id: 5, content: '这是我之前的原始意图：\n"写一封请假邮件"\n\n这是我补充的信息：\n"三天"\n\n请结合以上信息完成任务。', actionType: 'task' },
    ]);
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
    // ...and opens the settings instead; back to the list.
    await page.waitForSelector('[data-role="settings"]');
    await page.click('[data-action="back"]');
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
