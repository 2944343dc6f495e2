import { invokeHost } from "../bridge/index.ts";
import type { TokenVault } from "./tokenVault.ts";

/** The host protects the token with a key that only the OS user can read. */
export const hostTokenVault: TokenVault = {
  async protect(token) {
    const text = await invokeHost("plugin:vault|protect", { text: token });
    if (typeof text !== "string") throw new Error("the host returned no protected text");
    return text;
  },
  async unprotect(text) {
    const token = await invokeHost("plugin:vault|unprotect", { text });
    return typeof token === "string" ? token : null;
  },
};
