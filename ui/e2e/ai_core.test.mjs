// The AI actions end to end: the real core (`nubo --headless`), the page in Chromium, and a
// chat-completions stand-in on loopback that records each request and answers from a script.
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { after, before, it } from 'node:test';
import { cardTexts, launchBrowser, openPage, row, startCore, waitFor } from './harness.mjs';

let browser;
before(async () => (browser = await launchBrowser()));
after(async () => browser?.close());

// Answers POSTs from `replies` in order; a reply with `hold` waits until release().
async function startStandIn() {
  const requests = [];
  const replies = [];
  let releaseHeld;
  let held = new Promise((r) => (releaseHeld = r));
  const server = createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', async () => {
      requests.push({ url: req.url, headers: req.headers, body: JSON.parse(Buffer.concat(chunks).toString('utf8')) });
      const reply = replies.shift() ?? { status: 500, body: 'no reply scripted' };
      if (reply.hold) await held;
      res.writeHead(reply.status ?? 200, { 'Content-Type': 'application/json' });
      res.end(typeof reply.body === 'string' ? reply.body : JSON.stringify(reply.body));
    });
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return {
    baseUrl: `http://127.0.0.1:${server.address().port}/v1`,
    requests,
    reply: (r) => replies.push(r),
    release: () => {
      releaseHeld();
      held = new Promise((r) => (releaseHeld = r));
    },
    close: () => new Promise((r) => { releaseHeld(); server.closeAllConnections(); server.close(r); }),
  };
}

const answer = (content) => ({ body: { choices: [{ message: { role: 'assistant', content } }] } });

it('translates and tasks entries from their cards and the command line, keeps cards usable meanwhile, reports failures', async () => {
  const standIn = await startStandIn();
  const profile = { id: 'p1', apiKey: 'sk-e2e-secret', baseUrl: standIn.baseUrl, model: 'e2e-model', enableThinking: false };
  const core = await startCore({
    rows: [row({ content: 'Good morning', ageMs: 60_000 }), row({ content: 'See you tomorrow', ageMs: 120_000 })],
    settings: {
      'app.language': 'en',
      ai_profiles: JSON.stringify([profile]),
      ai_assigned_profile_translate: 'p1',
      ai_target_lang: 'fr',
    },
  });
  let page;
  try {
    page = await openPage(browser, core.url);
    const [first] = await core.call('get_clipboard_history', { limit: 10 });

    // Translate the first card; the stand-in holds its answer back for now.
    standIn.reply({ ...answer('Bonjour'), hold: true });
    await page.click('#clipboard-item-0 [data-action="ai"]');
    await page.click('#clipboard-item-0 .ai-strip button:has-text("Translate")');
    await waitFor(() => standIn.requests.length === 1, { what: 'the request at the stand-in' });
    await page.waitForSelector('#clipboard-item-0 .ai-spinner');
    await page.waitForSelector('#clipboard-item-0 .ai-placeholder');
    const sent = standIn.requests[0];
    assert.equal(sent.url, '/v1/chat/completions');
    assert.equal(sent.headers.authorization, 'Bearer sk-e2e-secret');
    assert.equal(sent.headers['x-title'], 'Nubo Clipboard');
    assert.equal(sent.body.model, 'e2e-model');
    assert.equal(sent.body.messages[1].content, '请将以下内容翻译为 French：\n\nGood morning');

    // The busy card still takes other actions: pin it (the list reloads and the spinner stays).
    await page.click('#clipboard-item-0 [data-action="pin"]');
    await waitFor(async () => (await core.call('get_clipboard_history', { limit: 10 }))[0].is_pinned, { what: 'pinned' });
    await page.waitForSelector('#clipboard-item-0 .pin-mark');
    await page.waitForSelector('#clipboard-item-0 .ai-spinner');

    standIn.release();
    await waitFor(async () => JSON.stringify(await cardTexts(page)) === JSON.stringify(['Bonjour', 'See you tomorrow']), {
      what: 'the answer in place of the first card',
    });
    assert.equal(await page.$('#clipboard-item-0 .ai-spinner'), null);
    const stored = (await core.call('get_clipboard_history', { limit: 10 })).find((e) => e.id === first.id);
    assert.equal(stored.content, 'Bonjour');
    assert.equal(stored.preview, 'Bonjour');
    assert.equal(stored.timestamp, first.timestamp);

    // A task that needs more from the user: the question shows, the entry keeps its text, and
    // the supplement goes out as a task built on the original text.
    const second = (await core.call('get_clipboard_history', { limit: 10 })).find((e) => e.content === 'See you tomorrow');
    standIn.reply(answer('[[QUESTION:Who is it for?]]'));
    standIn.reply(answer('See you tomorrow, team!'));
    await page.click('#clipboard-item-1 [data-action="ai"]');
    await page.click('#clipboard-item-1 .ai-strip button:has-text("Task Solver")');
    await page.waitForSelector('#clipboard-item-1 .ai-question input[placeholder="Who is it for?"]');
    assert.equal((await core.call('get_clipboard_history', { limit: 10 })).find((e) => e.id === second.id).content, 'See you tomorrow');
    await page.fill('#clipboard-item-1 .ai-question input', 'my team');
    await page.press('#clipboard-item-1 .ai-question input', 'Enter');
    await waitFor(async () => JSON.stringify(await cardTexts(page)) === JSON.stringify(['Bonjour', 'See you tomorrow, team!']), {
      what: 'the finished task in the second card',
    });
    assert.equal(standIn.requests.at(-1).body.messages[1].content,
      '这是我之前的原始意图：\n"See you tomorrow"\n\n这是我补充的信息：\n"my team"\n\n请结合以上信息完成任务。');

    // A failing endpoint: its text in a toast, the card as it was.
    standIn.reply({ status: 503, body: 'model overloaded' });
    await page.click('#clipboard-item-0 [data-action="ai"]');
    await page.click('#clipboard-item-0 .ai-strip button:has-text("Translate")');
    await page.waitForSelector(`.toast:has-text("AI API error: ${standIn.baseUrl}/chat/completions - model overloaded")`);
    assert.deepEqual(await cardTexts(page), ['Bonjour', 'See you tomorrow, team!']);

    // From the command line: a mouthpiece answer loses its quotes and the card follows in place.
    standIn.reply(answer('“Sure, see you.”'));
    assert.equal(await core.call('call_ai', { id: second.id, content: second.content, actionType: 'mouthpiece' }), 'Sure, see you.');
    await waitFor(async () => JSON.stringify(await cardTexts(page)) === JSON.stringify(['Bonjour', 'Sure, see you.']), {
      what: 'the command line answer in the second card',
    });
    assert.equal(standIn.requests.at(-1).body.presence_penalty, 0.6);
  } finally {
    await page?.context().close();
    await core.stop();
    await standIn.close();
  }
});

it('without a usable AI profile says where to add one and sends nothing', async () => {
  const core = await startCore({
    rows: [row({ content: 'Good morning' })],
    settings: { 'app.language': 'en', ai_profiles: JSON.stringify([{ id: 'lc_flash_v1', apiKey: '', model: 'LongCat-Flash-Chat' }]) },
  });
  let page;
  try {
    page = await openPage(browser, core.url);
    await page.click('#clipboard-item-0 [data-action="ai"]');
    await page.waitForSelector('.toast:has-text("Please add an AI model in settings first: Settings → AI Assistant Settings → Add New Model")');
    assert.equal(await page.$('.ai-strip'), null);
    // The core says the same when asked directly.
    const [entry] = await core.call('get_clipboard_history', { limit: 1 });
    await assert.rejects(core.call('call_ai', { id: entry.id, content: entry.content, actionType: 'task' }),
      (e) => String(e.stderr).includes('AI API Key is not set in settings.'));
  } finally {
    await page?.context().close();
    await core.stop();
  }
});
