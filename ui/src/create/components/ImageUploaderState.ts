import { create } from "zustand";
import { errorText } from "../../api/errorText.ts";
import { uploadImage } from "../api/uploadImage.ts";
import { afterPaint } from "../../theme/afterPaint.ts";
import { useDraftStore } from "../draftStore.ts";
import { makeCopy, photoShownAgain } from "./previewThumbnail.ts";

interface DraftImage {
  url: string;
  preview: string;
  name: string;
}

interface RunningUpload {
  /** What the draft showed before this upload, for a cancel to put back. */
  before: DraftImage;
  preview: string;
  name: string;
  stop: () => void;
}

interface UploadState {
  running: RunningUpload | null;
  /** Whole percent of the file sent, or none while its size is unknown. */
  percent: number | null;
  failure: string | null;
}

/**
 * The photo upload lives beside the draft rather than in the view, so leaving
 * the home view and coming back shows the upload as it is, never a stale
 * state; its end writes into the draft only while the draft still shows it.
 */
export const useImageUpload = create<UploadState>()(() => ({ running: null, percent: null, failure: null }));

const shows = (image: DraftImage) => {
  const d = useDraftStore.getState();
  return d.productImageUrl === "" && d.productImagePreview === image.preview && d.productImageName === image.name;
};

/** How long a slow upload keeps the photo's small copy waiting. */
export const COPY_WAIT_MS = 1000;

/** Uploads `file` as the draft's photo, shown meanwhile from `preview`. */
export async function startUpload(file: File, preview: string): Promise<void> {
  const draft = useDraftStore.getState();
  const before = { url: draft.productImageUrl, preview: draft.productImagePreview, name: draft.productImageName };
  const mine: DraftImage = { url: "", preview, name: file.name };
  const controller = new AbortController();
  let unwatch = () => {};
  const upload: RunningUpload = {
    before,
    preview,
    name: file.name,
    stop: () => {
      unwatch();
      controller.abort();
    },
  };
  const current = () => useImageUpload.getState().running === upload;

  draft.setProductImage("", preview, file.name);
  useImageUpload.setState({ running: upload, percent: 0, failure: null });
  // The draft moving on without it (another account's empty draft, a task
  // the service lost) ends the upload: its answer has nowhere to go.
  unwatch = useDraftStore.subscribe(() => {
    if (!shows(mine) && current()) {
      upload.stop();
      useImageUpload.setState({ running: null });
    }
  });

  // The card's small copy of the photo is decoded once the file has been
  // sent: decoding it while the file is read and sent held the page's thread
  // up. A slow line delays it by COPY_WAIT_MS at most.
  let copyLater: ReturnType<typeof setTimeout> | undefined;
  try {
    // The card showing the photo is painted before the file is read and sent.
    await afterPaint();
    copyLater = setTimeout(() => makeCopy(preview), COPY_WAIT_MS);
    const answer = await uploadImage(file, {
      signal: controller.signal,
      onProgress: (sent, total) => {
        if (total && sent >= total) makeCopy(preview);
        if (current()) useImageUpload.setState({ percent: total ? Math.min(100, Math.round((sent / total) * 100)) : null });
      },
    });
    if (current() && shows(mine)) useDraftStore.getState().setProductImage(answer.key, preview, file.name);
  } catch (failure) {
    if (current()) useImageUpload.setState({ failure: errorText(failure) });
  } finally {
    clearTimeout(copyLater);
    makeCopy(preview);
    unwatch();
    if (current()) useImageUpload.setState({ running: null });
  }
}

/** Stops the running upload; the draft shows again what it showed before. */
export function cancelUpload(): void {
  const { running } = useImageUpload.getState();
  if (!running) return;
  useImageUpload.setState({ running: null, failure: null });
  running.stop();
  if (shows({ url: "", preview: running.preview, name: running.name })) {
    useDraftStore.getState().setProductImage(running.before.url, running.before.preview, running.before.name);
    photoShownAgain(running.before.preview);
  }
}

/** A failure text belongs to one showing of the view. */
export function forgetUploadFailure(): void {
  if (!useImageUpload.getState().running) useImageUpload.setState({ failure: null });
}
