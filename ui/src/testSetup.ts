// Unit tests only. Preact runs a render's effects on the next frame, or 35 ms
// later when no frame comes; a test file that ends within that time would
// have the timer fire after its page is gone. Waiting for it here keeps it
// in the page.
import { afterAll, vi } from "vitest";

afterAll(async () => {
  if (!vi.isFakeTimers()) await new Promise((r) => setTimeout(r, 50));
});
