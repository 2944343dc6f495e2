/**
 * Resolves once the page has painted what is in the DOM now: work that would
 * compete with that paint for the processor (a decode on a worker, a large
 * upload) starts after it instead.
 */
export function afterPaint(): Promise<void> {
  return new Promise((resolve) => {
    if (typeof requestAnimationFrame === "undefined") setTimeout(resolve);
    else requestAnimationFrame(() => setTimeout(resolve));
  });
}
