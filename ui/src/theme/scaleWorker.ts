// Scales an image down to the size it is drawn at, on a thread of its own:
// decoding a photo of up to 10 MiB, or scaling a list's thumbnails while
// painting them, holds the page's thread up for longer than a frame.
export interface ScaleAsk {
  /** Tells the answer apart when one worker takes several asks. */
  id: number;
  /** The image itself, or the address to fetch it from. */
  source: Blob | string;
  /** Device pixels of the box the image covers. */
  width: number;
  height: number;
  type: "image/png" | "image/jpeg";
}

export interface ScaleAnswer {
  id: number;
  /** None when the image could not be read, fetched or decoded. */
  small: Blob | null;
}

const scope = self as unknown as {
  onmessage: ((event: MessageEvent<ScaleAsk>) => void) | null;
  postMessage: (answer: ScaleAnswer) => void;
};

async function scaled({ source, width, height, type }: ScaleAsk): Promise<Blob> {
  let blob: Blob;
  if (typeof source === "string") {
    const answer = await fetch(source, { credentials: "omit" });
    if (!answer.ok) throw new Error(`HTTP ${String(answer.status)}`);
    blob = await answer.blob();
  } else blob = source;
  const image = await createImageBitmap(blob);
  // The box crops the image to cover it, so the side that fills it first
  // sets the scale; never scaled up.
  const scale = Math.min(1, Math.max(width / image.width, height / image.height));
  const w = Math.max(1, Math.round(image.width * scale));
  const h = Math.max(1, Math.round(image.height * scale));
  const canvas = new OffscreenCanvas(w, h);
  const context = canvas.getContext("2d");
  if (!context) throw new Error("no 2d context");
  context.imageSmoothingQuality = "high";
  context.drawImage(image, 0, 0, w, h);
  image.close();
  return canvas.convertToBlob(type === "image/jpeg" ? { type, quality: 0.92 } : { type });
}

scope.onmessage = async ({ data }) => {
  let small: Blob | null = null;
  try {
    small = await scaled(data);
  } catch {
    small = null;
  }
  scope.postMessage({ id: data.id, small });
};
