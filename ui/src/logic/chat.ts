// The transfer chat view's pure parts: who a message is from, avatars, file names, and the
// address a picture or video is loaded from.
import { stringHash } from './tag_color';

export interface ChatMessage {
  id: number;
  direction: 'in' | 'out' | string;
  msg_type: 'text' | 'image' | 'video' | 'file' | string;
  content: string;
  file_path?: string | null;
  sender_id: string;
  sender_name: string;
  timestamp: number;
}

export interface OnlineDevice {
  id: string;
  name: string;
  last_seen: number;
}

export function fromDesktop(m: Pick<ChatMessage, 'sender_id' | 'direction'>): boolean {
  return m.sender_id === 'pc' || m.direction === 'out';
}

export const AVATAR_GRADIENTS = [
  'linear-gradient(135deg, #ff9a8b, #ff6a88)',
  'linear-gradient(135deg, #4facfe, #00c6fb)',
  'linear-gradient(135deg, #43e97b, #1fb89a)',
  'linear-gradient(135deg, #fa709a, #f7b733)',
  'linear-gradient(135deg, #a18cd1, #7b5fe0)',
  'linear-gradient(135deg, #f6d365, #fda085)',
  'linear-gradient(135deg, #30cfd0, #4d5bd8)',
  'linear-gradient(135deg, #ff758c, #c04fd1)',
];

export function avatarGradient(sender: string): string {
  return AVATAR_GRADIENTS[Math.abs(stringHash(sender)) % AVATAR_GRADIENTS.length];
}

export function avatarInitial(name: string): string {
  const n = name.toLowerCase();
  if (n.includes('iphone')) return 'iP';
  if (n.includes('ipad')) return 'iD';
  if (n.includes('android')) return 'An';
  if (n.includes('手机')) return 'M';
  const first = [...name.trim()][0];
  return first ? first.toUpperCase() : 'M';
}

// The name of the file a message stands for: a "name=" query part (decoded), else the last
// segment of the path or link.
export function messageFileName(content: string): string {
  const q = content.indexOf('?');
  if (q >= 0) {
    const name = new URLSearchParams(content.slice(q + 1)).get('name');
    if (name) return name;
  }
  const path = q >= 0 ? content.slice(0, q) : content;
  const parts = path.split(/[\\/]/).filter((p) => p !== '');
  const last = parts[parts.length - 1] ?? path;
  try {
    return decodeURIComponent(last);
  } catch {
    return last;
  }
}

// Where the view loads a picture or video from. Data URLs as they are; a file on this computer
// through the page's own file route; a server path through the transfer server.
export function mediaSource(
  m: Pick<ChatMessage, 'content' | 'file_path'>,
  server: { ip: string; port: number } | null,
  localFileUrl: (path: string) => string,
): string {
  const c = m.content;
  if (c.startsWith('data:')) return c;
  if (m.file_path) return localFileUrl(m.file_path);
  if (c.startsWith('/download/')) return server && server.port > 0 ? `http://${server.ip}:${server.port}${c}` : '';
  if (/^https?:\/\//i.test(c)) return c;
  if (c !== '') return localFileUrl(c);
  return '';
}

// A received file is saved here; a sent one waits for the phone.
export function fileStatus(m: ChatMessage, preparing: boolean): { icon: string; received: boolean } {
  if (preparing) return { icon: '📤', received: false };
  const received = !fromDesktop(m);
  return { icon: received ? '✅' : '📄', received };
}

export const INPUT_MIN_PX = 40;
export const INPUT_MAX_PX = 120;

// The input grows with its text between the two heights.
export function inputHeight(scrollHeight: number): number {
  return Math.min(INPUT_MAX_PX, Math.max(INPUT_MIN_PX, scrollHeight));
}

// The list follows new messages unless the user has scrolled up by 50 px or more.
export function followsNewMessages(scrollTop: number, scrollHeight: number, clientHeight: number): boolean {
  return scrollHeight - scrollTop - clientHeight < 50;
}

export function saveFilter(kind: 'image' | 'video'): { name: string; extensions: string[] } {
  return kind === 'image'
    ? { name: 'Image', extensions: ['png', 'jpg', 'jpeg', 'webp'] }
    : { name: 'Video', extensions: ['mp4', 'mov', 'avi', 'mkv', 'webm'] };
}

export function defaultSaveName(m: Pick<ChatMessage, 'content' | 'file_path'>, kind: 'image' | 'video'): string {
  const fromPath = m.file_path ? messageFileName(m.file_path) : m.content.startsWith('data:') ? '' : messageFileName(m.content);
  return fromPath || (kind === 'image' ? 'image.png' : 'video.mp4');
}
