import type { TokenVault } from "./tokenVault.ts";

interface HostBridge {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
}

function bridge(): HostBridge {
  const host = (globalThis as { __HOST_BRIDGE__?: HostBridge }).__HOST_BRIDGE__;
  if (!host) throw new Error("the host bridge is not available");
  return host;
}

/** The host protects the token with a key that only the OS user can read. */
export const hostTokenVault: TokenVault = {
  async protect(token) {
    const text = await bridge().invoke("plugin:vault|protect", { text: token });
    if (typeof text !== "string") throw new Error("the host returned no protected text");
    return text;
  },
  async unprotect(text) {
    const token = await bridge().invoke("plugin:vault|unprotect", { text });
    return typeof token === "string" ? token : null;
  },
};
