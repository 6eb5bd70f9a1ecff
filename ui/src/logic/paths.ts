// Paths as the core gives them: "/" on this desktop, "\" on Windows.

export function joinPath(folder: string, name: string): string {
  const sep = folder.includes('\\') && !folder.includes('/') ? '\\' : '/';
  return folder.endsWith(sep) ? folder + name : folder + sep + name;
}

function normalised(p: string): string {
  const trimmed = p.replace(/[\\/]+$/, '');
  return /^[A-Za-z]:|\\/.test(p) ? trimmed.replace(/\//g, '\\').toLowerCase() : trimmed;
}

export function samePath(a: string, b: string): boolean {
  return normalised(a) === normalised(b);
}

// The folder a file is in.
export function parentFolder(path: string): string {
  const cut = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  if (cut < 0) return path;
  return cut === 0 ? path.slice(0, 1) : path.slice(0, cut);
}
