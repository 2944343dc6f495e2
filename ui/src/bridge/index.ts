export { HostChannel, HostResource, invokeHost, openWithSystem } from "./host";
export type { HostBridge, InvokeOptions } from "./host";
