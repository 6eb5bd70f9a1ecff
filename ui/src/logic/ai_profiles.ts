// AI profiles as the settings hold them (`ai_profiles`, a JSON array) and the per-mode choice.

export interface AiProfile {
  id: string;
  baseUrl: string;
  apiKey: string;
  model: string;
  enableThinking: boolean;
}

export type AiMode = 'task' | 'mouthpiece' | 'translate';
export const AI_MODES: readonly AiMode[] = ['task', 'mouthpiece', 'translate'];

// The built-in profiles exist only in builds with a default endpoint. Their key stays in the
// core: they are stored with an empty key, which the core reads as the build's own key for
// requests to the default endpoint.
const BUILTINS: readonly Omit<AiProfile, 'baseUrl' | 'apiKey'>[] = [
  { id: 'lc_flash_v1', model: 'LongCat-Flash-Chat', enableThinking: false },
  { id: 'lc_think_v1', model: 'LongCat-Flash-Thinking', enableThinking: true },
  { id: 'lc_think_2601_v1', model: 'LongCat-Flash-Thinking-2601', enableThinking: true },
];

export function builtinProfiles(defaultBaseUrl: string): AiProfile[] {
  if (defaultBaseUrl === '') return [];
  return BUILTINS.map((b) => ({ ...b, baseUrl: defaultBaseUrl, apiKey: '' }));
}

export function isBuiltinProfile(id: string): boolean {
  return BUILTINS.some((b) => b.id === id);
}

// Reads the stored array; entries without an id never count as profiles.
export function parseProfiles(stored: string | undefined): AiProfile[] {
  if (stored === undefined || stored === '') return [];
  let list: unknown;
  try {
    list = JSON.parse(stored);
  } catch {
    return [];
  }
  if (!Array.isArray(list)) return [];
  const out: AiProfile[] = [];
  for (const p of list) {
    if (!p || typeof p !== 'object') continue;
    const o = p as Record<string, unknown>;
    const id = typeof o.id === 'string' ? o.id : typeof o.id === 'number' ? String(o.id) : '';
    if (id === '') continue;
    out.push({
      id,
      baseUrl: typeof o.baseUrl === 'string' ? o.baseUrl : '',
      apiKey: typeof o.apiKey === 'string' ? o.apiKey : '',
      model: typeof o.model === 'string' ? o.model : '',
      enableThinking: o.enableThinking === true,
    });
  }
  return out;
}

// The built-ins are stored once: only while `ai_profiles` was never stored, and only in a
// build that has them.
export function profilesToSeed(settings: Record<string, string>, defaultBaseUrl: string): AiProfile[] | null {
  if ('ai_profiles' in settings) return null;
  const builtins = builtinProfiles(defaultBaseUrl);
  return builtins.length ? builtins : null;
}

const PREFERRED_MODEL: Record<AiMode, string> = {
  task: 'LongCat-Flash-Chat',
  mouthpiece: 'LongCat-Flash-Thinking-2601',
  translate: 'LongCat-Flash-Chat',
};

export function assignmentKey(mode: AiMode): string {
  return `ai_assigned_profile_${mode}`;
}

// The stored choice for a mode, else the profile with the mode's preferred model, else the
// first profile, else "default".
export function assignedProfile(settings: Record<string, string>, profiles: AiProfile[], mode: AiMode): string {
  const stored = settings[assignmentKey(mode)];
  if (stored !== undefined) return stored;
  return profiles.find((p) => p.model === PREFERRED_MODEL[mode])?.id ?? profiles[0]?.id ?? 'default';
}

export function newProfile(defaultBaseUrl: string, now: number): AiProfile {
  return { id: String(now), baseUrl: defaultBaseUrl, apiKey: '', model: '', enableThinking: false };
}

// Replaces the profile with the same id, or appends it.
export function upsertProfile(list: AiProfile[], profile: AiProfile): AiProfile[] {
  const at = list.findIndex((p) => p.id === profile.id);
  if (at < 0) return [...list, profile];
  return list.map((p, i) => (i === at ? profile : p));
}

// Removes a (non-built-in) profile; returns the new list and the modes whose choice pointed to
// it, which go back to "default".
export function removeProfile(
  list: AiProfile[],
  id: string,
  settings: Record<string, string>,
): { profiles: AiProfile[]; resetModes: AiMode[] } {
  if (isBuiltinProfile(id)) return { profiles: list, resetModes: [] };
  return {
    profiles: list.filter((p) => p.id !== id),
    resetModes: AI_MODES.filter((m) => settings[assignmentKey(m)] === id),
  };
}

export const TARGET_LANGUAGES = ['auto_zh_en', 'zh', 'en', 'ja', 'de', 'fr'] as const;

export const THINKING_BUDGET_MIN = 1024;
export const THINKING_BUDGET_MAX = 10000;

// A typed budget inside the allowed range; null for text that is not a whole number.
export function clampBudget(text: string): number | null {
  if (!/^\s*\d+\s*$/.test(text)) return null;
  return Math.min(THINKING_BUDGET_MAX, Math.max(THINKING_BUDGET_MIN, parseInt(text, 10)));
}
