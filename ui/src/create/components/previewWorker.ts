// Scales a chosen photo down to the size of its preview, on a thread of its
// own: decoding a 10 MiB photo on the page's thread holds it up for longer
// than a frame.
interface Ask {
  file: Blob;
  /** Device pixels of the preview's shorter side. */
  side: number;
}

const scope = self as unknown as {
  onmessage: ((event: MessageEvent<Ask>) => void) | null;
  postMessage: (answer: Blob | null) => void;
};

scope.onmessage = async ({ data: { file, side } }) => {
  try {
    const photo = await createImageBitmap(file);
    // The preview crops to cover its box, so the shorter side sets the scale.
    const scale = Math.min(1, side / Math.min(photo.width, photo.height));
    const width = Math.max(1, Math.round(photo.width * scale));
    const height = Math.max(1, Math.round(photo.height * scale));
    const canvas = new OffscreenCanvas(width, height);
    const context = canvas.getContext("2d");
    if (!context) throw new Error("no 2d context");
    context.imageSmoothingQuality = "high";
    context.drawImage(photo, 0, 0, width, height);
    photo.close();
    scope.postMessage(await canvas.convertToBlob({ type: "image/png" }));
  } catch {
    scope.postMessage(null);
  }
};
