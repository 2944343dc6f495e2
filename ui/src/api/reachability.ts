import { isAxiosError } from "axios";
import { create } from "zustand";

/** Whether the last request found the service out of reach. */
export const useReachability = create<{ unreachable: boolean }>()(() => ({ unreachable: false }));

/**
 * A failure without any answer: the connection was refused, the name not
 * found, the network is gone. An answer of any status means the service is
 * there; a request the caller abandoned says nothing either way.
 */
export function isUnreachable(failure: unknown): boolean {
  return isAxiosError(failure) && !failure.response && failure.code === "ERR_NETWORK";
}

function heard(reachable: boolean) {
  if (useReachability.getState().unreachable === reachable) useReachability.setState({ unreachable: !reachable });
}

type Sender = Record<"get" | "post" | "patch", (...args: never[]) => Promise<unknown>>;

/** Notes of every request whether the service answered. */
export function watchReachability<T extends Sender>(sender: T): T {
  const watch =
    <A extends never[]>(send: (...args: A) => Promise<unknown>) =>
    (...args: A) =>
      send(...args).then(
        (answer) => {
          heard(true);
          return answer;
        },
        (failure: unknown) => {
          if (isUnreachable(failure)) heard(false);
          else if (isAxiosError(failure) && failure.response) heard(true);
          throw failure;
        },
      );
  return { ...sender, get: watch(sender.get), post: watch(sender.post), patch: watch(sender.patch) };
}
