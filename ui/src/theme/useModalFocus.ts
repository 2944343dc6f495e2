import { useEffect, useRef, useState, type RefObject } from "react";

const FOCUSABLE = [
  "a[href]",
  "button:not([disabled])",
  "input:not([disabled]):not([type=hidden])",
  "textarea:not([disabled])",
  "select:not([disabled])",
  '[tabindex]:not([tabindex="-1"])',
].join(",");

function focusables(root: HTMLElement): HTMLElement[] {
  return Array.from(root.querySelectorAll<HTMLElement>(FOCUSABLE)).filter((el) => !el.closest("[inert]"));
}

// Open dialogs, the latest last: only that one holds the keyboard.
const open: HTMLElement[] = [];

function focusInto(dialog: HTMLElement) {
  const target =
    dialog.querySelector<HTMLElement>("[data-autofocus]:not([disabled])") ?? focusables(dialog)[0] ?? dialog;
  target.focus();
}

/**
 * Makes the element a modal dialog for the keyboard: focus moves into it when
 * it opens (to the control marked `data-autofocus`, else the first control,
 * else the dialog itself, which needs tabIndex -1), Tab and Shift+Tab stay
 * inside, Esc calls `onEscape` where closing is allowed, and once it is gone
 * focus returns to what had it before. When the control that held focus goes
 * away (the dialog changed its content), focus moves in again; `focusKey`
 * names such a change.
 */
export function useModalFocus(
  ref: RefObject<HTMLElement | null>,
  onEscape?: (() => void) | null,
  focusKey?: unknown,
): void {
  // Taken while drawing, before any control inside takes focus on its own.
  const [before] = useState(() => (document.activeElement instanceof HTMLElement ? document.activeElement : null));
  const escape = useRef(onEscape);
  useEffect(() => {
    escape.current = onEscape;
  });

  useEffect(() => {
    const dialog = ref.current;
    if (!dialog) return;
    open.push(dialog);

    const onKey = (event: KeyboardEvent) => {
      if (open[open.length - 1] !== dialog || event.defaultPrevented) return;
      if (event.key === "Escape") {
        if (!escape.current) return;
        event.preventDefault();
        escape.current();
        return;
      }
      if (event.key !== "Tab") return;
      const items = focusables(dialog);
      const active = document.activeElement;
      event.preventDefault();
      if (items.length === 0) {
        dialog.focus();
        return;
      }
      const at = active instanceof HTMLElement ? items.indexOf(active) : -1;
      const next = event.shiftKey
        ? at <= 0
          ? items[items.length - 1]!
          : items[at - 1]!
        : at === -1 || at === items.length - 1
          ? items[0]!
          : items[at + 1]!;
      next.focus();
    };
    document.addEventListener("keydown", onKey, true);
    return () => {
      document.removeEventListener("keydown", onKey, true);
      open.splice(open.indexOf(dialog), 1);
      // Back to the opener, unless focus has already gone somewhere on purpose.
      const now = document.activeElement;
      if (before?.isConnected && (now === null || now === document.body || dialog.contains(now))) before.focus();
    };
  }, [ref, before]);

  useEffect(() => {
    const dialog = ref.current;
    if (dialog && !dialog.contains(document.activeElement)) focusInto(dialog);
  }, [ref, focusKey]);
}
