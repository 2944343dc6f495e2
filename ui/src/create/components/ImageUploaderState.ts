import { create } from "zustand";
import { errorText } from "../../api/errorText.ts";
import { uploadImage } from "../api/uploadImage.ts";
import { afterPaint } from "../../theme/afterPaint.ts";
import { productById, setProductImageOf, useDraftStore } from "../draftStore.ts";
import { makeCopy, photoShownAgain } from "./previewThumbnail.ts";
import { keepSmallCopy } from "./productThumbnail.ts";

interface DraftImage {
  url: string;
  preview: string;
  name: string;
  thumbnail: string;
}

interface RunningUpload {
  /** What the product showed before this upload, for a cancel to put back. */
  before: DraftImage;
  preview: string;
  name: string;
  stop: () => void;
}

/** The upload of one product's photo. */
export interface ProductUpload {
  running: RunningUpload | null;
  /** Whole percent of the file sent, or none while its size is unknown. */
  percent: number | null;
  failure: string | null;
}

interface UploadState {
  /** By product id; a product without an entry has no upload and no failure. */
  uploads: Record<string, ProductUpload>;
}

const IDLE: ProductUpload = { running: null, percent: null, failure: null };

/**
 * Photo uploads live beside the products rather than in the view, so
 * leaving the home view or the product and coming back shows the upload as
 * it is, never a stale state; each ends in its own product, and only while
 * that product still shows it. Each product has one upload at a time.
 */
export const useImageUpload = create<UploadState>()(() => ({ uploads: {} }));

export const uploadOf = (s: UploadState, productId: string): ProductUpload => s.uploads[productId] ?? IDLE;

function setUpload(productId: string, change: Partial<ProductUpload>) {
  useImageUpload.setState((s) => ({ uploads: { ...s.uploads, [productId]: { ...uploadOf(s, productId), ...change } } }));
}

const shows = (productId: string, image: Pick<DraftImage, "preview" | "name">) => {
  const p = productById(productId);
  return !!p && p.productImageUrl === "" && p.productImagePreview === image.preview && p.productImageName === image.name;
};

/** How long a slow upload keeps the photo's small copy waiting. */
export const COPY_WAIT_MS = 1000;

/** Uploads `file` as the photo of the product in view, shown meanwhile from `preview`. */
export async function startUpload(file: File, preview: string): Promise<void> {
  const productId = useDraftStore.getState().productId;
  const product = productById(productId)!;
  const before: DraftImage = {
    url: product.productImageUrl,
    preview: product.productImagePreview,
    name: product.productImageName,
    thumbnail: product.thumbnail,
  };
  const mine = { preview, name: file.name };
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
  const current = () => uploadOf(useImageUpload.getState(), productId).running === upload;

  setProductImageOf(productId, "", preview, file.name);
  setUpload(productId, { running: upload, percent: 0, failure: null });
  // The product moving on without it (removed, another account's list, a
  // task the service lost) ends the upload: its answer has nowhere to go.
  unwatch = useDraftStore.subscribe(() => {
    if (!shows(productId, mine) && current()) {
      upload.stop();
      setUpload(productId, { running: null });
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
        if (current()) setUpload(productId, { percent: total ? Math.min(100, Math.round((sent / total) * 100)) : null });
      },
    });
    if (current() && shows(productId, mine)) {
      setProductImageOf(productId, answer.key, preview, file.name);
      keepSmallCopy(productId, answer.key, preview);
    }
  } catch (failure) {
    if (current()) setUpload(productId, { failure: errorText(failure) });
  } finally {
    clearTimeout(copyLater);
    makeCopy(preview);
    unwatch();
    if (current()) setUpload(productId, { running: null });
  }
}

/** Stops the running upload of a product; it shows again what it showed before. */
export function cancelUpload(productId = useDraftStore.getState().productId): void {
  const { running } = uploadOf(useImageUpload.getState(), productId);
  if (!running) return;
  setUpload(productId, { running: null, failure: null });
  running.stop();
  if (shows(productId, running)) {
    const { url, preview, name, thumbnail } = running.before;
    setProductImageOf(productId, url, preview, name, thumbnail);
    photoShownAgain(preview);
  }
}

/** A failure text belongs to one showing of the view. */
export function forgetUploadFailure(productId: string): void {
  const upload = uploadOf(useImageUpload.getState(), productId);
  if (!upload.running && upload.failure !== null) setUpload(productId, { failure: null });
}
