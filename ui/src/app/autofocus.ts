/**
 * Focuses an element marked `autofocus` whenever it is added under `root`.
 * The runtime only sets the attribute, and the browser honours it for the
 * first such element of a document alone, so a screen shown later (the
 * sign-in screen after a sign-out) would not take the focus by itself.
 */
export function focusAutofocusOnInsert(root: Node): MutationObserver {
  const observer = new MutationObserver((records) => {
    for (const record of records)
      for (const node of record.addedNodes) {
        if (!(node instanceof HTMLElement)) continue;
        const target = node.matches("[autofocus]") ? node : node.querySelector<HTMLElement>("[autofocus]");
        if (target) {
          target.focus();
          return;
        }
      }
  });
  observer.observe(root, { childList: true, subtree: true });
  return observer;
}
