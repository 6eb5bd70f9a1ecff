// The maker's announcements: one request at start, a ticker of the ones not yet dismissed.

export interface Announcement {
  id: string;
  type: string;
  title: string;
  message: string;
  link?: string;
  linkText?: string;
}

const PING_VERSION = '0.2.0';

// "host" or "https://host" (a build value) to the ping address.
export function pingUrl(host: string, deviceId: string): string {
  const base = /^https?:\/\//.test(host) ? host.replace(/\/+$/, '') : `https://${host}`;
  return `${base}/api/v1/ping?id=${encodeURIComponent(deviceId)}&v=${PING_VERSION}`;
}

// The broadcasts of an answer, minus dismissed ids; anything malformed is skipped.
export function readBroadcasts(answer: unknown, dismissed: readonly string[]): Announcement[] {
  const list = (answer as { broadcasts?: unknown } | null)?.broadcasts;
  if (!Array.isArray(list)) return [];
  const out: Announcement[] = [];
  for (const b of list) {
    if (!b || typeof b !== 'object') continue;
    const o = b as Record<string, unknown>;
    const id = o.id === undefined || o.id === null ? '' : String(o.id);
    if (id === '' || dismissed.includes(id)) continue;
    const str = (v: unknown) => (typeof v === 'string' ? v : '');
    out.push({
      id,
      type: str(o.type),
      title: str(o.title),
      message: str(o.message),
      link: str(o.link) || undefined,
      linkText: str(o.linkText) || undefined,
    });
  }
  return out;
}

// Only web links may be opened from an announcement.
export function isWebLink(link: string | undefined): link is string {
  return !!link && /^https?:\/\//i.test(link);
}

export function randomDeviceId(): string {
  return Math.random().toString(36).slice(2) + Date.now().toString(36);
}
