import type { UploadImageResponse } from "@contract";
import { serviceClient } from "../../api/serviceClient.ts";

/** Sends a product image as the one part `file`; the answer's key names it. */
export function uploadImage(file: File): Promise<UploadImageResponse> {
  const form = new FormData();
  form.append("file", file, file.name);
  return serviceClient.post<UploadImageResponse>("/api/upload/image", form, {
    headers: { "Content-Type": "multipart/form-data" },
  });
}
