// The front end's lint: TypeScript's recommended rules, the React hooks rules, and the import layering
// (the bridge and the kit import no page; a page's module is composed by the shell, never imported by
// another area).
import js from "@eslint/js";
import reactHooks from "eslint-plugin-react-hooks";
import globals from "globals";
import tseslint from "typescript-eslint";

// Folders below every page: they may import each other's, never a page's.
const BASE = ["bridge", "kit", "platform"];

export default tseslint.config(
  { ignores: ["dist/**", "node_modules/**", "src/bridge/contract.gen.ts"] },
  js.configs.recommended,
  ...tseslint.configs.recommended,
  {
    files: ["src/**/*.{ts,tsx}", "e2e/**/*.ts", "*.ts"],
    languageOptions: { globals: { ...globals.browser, ...globals.node } },
    plugins: { "react-hooks": reactHooks },
    rules: {
      "react-hooks/rules-of-hooks": "error",
      "react-hooks/exhaustive-deps": "error",
      "@typescript-eslint/no-unused-vars": ["error", { argsIgnorePattern: "^_", varsIgnorePattern: "^_" }],
    },
  },
  {
    // The bridge and the kit know no page.
    files: BASE.map((dir) => `src/${dir}/**/*.{ts,tsx}`),
    ignores: ["src/**/*.test.{ts,tsx}"],
    rules: {
      "no-restricted-imports": [
        "error",
        {
          patterns: [
            {
              regex: `^\\.\\./(?!(${BASE.join("|")})/)[a-z]+/`,
              caseSensitive: true,
              message: "bridge/, kit/ and platform/ import no page or area.",
            },
          ],
        },
      ],
    },
  },
  {
    // A page is composed by the shell: no other area imports a page's module.
    files: ["src/**/*.{ts,tsx}"],
    ignores: ["src/shell/**", "src/testing/**", "src/**/*.test.{ts,tsx}", "src/main.tsx", ...BASE.map((dir) => `src/${dir}/**`)],
    rules: {
      "no-restricted-imports": [
        "error",
        {
          patterns: [
            {
              regex: "^\\.\\./[a-z]+/(Hosted)?[A-Z][A-Za-z]*Page$",
              caseSensitive: true,
              message: "Pages never import each other: the shell composes them.",
            },
          ],
        },
      ],
    },
  },
);
