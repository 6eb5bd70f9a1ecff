import type { Theme } from '../types';

// String hash over UTF-16 code units: h = code + ((int32(h) << 5) - h), in double precision.
export function stringHash(text: string): number {
  let h = 0;
  for (let i = 0; i < text.length; i++) {
    h = text.charCodeAt(i) + (((h | 0) << 5) - h);
  }
  return h;
}

export function tagHue(tag: string): number {
  return Math.abs((stringHash(tag) * 137.508) % 360);
}

// Retro draws on a light paper ground and needs darker chips.
export function tagColor(tag: string, theme: Theme): string {
  const hue = tagHue(tag);
  return theme === 'retro' ? `hsl(${hue}, 60%, 40%)` : `hsl(${hue}, 80%, 55%)`;
}
