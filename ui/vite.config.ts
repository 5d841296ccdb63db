import react from "@vitejs/plugin-react";
import { defineConfig, type Plugin } from "vite";

// The core serves dist/ from memory under `script-src 'self'` and `connect-src 'self'`: a page
// with an inline script or a reference to another origin would load blank, so fail the build instead.
function sameOriginPage(): Plugin {
  return {
    name: "sorvane-same-origin-page",
    apply: "build",
    enforce: "post",
    generateBundle(_options, bundle) {
      for (const file of Object.values(bundle)) {
        if (file.type !== "asset" || !file.fileName.endsWith(".html")) continue;
        const html = String(file.source);
        for (const tag of html.match(/<script\b[^>]*>/gi) ?? []) {
          if (!/\bsrc\s*=/i.test(tag)) this.error(`${file.fileName} has an inline script: ${tag}`);
        }
        const external = html.match(/\b(?:src|href)\s*=\s*["']?(?:[a-z][a-z0-9+.-]*:)?\/\/[^"'\s>]*/i);
        if (external) this.error(`${file.fileName} refers to another origin: ${external[0]}`);
      }
    },
  };
}

export default defineConfig({
  plugins: [react(), sameOriginPage()],
  base: "/",
  build: {
    outDir: "dist",
    emptyOutDir: true,
    // The preload polyfill is injected as an inline script, which the policy blocks.
    modulePreload: { polyfill: false },
    sourcemap: false,
    target: "es2022",
  },
});
