/// <reference types="node" />
import { createServer, type IncomingMessage, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";
import { createServiceClient, REQUEST_TIMEOUT_MS } from "./client.ts";
import { errorText, InterfaceError } from "./errorText.ts";

interface Seen {
  method?: string;
  headers: IncomingMessage["headers"];
  body: string;
}

let server: Server;
let base = "";
const seen: Seen[] = [];

// A real HTTP peer on loopback, answering by path.
beforeAll(async () => {
  server = createServer((req, res) => {
    const cors = {
      "Access-Control-Allow-Origin": "*",
      "Access-Control-Allow-Headers": "Authorization, Content-Type",
      "Access-Control-Allow-Methods": "GET, POST, PATCH",
    };
    if (req.method === "OPTIONS") return res.writeHead(204, cors).end();
    let body = "";
    req.on("data", (d) => (body += d));
    req.on("end", () => {
      seen.push({ method: req.method, headers: req.headers, body });
      const json = (status: number, value: unknown) =>
        res.writeHead(status, { ...cors, "Content-Type": "application/json" }).end(JSON.stringify(value));
      switch (req.url) {
        case "/ok": return json(200, { fine: true });
        case "/created": return json(201, { id: 7 });
        case "/message": return json(400, { message: "兑换码无效", error: "bad" });
        case "/error-only": return json(500, { message: "", error: "upstream down" });
        case "/html": return res.writeHead(502, { ...cors, "Content-Type": "text/html" }).end("<html>bad gateway</html>");
        case "/unauthorized": return json(401, { message: "请重新登录" });
        case "/slow": return setTimeout(() => json(200, {}), 500);
        default: return json(404, {});
      }
    });
  });
  await new Promise<void>((r) => server.listen(0, "127.0.0.1", r));
  base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
});
afterAll(() => new Promise((r) => server.close(r)));

function client(token: { value: string | null }, onUnauthorized = () => {}, timeout?: number) {
  return createServiceClient(
    { current: () => ({ token: token.value, generation: 0 }), end: onUnauthorized },
    { baseURL: base, ...(timeout ? { timeout } : {}) },
  );
}

describe("ServiceClient", () => {
  it("reads the token afresh for every request and sends JSON only with a body", async () => {
    const token = { value: null as string | null };
    const c = client(token);
    seen.length = 0;
    await c.get("/ok");
    token.value = "t-1";
    expect(await c.post("/created", { code: "x" })).toEqual({ id: 7 });
    await c.post("/ok");
    await c.patch("/ok", { brief: { a: 1 } });

    const [get, post, bare, patch] = seen;
    expect(get!.headers.authorization).toBeUndefined();
    expect(get!.headers["content-type"]).toBeUndefined();
    expect(get!.headers.accept).toBe("application/json, text/plain, */*");
    expect(post!.headers.authorization).toBe("Bearer t-1");
    expect(post!.headers["content-type"]).toMatch(/^application\/json/);
    expect(post!.body).toBe('{"code":"x"}');
    expect(bare!.headers["content-type"]).toBeUndefined();
    expect(patch!.method).toBe("PATCH");
    expect(patch!.body).toBe('{"brief":{"a":1}}');
  });

  it("signs out on a 401 before the caller sees the failure", async () => {
    const order: string[] = [];
    const c = client({ value: "stale" }, () => order.push("logout"));
    await c.get("/unauthorized").catch((f: unknown) => order.push("caller:" + errorText(f)));
    expect(order).toEqual(["logout", "caller:请重新登录"]);
  });

  it.each([
    ["/message", "兑换码无效"],
    ["/error-only", "upstream down"],
    ["/html", "Request failed with status code 502"],
    ["/nowhere", "Request failed with status code 404"],
  ])("a failure of %s shows %j", async (path, text) => {
    const failure = await client({ value: null }).get(path).catch((f: unknown) => f);
    expect(errorText(failure)).toBe(text);
  });

  it("names a refused connection and a time-out in the client's own words", async () => {
    const closed = createServer();
    await new Promise<void>((r) => closed.listen(0, "127.0.0.1", r));
    const port = (closed.address() as AddressInfo).port;
    await new Promise((r) => closed.close(r));
    const refused = await createServiceClient(
      { current: () => ({ token: null, generation: 0 }), end: vi.fn() },
      { baseURL: `http://127.0.0.1:${port}` },
    )
      .get("/x")
      .catch((f: unknown) => f);
    expect(errorText(refused)).toBe("Network Error");

    expect(REQUEST_TIMEOUT_MS).toBe(180000);
    const slow = await client({ value: null }, () => {}, 100).get("/slow").catch((f: unknown) => f);
    expect(errorText(slow)).toBe("timeout of 100ms exceeded");
  });
});

describe("errorText", () => {
  it("shows interface errors by message and anything else as text", () => {
    expect(errorText(new InterfaceError("服务端未返回下载链接"))).toBe("服务端未返回下载链接");
    expect(errorText("The resource id 5 is invalid.")).toBe("The resource id 5 is invalid.");
  });
});
