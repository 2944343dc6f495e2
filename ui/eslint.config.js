// Lint of the interface. Besides the usual checks it holds the layout in
// place: a feature is one folder, and another feature reaches it only
// through that folder's index.ts, and only where USES below allows it.
import js from "@eslint/js";
import { defineConfig } from "eslint/config";
import boundaries from "eslint-plugin-boundaries";
import path from "node:path";
import tseslint from "typescript-eslint";

const repoRoot = path.resolve(import.meta.dirname, "..");

// Shared layers: any feature may use them; they use no feature.
const SHARED = ["api", "bridge", "theme"];

// Which features another feature may use, through its index.ts alone.
const USES = {
  app: ["session", "vouchers", "create", "gallery", "update"],
  session: [],
  vouchers: ["session"],
  create: ["session", "save"],
  gallery: ["create", "save"],
  update: [],
  save: ["session"],
};

const feature = (name) => ({ type: "feature", captured: { name } });
const entry = (name) => ({ ...feature(name), fileInternalPath: "index.ts" });
const shared = { type: "shared" };
const contract = { type: "contract" };

export default defineConfig(
  js.configs.recommended,
  tseslint.configs.recommended,
  {
    files: ["src/**/*.{ts,tsx}"],
    plugins: { boundaries },
    settings: {
      "import/resolver": { typescript: { project: path.join(import.meta.dirname, "tsconfig.json") } },
      "boundaries/root-path": repoRoot,
      // A test replaces a module by its path: that path keeps to the same
      // rules as an import, so tests mock other features at their index.ts.
      "boundaries/additional-dependency-nodes": [
        {
          selector: 'CallExpression[callee.object.name="vi"][callee.property.name=/^(mock|doMock)$/] > Literal:first-child',
          kind: "value",
          name: "mock",
        },
      ],
      "boundaries/elements": [
        { type: "shared", pattern: `ui/src/(${SHARED.join("|")})`, partialMatch: false, capture: ["name"] },
        { type: "feature", pattern: "ui/src/*", partialMatch: false, capture: ["name"] },
        // What stands directly in src/: the entry and the build's type notes.
        { type: "main", pattern: "ui/src", partialMatch: false },
        { type: "contract", pattern: "contract", partialMatch: false },
        // The host's page script, which the bridge's tests load as text.
        { type: "host-script", pattern: "src/core/bridge", partialMatch: false },
      ],
    },
    rules: {
      // A parameter a signature needs but the body does not read says so by its name.
      "@typescript-eslint/no-unused-vars": ["error", { argsIgnorePattern: "^_" }],
      "boundaries/no-unknown-files": "error",
      "boundaries/no-unknown-dependencies": "error",
      "boundaries/dependencies": [
        "error",
        {
          default: "disallow",
          message:
            "{{ from.element.type }} {{ from.element.captured.name }} may not import {{ to.element.type }} " +
            "{{ to.element.captured.name }} {{ to.element.fileInternalPath }}: another feature is reached " +
            "only through its index.ts, and only where USES in eslint.config.js allows it",
          policies: [
            { from: { element: shared }, allow: { to: { element: [shared, contract] } } },
            { from: { element: { type: "shared", captured: { name: "bridge" } } }, allow: { to: { element: { type: "host-script" } } } },
            ...Object.entries(USES).map(([name, uses]) => ({
              from: { element: feature(name) },
              allow: { to: { element: [shared, contract, ...uses.map(entry)] } },
            })),
            { from: { element: { type: "main" } }, allow: { to: { element: [shared, entry("app"), entry("session")] } } },
          ],
        },
      ],
    },
  },
);
