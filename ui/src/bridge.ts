// The page's only link to the core: named commands with JSON arguments over the WebSocket
// "/bridge", and named events pushed by the core. Reconnects when the connection drops.

type Handler = (payload: unknown) => void;

interface Pending {
  resolve: (v: unknown) => void;
  reject: (e: string) => void;
  sent: boolean;
}

export interface BridgeOptions {
  url: string; // ws://127.0.0.1:PORT/bridge?token=TOKEN
  // Called after every successful (re)connection but the first: events may have been missed.
  onReconnect?: () => void;
  WebSocketImpl?: typeof WebSocket;
}

const RETRY_MIN_MS = 200;
const RETRY_MAX_MS = 3000;
// Calls made while the core is away wait for it, up to this many.
const OUTBOX_LIMIT = 500;

export class Bridge {
  private ws: WebSocket | null = null;
  private open = false;
  private nextId = 1;
  private pending = new Map<number, Pending>();
  private outbox: { id: number; frame: string }[] = [];
  private listeners = new Map<string, Set<Handler>>();
  private retryMs = RETRY_MIN_MS;
  private connectedOnce = false;
  private closed = false;

  constructor(private readonly opts: BridgeOptions) {
    this.connect();
  }

  // Runs a command; rejects with the core's error text.
  invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
    const id = this.nextId++;
    const frame = JSON.stringify({ id, cmd, args });
    return new Promise<T>((resolve, reject) => {
      const p: Pending = { resolve: resolve as (v: unknown) => void, reject, sent: false };
      this.pending.set(id, p);
      if (this.open && this.ws) {
        this.ws.send(frame);
        p.sent = true;
      } else if (this.outbox.length < OUTBOX_LIMIT) {
        this.outbox.push({ id, frame });
      } else {
        this.pending.delete(id);
        reject('Bridge disconnected');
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

  private connect(): void {
    const Impl = this.opts.WebSocketImpl ?? WebSocket;
    let ws: WebSocket;
    try {
      ws = new Impl(this.opts.url);
    } catch {
      this.scheduleRetry();
      return;
    }
    this.ws = ws;
    ws.onopen = () => {
      this.open = true;
      this.retryMs = RETRY_MIN_MS;
      const queued = this.outbox;
      this.outbox = [];
      for (const q of queued) {
        const p = this.pending.get(q.id);
        if (!p) continue;
        ws.send(q.frame);
        p.sent = true;
      }
      if (this.connectedOnce) this.opts.onReconnect?.();
      this.connectedOnce = true;
    };
    ws.onmessage = (ev) => this.onFrame(String(ev.data));
    ws.onclose = () => {
      if (this.ws !== ws) return;
      this.open = false;
      this.ws = null;
      // Calls in flight may or may not have run; their answers are lost with the connection.
      for (const [id, p] of this.pending) {
        if (!p.sent) continue;
        this.pending.delete(id);
        p.reject('Bridge disconnected');
      }
      if (!this.closed) this.scheduleRetry();
    };
  }

  private scheduleRetry(): void {
    const wait = this.retryMs;
    this.retryMs = Math.min(RETRY_MAX_MS, this.retryMs * 2);
    setTimeout(() => this.connect(), wait);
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
