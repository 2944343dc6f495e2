/// <reference types="vitest/config" />
import { defineConfig, type Plugin } from "vite";
import tailwindcss from "@tailwindcss/vite";
import { readdirSync, readFileSync } from "node:fs";
import { join, relative, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { brotliCompressSync, constants } from "node:zlib";

// The components are written against React's API; Preact's compat layer runs
// them at a fraction of the size, which is most of the start-up time saved.
// The unit tests keep React: they use React Testing Library's idioms (a
// `change` event for typing, `act` flushing promise-driven updates), which
// Preact handles differently; the end-to-end tests drive the shipped runtime.
const preact = process.env.VITEST ? [] : [
  { find: /^react$/, replacement: "preact/compat" },
  { find: /^react\/jsx-runtime$/, replacement: "preact/compat/jsx-runtime" },
  { find: /^react\/jsx-dev-runtime$/, replacement: "preact/compat/jsx-dev-runtime" },
  { find: /^react-dom$/, replacement: "preact/compat" },
  { find: /^react-dom\/client$/, replacement: "preact/compat/client" },
];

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
  plugins: [tailwindcss(), embeddedSizeBudget()],
  base: "/",
  oxc: { jsx: { runtime: "automatic", importSource: "react" } },
  resolve: {
    alias: [
      ...preact,
      // The types and catalogues shared with the service live outside ui/.
      { find: "@contract", replacement: fileURLToPath(new URL("../contract/index.ts", import.meta.url)) },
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
  },
});
