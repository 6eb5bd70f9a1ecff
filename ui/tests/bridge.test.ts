import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { Bridge, checkCoreAt, fileUrl, NOT_CONNECTED, tokenFromHash } from '../src/bridge';

// A scripted stand-in for the browser WebSocket.
class FakeSocket {
  static all: FakeSocket[] = [];
  sent: string[] = [];
  onopen: (() => void) | null = null;
  onmessage: ((ev: { data: string }) => void) | null = null;
  onclose: (() => void) | null = null;
  constructor(public url: string) {
    FakeSocket.all.push(this);
  }
  send(data: string) {
    this.sent.push(data);
  }
  close() {
    this.onclose?.();
  }
  serverOpen() {
    this.onopen?.();
  }
  serverSend(msg: unknown) {
    this.onmessage?.({ data: JSON.stringify(msg) });
  }
  lastCall() {
    return JSON.parse(this.sent[this.sent.length - 1]);
  }
}

describe('Bridge', () => {
  beforeEach(() => {
    FakeSocket.all = [];
    vi.useFakeTimers();
  });
  afterEach(() => vi.useRealTimers());

  const make = (onReconnect?: () => void) =>
    new Bridge({ url: 'ws://x/bridge?token=t', onReconnect, WebSocketImpl: FakeSocket as unknown as typeof WebSocket });

  it('sends calls in the wire format and settles them by id', async () => {
    const b = make();
    const ws = FakeSocket.all[0];
    ws.serverOpen();
    const ok = b.invoke('get_clipboard_history', { limit: 1000 });
    const first = ws.lastCall();
    expect(first).toEqual({ id: first.id, cmd: 'get_clipboard_history', args: { limit: 1000 } });
    const bad = b.invoke('nope');
    const second = ws.lastCall();
    ws.serverSend({ id: second.id, err: 'Unknown command: nope' });
    ws.serverSend({ id: first.id, ok: [1, 2] });
    await expect(ok).resolves.toEqual([1, 2]);
    await expect(bad).rejects.toBe('Unknown command: nope');
  });

  it('delivers events to listeners until they unsubscribe', () => {
    const b = make();
    const ws = FakeSocket.all[0];
    ws.serverOpen();
    const got: unknown[] = [];
    const off = b.listen('clipboard-removed', (p) => got.push(p));
    ws.serverSend({ event: 'clipboard-removed', payload: 7 });
    ws.serverSend({ event: 'other', payload: 1 });
    off();
    ws.serverSend({ event: 'clipboard-removed', payload: 8 });
    expect(got).toEqual([7]);
  });

  it('holds calls until first connected, fails calls at once while the core is away, never replays them', async () => {
    const reconnected = vi.fn();
    const states: string[] = [];
    const b = new Bridge({
      url: 'ws://x/bridge?token=t',
      onReconnect: reconnected,
      onStateChange: (s) => states.push(s),
      WebSocketImpl: FakeSocket as unknown as typeof WebSocket,
    });
    const queued = b.invoke('get_settings');
    const ws1 = FakeSocket.all[0];
    expect(ws1.sent).toEqual([]);
    ws1.serverOpen();
    expect(ws1.lastCall().cmd).toBe('get_settings');
    ws1.serverSend({ id: ws1.lastCall().id, ok: {} });
    await expect(queued).resolves.toEqual({});
    const lost = b.invoke('clear_clipboard_history');
    ws1.close();
    await expect(lost).rejects.toBe(NOT_CONNECTED);
    expect(b.state).toBe('lost');
    // A click while the core is away fails now; it is not sent when the core is back.
    await expect(b.invoke('copy_to_clipboard', { content: 'x' })).rejects.toBe(NOT_CONNECTED);
    await vi.advanceTimersByTimeAsync(5000);
    const ws2 = FakeSocket.all[FakeSocket.all.length - 1];
    expect(ws2).not.toBe(ws1);
    ws2.serverOpen();
    expect(ws2.sent).toEqual([]);
    expect(reconnected).toHaveBeenCalledTimes(1);
    expect(states).toEqual(['open', 'lost', 'open']);
    const again = b.invoke('get_settings');
    ws2.serverSend({ id: ws2.lastCall().id, ok: { a: '1' } });
    await expect(again).resolves.toEqual({ a: '1' });
  });

  it('a first connection that fails counts as lost, and the calls waiting for it fail', async () => {
    const reconnected = vi.fn();
    const b = make(reconnected);
    const waiting = b.invoke('get_clipboard_history');
    FakeSocket.all[0].close();
    await expect(waiting).rejects.toBe(NOT_CONNECTED);
    expect(b.state).toBe('lost');
    await vi.advanceTimersByTimeAsync(5000);
    FakeSocket.all[FakeSocket.all.length - 1].serverOpen();
    expect(b.state).toBe('open');
    expect(reconnected).toHaveBeenCalledTimes(1); // the page loads what it could not load before
  });

  it('after a loss offers the token only to a server that proves it knows it', async () => {
    let answer: 'ours' | 'other' | 'absent' = 'absent';
    const checks: string[] = [];
    const b = new Bridge({
      url: 'ws://x/bridge?token=t',
      checkCore: async () => {
        checks.push(answer);
        return answer;
      },
      WebSocketImpl: FakeSocket as unknown as typeof WebSocket,
    });
    FakeSocket.all[0].serverOpen();
    FakeSocket.all[0].close();
    await vi.advanceTimersByTimeAsync(500);
    expect(FakeSocket.all.length).toBe(1); // nothing there: no socket opened
    answer = 'other';
    await vi.advanceTimersByTimeAsync(5000);
    expect(FakeSocket.all.length).toBe(1); // someone else: the token stays here
    expect(b.state).toBe('elsewhere');
    answer = 'ours';
    await vi.advanceTimersByTimeAsync(5000);
    expect(FakeSocket.all.length).toBe(2);
    FakeSocket.all[1].serverOpen();
    expect(b.state).toBe('open');
    expect(checks).toContain('other');
  });

  it('checks a proof computed with the token (HMAC-SHA256 over the nonce)', async () => {
    const token = 'a'.repeat(64);
    const fakeServer = (know: string) => (async (url: string) => {
      const nonce = new URL(url, 'http://x').searchParams.get('nonce')!;
      const enc = new TextEncoder();
      const key = await crypto.subtle.importKey('raw', enc.encode(know), { name: 'HMAC', hash: 'SHA-256' }, false, ['sign']);
      const mac = new Uint8Array(await crypto.subtle.sign('HMAC', key, enc.encode(`nubo-proof:${nonce}`)));
      const hex = [...mac].map((b) => b.toString(16).padStart(2, '0')).join('');
      return new Response(hex, { status: 200 });
    }) as unknown as typeof fetch;
    vi.useRealTimers();
    expect(await checkCoreAt('http://x', token, fakeServer(token))).toBe('ours');
    expect(await checkCoreAt('http://x', token, fakeServer('b'.repeat(64)))).toBe('other');
    const nothing = (async () => {
      throw new TypeError('Failed to fetch');
    }) as unknown as typeof fetch;
    expect(await checkCoreAt('http://x', token, nothing)).toBe('absent');
  });

  it('ignores frames it cannot read', () => {
    const b = make();
    const ws = FakeSocket.all[0];
    ws.serverOpen();
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    ws.onmessage?.({ data: 'not json' });
    ws.serverSend({ id: 999, ok: 1 });
    expect(warn).toHaveBeenCalled();
    warn.mockRestore();
    void b;
  });
});

describe('addresses', () => {
  it.each([
    ['#token=abc123', 'abc123'],
    ['#token=a%2Bb&x=1', 'a+b'],
    ['', ''],
  ])('token of %j', (hash, token) => {
    expect(tokenFromHash(hash)).toBe(token);
  });
  it('percent-encodes paths for the file route', () => {
    expect(fileUrl('/home/u/pics/a b&c#?.png', 't')).toBe('/file?path=%2Fhome%2Fu%2Fpics%2Fa%20b%26c%23%3F.png&token=t');
  });
});
