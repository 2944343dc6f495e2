import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { forgetHeldAccount, holdProductsOf, useDraftStore, type Product } from "./draftStore.ts";
import {
  flushProductWrites,
  MAX_PRODUCTS,
  MAX_THUMBNAIL_CHARS,
  PRODUCTS_KEY_PREFIX,
  PRODUCTS_VERSION,
  readProducts,
  recordText,
  STARTED_KEEP,
  toStored,
} from "./productRecord.ts";

const thumb = (n: number) => `data:image/jpeg;base64,${"A".repeat(n - "data:image/jpeg;base64,".length)}`;
const key = (account: string) => PRODUCTS_KEY_PREFIX + account;
// What a list shows of each product, the one in view first in its own place.
const summary = () =>
  useDraftStore.getState().products.map((p) => ({
    valueProp: p.valueProp,
    key: p.productImageUrl,
    taskId: p.taskId,
    status: p.seen?.status ?? null,
    thumbnail: p.thumbnail !== "",
  }));
const blank = { valueProp: "", key: "", taskId: null, status: null, thumbnail: false };

beforeEach(() => {
  localStorage.clear();
  forgetHeldAccount();
});
afterEach(() => forgetHeldAccount());

describe("a stored record, read at the start of a run", () => {
  const listRecord = (products: unknown[], version = 1) => JSON.stringify({ state: { products }, version });
  const kept = {
    id: "p-a",
    productImageUrl: "uploads/a.png",
    productImageName: "a.png",
    thumbnail: thumb(800),
    valueProp: "眼下卡粉的人",
    duration: 15,
    market: "overseas",
    taskId: "t-a",
    taskOpened: false,
    taskGone: false,
    openedTaskGone: false,
    started: ["t-a", "t-old"],
    seen: { status: "video_generating", used: 1.5, usedBefore: 0.5 },
  };

  it.each<[what: string, stored: string | null, list: object[]]>([
    ["none", null, [blank]],
    ["text that is no JSON", "{not json", [blank]],
    ["JSON that is no record", "42", [blank]],
    ["a record without a list", listRecord("x" as unknown as unknown[]), [blank]],
    ["a record of a version this build does not know", listRecord([kept], 7), [blank]],
    [
      "the single draft (version 0)",
      JSON.stringify({
        state: {
          productImageUrl: "uploads/one.png",
          productImagePreview: "data:image/png;base64,QUJD",
          productImageName: "one.png",
          valueProp: "一抹提亮",
          duration: 15,
          market: "cn",
          brief: { recommended_hook: "旧的" },
          taskId: 41,
        },
        version: 0,
      }),
      [blank, { valueProp: "一抹提亮", key: "uploads/one.png", taskId: 41, status: null, thumbnail: false }],
    ],
    [
      "a list, with an empty product, a duplicate id and values that do not fit",
      listRecord([
        kept,
        { ...kept, taskId: "t-b", valueProp: "第二个", thumbnail: thumb(MAX_THUMBNAIL_CHARS + 1), market: "mars", seen: "x" },
        { id: "p-empty" },
        "no product",
      ]),
      [
        blank,
        { valueProp: "眼下卡粉的人", key: "uploads/a.png", taskId: "t-a", status: "video_generating", thumbnail: true },
        { valueProp: "第二个", key: "uploads/a.png", taskId: "t-b", status: null, thumbnail: false },
      ],
    ],
  ])("%s: the list shows an empty draft first, then what it kept", (_what, stored, list) => {
    if (stored !== null) localStorage.setItem(key("acc-a"), stored);
    holdProductsOf("acc-b"); // a start with another account first, so nothing is taken over
    holdProductsOf("acc-a");
    expect(summary()).toEqual(list);
    const s = useDraftStore.getState();
    expect([s.productId, s.valueProp, s.taskId, s.brief]).toEqual([s.products[0]!.id, "", null, null]);
  });

  it("a start keeps the empty draft the page drew first: a list of nothing else changes nothing", () => {
    localStorage.setItem(key("acc-a"), listRecord([{ id: "p-old-empty", valueProp: "" }]));
    holdProductsOf("acc-b");
    const drawn = useDraftStore.getState();
    holdProductsOf("acc-a");
    expect(useDraftStore.getState()).toBe(drawn);

    localStorage.setItem(key("acc-c"), listRecord([kept]));
    holdProductsOf("acc-c");
    const s = useDraftStore.getState();
    expect([s.productId, s.products.length]).toEqual([drawn.productId, 2]);
  });

  it("version 0 comes back as one product, and is written back as a list", () => {
    const single = { productImageUrl: "uploads/one.png", productImageName: "one.png", valueProp: "一抹提亮", market: "overseas", taskId: "t1" };
    const [one, ...rest] = readProducts(single, 0);
    expect(rest).toEqual([]);
    expect(one).toMatchObject({ valueProp: "一抹提亮", market: "overseas", taskId: "t1", started: ["t1"], brief: null });

    localStorage.setItem(key("acc-a"), JSON.stringify({ state: single, version: 0 }));
    holdProductsOf("acc-b");
    holdProductsOf("acc-a");
    flushProductWrites();
    const written = JSON.parse(localStorage.getItem(key("acc-a"))!);
    expect(written.version).toBe(1);
    // With the empty draft the start shows.
    expect(written.state.products.map((p: Product) => p.valueProp)).toEqual(["", "一抹提亮"]);
  });

  it("a product's photo comes back as its small copy; the brief and the photo's bytes were never kept", () => {
    holdProductsOf("acc-a");
    const s = useDraftStore.getState();
    s.setProductImage("uploads/a.png", "blob:tavrilon://localhost/1", "a.png");
    useDraftStore.setState((st) => ({ products: st.products.map((p) => ({ ...p, thumbnail: thumb(500) })) }));
    s.setValueProp("卖点文字");
    s.setBrief({ recommended_hook: "钩子" });
    s.setTaskId("t1");
    flushProductWrites();
    const text = localStorage.getItem(key("acc-a"))!;
    expect(text).not.toContain("blob:");
    expect(text).not.toContain("钩子");

    holdProductsOf("acc-b");
    holdProductsOf("acc-a");
    const back = useDraftStore.getState().products[1]!;
    expect([back.productImagePreview, back.thumbnail, back.brief, back.taskId]).toEqual([thumb(500), thumb(500), null, "t1"]);
  });

  it("keeps at most 200 products, the empty draft in view among them", () => {
    const many = Array.from({ length: 250 }, (_, i) => ({ ...kept, id: `p${i}`, valueProp: `商品 ${i}` }));
    localStorage.setItem(key("acc-a"), listRecord(many));
    holdProductsOf("acc-b");
    holdProductsOf("acc-a");
    const { products } = useDraftStore.getState();
    expect([products.length, products[0]!.valueProp, products[1]!.valueProp, products.at(-1)!.valueProp]).toEqual([
      MAX_PRODUCTS,
      "",
      "商品 0",
      `商品 ${MAX_PRODUCTS - 2}`,
    ]);
  });

  it("the record of 200 products at their largest stays under 1 MB", () => {
    const longest = "卖".repeat(200);
    const products = Array.from({ length: MAX_PRODUCTS }, (_, i): Product => ({
      id: `p-${i}-${"x".repeat(24)}`,
      productImageUrl: `uploads/${"k".repeat(40)}.png`,
      productImagePreview: thumb(MAX_THUMBNAIL_CHARS),
      productImageName: `${"名".repeat(60)}.jpeg`,
      thumbnail: thumb(MAX_THUMBNAIL_CHARS),
      valueProp: longest,
      duration: 15,
      market: "overseas",
      brief: { recommended_hook: "x".repeat(5000) },
      taskId: `task-${"9".repeat(32)}`,
      taskOpened: false,
      taskGone: false,
      openedTaskGone: false,
      started: Array.from({ length: STARTED_KEEP }, (_, j) => `task-${j}-${"9".repeat(30)}`),
      seen: { status: "failed", errorMessage: "视频生成失败, 已退还 AI 点".repeat(4), used: 1.5, usedBefore: 0.5 },
    }));
    expect(new Blob([recordText(products)]).size).toBeLessThan(1_000_000);
  });
});

describe("the record written", () => {
  it("is the list as it stands after each change, however many writes came before", () => {
    holdProductsOf("acc-w");
    const s = useDraftStore.getState();
    const written = () => {
      flushProductWrites();
      return localStorage.getItem(key("acc-w"));
    };
    const whole = () =>
      JSON.stringify({ state: { products: useDraftStore.getState().products.map(toStored) }, version: PRODUCTS_VERSION });
    const texts: (string | null)[] = [];
    for (const change of [
      () => s.setValueProp("第一个 \"引号\" 与 \\ 斜杠"),
      () => s.addProduct(),
      () => s.setProductImage("uploads/b.png", "data:image/png;base64,QQ=", "b.png"),
      () => s.setValueProp("第二个"),
      () => s.setValueProp("第二个, 改了"),
      () => s.showProduct(useDraftStore.getState().products[1]!.id),
      () => s.setMarket("overseas"),
      () => s.removeProduct(useDraftStore.getState().products[0]!.id),
    ]) {
      change();
      const text = written();
      expect(text).toBe(whole());
      texts.push(text);
    }
    expect(new Set(texts).size).toBe(texts.length - 1); // showing another product changes nothing stored
    expect(readProducts(JSON.parse(texts.at(-1)!).state, PRODUCTS_VERSION).map((p) => [p.valueProp, p.market])).toEqual([
      ['第一个 "引号" 与 \\ 斜杠', "overseas"],
    ]);
  });
});

describe("the list belongs to one account", () => {
  it("is kept across a sign-out of the same account; another account sees none of it, and gets it back only as its own", () => {
    holdProductsOf("acc-a");
    const s = useDraftStore.getState();
    s.setValueProp("A 的第一个");
    s.addProduct();
    s.setValueProp("A 的第二个");
    const shownA = useDraftStore.getState().productId;

    holdProductsOf(null); // signed out: the list stays for the same seller's return
    holdProductsOf("acc-a");
    expect([useDraftStore.getState().productId, summary().map((p) => p.valueProp)]).toEqual([shownA, ["A 的第二个", "A 的第一个"]]);

    holdProductsOf("acc-b");
    expect(summary()).toEqual([blank]);
    useDraftStore.getState().setValueProp("B 的");
    flushProductWrites();
    expect(localStorage.getItem(key("acc-a"))).not.toContain("B 的");

    holdProductsOf("acc-a"); // a restart's view: an empty draft, then the list as it was
    expect(summary().map((p) => p.valueProp)).toEqual(["", "A 的第二个", "A 的第一个"]);
    holdProductsOf("acc-a", true);
    expect(summary().map((p) => p.valueProp)).toEqual(["", "A 的第二个", "A 的第一个"]); // one empty draft, not two
  });

  it("the first account of a run takes the draft begun before it was known", () => {
    useDraftStore.getState().setValueProp("登录前写的");
    holdProductsOf("acc-a");
    expect(summary().map((p) => p.valueProp)).toEqual(["登录前写的"]);
  });

  it("nobody's list (a user without an id after another account) is kept in memory only", () => {
    holdProductsOf("acc-a");
    useDraftStore.getState().setValueProp("A 的");
    holdProductsOf(null, true);
    useDraftStore.getState().setValueProp("无账号的");
    flushProductWrites();
    expect(Object.keys(localStorage)).toEqual([key("acc-a")]);
    expect(localStorage.getItem(key("acc-a"))).not.toContain("无账号的");
  });
});
