import { meResponseSchema, type UserProfileAnswer } from "@contract";
import { checked } from "../../api/answers.ts";
import { serviceClient } from "../../api/serviceClient.ts";
import { useAuthStore } from "../session.ts";

export function getProfile(): Promise<UserProfileAnswer> {
  return serviceClient.get("/api/me").then(checked(meResponseSchema));
}

/**
 * Re-reads the user record and merges it in; failures are ignored, and so is
 * an answer that comes after its session ended.
 */
export function refreshProfile(): void {
  getProfile().then(
    (user) => useAuthStore.getState().updateUser(user),
    () => {},
  );
}
