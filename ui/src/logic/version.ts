// Version texts ("0.2.7", "v0.3") compared as dot-separated numbers from the left; a missing or
// unreadable part counts as 0.

function parts(version: string): number[] {
  return version
    .trim()
    .replace(/^v/i, '')
    .split('.')
    .map((p) => {
      const n = parseInt(p, 10);
      return Number.isFinite(n) && n > 0 ? n : 0;
    });
}

// Negative when a is older than b, 0 when they are the same, positive when a is newer.
export function compareVersions(a: string, b: string): number {
  const x = parts(a);
  const y = parts(b);
  for (let i = 0; i < Math.max(x.length, y.length); i++) {
    const d = (x[i] ?? 0) - (y[i] ?? 0);
    if (d !== 0) return d;
  }
  return 0;
}

export function isNewerVersion(offered: string, current: string): boolean {
  return compareVersions(offered, current) > 0;
}

// "host" or "https://host" (a build value) to the latest-version address.
export function latestVersionUrl(host: string, now: number): string {
  const base = /^https?:\/\//i.test(host) ? host.replace(/\/+$/, '') : `https://${host}`;
  return `${base}/api/v1/latest-version?t=${now}`;
}

export interface OfferedUpdate {
  version: string;
  releaseNotes: string;
  downloadUrl: string;
}

// The members of the update service's answer that the page reads; null when they are missing.
export function readUpdateAnswer(answer: unknown): OfferedUpdate | null {
  if (!answer || typeof answer !== 'object') return null;
  const o = answer as Record<string, unknown>;
  if (typeof o.version !== 'string' || o.version.trim() === '') return null;
  return {
    version: o.version.trim(),
    releaseNotes: typeof o.releaseNotes === 'string' ? o.releaseNotes : '',
    downloadUrl: typeof o.downloadUrl === 'string' ? o.downloadUrl : '',
  };
}
