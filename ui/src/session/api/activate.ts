import type { ActivateRequest, ActivateResponse } from "@contract";
import { serviceClient } from "../../api/serviceClient.ts";

/** Signs in with an account code; the answer carries the token and the user. */
export function activate(code: string): Promise<ActivateResponse> {
  const body: ActivateRequest = { code };
  return serviceClient.post<ActivateResponse>("/api/auth/activate", body);
}
