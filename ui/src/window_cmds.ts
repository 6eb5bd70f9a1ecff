import { isUnknownCommand } from './bridge';
import { bridge } from './store';

// Window operations of the desktop shell. In a plain browser (or before the shell offers
// them) the core answers "Unknown command"; that is expected and stays quiet.
function windowCall(cmd: string, args: Record<string, unknown> = {}): Promise<unknown> {
  return bridge.invoke(cmd, args).catch((err) => {
    if (!isUnknownCommand(err)) console.warn(`${cmd} failed:`, err);
    return null;
  });
}

export const startWindowDrag = () => windowCall('start_window_drag');
export const hideWindow = () => windowCall('hide_window');
export const setWindowSize = (width: number, height: number) =>
  windowCall('set_window_size', { width: Math.round(width), height: Math.round(height) });
export const setWindowPinned = (pinned: boolean) => windowCall('set_window_pinned', { pinned });
export const toggleWindow = () => windowCall('toggle_window_cmd');
export const setIgnoreBlur = (ignore: boolean) => windowCall('set_ignore_blur', { ignore });
