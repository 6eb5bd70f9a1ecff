// The desktop's file chooser, through the core. In a plain browser, or with a core that runs
// without a window, there is none: the user is told why instead.
import { isUnknownCommand } from './bridge';
import { bridge, showToast, t } from './store';
import { errText } from './panels';

function unavailable(err: unknown): null {
  const text = isUnknownCommand(err) ? 'this Nubo has no file chooser' : errText(err);
  showToast(t('pickerUnavailable') + text, 5000);
  return null;
}

export async function pickFolder(): Promise<string | null> {
  try {
    return await bridge.invoke<string | null>('pick_folder', {});
  } catch (err) {
    return unavailable(err);
  }
}

export async function pickFiles(opts: { multiple?: boolean; filterName?: string; extensions?: string[] } = {}): Promise<string[]> {
  try {
    return (await bridge.invoke<string[]>('pick_files', opts)) ?? [];
  } catch (err) {
    unavailable(err);
    return [];
  }
}

export async function pickSavePath(defaultName: string, filter: { name: string; extensions: string[] }): Promise<string | null> {
  try {
    return await bridge.invoke<string | null>('pick_save_path', { defaultName, filterName: filter.name, extensions: filter.extensions });
  } catch (err) {
    return unavailable(err);
  }
}
