// The application chooser of the default-applications group: what to ask the core for one
// content type, and how the answers become the "Recommended" and "All Apps" groups.

export interface AppInfo {
  name: string;
  path: string;
}

export interface AppOption {
  label: string;
  value: string; // the application's path (an executable or a desktop id)
}

export const APP_TYPES = ['text', 'image', 'video', 'code', 'url'] as const;
export type AppType = (typeof APP_TYPES)[number];

export interface Probe {
  extension: string;
  keywords: string[];
}

export function probeFor(type: string): Probe | null {
  switch (type) {
    case 'image':
      return { extension: '.png', keywords: ['photo', 'paint', 'image', 'adobe', 'picture', 'snip', 'viewer', '画图', '照片', '看图'] };
    case 'text':
    case 'code':
      return { extension: '.txt', keywords: ['text', 'note', 'code', 'edit', 'write', 'office', 'word', '记事本', '文档'] };
    case 'html':
    case 'link':
    case 'url':
      return { extension: '.html', keywords: ['browser', 'chrome', 'edge', 'firefox', 'web', 'internet'] };
    case 'rtf':
      return { extension: '.rtf', keywords: ['word', 'office', 'write'] };
    case 'file':
      return { extension: '.txt', keywords: [] };
    default:
      return null;
  }
}

const NOT_FOR_IMAGES = ['music', 'player', 'sound', 'video', 'audio', 'code', 'terminal', 'powershell', 'cmd'];
const NOT_FOR_MEDIA = ['photo', 'image', 'paint', 'text', 'note', 'code', 'word', 'excel'];

// Installed applications as options labelled by name, sorted by label.
export function installedOptions(apps: AppInfo[]): AppOption[] {
  return apps
    .filter((a) => a && typeof a.path === 'string' && a.path !== '')
    .map((a) => ({ label: a.name || a.path, value: a.path }))
    .sort((a, b) => a.label.localeCompare(b.label));
}

export function chooserGroups(
  type: string,
  associated: AppInfo[],
  installed: AppOption[],
): { recommended: AppOption[]; all: AppOption[] } {
  const probe = probeFor(type);
  const recommended: AppOption[] = [];
  const seen = new Set<string>();
  for (const a of associated) {
    if (!a?.path || seen.has(a.path)) continue;
    seen.add(a.path);
    recommended.push({ label: a.name || a.path, value: a.path });
  }
  for (const o of installed) {
    if (seen.has(o.value)) continue;
    const label = o.label.toLowerCase();
    if (probe?.keywords.some((k) => label.includes(k))) {
      seen.add(o.value);
      recommended.push(o);
    }
  }
  const excluded = type === 'image' ? NOT_FOR_IMAGES : type === 'video' || type === 'audio' ? NOT_FOR_MEDIA : [];
  const all = installed.filter((o) => !seen.has(o.value) && !excluded.some((k) => o.label.toLowerCase().includes(k)));
  return { recommended, all };
}

export function searchOptions(options: AppOption[], query: string): AppOption[] {
  const q = query.trim().toLowerCase();
  if (q === '') return options;
  return options.filter((o) => o.label.toLowerCase().includes(q) || o.value.toLowerCase().includes(q));
}

function withoutExe(name: string): string {
  return name.replace(/\.exe$/i, '');
}

// The last part of a path, without ".exe" (and without ".desktop" for a desktop id).
export function programName(path: string): string {
  const parts = path.split(/[\\/]/);
  const last = parts[parts.length - 1] || path;
  return withoutExe(last).replace(/\.desktop$/i, '');
}

// What a row shows: the chosen application (its installed label, else its file name), else
// the system default in brackets, else nothing (the caller shows "Not Configured").
export function chosenAppText(
  chosen: string | undefined,
  systemDefault: string | undefined,
  installed: AppOption[],
  defaultWord: string,
): string | null {
  if (chosen) return installed.find((o) => o.value === chosen)?.label ?? programName(chosen);
  if (systemDefault) return `${defaultWord} (${withoutExe(systemDefault)})`;
  return null;
}
