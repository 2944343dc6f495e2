// Desktop notifications through the host.
import { HostChannel, invokeHost } from "./host";

export interface DesktopNotification {
  /** One notification per tag: a newer one with the same tag replaces it. */
  tag: string;
  title: string;
  body: string;
}

/**
 * Asks the host to show a notification; `onClick` runs when the user clicks
 * it (the host has raised the window by then). Resolves with whether a
 * notification service took it; a desktop without one is not a failure.
 */
export async function showNotification(notification: DesktopNotification, onClick: () => void): Promise<boolean> {
  const channel = new HostChannel<unknown>(() => onClick());
  try {
    return (await invokeHost("plugin:notification|notify", { ...notification, onAction: channel })) === true;
  } catch (failure) {
    // The host will never use the channel.
    window.__HOST_BRIDGE__?.unregisterCallback(channel.id);
    throw failure;
  }
}
