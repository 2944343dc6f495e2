import { describe, expect, it } from "vitest";
import { avatarLetter, formatPoints } from "./AppFrame.tsx";
import { showStoredScreen } from "./storedScreen.ts";

const standIns = { points: "987654321.5", letter: "\uE000" };

// The document and the signed-in markup as the build writes them, cut down
// to what the inline script looks at.
function page(): Document {
  const doc = document.implementation.createHTMLDocument("");
  doc.body.innerHTML = `<div id="root"><input id="account-code"></div>`;
  return doc;
}

const markup = {
  home:
    `<header><span data-testid="balance">剩余 ${standIns.points} AI 点</span>` +
    `<div data-testid="avatar">${standIns.letter}</div></header>`,
  homeNoUser: "<header></header>",
};

function shown(entry: string | null | (() => never)) {
  const doc = page();
  const read = typeof entry === "function" ? entry : () => entry;
  showStoredScreen(doc, read, markup, standIns, formatPoints, avatarLetter);
  const root = doc.getElementById("root")!;
  if (root.querySelector("#account-code")) return "sign-in";
  const balance = root.querySelector('[data-testid="balance"]');
  if (!balance) return root.querySelector("header") ? "home without user" : "nothing";
  return `${balance.textContent} | ${root.querySelector('[data-testid="avatar"]')?.textContent}`;
}

const record = (state: unknown, version: unknown = 0) => JSON.stringify({ state, version });

describe("the screen a stored session record paints first", () => {
  it.each([
    ["no record", null, "sign-in"],
    ["text that is not JSON", "{", "sign-in"],
    ["JSON null", "null", "sign-in"],
    ["another version", record({ token: "t", user: { aiPoints: 3 }, isLoggedIn: true }, 1), "sign-in"],
    ["a signed-out record", record({ token: null, user: null, isLoggedIn: false }), "sign-in"],
    ["a state that is a list", record([1]), "sign-in"],
    ["no state", JSON.stringify({ version: 0 }), "sign-in"],
    ["storage that cannot be read", () => { throw new Error("denied"); }, "sign-in"],
    ["a balance of 3", record({ token: "sealed", user: { aiPoints: 3, nickname: "bob" }, isLoggedIn: true }), "剩余 3.0 AI 点 | B"],
    ["a balance of 2.5, a Chinese name", record({ token: "sealed", user: { aiPoints: 2.5, nickname: "云帆" }, isLoggedIn: true }), "剩余 2.5 AI 点 | 云"],
    ["no balance, no name", record({ token: "sealed", user: { nickname: "" }, isLoggedIn: true }), "剩余 — AI 点 | U"],
    ["a name that looks like a stand-in", record({ user: { aiPoints: 1, nickname: "987654321.5" }, isLoggedIn: true }), "剩余 1.0 AI 点 | 9"],
    ["a version given as text", record({ user: { aiPoints: 1 }, isLoggedIn: true }, "0"), "剩余 1.0 AI 点 | U"],
    ["signed in without a user record", record({ token: "sealed", user: null, isLoggedIn: true }), "home without user"],
  ] as const)("%s", (_, entry, expected) => {
    expect(shown(entry)).toBe(expected);
  });
});
