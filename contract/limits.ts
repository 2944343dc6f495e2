// Limits both sides check, counted the same way on both: text in Unicode
// code points, so an emoji counts as one character, as a user sees it.

/**
 * The selling point. At least the minimum after white space is trimmed from
 * both ends; the interface refuses typing past the maximum and the service
 * checks the trimmed text against it, so what the interface sends passes.
 */
export const VALUE_PROP_MIN_LENGTH = 5;
export const VALUE_PROP_MAX_LENGTH = 200;

/** The largest product image, in bytes (10 MiB). */
export const MAX_IMAGE_BYTES = 10 * 1024 * 1024;

/** The length of `text` in code points; a lone surrogate counts as one. */
export function codePointLength(text: string): number {
  let n = 0;
  for (let i = 0; i < text.length; i++) {
    const unit = text.charCodeAt(i);
    if (unit >= 0xd800 && unit <= 0xdbff && i + 1 < text.length) {
      const next = text.charCodeAt(i + 1);
      if (next >= 0xdc00 && next <= 0xdfff) i++;
    }
    n++;
  }
  return n;
}
