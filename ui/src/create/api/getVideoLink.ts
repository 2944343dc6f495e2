import { downloadResponseSchema } from "@contract";
import { checked } from "../../api/answers.ts";
import { InterfaceError } from "../../api/errorText.ts";
import { serviceClient } from "../../api/serviceClient.ts";
import type { TaskId } from "../draftStore.ts";
import { taskPath } from "./getTask.ts";

/** A download link of the task's video; the service's links expire, so ask each time. */
export async function getVideoLink(id: TaskId): Promise<string> {
  const url = checked(downloadResponseSchema)(await serviceClient.get(`${taskPath(id)}/download`))?.download_url;
  if (typeof url !== "string" || url === "") throw new InterfaceError("服务端未返回下载链接");
  return url;
}
