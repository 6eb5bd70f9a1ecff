// State shared by the settings panel and the transfer chat view: the build's values, the
// transfer server's status and address, the sync status, and the small write helpers every
// group uses. The settings map itself is the store's.
import { computed, ref, watch } from 'vue';
import { isUnknownCommand } from './bridge';
import { bridge, colorMode, settings, showToast, t, theme, view } from './store';
import { setIgnoreBlur } from './window_cmds';

export interface BuildInfo {
  version: string;
  updateHost: string;
  contactAddress: string;
  tutorialUrl: string;
  defaultAiBaseUrl: string;
  builtinAiKey: boolean;
}

// Shown when the core cannot tell its version.
const FALLBACK_VERSION = '0.2.0';
export const buildInfo = ref<BuildInfo>({
  version: FALLBACK_VERSION,
  updateHost: '',
  contactAddress: '',
  tutorialUrl: '',
  defaultAiBaseUrl: '',
  builtinAiKey: false,
});

export interface ServerStatus {
  enabled: boolean;
  port: number;
  ip: string;
}
export const serverStatus = ref<ServerStatus>({ enabled: false, port: 0, ip: '' });
// The address phones open, with the pairing key ("http://ip:port/?key=..."); empty while stopped.
export const transferAddress = ref('');
export const mqttConnected = ref(false);

export function errText(err: unknown): string {
  return typeof err === 'string' ? err : err instanceof Error ? err.message : String(err);
}

// A command whose failure is only logged (background reads).
export async function quietly<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T | null> {
  try {
    return await bridge.invoke<T>(cmd, args);
  } catch (err) {
    if (!isUnknownCommand(err)) console.warn(`${cmd} failed:`, err);
    return null;
  }
}

// Puts a value into the page's map at once (the controls follow it) and stores it.
export async function saveSetting(key: string, value: string): Promise<boolean> {
  settings.value = { ...settings.value, [key]: value };
  try {
    await bridge.invoke('save_setting', { key, value });
    return true;
  } catch (err) {
    showToast(t('saveFailed') + errText(err));
    return false;
  }
}

// A switch whose command stores the key itself: the page's map follows without a second write.
export async function runFlagCommand(cmd: string, args: Record<string, unknown>, key: string, value: string): Promise<boolean> {
  const before = settings.value[key];
  settings.value = { ...settings.value, [key]: value };
  try {
    await bridge.invoke(cmd, args);
    return true;
  } catch (err) {
    const back = { ...settings.value };
    if (before === undefined) delete back[key];
    else back[key] = before;
    settings.value = back;
    showToast(t('saveFailed') + errText(err));
    return false;
  }
}

let buildInfoLoad: Promise<void> | null = null;
// Asked once; every caller waits for the same answer.
export function loadBuildInfo(): Promise<void> {
  buildInfoLoad ??= readBuildInfo();
  return buildInfoLoad;
}

async function readBuildInfo(): Promise<void> {
  const info = await quietly<Partial<BuildInfo>>('get_build_info');
  if (!info) return;
  buildInfo.value = {
    version: typeof info.version === 'string' && info.version ? info.version : FALLBACK_VERSION,
    updateHost: info.updateHost ?? '',
    contactAddress: info.contactAddress ?? '',
    tutorialUrl: info.tutorialUrl ?? '',
    defaultAiBaseUrl: info.defaultAiBaseUrl ?? '',
    builtinAiKey: info.builtinAiKey === true,
  };
}

function readStatus(payload: unknown): ServerStatus | null {
  if (!payload || typeof payload !== 'object') return null;
  const p = payload as Record<string, unknown>;
  const port = typeof p.port === 'number' ? p.port : 0;
  return { enabled: p.enabled === true && port > 0, port, ip: typeof p.ip === 'string' ? p.ip : '' };
}

async function loadTransferAddress(): Promise<void> {
  if (!serverStatus.value.enabled) {
    transferAddress.value = '';
    return;
  }
  transferAddress.value = (await quietly<string>('get_transfer_address')) ?? '';
}

export async function loadServerStatus(): Promise<void> {
  const s = readStatus(await quietly('get_file_server_status'));
  if (s) serverStatus.value = s;
  await loadTransferAddress();
}

export async function rotatePairingKey(): Promise<void> {
  try {
    await bridge.invoke('rotate_transfer_key');
  } catch (err) {
    showToast(t('serverFailed') + errText(err));
  }
  await loadTransferAddress();
}

// Sends the switches the core keeps in its snapshot, as the page reads them, so both agree.
export function sendStartSwitches(): void {
  const s = settings.value;
  // A map that failed to load would send the defaults over the user's choices.
  if (Object.keys(s).length === 0) return;
  void quietly('set_deduplication', { enabled: s['app.deduplicate'] !== 'false' });
  void quietly('set_capture_files', { enabled: s['app.capture_files'] !== 'false' });
  void quietly('set_auto_copy_file', { enabled: s['file_transfer_auto_copy'] === 'true' });
  void quietly('set_persistence', { enabled: s['app.persistent'] !== 'false' });
}

export function sendTheme(): void {
  void quietly('set_theme', { theme: theme.value, colorMode: colorMode.value });
}

export const mqttEnabled = computed(() => settings.value['mqtt_enabled'] === 'true');

// Which groups are open; kept while the panel is closed and opened again.
export const openGroups = ref<Record<string, boolean>>({
  general: true,
  appearance: true,
  sync: false,
  ai: true,
  transfer: false,
  apps: false,
  data: false,
  about: false,
});

let subscribed = false;
// Start-up of the panels' state: build values, server and sync status and their events.
export function startPanels(): void {
  if (subscribed) return;
  subscribed = true;
  void loadBuildInfo();
  void loadServerStatus();
  void quietly<boolean>('get_mqtt_status').then((on) => {
    if (on === true) mqttConnected.value = true;
  });
  bridge.listen('file-server-status-changed', (payload) => {
    const s = readStatus(payload);
    if (!s) return;
    serverStatus.value = s;
    void loadTransferAddress();
    if (!s.enabled && view.value === 'chat') view.value = 'settings';
  });
  bridge.listen('mqtt-status', (payload) => {
    mqttConnected.value = payload === 'connected';
  });
  // The system's colour scheme changed: the window follows when the user chose "System".
  window.matchMedia('(prefers-color-scheme: dark)').addEventListener('change', () => {
    if (colorMode.value === 'system') sendTheme();
  });
  // The window stays up while the settings (or the chat inside them) are shown.
  watch(
    () => view.value === 'settings' || view.value === 'chat',
    (shown, before) => {
      if (shown !== before) void setIgnoreBlur(shown);
    },
  );
}
