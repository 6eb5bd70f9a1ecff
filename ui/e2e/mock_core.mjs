// An in-memory stand-in for the core, for page behaviour the real core cannot show yet (AI
// answers) and for screenshots: serves ui/dist and answers the bridge from `handlers`.
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

// The built page: the build folder's copy when CTest says where it is, else ui/dist.
const dist = process.env.NUBO_PAGE_DIST || path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../dist');
const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css' };
export const MOCK_URL = 'http://nubo.test/#token=t';

// handlers: { name: (args) => result }; a missing name answers "Unknown command".
// Returns the log of calls and a function that pushes an event to the page.
export async function mockCore(page, handlers) {
  const calls = [];
  let socket;
  await page.route('http://nubo.test/**', (route) => {
    const p = new URL(route.request().url()).pathname;
    const file = path.join(dist, p === '/' ? 'index.html' : p);
    route.fulfill({ body: readFileSync(file), contentType: TYPES[path.extname(file)] ?? 'application/octet-stream' });
  });
  await page.routeWebSocket(/\/bridge/, (ws) => {
    socket = ws;
    ws.onMessage(async (raw) => {
      const { id, cmd, args } = JSON.parse(String(raw));
      calls.push({ cmd, args });
      const h = handlers[cmd];
      if (!h) return ws.send(JSON.stringify({ id, err: `Unknown command: ${cmd}` }));
      try {
        ws.send(JSON.stringify({ id, ok: (await h(args)) ?? null }));
      } catch (e) {
        ws.send(JSON.stringify({ id, err: String(e.message ?? e) }));
      }
    });
  });
  return { calls, emit: (event, payload) => socket.send(JSON.stringify({ event, payload })) };
}
