import { describe, expect, it } from 'vitest';
import { isWebLink, pingUrl, readBroadcasts } from '../src/logic/announcements';

describe('announcements', () => {
  it.each([
    ['news.example', 'https://news.example/api/v1/ping?id=dev%201&v=0.2.0'],
    ['http://127.0.0.1:9/', 'http://127.0.0.1:9/api/v1/ping?id=dev%201&v=0.2.0'],
  ])('ping address for %j', (host, url) => {
    expect(pingUrl(host, 'dev 1')).toBe(url);
  });

  it('keeps well-formed broadcasts that were not dismissed', () => {
    const answer = {
      broadcasts: [
        { id: 1, type: 'info', title: 'Hi', message: 'New version', link: 'https://x.example', linkText: 'More' },
        { id: 'old', type: 'info', title: 'Old', message: 'seen' },
        { type: 'no id' },
        null,
        { id: 3, title: 42, message: '<b>x</b>' },
      ],
    };
    expect(readBroadcasts(answer, ['old'])).toEqual([
      { id: '1', type: 'info', title: 'Hi', message: 'New version', link: 'https://x.example', linkText: 'More' },
      { id: '3', type: '', title: '', message: '<b>x</b>', link: undefined, linkText: undefined },
    ]);
    expect(readBroadcasts({ broadcasts: 'nope' }, [])).toEqual([]);
    expect(readBroadcasts(null, [])).toEqual([]);
  });

  it.each([
    ['https://x.example/a', true],
    ['HTTP://x.example', true],
    ['javascript:alert(1)', false],
    ['file:///etc/passwd', false],
    [undefined, false],
  ])('link %j may be opened: %j', (link, ok) => {
    expect(isWebLink(link)).toBe(ok);
  });
});
