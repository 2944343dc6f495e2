/// <reference types="vitest/config" />
import { createServer, defineConfig, minify, type Plugin } from "vite";
import tailwindcss from "@tailwindcss/vite";
import { JSDOM } from "jsdom";
import { readdirSync, readFileSync } from "node:fs";
import { join, relative, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { brotliCompressSync, constants } from "node:zlib";

// The components are written against React's API; Preact's compat layer runs
// them at a fraction of the size, which is most of the start-up time saved.
// The build and the unit tests take the same table: the tests run what ships.
const preactAliases = [
  { find: /^react$/, replacement: "preact/compat" },
  { find: /^react\/jsx-runtime$/, replacement: "preact/compat/jsx-runtime" },
  { find: /^react\/jsx-dev-runtime$/, replacement: "preact/compat/jsx-dev-runtime" },
  { find: /^react-dom$/, replacement: "preact/compat" },
  { find: /^react-dom\/client$/, replacement: "preact/compat/client" },
  { find: /^react-dom\/test-utils$/, replacement: "preact/compat/test-utils" },
];
const contractAlias = {
  find: "@contract",
  replacement: fileURLToPath(new URL("../contract/index.ts", import.meta.url)),
};
const jsx = { runtime: "automatic", importSource: "react" } as const;

// The screens the document shows before its script has run: sign-in in
// #root, home for a stored session drawn in its place by an inline script
// that holds its markup. The script then takes over what it finds instead of drawing
// it again, so the first paint waits on neither the script nor the session.
function firstScreens(): Plugin {
  return {
    name: "tavrilon:first-screens",
    apply: "build",
    transformIndexHtml: { order: "post", handler: drawFirstScreens },
  };
}

async function drawFirstScreens(html: string): Promise<string> {
  // The same components, drawn by the same runtime as in the window.
  const server = await createServer({
    configFile: false,
    root: fileURLToPath(new URL(".", import.meta.url)),
    logLevel: "error",
    appType: "custom",
    server: { middlewareMode: true, hmr: false, ws: false, watch: null },
    resolve: { alias: [...preactAliases, contractAlias] },
    // These import react, which must resolve to the same runtime.
    ssr: { noExternal: ["@tanstack/react-query", "zustand"] },
    oxc: { jsx },
  });
  // A document for what the views read of it while drawing (whether the
  // window is visible); no session is stored in it.
  const page = new JSDOM("<!doctype html>", { url: "http://localhost/" });
  const globals = {
    window: page.window,
    document: page.window.document,
    localStorage: page.window.localStorage,
  };
  const before = Object.fromEntries(Object.keys(globals).map((k) => [k, Object.getOwnPropertyDescriptor(globalThis, k)]));
  for (const [name, value] of Object.entries(globals))
    Object.defineProperty(globalThis, name, { value, configurable: true, writable: true });
  try {
    const { firstScreens } = (await server.ssrLoadModule("/src/app/firstScreens.tsx")) as
      typeof import("./src/app/firstScreens.tsx");
    const screens = firstScreens();
    // The script is asked for once the first screen is painted: compiled
    // and run before it, it held that paint back. Should no frame come (a
    // hidden window), a timer asks for it; it must outlast the first frame
    // of a slow start, or the script runs before the paint it waits for.
    // Visibility is no guide: the page may count as hidden while its window
    // maps.
    const entry = /<script type="module" crossorigin src="([^"]+)"><\/script>\s*/.exec(html);
    if (!entry?.[1]) throw new Error("index.html has no module script to load after the first paint");
    html = html.replace(entry[0], "");
    const load =
      `(()=>{let asked=false;const ask=()=>{if(asked)return;asked=true;const s=document.createElement("script");` +
      `s.type="module";s.crossOrigin="";s.src=${JSON.stringify(entry[1])};document.head.append(s)};` +
      `requestAnimationFrame(()=>setTimeout(ask));setTimeout(ask,1000)})();`;
    const minified = await minify("chooser.js", screens.chooser + ";" + load, { compress: true, mangle: true });
    if (minified.errors.length) throw new Error(`the first screens' chooser: ${minified.errors[0]?.message}`);
    // The markup goes in as a string the script parses only when it is
    // needed; "<" escaped so that nothing in it can end the script element.
    const markup = JSON.stringify(screens.markup).replace(/</g, "\\u003c");
    const parts = minified.code.split("MARKUP");
    if (parts.length !== 2) throw new Error("the first screens' chooser must name MARKUP exactly once");
    const chooser = parts.join(markup);
    const root = '<div id="root"></div>';
    if (!html.includes(root)) throw new Error("index.html has no empty #root for the first screens");
    return html.replace(
      root,
      () => `<div id="root">${screens.signIn}</div>` + `<script id="first-screen">${chooser}</script>`,
    );
  } finally {
    for (const [name, descriptor] of Object.entries(before))
      if (descriptor) Object.defineProperty(globalThis, name, descriptor);
      else delete (globalThis as Record<string, unknown>)[name];
    page.window.close();
    await server.close();
  }
}

// The style sheet goes into the document itself: as a file it was one more
// request before the first paint could happen, and the inline script that
// chooses the first screen waited for it too.
function styleSheetInline(): Plugin {
  return {
    name: "tavrilon:style-sheet-inline",
    apply: "build",
    transformIndexHtml: {
      order: "post",
      handler(html, { bundle }) {
        const link = /<link rel="stylesheet" crossorigin href="\/([^"]+\.css)">\s*/.exec(html);
        const sheet = link && bundle?.[link[1]!];
        if (!link || sheet?.type !== "asset") throw new Error("index.html has no style sheet to take in");
        const css = String(sheet.source);
        if (/<\/style/i.test(css)) throw new Error("the style sheet would end the document's style element");
        delete bundle![link[1]!];
        return html.replace(link[0], () => `<style>${css}</style>\n  `);
      },
    },
  };
}

// The web view always has XMLHttpRequest, which axios picks before fetch, so
// its fetch adapter is never used: the build leaves it out (7 KB of script).
function withoutAxiosFetch(): Plugin {
  const unused = "\0axios-fetch-adapter-unused";
  return {
    name: "tavrilon:without-axios-fetch",
    apply: "build",
    enforce: "pre",
    resolveId(source, importer) {
      if (source === "./fetch.js" && importer?.replaceAll("\\", "/").endsWith("/axios/lib/adapters/adapters.js"))
        return unused;
    },
    load(id) {
      if (id === unused) return "export const getFetch = () => false;";
    },
  };
}

const budgetFile = fileURLToPath(new URL("./asset-budget.json", import.meta.url));

function filesUnder(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true, recursive: true })
    .filter((e) => e.isFile())
    .map((e) => join(e.parentPath, e.name))
    .sort();
}

// Everything in the output folder is embedded in the host, compressed the
// way the host's build step does it. Prints each file's sizes and fails the
// build when the total passes the budget kept beside this file.
function embeddedSizeBudget(): Plugin {
  let outDir = "";
  return {
    name: "tavrilon:embedded-size-budget",
    apply: "build",
    configResolved(config) {
      outDir = resolve(config.root, config.build.outDir);
    },
    writeBundle() {
      const budget = (JSON.parse(readFileSync(budgetFile, "utf8")) as { brotliBytes: number }).brotliBytes;
      let raw = 0;
      let compressed = 0;
      const lines = filesUnder(outDir).map((file) => {
        const bytes = readFileSync(file);
        const size = brotliCompressSync(bytes, {
          params: { [constants.BROTLI_PARAM_QUALITY]: 11, [constants.BROTLI_PARAM_SIZE_HINT]: bytes.length },
        }).length;
        raw += bytes.length;
        compressed += size;
        return `  ${relative(outDir, file).padEnd(32)} ${String(bytes.length).padStart(8)} B raw ${String(size).padStart(7)} B brotli`;
      });
      console.log(`embedded files:\n${lines.join("\n")}`);
      console.log(`  ${"total".padEnd(32)} ${String(raw).padStart(8)} B raw ${String(compressed).padStart(7)} B brotli (budget ${budget} B)`);
      if (compressed > budget)
        throw new Error(`the embedded files take ${compressed} B brotli, over the budget of ${budget} B in ${budgetFile}`);
    },
  };
}

export default defineConfig({
  plugins: [withoutAxiosFetch(), tailwindcss(), styleSheetInline(), firstScreens(), embeddedSizeBudget()],
  base: "/",
  oxc: { jsx },
  resolve: {
    alias: [
      ...preactAliases,
      // The types and catalogues shared with the service live outside ui/.
      contractAlias,
    ],
  },
  server: { host: "127.0.0.1", port: 5173, strictPort: true },
  build: {
    outDir: "../dist",
    emptyOutDir: true,
    assetsInlineLimit: Number.MAX_SAFE_INTEGER,
    cssCodeSplit: false,
    modulePreload: false,
    rolldownOptions: {
      // Query's "use client" marks mean nothing in a single-page bundle.
      onLog(level, log, handler) {
        if (log.code !== "MODULE_LEVEL_DIRECTIVE") handler(level, log);
      },
      output: {
        codeSplitting: false,
        entryFileNames: "assets/index-[hash:8].js",
        assetFileNames: "assets/index-[hash:8][extname]",
      },
    },
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}"],
    setupFiles: ["src/testSetup.ts"],
    // Libraries that import react are run through the aliases too, so that
    // one runtime draws everything, as in the window.
    server: { deps: { inline: ["@testing-library/react", "@tanstack/react-query", "zustand"] } },
    alias: [
      // Its ES module build, whose imports of react go through the aliases.
      {
        find: /^@testing-library\/react$/,
        replacement: fileURLToPath(
          new URL("./node_modules/@testing-library/react/dist/@testing-library/react.esm.js", import.meta.url),
        ),
      },
    ],
  },
});
