import { uploadImageResponseSchema, type UploadImageAnswer } from "@contract";
import { checked } from "../../api/answers.ts";
import { serviceClient } from "../../api/serviceClient.ts";

/** Sends a product image as the one part `file`; the answer's key names it. */
export function uploadImage(file: File): Promise<UploadImageAnswer> {
  const form = new FormData();
  form.append("file", file, file.name);
  return serviceClient
    .post("/api/upload/image", form, { headers: { "Content-Type": "multipart/form-data" } })
    .then(checked(uploadImageResponseSchema));
}
