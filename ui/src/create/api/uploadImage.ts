import { uploadImageResponseSchema, type UploadImageAnswer } from "@contract";
import { checked } from "../../api/answers.ts";
import { serviceClient } from "../../api/serviceClient.ts";

export interface UploadOptions {
  /** Aborting it stops the upload. */
  signal?: AbortSignal;
  onProgress?: (sent: number, total: number | undefined) => void;
}

/** Sends a product image as the one part `file`; the answer's key names it. */
export function uploadImage(file: File, { signal, onProgress }: UploadOptions = {}): Promise<UploadImageAnswer> {
  const form = new FormData();
  form.append("file", file, file.name);
  return serviceClient
    .post("/api/upload/image", form, {
      headers: { "Content-Type": "multipart/form-data" },
      signal,
      onUploadProgress: onProgress,
    })
    .then(checked(uploadImageResponseSchema));
}
