import { useAuthStore } from "../session/index.ts";
import { forgetThumbnails } from "./components/previewThumbnail.ts";
import { holdProductsOf } from "./draftStore.ts";
import { accountOf } from "./unfinishedTasks.ts";

/** The products of the account signed in now; a sign-out keeps them for the same seller's return. */
export function holdProductsOfSignedIn(): void {
  holdProductsOf(accountOf(useAuthStore.getState().user));
}

/** Another account signed in: its own list (or an empty one), and the former one's photos go. */
export function resetDraft(): void {
  holdProductsOf(accountOf(useAuthStore.getState().user), true);
  forgetThumbnails();
}
