// Text helpers that work on Unicode code points, so a cut never splits a surrogate pair.

export function codePointLength(text: string): number {
  let n = 0;
  for (const _ of text) n++;
  return n;
}

export function firstCodePoints(text: string, count: number): string {
  let out = '';
  let n = 0;
  for (const ch of text) {
    if (n++ >= count) break;
    out += ch;
  }
  return out;
}

// The preview after an AI answer: line breaks become spaces, cut to 100 characters plus "...".
export function previewOf(answer: string): string {
  const flat = answer.replace(/\r\n|\r|\n/g, ' ');
  return codePointLength(flat) > 100 ? firstCodePoints(flat, 100) + '...' : flat;
}

// A hidden sensitive text: its first 3 characters, "...", and its length.
export function maskedText(content: string, charsWord: string): string {
  return `${firstCodePoints(content, 3)}... (${codePointLength(content)} ${charsWord})`;
}

// An AI answer of the form "[[QUESTION:...]]" asks the user for more; returns the question.
export function questionOf(answer: string): string | null {
  const m = /^\[\[QUESTION:([\s\S]*)\]\]$/.exec(answer.trim());
  return m ? m[1].trim() : null;
}

// The follow-up task sent after the user answered the AI's question.
export function supplementPrompt(original: string, supplement: string): string {
  return (
    `这是我之前的原始意图：\n"${original}"\n\n这是我补充的信息：\n"${supplement}"\n\n` +
    '请结合以上信息完成任务。'
  );
}

// The name of the (first) file of a path list, for video and file captions.
export function fileName(paths: string): string {
  const first = paths.split('\n').find((p) => p.trim() !== '') ?? paths;
  const parts = first.trim().split(/[\\/]/);
  return parts[parts.length - 1] || first;
}
