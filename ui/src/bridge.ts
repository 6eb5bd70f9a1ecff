// The page's only link to the core: named commands with JSON arguments over the WebSocket
// "/bridge", and named events pushed by the core. Reconnects when the connection drops.

type Handler = (payload: unknown) => void;

interface Pending {
  resolve: (v: unknown) => void;
  reject: (e: string) => void;
  sent: boolean;
}

// connecting: the first connection is being made, calls wait for it.
// open: connected.
// lost: the core went away (or never answered); calls fail at once until it is back.
// elsewhere: something answers at the core's address, but it is not our core (it restarted
// with another address, or another program took the port): the token is not offered to it.
export type BridgeState = 'connecting' | 'open' | 'lost' | 'elsewhere';

export interface BridgeOptions {
  url: string; // ws://127.0.0.1:PORT/bridge?token=TOKEN
  // Called after every successful (re)connection but the first: events may have been missed.
  onReconnect?: () => void;
  onStateChange?: (state: BridgeState) => void;
  // Before reconnecting: whether the server at the address still knows our token. 'absent'
  // when nothing answers there.
  checkCore?: () => Promise<'ours' | 'other' | 'absent'>;
  WebSocketImpl?: typeof WebSocket;
}

const RETRY_MIN_MS = 200;
const RETRY_MAX_MS = 3000;
// Calls made before the first connection wait for it, up to this many.
const OUTBOX_LIMIT = 500;
export const NOT_CONNECTED = 'Not connected to Nubo';

export class Bridge {
  private ws: WebSocket | null = null;
  private nextId = 1;
  private pending = new Map<number, Pending>();
  private outbox: { id: number; frame: string }[] = [];
  private listeners = new Map<string, Set<Handler>>();
  private retryMs = RETRY_MIN_MS;
  private everFailed = false;
  private connectedOnce = false;
  private closed = false;
  private current: BridgeState = 'connecting';

  constructor(private readonly opts: BridgeOptions) {
    this.connect();
  }

  get state(): BridgeState {
    return this.current;
  }

  // Runs a command; rejects with the core's error text. A call made while the core is away
  // fails at once: sent later, a copy-and-paste would land in whatever window has the focus
  // by then.
  invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
    const id = this.nextId++;
    const frame = JSON.stringify({ id, cmd, args });
    return new Promise<T>((resolve, reject) => {
      if (this.current === 'open' && this.ws) {
        this.pending.set(id, { resolve: resolve as (v: unknown) => void, reject, sent: true });
        this.ws.send(frame);
      } else if (this.current === 'connecting' && this.outbox.length < OUTBOX_LIMIT) {
        this.pending.set(id, { resolve: resolve as (v: unknown) => void, reject, sent: false });
        this.outbox.push({ id, frame });
      } else {
        reject(NOT_CONNECTED);
      }
    });
  }

  // Subscribes to an event; returns the unsubscribe function.
  listen(event: string, handler: Handler): () => void {
    let set = this.listeners.get(event);
    if (!set) this.listeners.set(event, (set = new Set()));
    set.add(handler);
    return () => set!.delete(handler);
  }

  // Delivers an event locally (the page's own "toast" event goes through here).
  emitLocal(event: string, payload: unknown): void {
    this.dispatchEvent(event, payload);
  }

  close(): void {
    this.closed = true;
    this.ws?.close();
  }

  private setState(state: BridgeState): void {
    if (state === this.current) return;
    this.current = state;
    this.opts.onStateChange?.(state);
  }

  private async connect(): Promise<void> {
    if (this.closed) return;
    // After a loss the address may belong to someone else by now: the token goes only to a
    // server that shows it knows it.
    if (this.everFailed && this.opts.checkCore) {
      let found: 'ours' | 'other' | 'absent';
      try {
        found = await this.opts.checkCore();
      } catch {
        found = 'absent';
      }
      if (found !== 'ours') {
        this.setState(found === 'other' ? 'elsewhere' : 'lost');
        this.scheduleRetry();
        return;
      }
    }
    const Impl = this.opts.WebSocketImpl ?? WebSocket;
    let ws: WebSocket;
    try {
      ws = new Impl(this.opts.url);
    } catch {
      this.lose();
      return;
    }
    this.ws = ws;
    let opened = false;
    ws.onopen = () => {
      opened = true;
      this.retryMs = RETRY_MIN_MS;
      const queued = this.outbox;
      this.outbox = [];
      for (const q of queued) {
        const p = this.pending.get(q.id);
        if (!p) continue;
        ws.send(q.frame);
        p.sent = true;
      }
      this.setState('open');
      if (this.connectedOnce || this.everFailed) this.opts.onReconnect?.();
      this.connectedOnce = true;
    };
    ws.onmessage = (ev) => this.onFrame(String(ev.data));
    ws.onclose = () => {
      if (this.ws !== ws) return;
      this.ws = null;
      if (!opened || this.current === 'open') this.lose();
    };
  }

  // The connection is gone or could not be made: every call still waiting fails (its answer,
  // if it ran at all, is lost with the connection), and new calls fail until it is back.
  private lose(): void {
    this.everFailed = true;
    this.outbox = [];
    for (const [id, p] of this.pending) {
      this.pending.delete(id);
      p.reject(NOT_CONNECTED);
    }
    if (this.current !== 'elsewhere') this.setState('lost');
    if (!this.closed) this.scheduleRetry();
  }

  private scheduleRetry(): void {
    const wait = this.retryMs;
    this.retryMs = Math.min(RETRY_MAX_MS, this.retryMs * 2);
    setTimeout(() => void this.connect(), wait);
  }

  private onFrame(text: string): void {
    let msg: { id?: unknown; ok?: unknown; err?: unknown; event?: unknown; payload?: unknown };
    try {
      msg = JSON.parse(text);
    } catch {
      console.warn('bridge: unreadable frame');
      return;
    }
    if (typeof msg.event === 'string') {
      this.dispatchEvent(msg.event, msg.payload ?? null);
      return;
    }
    if (typeof msg.id !== 'number') {
      if (typeof msg.err === 'string') console.warn('bridge:', msg.err);
      return;
    }
    const p = this.pending.get(msg.id);
    if (!p) return;
    this.pending.delete(msg.id);
    if ('err' in msg) p.reject(typeof msg.err === 'string' ? msg.err : JSON.stringify(msg.err));
    else p.resolve(msg.ok ?? null);
  }

  private dispatchEvent(event: string, payload: unknown): void {
    const set = this.listeners.get(event);
    if (!set) return;
    for (const h of [...set]) {
      try {
        h(payload);
      } catch (e) {
        console.error(`bridge: handler of ${event} failed`, e);
      }
    }
  }
}

// The bridge address from the page address ("http://127.0.0.1:PORT/#token=TOKEN").
export function bridgeUrlFromLocation(loc: Location): string {
  const token = tokenFromHash(loc.hash);
  const scheme = loc.protocol === 'https:' ? 'wss:' : 'ws:';
  return `${scheme}//${loc.host}/bridge?token=${encodeURIComponent(token)}`;
}

export function tokenFromHash(hash: string): string {
  return new URLSearchParams(hash.replace(/^#/, '')).get('token') ?? '';
}

// The URL through which the page may show a local file (images and videos stored as paths).
export function fileUrl(path: string, token: string): string {
  return `/file?path=${encodeURIComponent(path)}&token=${encodeURIComponent(token)}`;
}

export function isUnknownCommand(err: unknown): boolean {
  return typeof err === 'string' && err.startsWith('Unknown command');
}

function hex(bytes: ArrayBuffer | Uint8Array): string {
  return [...new Uint8Array(bytes)].map((b) => b.toString(16).padStart(2, '0')).join('');
}

// Asks the server at the page's own address to prove that it knows `token` (an HMAC over a
// fresh nonce), without sending the token. 'absent' when nothing answers; 'ours' also when
// this browser cannot compute the proof (no Web Crypto), as before the proof existed.
export async function checkCoreAt(origin: string, token: string, fetchImpl: typeof fetch = fetch): Promise<'ours' | 'other' | 'absent'> {
  const subtle = globalThis.crypto?.subtle;
  const nonce = hex(globalThis.crypto.getRandomValues(new Uint8Array(16)));
  let answer: string;
  try {
    const res = await fetchImpl(`${origin}/proof?nonce=${nonce}`, { cache: 'no-store' });
    if (!res.ok) return 'other';
    answer = (await res.text()).trim();
  } catch {
    return 'absent';
  }
  if (!subtle) return 'ours';
  const enc = new TextEncoder();
  const key = await subtle.importKey('raw', enc.encode(token), { name: 'HMAC', hash: 'SHA-256' }, false, ['sign']);
  const mac = await subtle.sign('HMAC', key, enc.encode(`nubo-proof:${nonce}`));
  return hex(mac) === answer ? 'ours' : 'other';
}
