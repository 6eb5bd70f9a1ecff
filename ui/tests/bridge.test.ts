import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { Bridge, fileUrl, tokenFromHash } from '../src/bridge';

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

  it('holds calls until connected and reconnects after the core went away', async () => {
    const reconnected = vi.fn();
    const b = make(reconnected);
    const queued = b.invoke('get_settings');
    const ws1 = FakeSocket.all[0];
    expect(ws1.sent).toEqual([]);
    ws1.serverOpen();
    expect(ws1.lastCall().cmd).toBe('get_settings');
    ws1.serverSend({ id: ws1.lastCall().id, ok: {} });
    await expect(queued).resolves.toEqual({});
    const lost = b.invoke('clear_clipboard_history');
    ws1.close();
    await expect(lost).rejects.toBe('Bridge disconnected');
    await vi.advanceTimersByTimeAsync(5000);
    const ws2 = FakeSocket.all[FakeSocket.all.length - 1];
    expect(ws2).not.toBe(ws1);
    const again = b.invoke('get_settings');
    ws2.serverOpen();
    expect(reconnected).toHaveBeenCalledTimes(1);
    ws2.serverSend({ id: ws2.lastCall().id, ok: { a: '1' } });
    await expect(again).resolves.toEqual({ a: '1' });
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
