/// <reference types="node" />
import { createServer, type IncomingHttpHeaders, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { afterAll, beforeAll, expect, it, vi } from "vitest";
import { fakeHost } from "../bridge/fakeHost.ts";

// A real peer on loopback that records each request's Authorization header;
// /expired answers 401.
const seen: IncomingHttpHeaders["authorization"][] = [];
let server: Server;
beforeAll(async () => {
  server = createServer((req, res) => {
    const cors = { "Access-Control-Allow-Origin": "*", "Access-Control-Allow-Headers": "Authorization, Content-Type" };
    if (req.method === "OPTIONS") return res.writeHead(204, cors).end();
    seen.push(req.headers.authorization);
    res.writeHead(req.url === "/expired" ? 401 : 200, { ...cors, "Content-Type": "application/json" }).end("{}");
  });
  await new Promise<void>((r) => server.listen(0, "127.0.0.1", r));
  vi.stubEnv("VITE_SERVICE_BASE_URL", `http://127.0.0.1:${(server.address() as AddressInfo).port}`);
});
afterAll(() => {
  vi.unstubAllEnvs();
  return new Promise((r) => server.close(r));
});

it("the run's service client carries the session's current token and a 401 ends the session", async () => {
  fakeHost((command, args) => Promise.resolve(command === "plugin:vault|protect" ? `v1:${String(args.text)}` : null));
  const { serviceClient } = await import("../api/serviceClient.ts");
  const { useAuthStore } = await import("./index.ts");

  await serviceClient.get("/anyone");
  await useAuthStore.getState().login("tok-1", { aiPoints: 1 });
  await serviceClient.get("/me");
  await useAuthStore.getState().login("tok-2", { aiPoints: 1 });
  await serviceClient.get("/me");
  await expect(serviceClient.get("/expired")).rejects.toMatchObject({ response: { status: 401 } });
  expect(useAuthStore.getState().isLoggedIn).toBe(false);
  await serviceClient.get("/anyone");

  expect(seen).toEqual([undefined, "Bearer tok-1", "Bearer tok-2", "Bearer tok-2", undefined]);
  delete window.__HOST_BRIDGE__;
});
