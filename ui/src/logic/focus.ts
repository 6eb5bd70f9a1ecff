// Where the keyboard focus goes when what had it goes away. It must never stay on the page
// body: there a typed "v" counts as the Win+V hotkey and hides the window.

let fallback: () => HTMLElement | null = () => null;

// The page names its resting place for the focus (the search box, or the open panel's field).
export function setFocusFallback(find: () => HTMLElement | null): void {
  fallback = find;
}

const FOCUSABLE = 'button, [href], input, select, textarea, [tabindex]:not([tabindex="-1"])';

// The controls of `root` that Tab reaches, in document order.
export function focusableIn(root: HTMLElement): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(FOCUSABLE)].filter(
    (el) => !(el as HTMLButtonElement).disabled && el.getClientRects().length > 0,
  );
}

function usable(el: Element | null): el is HTMLElement {
  return el instanceof HTMLElement && el.isConnected && el !== document.body && el.getClientRects().length > 0;
}

// Gives the focus back to `saved` when it is still on the page (or to the control that took its
// place: the same data-action in the same card or header), else to the resting place.
export function restoreFocus(saved: Element | null): void {
  if (usable(saved)) return saved.focus();
  const action = saved?.getAttribute('data-action');
  if (action) {
    const twin = document.querySelector(`[data-action="${CSS.escape(action)}"]`);
    if (usable(twin)) return twin.focus();
  }
  fallback()?.focus();
}

// Whether the focus is nowhere in particular (the body, or nothing).
export function focusIsLost(): boolean {
  const el = document.activeElement;
  return el === null || el === document.body || el === document.documentElement;
}

// Moves a lost focus to the resting place; true when it did.
export function rescueFocus(): boolean {
  if (!focusIsLost()) return false;
  const target = fallback();
  if (!target) return false;
  target.focus();
  return document.activeElement === target;
}
