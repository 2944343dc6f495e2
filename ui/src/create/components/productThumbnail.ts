import { MAX_THUMBNAIL_CHARS } from "../productRecord.ts";
import { patchProduct, productById } from "../draftStore.ts";
import { copyMade } from "./previewThumbnail.ts";

/** CSS pixels of the kept copy: the image card's thumbnail, the largest place it is drawn. */
export const KEPT_SIDE = 56;
// Lower qualities are tried until the copy fits what a product may keep.
const QUALITIES = [0.8, 0.65, 0.5, 0.35];

/** Encodes at falling qualities until one fits; empty when none does. */
export function smallestFitting(encode: (quality: number) => string, limit = MAX_THUMBNAIL_CHARS): string {
  for (const quality of QUALITIES) {
    const data = encode(quality);
    if (data.startsWith("data:image/") && data.length <= limit) return data;
  }
  return "";
}

/** The kept copy: the card's small copy cropped square and written as a JPEG data URL of a few KB. */
async function keptCopy(smallUrl: string): Promise<string> {
  const image = new Image();
  image.src = smallUrl;
  await image.decode();
  const canvas = document.createElement("canvas");
  canvas.width = canvas.height = KEPT_SIDE;
  const context = canvas.getContext("2d");
  if (!context) return "";
  const side = Math.min(image.naturalWidth, image.naturalHeight);
  context.drawImage(
    image,
    (image.naturalWidth - side) / 2,
    (image.naturalHeight - side) / 2,
    side,
    side,
    0,
    0,
    KEPT_SIDE,
    KEPT_SIDE,
  );
  return smallestFitting((quality) => canvas.toDataURL("image/jpeg", quality));
}

/**
 * Keeps a small copy of a product's uploaded photo with the product, once
 * the card's copy is made, for the list, the headers and the next start;
 * only while the product still shows that photo.
 */
export function keepSmallCopy(productId: string, key: string, preview: string): void {
  void copyMade(preview)
    .then((small) => (small ? keptCopy(small) : ""))
    .catch(() => "")
    .then((thumbnail) => {
      const p = productById(productId);
      if (thumbnail && p && p.productImageUrl === key && p.productImagePreview === preview)
        patchProduct(productId, { thumbnail });
    });
}
