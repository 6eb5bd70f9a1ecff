import { describe, expect, it } from 'vitest';
import {
  assignedProfile, builtinProfiles, clampBudget, parseProfiles, profilesToSeed, removeProfile, upsertProfile,
} from '../src/logic/ai_profiles';
import { chooserGroups, chosenAppText, installedOptions, probeFor, programName } from '../src/logic/app_chooser';
import { avatarInitial, defaultSaveName, followsNewMessages, inputHeight, mediaSource, messageFileName } from '../src/logic/chat';
import { isWinHotkey, recordPress } from '../src/logic/hotkey_record';
import { joinPath, parentFolder, samePath } from '../src/logic/paths';
import { compareVersions, isNewerVersion, latestVersionUrl, readUpdateAnswer } from '../src/logic/version';
import { translate } from '../src/i18n';

describe('versions', () => {
  it.each([
    ['0.3', '0.2.9', true],
    ['0.2.7', '0.2.7.0', false],
    ['0.2.7.0', '0.2.7', false],
    ['0.2.10', '0.2.9', true], // numbers, not text
    ['0.2.9', '0.2.10', false],
    ['1.0', '0.99.99', true],
    ['v0.2.8', '0.2.7', true],
    ['0.2.7', '0.2.7', false],
    ['', '0.2.7', false],
    ['0.2.x', '0.2.0', false], // an unreadable part counts as 0
  ])('%s offered against %s running is newer: %s', (offered, running, newer) => {
    expect(isNewerVersion(offered, running)).toBe(newer);
  });

  it('orders both ways and asks the configured host', () => {
    expect(Math.sign(compareVersions('0.2.8', '0.2.7'))).toBe(1);
    expect(Math.sign(compareVersions('0.2.7', '0.2.8'))).toBe(-1);
    expect(latestVersionUrl('updates.example.com', 42)).toBe('https://updates.example.com/api/v1/latest-version?t=42');
    expect(latestVersionUrl('http://127.0.0.1:9/', 7)).toBe('http://127.0.0.1:9/api/v1/latest-version?t=7');
  });

  it('reads the members of an answer and refuses one without a version', () => {
    expect(readUpdateAnswer({ version: ' 0.3.0 ', releaseNotes: 'n', downloadUrl: 'u' })).toEqual({ version: '0.3.0', releaseNotes: 'n', downloadUrl: 'u' });
    expect(readUpdateAnswer({ version: '0.3.0' })).toEqual({ version: '0.3.0', releaseNotes: '', downloadUrl: '' });
    for (const bad of [null, 'x', {}, { version: 3 }, { version: '' }]) expect(readUpdateAnswer(bad)).toBeNull();
  });
});

describe('AI profiles', () => {
  const url = 'https://ai.example.test/openai/v1';

  it('has built-ins only with a default endpoint, stored once and without the key', () => {
    expect(builtinProfiles('')).toEqual([]);
    expect(profilesToSeed({}, '')).toBeNull();
    const seed = profilesToSeed({ 'app.theme': 'retro' }, url);
    expect(seed?.map((p) => [p.id, p.model, p.enableThinking])).toEqual([
      ['lc_flash_v1', 'LongCat-Flash-Chat', false],
      ['lc_think_v1', 'LongCat-Flash-Thinking', true],
      ['lc_think_2601_v1', 'LongCat-Flash-Thinking-2601', true],
    ]);
    expect(seed?.every((p) => p.baseUrl === url && p.apiKey === '')).toBe(true);
    // Stored already (even as an empty list): never again.
    expect(profilesToSeed({ ai_profiles: '[]' }, url)).toBeNull();
    expect(profilesToSeed({ ai_profiles: JSON.stringify(seed) }, url)).toBeNull();
  });

  it('reads stored profiles and drops those without an id', () => {
    const stored = JSON.stringify([
      { id: 'a', baseUrl: 'u', apiKey: 'k', model: 'm', enableThinking: true },
      { baseUrl: 'no id' },
      { id: 17, model: 'numeric id' },
      null,
    ]);
    expect(parseProfiles(stored).map((p) => [p.id, p.model, p.enableThinking])).toEqual([['a', 'm', true], ['17', 'numeric id', false]]);
    for (const bad of [undefined, '', 'not json', '{"id":"x"}']) expect(parseProfiles(bad)).toEqual([]);
  });

  it('assigns each mode its stored choice, else its preferred model, else the first, else "default"', () => {
    const list = builtinProfiles(url);
    expect(assignedProfile({}, list, 'task')).toBe('lc_flash_v1');
    expect(assignedProfile({}, list, 'mouthpiece')).toBe('lc_think_2601_v1');
    expect(assignedProfile({}, list, 'translate')).toBe('lc_flash_v1');
    expect(assignedProfile({ ai_assigned_profile_task: 'mine' }, list, 'task')).toBe('mine');
    const own = [{ id: '9', baseUrl: '', apiKey: 'k', model: 'gpt-4o', enableThinking: false }];
    expect(assignedProfile({}, own, 'mouthpiece')).toBe('9');
    expect(assignedProfile({}, [], 'task')).toBe('default');
  });

  it('replaces by id or appends; deleting resets the modes that pointed to it; built-ins stay', () => {
    const a = { id: 'a', baseUrl: 'u', apiKey: 'k', model: 'one', enableThinking: false };
    let list = upsertProfile([], a);
    list = upsertProfile(list, { ...a, id: 'b', model: 'two' });
    list = upsertProfile(list, { ...a, model: 'one, edited' });
    expect(list.map((p) => [p.id, p.model])).toEqual([['a', 'one, edited'], ['b', 'two']]);
    const settings = { ai_assigned_profile_task: 'b', ai_assigned_profile_translate: 'b', ai_assigned_profile_mouthpiece: 'a' };
    const r = removeProfile(list, 'b', settings);
    expect(r.profiles.map((p) => p.id)).toEqual(['a']);
    expect(r.resetModes).toEqual(['task', 'translate']);
    const withBuiltins = builtinProfiles(url);
    expect(removeProfile(withBuiltins, 'lc_flash_v1', {}).profiles).toHaveLength(3);
  });

  it.each([
    ['1024', 1024],
    ['500', 1024],
    ['4096', 4096],
    ['20000', 10000],
    ['abc', null],
    ['12.5', null],
    ['', null],
  ])('thinking budget %s -> %s', (text, want) => expect(clampBudget(text)).toBe(want));
});

describe('application chooser', () => {
  const installed = installedOptions([
    { name: 'Text Editor', path: 'org.gnome.TextEditor.desktop' },
    { name: 'Firefox Web Browser', path: 'firefox.desktop' },
    { name: 'Image Viewer', path: 'eog.desktop' },
    { name: 'Music Player', path: 'rhythmbox.desktop' },
    { name: 'Visual Studio Code', path: 'code.desktop' },
    { name: 'GIMP', path: 'gimp.desktop' },
  ]);

  it('probes by type', () => {
    expect(probeFor('image')?.extension).toBe('.png');
    expect(probeFor('code')?.extension).toBe('.txt');
    expect(probeFor('url')?.extension).toBe('.html');
    expect(probeFor('rtf')?.keywords).toEqual(['word', 'office', 'write']);
    expect(probeFor('file')).toEqual({ extension: '.txt', keywords: [] });
    expect(probeFor('video')).toBeNull();
  });

  it('recommends associated apps first, then keyword matches, and leaves unfit ones out of All', () => {
    const g = chooserGroups('image', [{ name: 'GIMP', path: 'gimp.desktop' }], installed);
    expect(g.recommended.map((o) => o.label)).toEqual(['GIMP', 'Image Viewer']);
    // Music and code are not for pictures.
    expect(g.all.map((o) => o.label)).toEqual(['Firefox Web Browser', 'Text Editor']);
    const v = chooserGroups('video', [], installed);
    expect(v.recommended).toEqual([]);
    expect(v.all.map((o) => o.label)).toEqual(['Firefox Web Browser', 'GIMP', 'Music Player']);
  });

  it('shows the chosen app, the system default in brackets, or nothing', () => {
    expect(chosenAppText('gimp.desktop', 'eog', installed, '[System Default]')).toBe('GIMP');
    expect(chosenAppText('C:\\Tools\\Paint.exe', undefined, installed, '[System Default]')).toBe('Paint');
    expect(chosenAppText(undefined, 'notepad.exe', installed, '[System Default]')).toBe('[System Default] (notepad)');
    expect(chosenAppText('', undefined, installed, '[System Default]')).toBeNull();
    expect(programName('/usr/share/applications/org.gnome.Loupe.desktop')).toBe('org.gnome.Loupe');
  });
});

describe('hotkey recorder', () => {
  const press = (key: string, mods: Partial<{ ctrl: boolean; shift: boolean; alt: boolean; meta: boolean }> = {}, code?: string) =>
    recordPress({ key, code, ctrlKey: !!mods.ctrl, shiftKey: !!mods.shift, altKey: !!mods.alt, metaKey: !!mods.meta });

  it.each([
    [press('k', { ctrl: true, alt: true }, 'KeyK'), { kind: 'hotkey', text: 'Ctrl+Alt+K' }],
    [press('K', { alt: true, ctrl: true, shift: true }, 'KeyK'), { kind: 'hotkey', text: 'Ctrl+Shift+Alt+K' }],
    [press('!', { ctrl: true, shift: true }, 'Digit1'), { kind: 'hotkey', text: 'Ctrl+Shift+1' }],
    [press(' ', { alt: true }, 'Space'), { kind: 'hotkey', text: 'Alt+Space' }],
    [press('F8'), { kind: 'hotkey', text: 'F8' }],
    [press('ArrowUp', { ctrl: true }), { kind: 'hotkey', text: 'Ctrl+ARROWUP' }],
    [press('v', { meta: true }, 'KeyV'), { kind: 'ignore' }], // Win held
    [press('Control', { ctrl: true }), { kind: 'ignore' }], // a modifier alone
    [press('Alt', { alt: true, ctrl: true }), { kind: 'ignore' }],
    [press('Escape'), { kind: 'cancel' }],
  ])('%#', (got, want) => expect(got).toEqual(want));

  it('refuses Win combinations by name', () => {
    for (const t of ['Win+V', 'Ctrl+Win+K', 'Super+A', 'meta+x']) expect(isWinHotkey(t)).toBe(true);
    for (const t of ['Ctrl+Alt+K', 'Alt+V', 'Ctrl+W']) expect(isWinHotkey(t)).toBe(false);
  });
});

describe('chat view', () => {
  it('names files from a name= part (decoded) or the last path segment', () => {
    expect(messageFileName('/download/123_abc?name=a%20b.txt')).toBe('a b.txt');
    expect(messageFileName('http://10.0.0.2:12345/download/uuid?name=%E6%8A%A5%E5%91%8A.pdf&key=k')).toBe('报告.pdf');
    expect(messageFileName('/home/me/Downloads/photo.png')).toBe('photo.png');
    expect(messageFileName('C:\\Users\\me\\clip.mp4')).toBe('clip.mp4');
  });

  it.each([
    ['iPhone 15', 'iP'],
    ['My iPad', 'iD'],
    ['Pixel (Android)', 'An'],
    ['我的手机', 'M'],
    ['小米手机 Android', 'An'],
    ['zed', 'Z'],
    ['', 'M'],
    ['😀 phone', '😀'],
  ])('avatar of %j is %j', (name, initial) => expect(avatarInitial(name)).toBe(initial));

  it('loads media from data URLs, local files, or the transfer server', () => {
    const local = (p: string) => `/file?path=${encodeURIComponent(p)}`;
    const server = { ip: '192.168.1.20', port: 12345 };
    expect(mediaSource({ content: 'data:image/png;base64,AAAA' }, server, local)).toBe('data:image/png;base64,AAAA');
    expect(mediaSource({ content: '/download/t?name=a.png', file_path: '/home/me/a.png' }, server, local)).toBe('/file?path=%2Fhome%2Fme%2Fa.png');
    expect(mediaSource({ content: '/download/t?name=a.png', file_path: null }, server, local)).toBe('http://192.168.1.20:12345/download/t?name=a.png');
    expect(mediaSource({ content: '/download/t?name=a.png' }, null, local)).toBe('');
  });

  it('grows the input between 40 and 120 px and follows new messages near the bottom only', () => {
    expect([10, 40, 77, 120, 400].map(inputHeight)).toEqual([40, 40, 77, 120, 120]);
    expect(followsNewMessages(1000, 1400, 400)).toBe(true); // at the bottom
    expect(followsNewMessages(951, 1400, 400)).toBe(true); // 49 px up
    expect(followsNewMessages(950, 1400, 400)).toBe(false); // 50 px up: the user is reading

  });

  it('offers a save name from the file, else a default', () => {
    expect(defaultSaveName({ content: '/download/x?name=cat.jpg', file_path: '/tmp/in/cat.jpg' }, 'image')).toBe('cat.jpg');
    expect(defaultSaveName({ content: 'data:image/png;base64,AAAA' }, 'image')).toBe('image.png');
    expect(defaultSaveName({ content: '' }, 'video')).toBe('video.mp4');
  });
});

describe('paths and texts', () => {
  it('joins and compares paths of either kind', () => {
    expect(joinPath('/home/me/.local/share/com.nubo.app', 'clipboard.db')).toBe('/home/me/.local/share/com.nubo.app/clipboard.db');
    expect(joinPath('/data/', 'clipboard.db')).toBe('/data/clipboard.db');
    expect(joinPath('D:\\Nubo', 'clipboard.db')).toBe('D:\\Nubo\\clipboard.db');
    expect(samePath('/data/nubo/', '/data/nubo')).toBe(true);
    expect(samePath('/data/Nubo', '/data/nubo')).toBe(false);
    expect(samePath('D:\\Nubo\\', 'd:/nubo')).toBe(true);
    expect(parentFolder('/home/me/a.txt')).toBe('/home/me');
    expect(parentFolder('/a.txt')).toBe('/');
  });

  it('has every panel text in Chinese too', () => {
    for (const key of ['groupGeneral', 'globalHotkey', 'winKeyWarning', 'moveDataConfirm', 'dropToSend', 'savedClickOpen']) {
      expect(translate('zh', key)).not.toBe(translate('en', key));
    }
    expect(translate('en', 'moveDataConfirm', { path: '/x' })).toContain('New path: /x');
  });
});
