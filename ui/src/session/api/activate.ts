import { activateResponseSchema, type ActivateAnswer, type ActivateRequest } from "@contract";
import { checked } from "../../api/answers.ts";
import { serviceClient } from "../../api/serviceClient.ts";

/** Signs in with an account code; the answer carries the token and the user. */
export function activate(code: string): Promise<ActivateAnswer> {
  const body: ActivateRequest = { code };
  return serviceClient.post("/api/auth/activate", body).then(checked(activateResponseSchema));
}
