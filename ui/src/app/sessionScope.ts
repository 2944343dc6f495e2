import type { QueryClient } from "@tanstack/react-query";
import { resetDraft } from "../create/index.ts";
import { forgetGalleryThumbnails } from "../gallery/index.ts";
import { onSessionChange } from "../session/index.ts";

/**
 * What the run holds belongs to the account signed in. A sign-out stops the
 * reads in flight and keeps the rest for the same seller's return; a sign-in
 * of another account drops the read cache, the draft and the gallery's copies of the previous one.
 */
export function scopeToSession(client: QueryClient): () => void {
  return onSessionChange((change) => {
    if (change.kind === "ended") {
      void client.cancelQueries();
    } else if (!change.sameAccount) {
      client.clear();
      resetDraft();
      forgetGalleryThumbnails();
    }
  });
}
