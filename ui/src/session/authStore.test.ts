import { describe, expect, it, vi } from "vitest";
import { AUTH_STORAGE_KEY, createAuthStore } from "./authStore.ts";
import type { TokenVault } from "./tokenVault.ts";

// Protected text is "sealed:" + the reversed token, so a test can tell it
// apart from the token itself.
const vault: TokenVault = {
  protect: async (t) => "sealed:" + [...t].reverse().join(""),
  unprotect: async (s) => (s.startsWith("sealed:") ? [...s.slice(7)].reverse().join("") : null),
};

function memoryStorage(initial?: string): Storage {
  const map = new Map<string, string>();
  if (initial !== undefined) map.set(AUTH_STORAGE_KEY, initial);
  return {
    getItem: (k) => map.get(k) ?? null,
    setItem: (k, v) => void map.set(k, v),
    removeItem: (k) => void map.delete(k),
    clear: () => map.clear(),
    key: () => null,
    get length() {
      return map.size;
    },
  };
}

async function restored(entry?: string) {
  const storage = memoryStorage(entry);
  const store = createAuthStore(vault, storage);
  await store.persist.rehydrate();
  return { store, storage };
}

const settle = () => new Promise((r) => setTimeout(r, 0));
const user = { nickname: "Mia", aiPoints: 3, id: "u1", createdAt: "2026-01-01" };

describe("restoring the session", () => {
  it.each([
    ["no entry", undefined],
    ["not JSON", "{oops"],
    ["another version", JSON.stringify({ state: { token: "sealed:x", user, isLoggedIn: true }, version: 1 })],
    ["a state that is no object", JSON.stringify({ state: "x", version: 0 })],
  ])("%s: signed out, nothing written back", async (_, entry) => {
    const { store, storage } = await restored(entry);
    expect(store.getState()).toMatchObject({ token: null, user: null, isLoggedIn: false });
    expect(storage.getItem(AUTH_STORAGE_KEY)).toBe(entry ?? null);
  });

  it("unprotects the stored token and keeps unknown user members", async () => {
    const entry = JSON.stringify({ state: { token: "sealed:cba", user, isLoggedIn: true }, version: 0 });
    const { store, storage } = await restored(entry);
    expect(store.getState()).toMatchObject({ token: "abc", user, isLoggedIn: true });
    expect(storage.getItem(AUTH_STORAGE_KEY)).toBe(entry);
  });

  it("takes a token that does not unprotect as plain, and protects it on the next change", async () => {
    const { store, storage } = await restored(
      JSON.stringify({ state: { token: "plain", user, isLoggedIn: true }, version: 0 }),
    );
    expect(store.getState().token).toBe("plain");
    store.getState().updateUser({ aiPoints: 4 });
    await settle();
    expect(JSON.parse(storage.getItem(AUTH_STORAGE_KEY)!).state.token).toBe("sealed:nialp");
  });

  it("missing members keep their defaults", async () => {
    const { store } = await restored(JSON.stringify({ state: { isLoggedIn: true }, version: 0 }));
    expect(store.getState()).toMatchObject({ token: null, user: null, isLoggedIn: true });
  });
});

describe("changing the session", () => {
  it("writes the whole record in order, with the token protected", async () => {
    const { store, storage } = await restored();
    await store.getState().login("tok", user);
    await settle();
    expect(storage.getItem(AUTH_STORAGE_KEY)).toBe(
      `{"state":{"token":"sealed:kot","user":${JSON.stringify(user)},"isLoggedIn":true},"version":0}`,
    );
    store.getState().logout();
    await settle();
    expect(storage.getItem(AUTH_STORAGE_KEY)).toBe(
      '{"state":{"token":null,"user":null,"isLoggedIn":false},"version":0}',
    );
  });

  it("signs in only once the record is stored, and protects a token once", async () => {
    let release!: () => void;
    const protect = vi.fn((t: string) => new Promise<string>((r) => (release = () => r(`sealed:${t}`))));
    const storage = memoryStorage();
    const store = createAuthStore({ ...vault, protect }, storage);
    await store.persist.rehydrate();
    const done = store.getState().login("tok", user);
    await settle();
    expect([store.getState().isLoggedIn, storage.getItem(AUTH_STORAGE_KEY)]).toEqual([false, null]);

    release();
    await done;
    expect(store.getState().isLoggedIn).toBe(true);
    expect(JSON.parse(storage.getItem(AUTH_STORAGE_KEY)!).state.token).toBe("sealed:tok");
    store.getState().updateUser({ aiPoints: 4 });
    await settle();
    expect(JSON.parse(storage.getItem(AUTH_STORAGE_KEY)!).state.user.aiPoints).toBe(4);
    expect(protect).toHaveBeenCalledTimes(1);
  });

  it("updateUser merges members, and does nothing while signed out", async () => {
    const { store } = await restored();
    store.getState().updateUser({ aiPoints: 9 });
    expect(store.getState().user).toBeNull();
    await store.getState().login("tok", user);
    store.getState().updateUser({ aiPoints: 13.5 });
    expect(store.getState().user).toEqual({ ...user, aiPoints: 13.5 });
  });

  it("never writes the token in the clear when protection fails: the record says signed out, the run stays signed in", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const storage = memoryStorage();
    const store = createAuthStore({ ...vault, protect: () => Promise.reject(new Error("no host")) }, storage);
    await store.persist.rehydrate();
    await store.getState().login("secret-token", user);
    store.getState().updateUser({ aiPoints: 4 });
    await settle();
    expect(store.getState()).toMatchObject({ token: "secret-token", isLoggedIn: true });
    expect(storage.getItem(AUTH_STORAGE_KEY)).toBe(
      '{"state":{"token":null,"user":null,"isLoggedIn":false},"version":0}',
    );
    expect(warn).toHaveBeenCalled();
    warn.mockRestore();

    // The next start shows the sign-in screen, not a session that cannot make a request.
    const next = createAuthStore(vault, storage);
    await next.persist.rehydrate();
    expect(next.getState()).toMatchObject({ token: null, user: null, isLoggedIn: false });
  });

  it("works in memory with a warning per change when storage is unreachable", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const broken = memoryStorage();
    broken.setItem = () => {
      throw new Error("quota");
    };
    const store = createAuthStore(vault, broken);
    await store.persist.rehydrate();
    await store.getState().login("tok", user);
    store.getState().updateUser({ aiPoints: 1 });
    await settle();
    expect(store.getState()).toMatchObject({ isLoggedIn: true, user: { aiPoints: 1 } });
    expect(warn).toHaveBeenCalledTimes(2);
    warn.mockRestore();
  });
});
