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

// sRGB channels (0..1) of hsl(h, s, l) with s and l as fractions.
function hslToRgb(h: number, s: number, l: number): [number, number, number] {
  const k = (n: number) => (n + h / 30) % 12;
  const a = s * Math.min(l, 1 - l);
  const f = (n: number) => l - a * Math.max(-1, Math.min(k(n) - 3, Math.min(9 - k(n), 1)));
  return [f(0), f(8), f(4)];
}

// WCAG relative luminance of an sRGB colour.
export function luminance([r, g, b]: [number, number, number]): number {
  const lin = (c: number) => (c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4);
  return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
}

export function contrastRatio(a: number, b: number): number {
  return (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);
}

// Black or white, whichever reads better on the chip: at least 4.5:1 on every hue, where white
// alone drops to about 1.5:1 on yellow.
export function tagTextColor(tag: string, theme: Theme): string {
  const hue = tagHue(tag);
  const [s, l] = theme === 'retro' ? [0.6, 0.4] : [0.8, 0.55];
  const bg = luminance(hslToRgb(hue, s, l));
  return contrastRatio(bg, 1) >= contrastRatio(bg, 0) ? '#fff' : '#000';
}

export function tagStyle(tag: string, theme: Theme): Record<string, string> {
  return { background: tagColor(tag, theme), color: tagTextColor(tag, theme) };
}
