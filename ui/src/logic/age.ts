import type { Lang } from '../types';

// "< 1m", "5m ago", "3h ago", "2d ago" (whole units, rounded down); Chinese has its own words.
export function formatAge(timestamp: number, now: number, lang: Lang): string {
  const s = Math.max(0, Math.floor((now - timestamp) / 1000));
  const zh = lang === 'zh';
  if (s < 60) return zh ? '< 1分钟' : '< 1m';
  if (s < 3600) return zh ? `${Math.floor(s / 60)}分钟前` : `${Math.floor(s / 60)}m ago`;
  if (s < 86400) return zh ? `${Math.floor(s / 3600)}小时前` : `${Math.floor(s / 3600)}h ago`;
  return zh ? `${Math.floor(s / 86400)}天前` : `${Math.floor(s / 86400)}d ago`;
}
