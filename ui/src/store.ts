import { computed, reactive, ref, shallowRef, watch } from 'vue';
import { Bridge, bridgeUrlFromLocation, checkCoreAt, tokenFromHash, type BridgeState } from './bridge';
import { translate, toLang } from './i18n';
import { combineMatches, matchCount, sortHistory, type CoreMatches } from './logic/filter';
import { codePointLength, firstCodePoints, previewOf, questionOf, supplementPrompt } from './logic/text';
import { buildInfo } from './panels';
import { playSound } from './sounds';
import type { ColorMode, HistoryItem, Lang, Theme } from './types';

export const HISTORY_LIMIT = 1000;
const SEARCH_DEBOUNCE_MS = 300;

export const token = tokenFromHash(location.hash);
// The state of the link to the core; the page says at once when it is gone.
export const connection = ref<BridgeState>('connecting');
export const bridge = new Bridge({
  url: bridgeUrlFromLocation(location),
  // The core may have been restarted or events missed: read everything again.
  onReconnect: () => {
    void loadSettings();
    void loadHistory();
    void loadHotkeyStatus();
  },
  onStateChange: (state) => (connection.value = state),
  checkCore: () => checkCoreAt(location.origin, token),
});

export type View = 'list' | 'settings' | 'chat' | 'tags';

// The history is replaced as a whole on every change (never mutated in place) so that Vue
// tracks one reference instead of a thousand deep proxies.
export const history = shallowRef<HistoryItem[]>([]);

// While the window is hidden the changes of the history wait here instead of re-rendering a
// list nobody sees on every copy; the list takes them when the window is shown again.
let pendingHistory: HistoryItem[] | null = null;

// The history with the changes not shown yet.
function latestHistory(): HistoryItem[] {
  return pendingHistory ?? history.value;
}

function setHistory(list: HistoryItem[]): void {
  // The first list is rendered even when hidden, so that the first show is quick.
  if (document.visibilityState === 'hidden' && listLoaded.value) {
    pendingHistory = list;
    return;
  }
  pendingHistory = null;
  history.value = list;
}

// Brings the list up to date when the window is shown (before its next frame is painted).
function showPendingHistory(): void {
  if (document.visibilityState === 'hidden' || pendingHistory === null) return;
  history.value = pendingHistory;
  pendingHistory = null;
}
export const settings = ref<Record<string, string>>({});
export const search = ref('');
export const debouncedSearch = ref('');
export const selectedIndex = ref(0);
export const keyboardMode = ref(false);
export const revealed = ref(new Set<number>());
export const tagEditor = reactive({ id: null as number | null, text: '' });
export const aiStripId = ref<number | null>(null);
// Entries with an AI request in flight; several can run at once.
export const aiBusy = ref(new Set<number>());
export const view = ref<View>('list');
export const windowPinned = ref(false);
export const searchForced = ref(false);
export const recordingHotkey = ref(false);
export const listLoaded = ref(false);

export interface Toast {
  id: number;
  text: string;
}
export const toasts = ref<Toast[]>([]);
let nextToastId = 1;

export interface ConfirmState {
  title: string;
  message: string;
  action: () => void | Promise<void>;
  confirmLabel?: string; // instead of "Confirm"
  notice?: boolean; // a message with only its confirm button
}
export const confirmDialog = shallowRef<ConfirmState | null>(null);

// Derived settings (page defaults apply only to keys neither stored nor filled in by the core).
export const lang = computed<Lang>(() => toLang(settings.value['app.language']));
export const theme = computed<Theme>(() => {
  const t = settings.value['app.theme'];
  return t === 'retro' || t === 'acrylic' || t === 'mica' ? t : 'mica';
});
export const colorMode = computed<ColorMode>(() => {
  const m = settings.value['app.color_mode'];
  return m === 'light' || m === 'dark' ? m : 'system';
});
export const hotkey = computed(() => settings.value['app.hotkey'] || 'Win+V');
export const privacyOn = computed(() => settings.value['app.privacy_protection'] !== 'false');
export const soundOn = computed(() => settings.value['app.sound_enabled'] === 'true');
export const aiEnabled = computed(() => settings.value['ai_enabled'] !== 'false');
export const deleteAfterPaste = computed(() => settings.value['app.delete_after_paste'] === 'true');
export const searchBoxVisible = computed(
  () => settings.value['app.show_search_box'] !== 'false' || search.value !== '' || searchForced.value,
);

export function t(key: string, vars?: Record<string, string | number>): string {
  return translate(lang.value, key, vars);
}

// The page holds at most HISTORY_LIMIT entries; beyond that the core searches the whole history.
export const wholeHistoryLoaded = ref(true);
export const coreMatches = shallowRef<CoreMatches<HistoryItem> | null>(null);
export const filtered = computed(() => combineMatches(history.value, debouncedSearch.value, coreMatches.value));
export const filteredCount = computed(() => matchCount(filtered.value, debouncedSearch.value, coreMatches.value));
// The core has not answered the current search yet: older matches may still come, so the page
// does not say "nothing found" in the meantime.
export const searchPending = computed(
  () => !wholeHistoryLoaded.value && debouncedSearch.value !== '' && coreMatches.value?.query !== debouncedSearch.value,
);
let searchSeq = 0;
async function searchWholeHistory(): Promise<void> {
  const seq = ++searchSeq;
  const query = debouncedSearch.value;
  if (wholeHistoryLoaded.value) {
    coreMatches.value = null;
    return;
  }
  try {
    // Without a search only the count is wanted (the large-history strip).
    const r = await bridge.invoke<{ entries: HistoryItem[]; total: number }>('search_clipboard_history', {
      query,
      limit: query === '' ? 0 : HISTORY_LIMIT,
    });
    if (seq === searchSeq) coreMatches.value = { query, items: r.entries, total: r.total };
  } catch (err) {
    console.error('search_clipboard_history failed:', err);
    // The page's own matches are then all there is to show.
    if (seq === searchSeq) coreMatches.value = { query, items: [], total: 0 };
  }
}
watch([history, debouncedSearch], () => void searchWholeHistory());
watch(filtered, () => {
  selectedIndex.value = 0;
});

let searchTimer: ReturnType<typeof setTimeout> | undefined;
watch(search, (v) => {
  clearTimeout(searchTimer);
  searchTimer = setTimeout(() => {
    // Marks the start of filtering for the page benchmark.
    performance.mark('nubo-filter-start');
    debouncedSearch.value = v;
  }, SEARCH_DEBOUNCE_MS);
});

// Applies the typed search at once (Enter right after typing acts on what was typed).
// Returns whether the list changed (the selection then starts over at the top).
export function flushSearch(): boolean {
  if (debouncedSearch.value === search.value) return false;
  clearTimeout(searchTimer);
  debouncedSearch.value = search.value;
  selectedIndex.value = 0;
  return true;
}

export function showToast(text: string, ms = 3000): void {
  const id = nextToastId++;
  toasts.value = [...toasts.value, { id, text }];
  setTimeout(() => {
    toasts.value = toasts.value.filter((x) => x.id !== id);
  }, ms);
}

function errText(err: unknown): string {
  return typeof err === 'string' ? err : err instanceof Error ? err.message : String(err);
}

export function isHidden(item: HistoryItem): boolean {
  return privacyOn.value && item.tags.includes('sensitive') && !revealed.value.has(item.id);
}

function replaceItem(id: number, change: Partial<HistoryItem>): void {
  setHistory(latestHistory().map((e) => (e.id === id ? { ...e, ...change } : e)));
}

// Why a hotkey does not work, as the core last found when registering it ('' when it works).
export const hotkeyProblems = ref<{ main: string; sequential: string }>({ main: '', sequential: '' });

export async function loadHotkeyStatus(): Promise<void> {
  try {
    const s = await bridge.invoke<{ main: string | null; sequential: string | null }>('get_hotkey_status');
    hotkeyProblems.value = { main: s?.main ?? '', sequential: s?.sequential ?? '' };
  } catch {
    // A core without a desktop (or an older one) has nothing to say here.
  }
}

export async function loadSettings(): Promise<void> {
  try {
    settings.value = await bridge.invoke<Record<string, string>>('get_settings');
  } catch (err) {
    console.error('get_settings failed:', err);
  }
}

// The first load asks for a screenful before the whole list: a history full of pictures is
// megabytes of JSON, and reading it would hold up the first cards. The whole list is asked
// for once they are painted; a later load supersedes an earlier one.
const FIRST_SCREEN = 20;
let loadSeq = 0;

function afterNextPaint(): Promise<void> {
  return new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
}

export async function loadHistory(): Promise<void> {
  const seq = ++loadSeq;
  try {
    if (!listLoaded.value) {
      const first = await bridge.invoke<HistoryItem[]>('get_clipboard_history', { limit: FIRST_SCREEN });
      if (seq !== loadSeq) return;
      wholeHistoryLoaded.value = first.length < FIRST_SCREEN;
      setHistory(keepAiQuestions(first));
      if (first.length < FIRST_SCREEN) {
        performance.mark('nubo-history-loaded');
        return;
      }
      await afterNextPaint();
    }
    const list = await bridge.invoke<HistoryItem[]>('get_clipboard_history', { limit: HISTORY_LIMIT });
    performance.mark('nubo-history-loaded'); // for the page benchmark
    if (seq === loadSeq) {
      wholeHistoryLoaded.value = list.length < HISTORY_LIMIT;
      setHistory(keepAiQuestions(list));
    }
  } catch (err) {
    console.error('无法获取历史记录', err);
  } finally {
    listLoaded.value = true;
  }
}

export async function copyEntry(item: HistoryItem): Promise<void> {
  try {
    await bridge.invoke('copy_to_clipboard', {
      content: item.content,
      contentType: item.content_type,
      paste: true,
      id: item.id,
      deleteAfterUse: deleteAfterPaste.value,
    });
  } catch (err) {
    showToast(t('copyFailed') + errText(err));
  }
}

export async function openEntry(item: HistoryItem): Promise<void> {
  try {
    await bridge.invoke('open_content', { id: item.id, content: item.content, contentType: item.content_type });
  } catch (err) {
    showToast(t('openFailed') + errText(err));
  }
}

export async function togglePin(item: HistoryItem): Promise<void> {
  const pinned = !item.is_pinned;
  try {
    await bridge.invoke('toggle_clipboard_pin', { id: item.id, isPinned: pinned });
  } catch (err) {
    showToast(`${t(pinned ? 'pinFailed' : 'unpinFailed')}: ${errText(err)}`);
    return;
  }
  setHistory(sortHistory(latestHistory().map((e) => (e.id === item.id ? { ...e, is_pinned: pinned } : e))));
  void loadHistory();
}

export async function deleteEntry(item: HistoryItem): Promise<void> {
  try {
    await bridge.invoke('delete_clipboard_entry', { id: item.id });
  } catch (err) {
    showToast(t('deleteFailed') + errText(err));
    return;
  }
  dropEntry(item.id);
}

export function dropEntry(id: number): void {
  setHistory(latestHistory().filter((e) => e.id !== id));
  if (revealed.value.has(id)) {
    const next = new Set(revealed.value);
    next.delete(id);
    revealed.value = next;
  }
  if (tagEditor.id === id) tagEditor.id = null;
}

export async function setTags(item: HistoryItem, tags: string[]): Promise<void> {
  try {
    const newId = await bridge.invoke<number>('update_tags', { id: item.id, tags });
    replaceItem(item.id, { id: newId, tags });
    // A promoted session entry gets a new id: carry the page's per-id state over.
    if (newId !== item.id) {
      if (revealed.value.has(item.id)) revealed.value = new Set([...revealed.value, newId]);
      if (tagEditor.id === item.id) tagEditor.id = newId;
    }
  } catch (err) {
    showToast(t('tagFailed') + errText(err));
  }
}

export function toggleReveal(id: number): void {
  const next = new Set(revealed.value);
  if (next.has(id)) next.delete(id);
  else next.add(id);
  revealed.value = next;
}

export function askClearHistory(): void {
  confirmDialog.value = {
    title: t('clearHistory'),
    message: t('clearConfirm'),
    action: async () => {
      try {
        await bridge.invoke('clear_clipboard_history');
      } catch (err) {
        showToast(`${t('clearHistory')}: ${errText(err)}`);
      }
      await loadHistory();
    },
  };
}

export function aiProfiles(): unknown[] {
  try {
    const v = JSON.parse(settings.value['ai_profiles'] ?? '[]');
    return Array.isArray(v) ? v : [];
  } catch {
    return [];
  }
}

// The core refuses a profile without a key, unless the build carries one for its own default
// endpoint: only such profiles count as set up.
export function hasUsableAiProfile(): boolean {
  const info = buildInfo.value;
  const bare = (url: string) => url.replace(/\/+$/, '');
  return aiProfiles().some((p) => {
    const profile = p as { apiKey?: unknown; baseUrl?: unknown } | null;
    if (typeof profile?.apiKey === 'string' && profile.apiKey !== '') return true;
    if (!info.builtinAiKey || info.defaultAiBaseUrl === '') return false;
    const url = typeof profile?.baseUrl === 'string' && profile.baseUrl !== '' ? profile.baseUrl : info.defaultAiBaseUrl;
    return bare(url) === bare(info.defaultAiBaseUrl);
  });
}

// Opens the settings panel; `group` is opened and scrolled to.
export function openSettings(group?: string): void {
  view.value = 'settings';
  if (group) settingsFocus.value = { group, at: Date.now() };
}
export const settingsFocus = shallowRef<{ group: string; at: number } | null>(null);

// Says that no AI model is set up and where one is added.
export function showNoAiProfile(): void {
  showToast(`${t('aiNoProfile')}: ${t('aiAddModelWhere')}`, 5000);
  openSettings('ai');
}

const AI_KEY_MISSING = 'AI API Key is not set in settings.';
// Error bodies can be whole web pages; the toast shows their start.
const AI_ERROR_SHOWN_CHARS = 400;

function aiErrorText(err: unknown): string {
  const text = errText(err);
  if (text === '') return t('aiFailed');
  if (text === AI_KEY_MISSING) return `${text} ${t('aiAddModelWhere')}`;
  return codePointLength(text) > AI_ERROR_SHOWN_CHARS ? firstCodePoints(text, AI_ERROR_SHOWN_CHARS) + '…' : text;
}

// A reloaded list keeps the questions the AI is waiting to have answered (they are the page's
// own state; the core keeps the entry's text meanwhile).
function keepAiQuestions(list: HistoryItem[]): HistoryItem[] {
  const waiting = new Map<number, string>();
  for (const e of latestHistory()) if (e.question !== undefined) waiting.set(e.id, e.question);
  if (waiting.size === 0) return list;
  return list.map((e) => (waiting.has(e.id) ? { ...e, question: waiting.get(e.id) } : e));
}

function setAiBusy(id: number, busy: boolean): void {
  const next = new Set(aiBusy.value);
  if (busy) next.add(id);
  else next.delete(id);
  aiBusy.value = next;
}

// Whether an answer came back (a question from the AI counts).
export async function runAi(
  item: HistoryItem,
  actionType: 'task' | 'mouthpiece' | 'translate',
  content = item.content,
): Promise<boolean> {
  aiStripId.value = null;
  if (!hasUsableAiProfile()) {
    showNoAiProfile();
    return false;
  }
  if (aiBusy.value.has(item.id)) return false;
  setAiBusy(item.id, true);
  try {
    const answer = String((await bridge.invoke<string>('call_ai', { id: item.id, content, actionType })) ?? '');
    const question = questionOf(answer);
    if (question !== null) replaceItem(item.id, { question });
    else replaceItem(item.id, { content: answer, preview: previewOf(answer), question: undefined });
    return true;
  } catch (err) {
    showToast(aiErrorText(err), 5000);
    return false;
  } finally {
    setAiBusy(item.id, false);
  }
}

// Sends the user's answer to the AI's question. When the request fails the question comes back,
// so that what the user typed can be sent again.
export async function submitSupplement(item: HistoryItem, supplement: string): Promise<boolean> {
  const text = supplement.trim();
  const question = item.question;
  if (text === '' || question === undefined) return false;
  replaceItem(item.id, { question: undefined });
  const answered = await runAi({ ...item, question: undefined }, 'task', supplementPrompt(item.content, text));
  if (!answered) replaceItem(item.id, { question });
  return answered;
}

// Events from the core.
export function subscribeEvents(): void {
  document.addEventListener('visibilitychange', showPendingHistory);
  bridge.listen('clipboard-updated', (payload) => {
    const entry = payload as HistoryItem;
    if (!entry || typeof entry.id !== 'number') return;
    // The same entry with new content (an AI answer written back) stays where it is.
    const list = latestHistory();
    const at = list.findIndex((e) => e.id === entry.id);
    if (at >= 0 && list[at].timestamp === entry.timestamp) {
      setHistory(list.map((e, i) => (i === at ? entry : e)));
      return;
    }
    setHistory([entry, ...list.filter((e) => e.id !== entry.id)]);
  });
  bridge.listen('clipboard-removed', (payload) => {
    if (typeof payload === 'number') dropEntry(payload);
  });
  bridge.listen('clipboard-changed', () => void loadHistory());
  bridge.listen('mqtt-message', (payload) => {
    const text = String(payload ?? '').trim();
    navigator.clipboard?.writeText(text).catch((err) => console.error('mqtt-message: clipboard write failed', err));
  });
  bridge.listen('play-sound', (payload) => {
    if (soundOn.value) playSound(payload);
  });
  bridge.listen('toast', (payload) => showToast(String(payload ?? '')));
}
