export { HostChannel, HostResource, invokeHost, openWithSystem } from "./host";
export type { HostBridge, InvokeOptions } from "./host";
export { showNotification } from "./notifications";
export type { DesktopNotification } from "./notifications";
